#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace wendax {

// One network interface as the address list sees it.
struct NetworkInterfaceInfo {
    QString name;
    bool isUp = false;
    bool isLoopback = false;
    // Dotted-decimal IPv4 addresses in enumeration order.
    QStringList ipv4Addresses;
};

// One address to show: where to point a device at this machine.
struct NetworkServiceIP {
    QString serviceName; // the interface's name, or "Loopback"
    QString ip;          // dotted-decimal IPv4

    friend bool operator==(const NetworkServiceIP&, const NetworkServiceIP&) = default;

    // The addresses of the interfaces that are up: one per interface (its last IPv4 address),
    // the others in the given order first, loopback interfaces last as "Loopback".
    static QList<NetworkServiceIP> list(const QList<NetworkInterfaceInfo>& interfaces);
    // The same over this machine's interfaces, read now.
    static QList<NetworkServiceIP> list();
};

// This machine's interfaces, in the system's order.
QList<NetworkInterfaceInfo> systemNetworkInterfaces();

} // namespace wendax
