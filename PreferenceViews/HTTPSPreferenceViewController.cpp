/*
 * Builds and drives the HTTPS preferences pane. It has the decryption and upstream-verification
 * checkboxes bound to settings, labels describing the certificate authority that is loaded or
 * created for display, and buttons to regenerate or export that authority. viewWillAppear loads
 * the authority into m_caFile and then either fills the labels or shows the error. Regenerating
 * goes through a window-modal question box. Exporting opens one reusable save dialog whose format
 * combo box sets the name filter and suffix before the chosen path reaches exportTo.
 */
#include "PreferenceViews/HTTPSPreferenceViewController.h"

#include "PreferenceViews/PaneControls.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"
#include "app/window/ActionRouter.h"
#include "app/window/Appearance.h"
#include "app/window/Controls.h"
#include "app/window/SettingsBinders.h"
#include "tls/X509Certificate.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace wendax {

namespace K = SettingsKeys;

namespace {

// Kept as text because Settings::changed reports the changed key as a string.
const QString ignoreTunnelingKey = QLatin1String(K::proxyIgnoreTunneling.name);

// An invalid date shows the placeholder text instead.
QString formattedDate(const QDateTime& date) {
    if (!date.isValid())
        return HTTPSPreferenceViewController::noValue;
    // Shown in local time, in the locale's long format.
    return QLocale().toString(date.toLocalTime(), QLocale::LongFormat);
}

// The help pages belong to the application, whose actions live on the main window.
void showHTTPSDecryptionHelp() {
    const QString name = QStringLiteral("showHTTPSDecryptionHelp");
    // The first top-level window whose router has the action runs it; when no window has it,
    // nothing happens.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        ActionRouter* router = ActionRouter::of(window);
        if (router && router->hasNamedAction(name)) {
            router->trigger(name);
            return;
        }
    }
}

} // namespace

HTTPSPreferenceViewController::HTTPSPreferenceViewController(DorvaneCore& core, QObject* parent)
    : PreferencePane(parent), m_core(core) {}

HTTPSPreferenceViewController::~HTTPSPreferenceViewController() {
    // Dialogs are children of the window, which may outlive the pane.
    delete m_regenerateQuestion.data();
    delete m_savePanel.data();
}

QIcon HTTPSPreferenceViewController::toolbarItemImage() const {
    return wendaxIcon(QStringLiteral("lockIcon"));
}

// Each of these getters calls view() before returning its widget.
QCheckBox* HTTPSPreferenceViewController::decryptionButton() {
    view();
    return m_decryptionButton;
}
QCheckBox* HTTPSPreferenceViewController::verifyUpstreamButton() {
    view();
    return m_verifyUpstreamButton;
}
QLabel* HTTPSPreferenceViewController::caCommonNameLabel() {
    view();
    return m_caCommonNameLabel;
}
QLabel* HTTPSPreferenceViewController::caGenerationDateLabel() {
    view();
    return m_caGenerationDateLabel;
}
QLabel* HTTPSPreferenceViewController::caExpirationDateLabel() {
    view();
    return m_caExpirationDateLabel;
}
QLabel* HTTPSPreferenceViewController::caErrorLabel() {
    view();
    return m_caErrorLabel;
}
QPushButton* HTTPSPreferenceViewController::regenerateButton() {
    view();
    return m_regenerateButton;
}
QPushButton* HTTPSPreferenceViewController::exportButton() {
    view();
    return m_exportButton;
}
QToolButton* HTTPSPreferenceViewController::helpButton() {
    view();
    return m_helpButton;
}

// These two build nothing; they stay null until makeSavePanel has run.
QFileDialog* HTTPSPreferenceViewController::savePanel() const {
    return m_savePanel;
}
QComboBox* HTTPSPreferenceViewController::fileTypePopupButton() const {
    return m_fileTypePopupButton;
}

