/*
 * Implements the save dialog that all exporters share, plus the session and HAR exporters.
 * beginSavePanel builds one QFileDialog per exporter on first use, stores the pending provider and
 * write step, and opens the dialog without blocking. The dialog's finished signal takes both
 * values back out, and when savePanelURLHandler calls back with a path it remembers the path and
 * runs the write step. Each exporter passes a setup that labels the dialog and a write step that
 * reads its settings and flows only then, showing any failure in an alert. HARExporter's view
 * keeps two radio buttons and a checkbox in step with the stored settings.
 */
#include "Toolbar/Exporters/FlowExporter.h"

#include "app/Settings.h"
#include "app/window/Controls.h"
#include "app/window/SettingsBinders.h"
#include "formats/FlowExport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QVBoxLayout>

namespace wendax {

namespace K = SettingsKeys;

FlowExporter::FlowExporter(Settings& settings, QObject* parent)
    : ViewController(parent), m_settings(settings) {}

// The dialog's parent is the window, not this exporter, so it is deleted here explicitly; through
// the QPointer this is a no-op if the window already destroyed it.
FlowExporter::~FlowExporter() {
    delete m_savePanel.data();
}

QFileDialog* FlowExporter::savePanel() const {
    return m_savePanel;
}

QWidget* FlowExporter::makeView() {
    return new QWidget;
}

void FlowExporter::beginSavePanel(
    QWidget* window, const std::function<void(QFileDialog&)>& setup,
    std::function<void(const QString& path, const FlowsProvider&)> write,
    FlowsProvider flowsProvider) {
    // Made once and kept; later calls only reparent it and preselect the last path, so `setup`
    // runs on the first export only.
    if (!m_savePanel) {
        auto* panel = new QFileDialog(window);
        panel->setObjectName(QStringLiteral("exportSavePanel"));
        // Qt's own dialog: it shows the labels and options set here on every desktop.
        panel->setOption(QFileDialog::DontUseNativeDialog);
        panel->setAcceptMode(QFileDialog::AcceptSave);
        panel->setFileMode(QFileDialog::AnyFile);
        panel->setWindowModality(Qt::WindowModal);
        setup(*panel);
        hideCompletionsWhenFinished(*panel);
        // Both pending values are taken out with std::exchange first, so every confirm or cancel
        // consumes them and the next open starts clean; a finished signal with no write step
        // pending does nothing.
        connect(panel, &QFileDialog::finished, this, [this](int result) {
            const FlowsProvider provider = std::exchange(m_pendingProvider, {});
            const auto writeStep = std::exchange(m_pendingWrite, {});
            if (!m_savePanel || !writeStep)
                return;
            // savePanelURLHandler decides from the result whether a path was chosen; the path is
            // remembered so the next open preselects it.
            savePanelURLHandler(result, *m_savePanel, [&](const QString& path) {
                m_lastPath = path;
                writeStep(path, provider);
            });
        });
        m_savePanel = panel;
    } else {
        // An export from another window moves the dialog there so its window modality applies to
        // that window; setParent replaces the window flags, hence the current ones are passed
        // back.
        if (window && m_savePanel->parentWidget() != window)
            m_savePanel->setParent(window, m_savePanel->windowFlags());
        if (!m_lastPath.isEmpty())
            m_savePanel->selectFile(m_lastPath);
    }
    // Stored before open() so the finished handler sees this export's provider and write step; a
    // second call before the dialog finishes replaces them.
    m_pendingProvider = std::move(flowsProvider);
    m_pendingWrite = std::move(write);
    m_savePanel->open();
}

void FlowExporter::exportSavePanelSetup(QFileDialog& panel, const QString& formatName,
                                        const QString& suffix) {
    panel.setLabelText(QFileDialog::FileName, tr("Export As:"));
    panel.setLabelText(QFileDialog::Accept, tr("Export"));
    // For example, "HTTP Archive" and "har" give the filter "HTTP Archive (*.har)", and the
    // default suffix adds ".har" to a name typed without one.
    panel.setNameFilter(formatName + QStringLiteral(" (*.") + suffix + QLatin1Char(')'));
    panel.setDefaultSuffix(suffix);
}

void FlowExporter::showError(QWidget* window, const QString& text, const QString& description) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, window);
    box.setObjectName(QStringLiteral("exportAlert"));
    // The error text is shown literally, never interpreted as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(description);
    box.exec();
}

