/*
 * Builds the General pane's widgets and binds each to a settings key: two dropdowns that store
 * enumeration integers, three checkboxes, and a size field for body streaming. Each accessor calls
 * view() first, so asking for any control builds the whole view once and the control exists when
 * it is returned. makeView creates the widgets without a parent and places them in titled
 * sections; adding them to layouts installed on the view makes the view their parent.
 */
#include "PreferenceViews/InterfacePreferenceViewController.h"

#include "PreferenceViews/PaneControls.h"
#include "app/Settings.h"
#include "app/window/Appearance.h"
#include "app/window/Controls.h"
#include "app/window/SettingsBinders.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace wendax {

namespace K = SettingsKeys;

namespace {

// Turns a settings key's C-string name into the QString key that the bind functions take.
QString key(const char* name) {
    return QLatin1String(name);
}

// A titled section whose content is laid out by `layout`.
QGroupBox* makeSection(const QString& title, QBoxLayout* layout) {
    auto* box = new QGroupBox(title);
    // The margins are set on the layout itself; setLayout then gives the box ownership of the
    // layout.
    layout->setContentsMargins(10, 8, 10, 10);
    box->setLayout(layout);
    return box;
}

// Each pair is a title and the integer stored as that item's data, so menu order follows the list,
// not the values: {Ask, Always, Never} shows Ask first whatever int(AutosaveSession::ask) is.
QComboBox* makeDropdown(std::initializer_list<std::pair<QString, int>> items) {
    auto* combo = new QComboBox;
    combo->setFont(controlFont(ControlSize::regular));
    for (const auto& [title, stored] : items)
        combo->addItem(title, stored);
    return combo;
}

} // namespace

InterfacePreferenceViewController::InterfacePreferenceViewController(Settings& settings,
                                                                     QObject* parent)
    : PreferencePane(parent), m_settings(settings) {}

QIcon InterfacePreferenceViewController::toolbarItemImage() const {
    return wendaxIcon(QStringLiteral("PreferencesGeneral"));
}

// Calling view() builds the pane on first use, so the control has been made before it is returned;
// the accessors below work the same way.
QComboBox* InterfacePreferenceViewController::uiJSONAutoexpandDropdown() {
    view();
    return m_uiJSONAutoexpandDropdown;
}
QCheckBox* InterfacePreferenceViewController::autoCodeFormatButton() {
    view();
    return m_autoCodeFormatButton;
}
QCheckBox* InterfacePreferenceViewController::highlightCodeButton() {
    view();
    return m_highlightCodeButton;
}
QComboBox* InterfacePreferenceViewController::autosaveSessionDropdown() {
    view();
    return m_autosaveSessionDropdown;
}
QCheckBox* InterfacePreferenceViewController::streamVideoAudioButton() {
    view();
    return m_streamVideoAudioButton;
}
QLineEdit* InterfacePreferenceViewController::streamMBField() {
    view();
    return m_streamMBField;
}

QWidget* InterfacePreferenceViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(identifier());

    // Stored values are the enumerations' integers; the menus list them in reading order.
    m_autosaveSessionDropdown = makeDropdown({{tr("Ask"), int(AutosaveSession::ask)},
                                              {tr("Always"), int(AutosaveSession::always)},
                                              {tr("Never"), int(AutosaveSession::never)}});
    bindComboBox(m_autosaveSessionDropdown, m_settings, key(K::autosaveSession.name));
    m_uiJSONAutoexpandDropdown =
        makeDropdown({{tr("Top Only"), int(JsonViewAutoExpansion::topOnly)},
                      {tr("Recursively"), int(JsonViewAutoExpansion::recursively)},
                      {tr("None"), int(JsonViewAutoExpansion::none)}});
    bindComboBox(m_uiJSONAutoexpandDropdown, m_settings, key(K::jsonViewAutoExpansion.name));

    m_autoCodeFormatButton = makeCheckbox(tr("Auto-format codes"));
    bindCheckBox(m_autoCodeFormatButton, m_settings, key(K::autoFormatCode.name));
    m_highlightCodeButton = makeCheckbox(tr("Syntax highlighting"));
    bindCheckBox(m_highlightCodeButton, m_settings, key(K::highlightCode.name));

    m_streamVideoAudioButton = makeCheckbox(tr("Stream videos and audios"));
    bindCheckBox(m_streamVideoAudioButton, m_settings, key(K::proxyStreamVideoAudio.name));
    // The stream threshold is a plain line edit: regular font, 72 wide and right-aligned for a
    // number, and bound through nonNegativeNumberBinding.
    m_streamMBField = new QLineEdit;
    m_streamMBField->setFont(controlFont(ControlSize::regular));
    m_streamMBField->setFixedWidth(72);
    m_streamMBField->setAlignment(Qt::AlignRight);
    bindLineEdit(m_streamMBField, m_settings, key(K::proxyStreamMB.name),
                 nonNegativeNumberBinding());

    // Each row ends in a stretch, so its label and control keep their natural width on the left
    // instead of spreading across the section.
    auto* autosaveRow = new QHBoxLayout;
    autosaveRow->addWidget(makeLabel(tr("Save flows for next use when quitting Wendax:")));
    autosaveRow->addWidget(m_autosaveSessionDropdown);
    autosaveRow->addStretch();

    auto* jsonRow = new QHBoxLayout;
    jsonRow->addWidget(makeLabel(tr("Auto-expand items:")));
    jsonRow->addWidget(m_uiJSONAutoexpandDropdown);
    jsonRow->addStretch();

    auto* textViewer = new QVBoxLayout;
    textViewer->setSpacing(6);
    textViewer->addWidget(m_autoCodeFormatButton, 0, Qt::AlignLeft);
    textViewer->addWidget(m_highlightCodeButton, 0, Qt::AlignLeft);

    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(makeLabel(tr("Stream body over")));
    sizeRow->addWidget(m_streamMBField);
    sizeRow->addWidget(makeLabel(tr("MB")));
    sizeRow->addStretch();
    // The explanation is small, dimmed text; its fixed 380 width with word wrap makes lines break
    // there instead of widening the pane.
    QLabel* help = makeLabel(
        tr("When Wendax is streaming a body, bytes will be sent to the client as soon as "
           "received. This is important when transmitting videos or audios. Large bodies are "
           "also necessary to be streamed for saving the memory.\nStreamed bodies can't be "
           "viewed."),
        ControlSize::small);
    help->setWordWrap(true);
    help->setFixedWidth(380);
    setSecondaryTextColor(help);
    auto* streaming = new QVBoxLayout;
    streaming->setSpacing(6);
    streaming->addWidget(m_streamVideoAudioButton, 0, Qt::AlignLeft);
    streaming->addLayout(sizeRow);
    streaming->addWidget(help, 0, Qt::AlignLeft);

    // Constructing the layout with `view` installs it on the view; the four group boxes stack with
    // 12 between them, in the order the sections appear.
    auto* sections = new QVBoxLayout(view);
    sections->setContentsMargins(14, 12, 14, 20);
    sections->setSpacing(12);
    sections->addWidget(makeSection(tr("Auto Save and Load"), autosaveRow));
    sections->addWidget(makeSection(tr("JSON Viewer"), jsonRow));
    sections->addWidget(makeSection(tr("Text Viewer"), textViewer));
    sections->addWidget(makeSection(tr("Body Streaming"), streaming));
    return view;
}

} // namespace wendax
