/*
 * Implements the per-flow exporters. The dialog opens with no setup, and the confirmed path
 * becomes the destination handed, with the flows and an item maker, to wendax::exportPerFlowItems.
 * BodyExporter and TCPExporter differ only in their two option checkboxes and in the options their
 * maker captures.
 */
#include "Toolbar/Exporters/PerFlowExporter.h"

#include "app/Settings.h"
#include "app/window/Controls.h"
#include "app/window/SettingsBinders.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QVBoxLayout>

namespace wendax {

namespace K = SettingsKeys;

void PerFlowExporter::exportFlows(FlowsProvider flowsProvider, QWidget* window) {
    beginSavePanel(
        window, [](QFileDialog&) {},
        [this, window = QPointer<QWidget>(window)](const QString& path,
                                                   const FlowsProvider& provider) {
            exportPerFlowItems(path, provider, window);
        },
        std::move(flowsProvider));
}

void PerFlowExporter::exportPerFlowItems(const QString& destination,
                                         const FlowsProvider& flowsProvider, QWidget* window) {
    // The qualified name calls the free function, not this member of the same name. The provider
    // is called here, once, after confirmation.
    const auto written = wendax::exportPerFlowItems(destination, flowsProvider(), itemMaker());
    if (!written)
        showError(window, written.error().text, written.error().description);
}

QWidget* PerFlowExporter::makeOptionsView(const QString& firstTitle, const char* firstKey,
                                          const QString& secondTitle, const char* secondKey) {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const auto& [title, key] :
         {std::pair{firstTitle, firstKey}, std::pair{secondTitle, secondKey}}) {
        auto* box =
            makeCheckbox(title, ControlSize::small, view->palette().color(QPalette::WindowText));
        box->setObjectName(QLatin1String(key));
        layout->addWidget(box, 0, Qt::AlignLeft);
        bindCheckBox(box, settings(), QLatin1String(key));
    }
    return view;
}

QWidget* BodyExporter::makeView() {
    return makeOptionsView(tr("Maintain URL structure"), K::bodyExportMaintainURLStructure.name,
                           tr("Ignore responses with non-2xx\nstatuses"),
                           K::bodyExportOnly2xxStatuses.name);
}

PerFlowItemMaker BodyExporter::itemMaker() const {
    // The options are captured by value when the maker is built, so the whole export uses the
    // settings as they were at its start.
    const BodyExportOptions options{settings().value(K::bodyExportMaintainURLStructure),
                                    settings().value(K::bodyExportOnly2xxStatuses)};
    return [options](const Flow& flow) { return bodyExportItem(flow, options); };
}

QWidget* TCPExporter::makeView() {
    return makeOptionsView(tr("Maintain URL structure"), K::tcpExportMaintainURLStructure.name,
                           tr("Separate request and response\ninto 2 files"),
                           K::tcpExportSeparateReqRes.name);
}

PerFlowItemMaker TCPExporter::itemMaker() const {
    const TCPExportOptions options{settings().value(K::tcpExportMaintainURLStructure),
                                   settings().value(K::tcpExportSeparateReqRes)};
    return [options](const Flow& flow) { return tcpExportItem(flow, options); };
}

} // namespace wendax
