#pragma once

#include "app/DorvaneCore.h"

#include <QFileDialog>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSplitter>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMainWindow;

namespace wendax {

class ActionRouter;
class FilterBarController;
class FlowListController;
class MainViewController;
class PreferenceWindowController;
class Settings;
class SidebarController;
class ToolbarController;

// The one main window: owns the core, makes each area's controller on first use, and carries
// the window's menus. Loading the window turns recording on and starts the proxy.
class MainWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr QSize initialSize{1030, 600};
    static constexpr QSize minimumSize{960, 500};
    static constexpr int sidebarMinimumWidth = 142;
    static constexpr int flowListMinimumWidth = 252;
    static constexpr int flowListMaximumWidth = 434;
    static constexpr int detailMinimumWidth = 400;

    // `settings` must outlive the controller.
    explicit MainWindowController(Settings& settings, QObject* parent = nullptr);
    ~MainWindowController() override;

    // The controller of the main window `widget` is in, or null.
    static MainWindowController* of(const QWidget* widget);

    DorvaneCore& core() { return *m_core; }
    Settings& settings() const { return m_settings; }

    // Builds the window on first use (which records and starts the proxy).
    QMainWindow* window();
    bool isWindowLoaded() const { return !m_window.isNull(); }
    void showWindow();

    SidebarController& sidebarController();
    FilterBarController& filterBarController();
    FlowListController& flowListController();
    ToolbarController& toolbarController();
    MainViewController& mainViewController();
    PreferenceWindowController& preferenceWindowController();
    ActionRouter* actionRouter() const { return m_router; }
    QSplitter* splitter() const { return m_splitter; }

    // Asked when the window is about to close (its close button, Quit, or the session
    // closing it): true lets it close. Without a handler it always closes.
    void setCloseHandler(std::function<bool()> handler) { m_closeHandler = std::move(handler); }

    // Menu actions.
    void clearFlows();
    void performFindPanelAction();
    void toggleProxyRecording();
    void toggleProxyListening();
    void saveRequestBodyAs();
    void saveResponseBodyAs();
    void newFilter();
    void showPreferencesWindow();
    void import();
    void setSidebarHidden(bool hidden);
    bool isSidebarHidden() const;

    // Imports ".har" and ".wdss" files (the extension in any case) in order, each flow marked
    // with its file's full path. One alert per file that fails or is of another kind.
    void importFiles(const QStringList& paths);

    bool canSaveRequestBody() const;
    bool canSaveResponseBody() const;
    // The name offered when saving a response body: the last non-empty component of the
    // request URL's path, never "." or "..".
    static std::optional<QString> suggestedBodyFileName(const Flow& flow);

    // The window's actions by object name (e.g. "saveResponseBodyAs").
    QAction* action(const QString& name) const;
    QFileDialog* importPanel() const { return m_importPanel; }
    QMenu* helpMenu() const { return m_helpMenu; }

Q_SIGNALS:
    // The window closed for good (after the close handler agreed).
    void windowClosed();

private:
    class Window;

    void loadWindow();
    void releaseMemoryOfRemovedFlows();
    void buildMenus();
    QAction* addAction(QMenu* menu, const QString& name, const QString& text,
                       const QKeySequence& shortcut, std::function<void()> run);
    void updateSaveBodyActions();
    void updateProxyActions();
    void saveBody(bool response);
    bool windowShouldClose();
    void windowWillClose();
    std::shared_ptr<Flow> singleSelectedFlow() const;

    Settings& m_settings;
    std::unique_ptr<DorvaneCore> m_core;
    QPointer<SidebarController> m_sidebarController;
    QPointer<FilterBarController> m_filterBarController;
    QPointer<FlowListController> m_flowListController;
    QPointer<ToolbarController> m_toolbarController;
    QPointer<MainViewController> m_mainViewController;
    QPointer<PreferenceWindowController> m_preferenceWindowController;
    QPointer<QFileDialog> m_importPanel;
    QPointer<QMainWindow> m_window;
    QPointer<QSplitter> m_splitter;
    QPointer<QMenu> m_helpMenu;
    ActionRouter* m_router = nullptr;
    std::function<bool()> m_closeHandler;
};

} // namespace wendax
