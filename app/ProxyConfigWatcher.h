#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace wendax {

class DorvaneCore;
class Settings;

// Keeps a proxy that is not stopped running with the current connection settings: each real
// change of one of them (a different effective value) stops and starts it once. A stopped
// proxy picks the values up at its next start.
class ProxyConfigWatcher : public QObject {
    Q_OBJECT
public:
    // The settings that shape the listener and the engine, in the order they are watched.
    static const QStringList& watchedKeys();

    // Both must outlive the watcher.
    ProxyConfigWatcher(Settings& settings, DorvaneCore& core, QObject* parent = nullptr);

private:
    void settingChanged(const QString& key);
    // What the engine reads for `key`, so that a rewrite of the same value is no change.
    QVariant effectiveValue(const QString& key) const;

    Settings& m_settings;
    DorvaneCore& m_core;
    QHash<QString, QVariant> m_values;
};

} // namespace wendax
