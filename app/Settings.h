#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class QSettings;

namespace wendax {

enum class JsonViewAutoExpansion { topOnly = 0, recursively = 1, none = 2 };
enum class AutosaveSession { ask = 0, never = 1, always = 2 };

// A setting's name and value type. Ports are their own type so that a stored value outside
// 0...65535 never reaches a socket.
template <typename T> struct SettingsKey { const char* name; };
using Port = quint16;

namespace SettingsKeys {
inline constexpr SettingsKey<bool> autoFormatCode{"autoFormatCode"};
inline constexpr SettingsKey<bool> highlightCode{"highlightCode"};
inline constexpr SettingsKey<JsonViewAutoExpansion> jsonViewAutoExpansion{"jsonViewAutoExpansion"};
inline constexpr SettingsKey<Port> proxyListenPort{"proxyListenPort"};
inline constexpr SettingsKey<bool> proxyIgnoreTunneling{"proxyIgnoreTunneling"};
inline constexpr SettingsKey<QString> proxyUpstreamHost{"proxyUpstreamHost"};
inline constexpr SettingsKey<Port> proxyUpstreamPort{"proxyUpstreamPort"};
inline constexpr SettingsKey<bool> proxyUpstreamEnabled{"proxyUpstreamEnabled"};
inline constexpr SettingsKey<bool> proxyVerifyUpstreamCert{"proxyVerifyUpstreamCert"};
inline constexpr SettingsKey<bool> proxyAllowRemoteClients{"proxyAllowRemoteClients"};
inline constexpr SettingsKey<bool> proxyStreamVideoAudio{"proxyStreamVideoAudio"};
inline constexpr SettingsKey<double> proxyStreamMB{"proxyStreamMB"};
inline constexpr SettingsKey<bool> isSidebarHidden{"isSidebarHidden"};
inline constexpr SettingsKey<AutosaveSession> autosaveSession{"autosaveSession"};
inline constexpr SettingsKey<bool> bodyExportMaintainURLStructure{"bodyExportMaintainURLStructure"};
inline constexpr SettingsKey<bool> bodyExportOnly2xxStatuses{"bodyExportOnly2xxStatuses"};
inline constexpr SettingsKey<int> harExportVersion{"harExportVersion"};
inline constexpr SettingsKey<bool> harExportIncludingBinary{"harExportIncludingBinary"};
inline constexpr SettingsKey<bool> tcpExportSeparateReqRes{"tcpExportSeparateReqRes"};
inline constexpr SettingsKey<bool> tcpExportMaintainURLStructure{"tcpExportMaintainURLStructure"};
inline constexpr SettingsKey<int> exporterChoice{"exporterChoice"};
} // namespace SettingsKeys

// The user's settings over QSettings, with the defaults of ":/DefaultPreferences.plist".
// Reads are safe from any thread; writes belong to the main thread. A stored value of the
// wrong type or out of range reads as the default, so nothing invalid reaches the engine.
class Settings : public QObject {
    Q_OBJECT
public:
    // The application's settings file (organisation and application name of the app).
    static Settings& standard();

    // A settings file at `filePath` (INI format); empty means the application's own.
    explicit Settings(const QString& filePath = {}, QObject* parent = nullptr);
    ~Settings() override;

    bool value(SettingsKey<bool> key) const;
    int value(SettingsKey<int> key) const;
    Port value(SettingsKey<Port> key) const;
    double value(SettingsKey<double> key) const;
    QString value(SettingsKey<QString> key) const;
    // None when the stored integer is missing or no case of the enumeration.
    std::optional<JsonViewAutoExpansion> value(SettingsKey<JsonViewAutoExpansion> key) const;
    std::optional<AutosaveSession> value(SettingsKey<AutosaveSession> key) const;

    void setValue(SettingsKey<bool> key, bool value);
    void setValue(SettingsKey<int> key, int value);
    void setValue(SettingsKey<Port> key, Port value);
    void setValue(SettingsKey<double> key, double value);
    void setValue(SettingsKey<QString> key, const QString& value);
    void setValue(SettingsKey<JsonViewAutoExpansion> key, JsonViewAutoExpansion value);
    void setValue(SettingsKey<AutosaveSession> key, AutosaveSession value);

    // By name, for controls bound to a key. Setting an invalid QVariant removes the stored
    // value, so the default applies again.
    QVariant rawValue(const QString& name) const;
    void setRawValue(const QString& name, const QVariant& value);
    QVariant defaultValue(const QString& name) const { return m_defaults.value(name); }

    // Writes pending changes to disk.
    void sync();

Q_SIGNALS:
    void changed(const QString& key);

private:
    QVariant stored(const char* name) const;
    std::optional<qint64> integer(const char* name, qint64 min, qint64 max) const;

    QVariantMap m_defaults;
    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

// The defaults of a property-list document (a top-level dict of booleans, integers, reals
// and strings); entries of other types are skipped. Empty on a malformed document.
QVariantMap readDefaultPreferences(const QByteArray& plist);

} // namespace wendax
