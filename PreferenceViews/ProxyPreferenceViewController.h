#pragma once

#include "PreferenceViews/PreferencePane.h"

#include <QPointer>

class QCheckBox;
class QLineEdit;

namespace wendax {

class Settings;

// The Network pane: the listening port, remote access and the upstream HTTP proxy.
class ProxyPreferenceViewController : public PreferencePane {
    Q_OBJECT
public:
    // `settings` must outlive the pane.
    explicit ProxyPreferenceViewController(Settings& settings, QObject* parent = nullptr);

    QString identifier() const override { return QStringLiteral("ProxyPreference"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override { return tr("Network"); }

    // The controls, made with the view.
    QLineEdit* portField();
    QCheckBox* allowRemoteButton();
    QCheckBox* upstreamEnabledField();
    QLineEdit* upstreamHostField();
    QLineEdit* upstreamPortField();

protected:
    QWidget* makeView() override;

private:
    Settings& m_settings;
    QPointer<QLineEdit> m_portField;
    QPointer<QCheckBox> m_allowRemoteButton;
    QPointer<QCheckBox> m_upstreamEnabledField;
    QPointer<QLineEdit> m_upstreamHostField;
    QPointer<QLineEdit> m_upstreamPortField;
};

} // namespace wendax