QWidget* HTTPSPreferenceViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(identifier());
    Settings& settings = m_core.settings();

    // "&&": a single "&" would mark a shortcut letter instead of showing.
    m_decryptionButton = makeCheckbox(tr("WebSockets && HTTPS decryption"));
    bindCheckBox(m_decryptionButton, settings, ignoreTunnelingKey, true);
    m_verifyUpstreamButton = makeCheckbox(tr("Verify upstream server SSL/TLS certificates"));
    bindCheckBox(m_verifyUpstreamButton, settings, QLatin1String(K::proxyVerifyUpstreamCert.name));
    // Verification only applies to decrypted tunnels; its value is kept while greyed out.
    const auto updateVerifyEnabled = [this, &settings] {
        // Verification is enabled only while the tunneling-ignore setting is false.
        m_verifyUpstreamButton->setEnabled(!settings.value(K::proxyIgnoreTunneling));
    };
    updateVerifyEnabled();
    // The button is the context object, so this connection ends when the button is destroyed.
    connect(&settings, &Settings::changed, m_verifyUpstreamButton,
            [updateVerifyEnabled](const QString& key) {
                // Changes to other keys are ignored.
                if (key == ignoreTunnelingKey)
                    updateVerifyEnabled();
            });

    // The labels show placeholders until a certificate authority is loaded.
    m_caCommonNameLabel = makeLabel(noValue);
    QFont nameFont = controlFont(ControlSize::regular);
    nameFont.setWeight(QFont::Medium);
    m_caCommonNameLabel->setFont(nameFont);
    m_caGenerationDateLabel = makeLabel(tr("Generated: %1").arg(noValue), ControlSize::small);
    setSecondaryTextColor(m_caGenerationDateLabel);
    m_caExpirationDateLabel = makeLabel(tr("Expires: %1").arg(noValue), ControlSize::small);
    setSecondaryTextColor(m_caExpirationDateLabel);
    for (QLabel* label : {m_caCommonNameLabel.data(), m_caGenerationDateLabel.data(),
                          m_caExpirationDateLabel.data()})
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_caErrorLabel = makeLabel({}, ControlSize::small);
    m_caErrorLabel->setObjectName(QStringLiteral("caErrorLabel"));
    m_caErrorLabel->setWordWrap(true);
    // The fixed width gives word wrap a width to wrap at, so a long message does not widen the
    // pane.
    m_caErrorLabel->setFixedWidth(380);
    m_caErrorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until showCAError has a message to show.
    m_caErrorLabel->hide();

    m_regenerateButton = makePushButton(tr("Regenerate"), [this] { regenerateCA(); });
    m_exportButton = makePushButton(tr("Export..."), [this] { exportCA(); });
    // Disabled until updateCAInfo has an authority to export.
    m_exportButton->setEnabled(false);

    m_helpButton = new QToolButton;
    m_helpButton->setIcon(wendaxIcon(QStringLiteral("helpButton")));
    m_helpButton->setAccessibleName(tr("HTTPS Decryption Help"));
    m_helpButton->setToolTip(tr("HTTPS Decryption Help"));
    m_helpButton->setAutoRaise(true);
    connect(m_helpButton, &QToolButton::clicked, this, [] { showHTTPSDecryptionHelp(); });

    auto* switches = new QHBoxLayout;
    switches->setSpacing(6);
    switches->setContentsMargins(0, 0, 0, 10);
    switches->addWidget(m_decryptionButton);
    switches->addWidget(m_verifyUpstreamButton);
    switches->addStretch();

    auto* certificateImage = new QLabel;
    certificateImage->setPixmap(wendaxIcon(QStringLiteral("RootCertificate")).pixmap(48, 48));
    certificateImage->setAccessibleName(tr("Certificate authority"));
    auto* labels = new QVBoxLayout;
    labels->setSpacing(2);
    labels->addWidget(m_caCommonNameLabel, 0, Qt::AlignLeft);
    labels->addWidget(m_caGenerationDateLabel, 0, Qt::AlignLeft);
    labels->addWidget(m_caExpirationDateLabel, 0, Qt::AlignLeft);
    labels->addWidget(m_caErrorLabel, 0, Qt::AlignLeft);
    auto* authority = new QHBoxLayout;
    authority->addWidget(certificateImage, 0, Qt::AlignTop);
    authority->addLayout(labels);
    authority->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_regenerateButton);
    buttons->addWidget(m_exportButton);
    buttons->addStretch();
    buttons->addWidget(m_helpButton, 0, Qt::AlignBottom);

    auto* rows = new QVBoxLayout(view);
    rows->setContentsMargins(24, 16, 24, 16);
    rows->setSpacing(8);
    rows->addLayout(switches);
    rows->addLayout(authority);
    rows->addLayout(buttons);
    return view;
}

void HTTPSPreferenceViewController::viewWillAppear() {
    view();
    // On failure m_caFile is reset, so exportCA and exportTo refuse to run.
    auto loaded = loadOrCreateCAForDisplay(m_core);
    if (!loaded) {
        m_caFile.reset();
        showCAError(loaded.error().message);
        return;
    }
    m_caFile = std::move(*loaded);
    updateCAInfo();
}

void HTTPSPreferenceViewController::updateCAInfo() {
    // Without an authority the labels are left as they are.
    if (!m_caFile)
        return;
    // A missing common name shows the placeholder.
    m_caCommonNameLabel->setText(m_caFile->commonName.value_or(noValue));
    m_caGenerationDateLabel->setText(
        tr("Generated: %1").arg(formattedDate(m_caFile->creationDate)));
    m_caExpirationDateLabel->setText(tr("Expires: %1").arg(formattedDate(m_caFile->notAfter)));
    m_caErrorLabel->clear();
    m_caErrorLabel->hide();
    m_exportButton->setEnabled(true);
}

