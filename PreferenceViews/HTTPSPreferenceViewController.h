#pragma once

#include "PreferenceViews/PreferencePane.h"
#include "app/CertificateAuthorityService.h"

#include <QPointer>

#include <optional>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QMessageBox;
class QPushButton;
class QToolButton;

namespace wendax {

class DorvaneCore;

// The HTTPS pane: decryption and upstream verification switches, the certificate authority
// with its dates, and Regenerate and Export of its certificate.
class HTTPSPreferenceViewController : public PreferencePane {
    Q_OBJECT
public:
    // Texts of the authority's labels while it cannot be shown.
    static inline const QString noValue = QStringLiteral("-");

    explicit HTTPSPreferenceViewController(DorvaneCore& core, QObject* parent = nullptr);
    ~HTTPSPreferenceViewController() override;

    QString identifier() const override { return QStringLiteral("HTTPSPreference"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override { return tr("HTTPS"); }

    // Loads the authority from its file (making one only when there is none) and shows it.
    void viewWillAppear() override;

    // Asks for confirmation, then replaces the authority.
    void regenerateCA();
    // Saves the certificate alone through a save dialog over the pane's window.
    void exportCA();

    const std::optional<CAInfo>& caFile() const { return m_caFile; }

    // The controls, made with the view.
    QCheckBox* decryptionButton();
    QCheckBox* verifyUpstreamButton();
    QLabel* caCommonNameLabel();
    QLabel* caGenerationDateLabel();
    QLabel* caExpirationDateLabel();
    // Why the authority cannot be shown; hidden while it can.
    QLabel* caErrorLabel();
    QPushButton* regenerateButton();
    QPushButton* exportButton();
    QToolButton* helpButton();
    // Made on the first export.
    QFileDialog* savePanel() const;
    QComboBox* fileTypePopupButton() const;

protected:
    QWidget* makeView() override;

private:
    void updateCAInfo();
    void showCAError(const QString& message);
    void regenerateConfirmed();
    void fileTypeSelectionChanged();
    QFileDialog& makeSavePanel();
    void exportTo(const QString& path);

    DorvaneCore& m_core;
    QPointer<QLabel> m_caCommonNameLabel;
    QPointer<QLabel> m_caGenerationDateLabel;
    QPointer<QLabel> m_caExpirationDateLabel;
    QPointer<QLabel> m_caErrorLabel;
    QPointer<QCheckBox> m_decryptionButton;
    QPointer<QCheckBox> m_verifyUpstreamButton;
    QPointer<QPushButton> m_regenerateButton;
    QPointer<QPushButton> m_exportButton;
    QPointer<QToolButton> m_helpButton;
    QPointer<QMessageBox> m_regenerateQuestion;
    QPointer<QFileDialog> m_savePanel;
    QPointer<QComboBox> m_fileTypePopupButton;
    std::optional<CAInfo> m_caFile;
};

} // namespace wendax
