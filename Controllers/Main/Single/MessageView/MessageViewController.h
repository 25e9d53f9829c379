#pragma once

#include "Controllers/Main/Single/MessageView/MessageTabRegistry.h"
#include "Core/AssociatedValue.h"
#include "Core/Flow.h"
#include "app/window/ViewController.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QStringList>
#include <QTabBar>

#include <memory>
#include <optional>

class QHBoxLayout;

namespace wendax {

class ContentViewerController;

// One half of the detail pane: a header with the side's name, a tab bar and an option area,
// over the viewers of the side. It follows the flow's request or response, hands it to every
// viewer, shows a tab per viewer that supports it and remembers the tab the user picked for
// each message.
class MessageViewController final : public ViewController {
    Q_OBJECT
public:
    using Type = MessageViewType;

    struct Tab {
        QString name;
        ContentViewerController* controller = nullptr;
    };
    struct TabFactory {
        QString name;
        ContentViewerFactory make;
    };

    // The side's viewers from the tab registry, in the side's tab order.
    explicit MessageViewController(Type type, QObject* parent = nullptr);
    // A custom set of viewers, in the given order.
    MessageViewController(Type type, const QList<TabFactory>& tabs, QObject* parent = nullptr);
    ~MessageViewController() override;

    Type messageType() const { return m_messageType; }

    const std::shared_ptr<Flow>& flow() const { return m_flow; }
    void setFlow(std::shared_ptr<Flow> flow);
    // What the store announced for the current flow: a new response, a body, ...
    void flowUpdated(FlowChanges changes);

    const std::shared_ptr<FlowHttpMessage>& message() const { return m_message; }
    const QList<Tab>& contentViewControllers() const { return m_contentViewControllers; }
    const QStringList& supportedTabs() const { return m_supportedTabs; }
    const std::optional<QString>& selectedTab() const { return m_selectedTab; }
    // The viewer whose tab is selected, or the side's first viewer when no tab is.
    ContentViewerController* selectedController() const;

    // Parts of the view (made with it).
    QLabel* messageTypeText() const { return m_messageTypeText; }
    QTabBar* tabBar() const { return m_tabBar; }
    QWidget* optionViewContainer() const { return m_optionViewContainer; }
    // Free space in the header; the detail pane drags its divider from the response's one.
    QWidget* draggableView() const { return m_draggableView; }
    // The response side's page for a flow that failed without a response: its error text.
    QLabel* errorPage() const { return m_errorPage; }

protected:
    QWidget* makeView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<FlowHttpMessage> sideMessage() const;
    // The error shown in place of the response: the flow failed before one arrived.
    std::optional<QString> shownError() const;
    // Hands the side's current message to the viewers when it is another object.
    bool updateMessage();
    void viewerSupportedChanged();
    void tabChanged();
    void reloadTabBar();
    void showSelectedTab();
    void switchTab(int index);
    void returnOptionView();
    // Puts the option area at the end of the tab row when it fits there beside every tab,
    // under the tabs otherwise.
    void placeOptionArea();
    void updateShown();

    Type m_messageType;
    QList<Tab> m_contentViewControllers;
    std::shared_ptr<Flow> m_flow;
    std::shared_ptr<FlowHttpMessage> m_message;
    std::optional<QString> m_selectedTab;
    QStringList m_supportedTabs;
    AssociatedValueMap<QString> m_selectedNameAssoc;

    // Viewers report `supported` while the message is being handed over; the tab bar is
    // rebuilt once afterwards.
    bool m_handingOver = false;
    bool m_supportedDirty = false;
    bool m_visible = false;

    QPointer<QWidget> m_root;
    QPointer<QWidget> m_header;
    QHBoxLayout* m_tabRow = nullptr;    // owned by the header's layout
    QHBoxLayout* m_optionRow = nullptr; // the same
    QPointer<QLabel> m_messageTypeText;
    QPointer<QTabBar> m_tabBar;
    QPointer<QWidget> m_optionViewContainer;
    QPointer<QWidget> m_draggableView;
    QPointer<QStackedWidget> m_tabView;
    QPointer<QLabel> m_errorPage;
    // The option view borrowed from a viewer, and where it came from.
    QPointer<QWidget> m_optionView;
    QPointer<QWidget> m_optionViewHome;
};

} // namespace wendax
