#pragma once

#include "app/DorvaneCore.h"

#include <QList>
#include <QString>

#include <optional>

namespace wendax {

// One piece of the status line; emphasised pieces carry the values the user looks for.
struct StatusTextRun {
    QString text;
    bool emphasis = false;
    friend bool operator==(const StatusTextRun&, const StatusTextRun&) = default;
};

// What the toolbar's status view shows for a proxy status.
struct ProxyStatusText {
    QList<StatusTextRun> runs;
    // Set while the proxy failed, or runs without decryption: the error icon shows and opens
    // this message.
    std::optional<QString> errorMessage;

    QString plainText() const;
};

ProxyStatusText proxyStatusText(const DorvaneCore::ProxyStatus& status, bool recording);

} // namespace wendax
