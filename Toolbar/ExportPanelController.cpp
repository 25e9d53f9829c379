/*
 * Runs the Export panel: a format popup over four exporters, the chosen exporter's option view
 * between two separators, and a Save As button. The chosen format is stored in settings when the
 * view is built and on each change; formatSelectionChanged then shows only that exporter's options
 * and resizes the popover. Save As is enabled only while the panel has flows. It hands the chosen
 * exporter a callback that fetches the flows, and the main window for its dialog.
 */
#include "Toolbar/ExportPanelController.h"

#include "Toolbar/Exporters/FlowExporter.h"
#include "Toolbar/Exporters/PerFlowExporter.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"
#include "app/window/Controls.h"
#include "app/window/Popover.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace wendax {

namespace {

// A one-pixel-high strip filled with light grey; autoFillBackground is needed for the Window
// colour to be painted.
QFrame* makeSeparator(const char* name) {
    auto* separator = new QFrame;
    separator->setObjectName(QLatin1String(name));
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    QPalette palette = separator->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.84f, 0.84f, 0.84f));
    separator->setPalette(palette);
    return separator;
}

} // namespace

ExportPanelController::ExportPanelController(DorvaneCore& core, QObject* parent)
    : FlowScopedPanelController(core, parent) {
    Settings& settings = core.settings();
    // Each exporter is parented to this controller; the list order is the popup's item order.
    m_exporters = {
        {ExporterChoice::wendaxSession, tr("Wendax Session (.wdss)"),
         new WendaxSessionExporter(settings, this)},
        {ExporterChoice::httpArchive, tr("HTTP Archive (.har)"), new HARExporter(settings, this)},
        {ExporterChoice::body, tr("Downloaded Content"), new BodyExporter(settings, this)},
        {ExporterChoice::tcp, tr("Raw TCP Text"), new TCPExporter(settings, this)},
    };
    m_optionViewUpperBorder = makeSeparator("optionViewUpperBorder");
    m_optionViewLowerBorder = makeSeparator("optionViewLowerBorder");
    // Keeps Save As in step with the flows once the button exists.
    connect(this, &FlowScopedPanelController::flowsChanged, this,
            &ExportPanelController::updateSaveAsButton);
}

ExportPanelController::~ExportPanelController() {
    // Until the view is built the separators have no parent.
    if (!isViewLoaded()) {
        delete m_optionViewUpperBorder;
        delete m_optionViewLowerBorder;
    }
}

QString ExportPanelController::panelTitle() const {
    return tr("Export");
}

// Linear search over the rows; `choice` must be one listed in the constructor, because any other
// reaches Q_UNREACHABLE.
FlowExporter& ExportPanelController::exporter(ExporterChoice choice) const {
    for (const Row& row : m_exporters)
        if (row.choice == choice)
            return *row.exporter;
    Q_UNREACHABLE();
}

QComboBox* ExportPanelController::formatPopupButton() {
    if (!m_formatPopupButton) {
        // Made on first call without a parent; it gets one when it is added to the format row.
        auto* button = new QComboBox;
        button->setObjectName(QStringLiteral("formatPopupButton"));
        button->setAccessibleName(tr("Format"));
        button->setFont(controlFont(ControlSize::small));
        // Filling must not store a choice: the remembered one is selected afterwards.
        const QSignalBlocker blocker(button);
        for (const Row& row : m_exporters)
            button->addItem(row.title, int(row.choice));
        m_formatPopupButton = button;
    }
    return m_formatPopupButton;
}

FlowExporter& ExportPanelController::chosenExporter() {
    const QVariant choice = formatPopupButton()->currentData();
    // With no current item the data is invalid and ExporterChoice(0) is used.
    return exporter(ExporterChoice(choice.isValid() ? choice.toInt() : 0));
}

