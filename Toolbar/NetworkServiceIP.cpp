/*
 * Reads this machine's interfaces through QNetworkInterface and reduces each one to its name, its
 * up and loopback flags and its IPv4 addresses. It then turns that list into the addresses to
 * show. The overload that takes interfaces does all the filtering and ordering, so it can be fed
 * any list. The overload with no arguments only supplies the live interfaces.
 */
#include "Toolbar/NetworkServiceIP.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace wendax {

QList<NetworkServiceIP> NetworkServiceIP::list(const QList<NetworkInterfaceInfo>& interfaces) {
    QList<NetworkServiceIP> others;
    QList<NetworkServiceIP> loopback;
    for (const NetworkInterfaceInfo& interface : interfaces) {
        // A down interface's address cannot be reached, so it would only mislead.
        if (!interface.isUp || interface.ipv4Addresses.isEmpty())
            continue;
        // Loopback entries are gathered apart and appended after the rest, so the first element
        // (the one the address button shows) is a non-loopback address whenever one is up. For
        // example, with eth0, lo and wlan0 up, the result is eth0, wlan0, Loopback.
        if (interface.isLoopback)
            loopback.append({QStringLiteral("Loopback"), interface.ipv4Addresses.last()});
        else
            others.append({interface.name, interface.ipv4Addresses.last()});
    }
    return others + loopback;
}

QList<NetworkServiceIP> NetworkServiceIP::list() {
    return list(systemNetworkInterfaces());
}

QList<NetworkInterfaceInfo> systemNetworkInterfaces() {
    QList<NetworkInterfaceInfo> result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        NetworkInterfaceInfo info;
        info.name = interface.humanReadableName();
        info.isUp = interface.flags().testFlag(QNetworkInterface::IsUp);
        info.isLoopback = interface.flags().testFlag(QNetworkInterface::IsLoopBack);
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            const QHostAddress address = entry.ip();
            // Only IPv4 entries are kept; an interface with nothing but IPv6 addresses ends up
            // with an empty list, and list() drops it.
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                info.ipv4Addresses.append(address.toString());
        }
        // Interfaces without an IPv4 address or not up are still returned here; list() is what
        // skips them.
        result.append(std::move(info));
    }
    return result;
}

} // namespace wendax
