/*
 * Builds the Network pane and binds its fields to the proxy settings: the listening port, remote
 * access, and the upstream proxy's switch, host and port. Each accessor calls view() so the
 * controls exist when returned. The upstream host and port fields follow the upstream switch's
 * stored setting, both when the view is built and on each later change of that key.
 */
#include "PreferenceViews/ProxyPreferenceViewController.h"

#include "app/Settings.h"
#include "app/window/Appearance.h"
#include "app/window/Controls.h"
#include "app/window/SettingsBinders.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

namespace wendax {

namespace K = SettingsKeys;

namespace {

QString key(const char* name) {
    return QLatin1String(name);
}

// Fields share the regular control font and a fixed width: 64 for ports and 165 for the host.
QLineEdit* makeField(int width) {
    auto* field = new QLineEdit;
    field->setFont(controlFont(ControlSize::regular));
    field->setFixedWidth(width);
    return field;
}

} // namespace

ProxyPreferenceViewController::ProxyPreferenceViewController(Settings& settings, QObject* parent)
    : PreferencePane(parent), m_settings(settings) {}

QIcon ProxyPreferenceViewController::toolbarItemImage() const {
    return wendaxIcon(QStringLiteral("Network"));
}

QLineEdit* ProxyPreferenceViewController::portField() {
    view();
    return m_portField;
}
QCheckBox* ProxyPreferenceViewController::allowRemoteButton() {
    view();
    return m_allowRemoteButton;
}
QCheckBox* ProxyPreferenceViewController::upstreamEnabledField() {
    view();
    return m_upstreamEnabledField;
}
QLineEdit* ProxyPreferenceViewController::upstreamHostField() {
    view();
    return m_upstreamHostField;
}
QLineEdit* ProxyPreferenceViewController::upstreamPortField() {
    view();
    return m_upstreamPortField;
}

QWidget* ProxyPreferenceViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(identifier());

    m_portField = makeField(64);
    // Both port fields are bound with integerBinding(1, 65535), the range of valid TCP ports.
    bindLineEdit(m_portField, m_settings, key(K::proxyListenPort.name), integerBinding(1, 65535));
    m_allowRemoteButton = makeCheckbox(tr("Allow remote connections"));
    bindCheckBox(m_allowRemoteButton, m_settings, key(K::proxyAllowRemoteClients.name));

    m_upstreamEnabledField = makeCheckbox(tr("Upstream http proxy"));
    bindCheckBox(m_upstreamEnabledField, m_settings, key(K::proxyUpstreamEnabled.name));
    m_upstreamHostField = makeField(165);
    m_upstreamHostField->setAccessibleName(tr("Upstream proxy host"));
    bindLineEdit(m_upstreamHostField, m_settings, key(K::proxyUpstreamHost.name), textBinding());
    m_upstreamPortField = makeField(64);
    m_upstreamPortField->setAccessibleName(tr("Upstream proxy port"));
    bindLineEdit(m_upstreamPortField, m_settings, key(K::proxyUpstreamPort.name),
                 integerBinding(1, 65535));

    // The upstream address is kept while unused, only greyed out.
    const auto updateUpstreamEnabled = [this] {
        // Reads the stored setting, not the checkbox, so the fields follow the key however it was
        // changed.
        const bool enabled = m_settings.value(K::proxyUpstreamEnabled);
        m_upstreamHostField->setEnabled(enabled);
        m_upstreamPortField->setEnabled(enabled);
    };
    // Called once so the fields match the stored value before any change is signalled.
    updateUpstreamEnabled();
    // With `view` as the context object, the connection ends when the view is destroyed; changed
    // reports every key, so only the upstream switch's name triggers an update.
    connect(&m_settings, &Settings::changed, view, [updateUpstreamEnabled](const QString& changed) {
        if (changed == key(K::proxyUpstreamEnabled.name))
            updateUpstreamEnabled();
    });

    auto* portRow = new QHBoxLayout;
    portRow->addWidget(makeLabel(tr("Proxy port: ")));
    portRow->addWidget(m_portField);
    portRow->addWidget(m_allowRemoteButton);
    portRow->addStretch();

    // Host, colon and port form their own row so they stay together beside the checkbox, with 6
    // between the checkbox and the address.
    auto* address = new QHBoxLayout;
    address->addWidget(m_upstreamHostField);
    address->addWidget(makeLabel(QStringLiteral(":")));
    address->addWidget(m_upstreamPortField);
    auto* upstreamRow = new QHBoxLayout;
    upstreamRow->setSpacing(6);
    upstreamRow->addWidget(m_upstreamEnabledField);
    upstreamRow->addLayout(address);
    upstreamRow->addStretch();

    auto* rows = new QVBoxLayout(view);
    rows->setContentsMargins(24, 16, 24, 16);
    rows->setSpacing(12);
    rows->addLayout(portRow);
    rows->addLayout(upstreamRow);
    return view;
}

} // namespace wendax