void WendaxSessionExporter::exportFlows(FlowsProvider flowsProvider, QWidget* window) {
    beginSavePanel(
        window,
        [](QFileDialog& panel) {
            exportSavePanelSetup(panel, tr("Wendax Session"), QStringLiteral("wdss"));
        },
        [window = QPointer<QWidget>(window)](const QString& path, const FlowsProvider& provider) {
            // The provider is called only here, after the user confirmed, so the flows are
            // gathered at save time.
            const auto written = exportSessionFile(provider(), path);
            if (!written)
                showError(window, written.error().text, written.error().description);
        },
        std::move(flowsProvider));
}

void HARExporter::exportFlows(FlowsProvider flowsProvider, QWidget* window) {
    beginSavePanel(
        window,
        [](QFileDialog& panel) {
            exportSavePanelSetup(panel, tr("HTTP Archive"), QStringLiteral("har"));
        },
        [this, window = QPointer<QWidget>(window)](const QString& path,
                                                   const FlowsProvider& provider) {
            // The options as they are when the export starts.
            const Settings& stored = settings();
            // The settings are read at write time, so changes made while the dialog was open still
            // apply.
            const HTTPArchive::ExportOptions options =
                harExportOptions(stored.value(SettingsKeys::harExportVersion),
                                 stored.value(SettingsKeys::harExportIncludingBinary));
            const auto written = exportHARFile(provider(), options, path);
            if (!written)
                showError(window, written.error().text, written.error().description);
        },
        std::move(flowsProvider));
}

QWidget* HARExporter::makeView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(2, 2, 0, 2);
    layout->setSpacing(8);

    auto* versionRow = new QHBoxLayout;
    versionRow->setSpacing(4);
    auto* label = makeLabel(tr("Version:"), ControlSize::small);
    auto* v11 = new QRadioButton(QStringLiteral("1.1"));
    auto* v12 = new QRadioButton(QStringLiteral("1.2"));
    v11->setObjectName(QStringLiteral("harVersion11"));
    v12->setObjectName(QStringLiteral("harVersion12"));
    for (QRadioButton* button : {v11, v12})
        button->setFont(controlFont(ControlSize::small));
    // The group makes the two version buttons exclusive; it is owned by the view.
    auto* group = new QButtonGroup(view);
    group->addButton(v11);
    group->addButton(v12);
    versionRow->addWidget(label);
    versionRow->addWidget(v11);
    versionRow->addWidget(v12);
    versionRow->addStretch();
    layout->addLayout(versionRow);

    auto* binary = makeCheckbox(tr("Include binary bodies"), ControlSize::small,
                                view->palette().color(QPalette::WindowText));
    binary->setObjectName(QStringLiteral("harIncludeBinary"));
    layout->addWidget(binary);
    // The checkbox binds straight to its setting; the version buttons are wired by hand below
    // because one integer setting drives two buttons.
    bindCheckBox(binary, settings(), QString::fromLatin1(K::harExportIncludingBinary.name));

    Settings& stored = settings();
    // 1.1 while the setting holds 0, else 1.2; the binary choice keeps its value while 1.1
    // disables it.
    const auto refresh = [v11, v12, binary, &stored] {
        // Any nonzero value counts as 1.2: both 1 and 2 check v12.
        const bool v1_2 = stored.value(K::harExportVersion) != 0;
        (v1_2 ? v12 : v11)->setChecked(true);
        binary->setEnabled(v1_2);
    };
    // On toggled, not clicked: assistive tools choose a version without a click.
    connect(v11, &QRadioButton::toggled, view, [&stored](bool on) {
        // Writes only when the value differs, so the refresh that a change triggers, which
        // re-checks the button, never writes back and loops.
        if (on && stored.value(K::harExportVersion) != 0)
            stored.setValue(K::harExportVersion, 0);
    });
    connect(v12, &QRadioButton::toggled, view, [&stored](bool on) {
        if (on && stored.value(K::harExportVersion) == 0)
            stored.setValue(K::harExportVersion, 1);
    });
    // Only changes to the version key refresh, so a change made elsewhere updates the buttons and
    // the checkbox's enabled state.
    connect(&stored, &Settings::changed, view, [refresh](const QString& key) {
        if (key == QLatin1String(K::harExportVersion.name))
            refresh();
    });
    // Initial state from the stored value.
    refresh();
    return view;
}

} // namespace wendax