QWidget* ExportPanelController::makeContentView() {
    auto* formatRow = new QWidget;
    auto* formatLayout = new QHBoxLayout(formatRow);
    formatLayout->setContentsMargins(0, 0, 0, 0);
    formatLayout->setSpacing(2);
    QLabel* formatLabel = makeLabel(tr("Format: "), ControlSize::small);
    // Screen readers on Linux name a combo box by its value and find its title through this.
    formatLabel->setBuddy(formatPopupButton());
    formatLayout->addWidget(formatLabel);
    // At least 144 wide, and wide enough for every format's title in this font.
    formatPopupButton()->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    formatPopupButton()->setMinimumWidth(144);
    formatLayout->addWidget(formatPopupButton());

    m_saveAsButton = makePushButton(tr("Save As..."), [this] { exportFlows(); });
    m_saveAsButton->setObjectName(QStringLiteral("saveAsButton"));

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("exportPanelBody"));
    auto* layout = new QVBoxLayout(body);
    // Hidden option views and separators take no room.
    layout->setSpacing(8);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(formatRow);
    layout->addWidget(m_optionViewUpperBorder);
    // Every option view is added here; formatSelectionChanged later hides all but the chosen
    // exporter's.
    for (const Row& row : m_exporters)
        if (row.exporter->hasOptions())
            layout->addWidget(row.exporter->view());
    layout->addWidget(m_optionViewLowerBorder);
    layout->addWidget(m_saveAsButton);
    // Sets the first enabled state, since flowsChanged may have fired before this button was made.
    updateSaveAsButton();
    return body;
}

QWidget* ExportPanelController::makeView() {
    // The base view is searched for the body made by makeContentView, found by its object name;
    // when found, its layout gets 16 at the sides and 8 at the bottom.
    QWidget* view = FlowScopedPanelController::makeView();
    if (auto* body = view->findChild<QWidget*>(QStringLiteral("exportPanelBody")))
        body->layout()->setContentsMargins(16, 0, 16, 8);

    // The remembered format; a value that names none selects the first, and is replaced.
    QComboBox* formats = formatPopupButton();
    {
        const QSignalBlocker blocker(formats);
        const int stored = core().settings().value(SettingsKeys::exporterChoice);
        const int index = formats->findData(stored);
        formats->setCurrentIndex(index >= 0 ? index : 0);
    }
    // Connected only after the remembered index is set, so restoring it stores nothing. The
    // explicit call then saves the value and applies visibility: a stored value that matches no
    // item gives index 0, and item 0's choice is written back.
    connect(formats, &QComboBox::currentIndexChanged, this,
            &ExportPanelController::formatSelectionChanged);
    formatSelectionChanged();
    return view;
}

void ExportPanelController::formatSelectionChanged() {
    const QVariant choice = formatPopupButton()->currentData();
    core().settings().setValue(SettingsKeys::exporterChoice, choice.isValid() ? choice.toInt() : 0);
    FlowExporter& chosen = chosenExporter();
    for (const Row& row : m_exporters)
        if (row.exporter->hasOptions())
            row.exporter->view()->setVisible(row.exporter == &chosen);
    // With no options both separators hide, so the option area takes no room.
    m_optionViewUpperBorder->setVisible(chosen.hasOptions());
    m_optionViewLowerBorder->setVisible(chosen.hasOptions());
    resizePopover();
}

void ExportPanelController::attachPopover(Popover& popover) {
    FlowScopedPanelController::attachPopover(popover);
    // Resizing before each showing makes the popover fit the format chosen since it was last open.
    connect(&popover, &Popover::willShow, this, &ExportPanelController::resizePopover);
}

void ExportPanelController::resizePopover() {
    if (!isViewLoaded())
        return;
    // Sizes are recomputed from the inside out: the body holding Save As, then the view, then the
    // popover.
    if (QWidget* body = m_saveAsButton ? m_saveAsButton->parentWidget() : nullptr)
        body->adjustSize();
    view()->adjustSize();
    if (Popover* shown = popover())
        shown->updateSize();
}

void ExportPanelController::updateSaveAsButton() {
    // Nothing to export: an export would only make an empty file or folder.
    if (m_saveAsButton)
        m_saveAsButton->setEnabled(!flows().isEmpty());
}

void ExportPanelController::exportFlows() {
    FlowExporter& chosen = chosenExporter();
    // The sheet belongs to the main window, not to the popover that shows this panel.
    QWidget* window = popover() ? popover()->parentWidget() : nullptr;
    // Without a popover the view's window is used; either way, window() reduces it to the
    // top-level window.
    if (!window && isViewLoaded())
        window = view()->window();
    if (window)
        window = window->window();
    // An attached popover closes before the dialog opens; a detached one stays.
    if (Popover* shown = popover(); shown && !shown->isDetached())
        shown->close();
    // Asked only after the user confirmed the save dialog.
    chosen.exportFlows(
        [self = QPointer<ExportPanelController>(this)] {
            // Through the QPointer, a controller destroyed while the dialog is open yields an
            // empty flow list instead of a call on a deleted object.
            return self ? self->flows() : QList<std::shared_ptr<Flow>>();
        },
        window);
}

} // namespace wendax
