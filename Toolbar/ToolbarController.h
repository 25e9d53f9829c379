#pragma once

#include "app/window/ViewController.h"

#include <QIcon>
#include <QPointer>

class QToolBar;
class QToolButton;

namespace wendax {

class ActionRouter;
class DorvaneCore;
class Popover;
class ProxyStatusViewController;
class SearchFieldController;

// The window's toolbar: proxy and recording switches, status, export and statistics
// popovers, and the URL search field. Once the toolbar is in a window with an ActionRouter it
// answers the router's "toggleExportPopover" and "toggleStatisticsPopover" and takes its Find.
class ToolbarController : public ViewController {
    Q_OBJECT
public:
    explicit ToolbarController(DorvaneCore& core, QObject* parent = nullptr);
    ~ToolbarController() override;

    QToolBar* toolbar();
    // Gives the URL search field the keyboard focus.
    void focusSearchField();

    void toggleExportPopover();
    void toggleStatisticsPopover();
    // The switches' actions. A window that answers the router's "toggleProxyListening" /
    // "toggleProxyRecording" (for its menu) gets them; otherwise the toolbar acts itself.
    void toggleProxyListening();
    void toggleProxyRecording();

    ProxyStatusViewController& proxyStatusViewController();
    SearchFieldController& searchFieldController();

protected:
    QWidget* makeView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateUI();
    void registerWindowActions();
    Popover& popover(QPointer<Popover>& popover, const char* name, bool statistics);
    QToolButton* makeButton(const QString& name, const QString& title);

    DorvaneCore& m_core;
    QToolButton* m_listenToggleButton = nullptr;
    QToolButton* m_recordToggleButton = nullptr;
    QToolButton* m_exportButton = nullptr;
    QToolButton* m_statisticsButton = nullptr;
    QPointer<Popover> m_statisticsPopover;
    QPointer<Popover> m_exportPopover;
    ProxyStatusViewController* m_proxyStatusViewController = nullptr;
    SearchFieldController* m_searchFieldController = nullptr;
    QPointer<ActionRouter> m_router;
    // Loaded once, on first use.
    QIcon m_playImage, m_stopImage, m_recordImage, m_pauseRecordImage;
};

} // namespace wendax
