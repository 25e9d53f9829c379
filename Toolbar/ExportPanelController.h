#pragma once

#include "Toolbar/FlowScopedPanelController.h"

class QComboBox;
class QFrame;
class QPushButton;

namespace wendax {

class FlowExporter;

// The "Export" panel: a format pop-up (remembered in exporterChoice), the chosen exporter's
// options and "Save As...", which hands the panel's flows to that exporter.
class ExportPanelController : public FlowScopedPanelController {
    Q_OBJECT
public:
    enum class ExporterChoice { wendaxSession = 0, httpArchive = 1, body = 2, tcp = 3 };

    explicit ExportPanelController(DorvaneCore& core, QObject* parent = nullptr);
    ~ExportPanelController() override;

    QComboBox* formatPopupButton();
    QPushButton* saveAsButton() const { return m_saveAsButton; }
    FlowExporter& exporter(ExporterChoice choice) const;
    // The exporter of the chosen format.
    FlowExporter& chosenExporter();

    // The format pop-up's action: store the choice, show its options, refit the popover.
    void formatSelectionChanged();
    // "Save As...": the chosen exporter with the panel's flows, on the main window.
    void exportFlows();

    void attachPopover(Popover& popover) override;

protected:
    ScopeChoice defaultScopeChoice() const override { return ScopeChoice::all; }
    QWidget* makeContentView() override;
    QString panelTitle() const override;
    QWidget* makeView() override;

private:
    struct Row {
        ExporterChoice choice;
        QString title;
        FlowExporter* exporter;
    };
    void updateSaveAsButton();
    void resizePopover();

    std::vector<Row> m_exporters;
    QComboBox* m_formatPopupButton = nullptr;
    QFrame* m_optionViewUpperBorder = nullptr;
    QFrame* m_optionViewLowerBorder = nullptr;
    QPushButton* m_saveAsButton = nullptr;
};

} // namespace wendax