void HTTPSPreferenceViewController::showCAError(const QString& message) {
    // Resets all three labels to placeholders, shows the message and disables export.
    m_caCommonNameLabel->setText(noValue);
    m_caGenerationDateLabel->setText(tr("Generated: %1").arg(noValue));
    m_caExpirationDateLabel->setText(tr("Expires: %1").arg(noValue));
    m_caErrorLabel->setText(message);
    m_caErrorLabel->show();
    m_exportButton->setEnabled(false);
}

void HTTPSPreferenceViewController::regenerateCA() {
    // While a question box is still held, another click does nothing.
    if (m_regenerateQuestion)
        return; // already asking
    auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(),
                                tr("Regenerate the certificate authority?"), QMessageBox::NoButton,
                                view()->window());
    box->setObjectName(QStringLiteral("regenerateQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(
        tr("Devices that trust the current certificate will stop trusting Wendax until the new "
           "certificate is installed on them."));
    QPushButton* regenerate = box->addButton(tr("Regenerate"), QMessageBox::DestructiveRole);
    // Cancel is the default button, so pressing Return does not regenerate.
    box->setDefaultButton(box->addButton(QMessageBox::Cancel));
    // The box deletes itself once it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() does not block; the answer comes through the finished signal below.
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::finished, this, [this, box, regenerate] {
        // Only the Regenerate button confirms; Cancel and Escape leave everything unchanged.
        if (box->clickedButton() == regenerate)
            regenerateConfirmed();
    });
    m_regenerateQuestion = box;
    box->open();
}

void HTTPSPreferenceViewController::regenerateConfirmed() {
    // Qualified with the namespace so the free function is called, not this member of the same
    // name.
    auto created = wendax::regenerateCA(m_core);
    if (!created) {
        // On failure the previous authority and its labels stay in place.
        showModalAlert(view(), tr("The certificate authority could not be regenerated."),
                       created.error().message);
        return;
    }
    m_caFile = std::move(*created);
    updateCAInfo();
}

void HTTPSPreferenceViewController::fileTypeSelectionChanged() {
    QFileDialog& panel = makeSavePanel();
    // ".pem" or ".p12" without its dot.
    const QString suffix = m_fileTypePopupButton->currentText().mid(1);
    panel.setNameFilter(QStringLiteral("*.%1").arg(suffix));
    panel.setDefaultSuffix(suffix);
}

QFileDialog& HTTPSPreferenceViewController::makeSavePanel() {
    // One dialog is kept and reused across exports, so the chosen format persists between them.
    if (m_savePanel)
        return *m_savePanel;
    auto* panel = new QFileDialog(view()->window(), tr("Export Certificate"));
    panel->setObjectName(QStringLiteral("exportCAPanel"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setWindowModality(Qt::WindowModal);
    // The suggested name has no suffix; the default suffix set from the format is added to it.
    panel->selectFile(QStringLiteral("wendax-ca"));

    m_fileTypePopupButton = new QComboBox;
    m_fileTypePopupButton->addItems({QStringLiteral(".pem"), QStringLiteral(".p12")});
    m_fileTypePopupButton->setAccessibleName(tr("File Format"));
    // Each format change updates the filter and the suffix at once.
    connect(m_fileTypePopupButton, &QComboBox::currentIndexChanged, this,
            [this] { fileTypeSelectionChanged(); });
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeLabel(tr("File Format:")), 0, Qt::AlignVCenter);
    layout->addWidget(m_fileTypePopupButton, 0, Qt::AlignVCenter);
    setPanelAccessory(row, 36, *panel);
    hideCompletionsWhenFinished(*panel);

    // Passes the result and the dialog to savePanelURLHandler, with exportTo as the handler for a
    // chosen path.
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        savePanelURLHandler(result, *panel, [this](const QString& path) { exportTo(path); });
    });
    m_savePanel = panel;
    return *panel;
}

void HTTPSPreferenceViewController::exportCA() {
    // Exports only while the pane is loaded and visible and an authority is held.
    if (!isViewLoaded() || !view()->isVisible() || !m_caFile)
        return;
    makeSavePanel();
    // The current format is applied on every export, because the combo box may not have changed
    // since the dialog was made.
    fileTypeSelectionChanged();
    m_savePanel->open();
}

void HTTPSPreferenceViewController::exportTo(const QString& path) {
    // Without an authority or a certificate, nothing is written.
    if (!m_caFile || !m_caFile->pair.cert)
        return;
    const auto written = exportCACertificate(*m_caFile->pair.cert, path);
    if (written)
        return;
    // An unsupported-format error shows its own message as the main text; any other failure
    // appears under a general heading.
    if (written.error().unsupportedFormat)
        showModalAlert(view(), written.error().message);
    else
        showModalAlert(view(), tr("The certificate could not be exported."),
                       written.error().message);
}

} // namespace wendax
