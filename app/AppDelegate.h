#pragma once

#include "Core/Flow.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QMessageBox;

namespace wendax {

class FeedbackWindow;
class FilterHelpWindowController;
class MainWindowController;
class Settings;

// Brings the application up in order, restores the flows kept at the last quit, opens
// documents, and decides at quit whether to keep the flows.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `settings` must outlive the delegate. `sessionFilePath` is the autosave file.
    AppDelegate(Settings& settings, QString sessionFilePath, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Before the window: the code renderer loads its scripts in the background.
    void willFinishLaunching();
    // Makes the window, restores the autosave, shows the window (which records and starts
    // the proxy), then adds the restored flows and the documents given so far. Nothing once
    // terminated.
    void didFinishLaunching();

    // A ".har" or ".wdss" document, the extension in any case: imported at once, or queued
    // while launching. False, after an alert saying why, for a file of another kind and for
    // one that fails. False, silently, once terminated.
    bool openFile(const QString& path);
    // Documents handed over by another copy: opened, and the window brought up.
    void openFilesFromOtherInstance(const QStringList& paths);

    // Quit without asking (a signal): keep the flows unless the setting says never. Every
    // window and dialog closes, so a modal one ends its event loop, also during launch.
    void terminateWithoutAsking();
    bool hasTerminated() const { return m_terminated; }
    bool shouldSaveFlows() const { return m_shouldSaveFlows; }
    // True when the autosave could not be read at launch: it is left alone at quit.
    bool isAutosaveProtected() const { return m_autosaveProtected; }

    MainWindowController* mainWindowController() const { return m_mainWindowController.get(); }
    FilterHelpWindowController* filterHelpWindowController() const {
        return m_filterHelpWindowController.get();
    }
    QString sessionFilePath() const { return m_sessionFilePath; }

    // Help menu.
    void showFeedback();
    void showCredits();
    void showProxyConfigurationHelp();
    void showHTTPSDecryptionHelp();
    void showFilterHelp();
    // A page installed beside the executable, such as "Pages/help/proxy_config.html".
    static QString installedPagePath(const QString& relativePath);

Q_SIGNALS:
    // The main window has closed for good: the application should end its event loop.
    void terminated();

private:
    bool windowShouldClose();
    void askToKeepFlows();
    // Stops the proxy, brings the record up to date and writes the autosave. Returns why it
    // could not be kept as asked, if so.
    std::optional<QString> writeAutosaveAtQuit();
    // True when written; otherwise the user is asked whether to quit anyway.
    bool writeAutosaveOrAsk();
    // After the quit question: write, then close the window.
    void finishTermination();
    void closeWindowForGood();
    void addHelpMenu();
    void openPage(const QString& relativePath);
    void alert(const QString& text, const QString& informative);

    Settings& m_settings;
    std::unique_ptr<MainWindowController> m_mainWindowController;
    std::unique_ptr<FilterHelpWindowController> m_filterHelpWindowController;
    QString m_sessionFilePath;
    QList<QPair<QString, QList<std::shared_ptr<Flow>>>> m_flowsToBeImported;
    bool m_shouldSaveFlows = false;
    bool m_autosaveProtected = false;
    bool m_terminated = false;
    QPointer<QMessageBox> m_quitSheet;
    QPointer<QMessageBox> m_failureAlert;
    QPointer<FeedbackWindow> m_feedbackWindow;
};

} // namespace wendax
