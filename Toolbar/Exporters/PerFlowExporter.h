#pragma once

#include "Toolbar/Exporters/FlowExporter.h"
#include "formats/PerFlowExport.h"

namespace wendax {

// Writes one file or folder per flow under a destination folder the user names.
class PerFlowExporter : public FlowExporter {
    Q_OBJECT
public:
    using FlowExporter::FlowExporter;
    void exportFlows(FlowsProvider flowsProvider, QWidget* window) override;
    bool hasOptions() const override { return true; }

    // The export proper, with the options as they are now; shows failures in an alert.
    void exportPerFlowItems(const QString& destination, const FlowsProvider& flowsProvider,
                            QWidget* window);

protected:
    // The item maker for the options stored now.
    virtual PerFlowItemMaker itemMaker() const = 0;
    // Two checkboxes bound to the given settings.
    QWidget* makeOptionsView(const QString& firstTitle, const char* firstKey,
                             const QString& secondTitle, const char* secondKey);
};

// The downloaded response bodies.
class BodyExporter : public PerFlowExporter {
    Q_OBJECT
public:
    using PerFlowExporter::PerFlowExporter;

protected:
    QWidget* makeView() override;
    PerFlowItemMaker itemMaker() const override;
};

// Request and response as raw HTTP text.
class TCPExporter : public PerFlowExporter {
    Q_OBJECT
public:
    using PerFlowExporter::PerFlowExporter;

protected:
    QWidget* makeView() override;
    PerFlowItemMaker itemMaker() const override;
};

} // namespace wendax
