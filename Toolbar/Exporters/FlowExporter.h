#pragma once

#include "app/window/ViewController.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class QFileDialog;

namespace wendax {

class Flow;
class Settings;
struct ExportError;

// Gives the flows to export, in writing order. Called at most once per export, and only
// after the user confirmed the save dialog.
using FlowsProvider = std::function<QList<std::shared_ptr<Flow>>()>;

// Writes flows to a place the user picks in a save dialog. The view holds the exporter's
// options, bound to settings that each export reads when it starts.
class FlowExporter : public ViewController {
    Q_OBJECT
public:
    explicit FlowExporter(Settings& settings, QObject* parent = nullptr);
    ~FlowExporter() override;

    // Opens the save dialog window-modally on `window` and returns; the export runs when the
    // user confirms, and shows its own failures.
    virtual void exportFlows(FlowsProvider flowsProvider, QWidget* window) = 0;
    virtual bool hasOptions() const = 0;

    // The save dialog, made on the first export and reused so it offers the last folder and
    // name again; null before.
    QFileDialog* savePanel() const;

protected:
    // No options: an empty view.
    QWidget* makeView() override;
    Settings& settings() const { return m_settings; }

    // Opens the dialog (made by `setup` on first use) and calls `write` with the chosen path
    // and the provider when the user confirms.
    void beginSavePanel(QWidget* window, const std::function<void(QFileDialog&)>& setup,
                        std::function<void(const QString& path, const FlowsProvider&)> write,
                        FlowsProvider flowsProvider);
    // The labels of a one-file export's dialog ("Export As:", "Export"), its format and suffix.
    static void exportSavePanelSetup(QFileDialog& panel, const QString& formatName,
                                     const QString& suffix);
    // An application-modal alert.
    static void showError(QWidget* window, const QString& text, const QString& description);

private:
    Settings& m_settings;
    QPointer<QFileDialog> m_savePanel;
    QString m_lastPath;
    FlowsProvider m_pendingProvider;
    std::function<void(const QString&, const FlowsProvider&)> m_pendingWrite;
};

// The system's own session file (".wdss"). No options.
class WendaxSessionExporter : public FlowExporter {
    Q_OBJECT
public:
    using FlowExporter::FlowExporter;
    void exportFlows(FlowsProvider flowsProvider, QWidget* window) override;
    bool hasOptions() const override { return false; }
};

// An HTTP Archive (".har"), version 1.1 or 1.2, binary bodies optional with 1.2.
class HARExporter : public FlowExporter {
    Q_OBJECT
public:
    using FlowExporter::FlowExporter;
    void exportFlows(FlowsProvider flowsProvider, QWidget* window) override;
    bool hasOptions() const override { return true; }

protected:
    QWidget* makeView() override;
};

} // namespace wendax
