#pragma once

#include <QList>
#include <QString>

namespace wendax {

// The place of a session value being read or written, kept on the stack and rendered only
// for an error ("flows[3].request.url").
struct SessionJSONPath {
    const SessionJSONPath* parent = nullptr;
    const char* key = nullptr; // null for a list element
    qsizetype index = -1;
};

inline QString render(const SessionJSONPath* at) {
    QList<const SessionJSONPath*> chain;
    for (; at != nullptr; at = at->parent)
        if (at->key != nullptr || at->index >= 0)
            chain.prepend(at);
    QString text;
    for (const SessionJSONPath* step : chain) {
        if (step->key != nullptr) {
            if (!text.isEmpty())
                text += QLatin1Char('.');
            text += QLatin1StringView(step->key);
        } else {
            text += QLatin1Char('[') + QString::number(step->index) + QLatin1Char(']');
        }
    }
    return text;
}

} // namespace wendax
