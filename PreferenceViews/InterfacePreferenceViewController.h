#pragma once

#include "PreferenceViews/PreferencePane.h"

#include <QPointer>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace wendax {

class Settings;

// The General pane: viewer options, keeping flows at quit, and body streaming.
class InterfacePreferenceViewController : public PreferencePane {
    Q_OBJECT
public:
    // `settings` must outlive the pane.
    explicit InterfacePreferenceViewController(Settings& settings, QObject* parent = nullptr);

    QString identifier() const override { return QStringLiteral("InterfacePreference"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override { return tr("General"); }

    // The controls, made with the view.
    QComboBox* uiJSONAutoexpandDropdown();
    QCheckBox* autoCodeFormatButton();
    QCheckBox* highlightCodeButton();
    QComboBox* autosaveSessionDropdown();
    QCheckBox* streamVideoAudioButton();
    QLineEdit* streamMBField();

protected:
    QWidget* makeView() override;

private:
    Settings& m_settings;
    QPointer<QComboBox> m_uiJSONAutoexpandDropdown;
    QPointer<QCheckBox> m_autoCodeFormatButton;
    QPointer<QCheckBox> m_highlightCodeButton;
    QPointer<QComboBox> m_autosaveSessionDropdown;
    QPointer<QCheckBox> m_streamVideoAudioButton;
    QPointer<QLineEdit> m_streamMBField;
};

} // namespace wendax
