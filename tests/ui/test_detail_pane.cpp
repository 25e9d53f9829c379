/*
 * Tests for the per-side message views, the tab registry, the detail pane's pages, the summary's
 * URL colouring and status, the split layout, and how errors are shown. MessageViewTest gives the
 * request and response views replacement viewers whose support comes from simple rules over the
 * message, so the tab set depends only on the flow. DetailPaneTest builds the full core on a
 * settings file in a temporary directory and shows the main window. Flows from makeFlow have their
 * pending changes taken, so only later changes reach the views, through announce, flowUpdated or
 * the store's announceChanges.
 */
#include "Controllers/Main/MainViewController.h"
#include "Controllers/Main/SelectionPages.h"
#include "Controllers/Main/Single/FormattedLineView.h"
#include "Controllers/Main/Single/MessageSplitViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/ImageViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/TextViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/FormViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/HeadersViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/RequestCookieViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ResponseCookieViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/WebSocketViewerController.h"
#include "Controllers/Main/Single/MessageView/MessageViewController.h"
#include "Controllers/Main/Single/SingleMainController.h"
#include "Controllers/Main/Single/SummaryViewController.h"
#include "Controllers/Main/SplitView.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"
#include "app/window/ActionRouter.h"
#include "app/window/Appearance.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Peers.h"
#include "tests/ui/support/Accessible.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace wendax;
using namespace wendax::test;

// Lets GoogleTest print QString values as quoted text in failure messages.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using Rule = std::function<bool(const FlowHttpMessage&)>;

// A viewer standing in for the real ones: supported by a rule over the message, counting
// what the message view asks of it.
class TestViewer : public ContentViewerController {
public:
    // The option combo box is made without a parent: the message view may reparent it, and the
    // destructor deletes it.
    TestViewer(Rule rule, bool withOption, QObject* parent)
        : ContentViewerController(parent), m_rule(std::move(rule)) {
        if (withOption)
            m_option = new QComboBox;
    }
    // The QPointer is null if the widget was already deleted, and then the delete does nothing.
    ~TestViewer() override { delete m_option.data(); }

    // Only the viewer built with an option returns a widget; every other one returns null, which
    // leaves the option area empty.
    QWidget* optionView() override { return m_option; }
    QPointer<QWidget> option() const { return m_option; }
    // Counts setMessage calls that reached messageChanged; a test uses it to show that setting the
    // same flow again calls nothing.
    int messageChanges = 0;
    int contentChanges = 0;

protected:
    QWidget* makeView() override { return new QWidget; }
    // Each new message decides support again from the rule.
    void messageChanged() override {
        ++messageChanges;
        decide();
    }
    // A content change, such as a body arriving, decides support again as well.
    void messageContentChanged(FlowChanges) override {
        ++contentChanges;
        decide();
    }

private:
    // With no message the viewer is unsupported, and the rule is never called with null.
    void decide() { setSupported(message() && m_rule(*message())); }

    Rule m_rule;
    QPointer<QWidget> m_option;
};

// A body viewer: takes JSON bodies.
class TestJSONViewer : public BodyViewerController {
public:
    using BodyViewerController::BodyViewerController;

protected:
    QWidget* makeView() override { return new QWidget; }
    // The answer is the body's own JSON check; the second argument is ignored.
    bool showBody(const std::shared_ptr<FlowBody>& body, const std::optional<QString>&) override {
        return body->hasJSON();
    }
};

// An empty body counts as no body. This is how an empty setBody drops the Hex tab in the
// remembered-tab test.
bool hasBody(const FlowHttpMessage& m) {
    return m.body() && m.body()->size() > 0;
}

// Stand-ins for the side's viewers, in the registry's real order.
QList<MessageViewController::TabFactory> testTabs(MessageViewType type) {
    const std::map<QString, Rule> rules = {
        {QStringLiteral("Image"),
         [](const FlowHttpMessage& m) {
             // A message with no MIME type reads as an empty string, which is never an image type.
             return m.mime().value_or(QString()).startsWith("image/");
         }},
        {QStringLiteral("Form"),
         [](const FlowHttpMessage& m) { return m.body() && m.body()->form(); }},
        {QStringLiteral("Text"),
         [](const FlowHttpMessage& m) { return hasBody(m) && m.body()->string(); }},
        {QStringLiteral("Hex"), hasBody},
        {QStringLiteral("Query"),
         [](const FlowHttpMessage& m) {
             // Only requests can show a query, and only when the URL has a query part, even an
             // empty one.
             const auto* request = dynamic_cast<const FlowHttpRequest*>(&m);
             return request && request->url() && request->url()->queryRange();
         }},
        {QStringLiteral("Headers"), [](const FlowHttpMessage&) { return true; }},
        {QStringLiteral("Cookie"),
         [](const FlowHttpMessage& m) {
             // The Cookie tab is supported when either header is present, on either side.
             return m.headers().headerValue("Cookie") || m.headers().headerValue("Set-Cookie");
         }},
        {QStringLiteral("Code"), [](const FlowHttpMessage&) { return true; }},
        {QStringLiteral("Raw"), [](const FlowHttpMessage&) { return true; }},
        {QStringLiteral("WebSocket"),
         [](const FlowHttpMessage& m) {
             // Only a response that carries a WebSocket supports this tab.
             const auto* response = dynamic_cast<const FlowHttpResponse*>(&m);
             return response && response->webSocket();
         }},
    };
    QList<MessageViewController::TabFactory> tabs;
    for (const QString& name : messageTabOrder(type)) {
        if (name == QLatin1String("JSON")) {
            tabs.append({name, [](QObject* parent) { return new TestJSONViewer(parent); }});
            continue;
        }
        const Rule rule = rules.at(name);
        const bool withOption = name == QLatin1String("Code");
        // The rule and flag are captured by value, so each factory call builds a new viewer owned
        // by the given parent.
        tabs.append({name, [rule, withOption](QObject* parent) {
                         return new TestViewer(rule, withOption, parent);
                     }});
    }
    return tabs;
}

// Builds the whole collection from its item list in one step, in the given order.
HttpHeaderCollection headers(std::initializer_list<std::pair<const char*, const char*>> lines) {
    HttpHeaderCollection::Items items;
    for (const auto& [field, value] : lines)
        items.append({QByteArray(field), QByteArray(value)});
    return HttpHeaderCollection(items);
}

// Makes a POST request whose body is set after Flow::make. takeChanges then drops the pending
// changes, so the first announce carries only what a test changes later.
std::shared_ptr<Flow> makeFlow(const QString& url, const QByteArray& requestBody = {},
                               const char* contentType = "application/json") {
    auto request =
        FlowHttpRequest::make(url, QStringLiteral("POST"), headers({{"Content-Type", contentType}}),
                              QStringLiteral("HTTP/1.1"));
    auto flow = Flow::make(-1, request);
    request->setBody(FlowBody::make(requestBody, request.get()));
    flow->takeChanges();
    return flow;
}

// Makes only the response head; the tests attach the body later to follow a response as it
// arrives.
std::shared_ptr<FlowHttpResponse> makeResponse(quint32 code, const QString& reason,
                                               const char* contentType = "application/json") {
    return FlowHttpResponse::make(code, headers({{"Content-Type", contentType}}), reason,
                                  QStringLiteral("HTTP/1.1"));
}

QStringList tabLabels(const MessageViewController& view) {
    QStringList labels;
    for (int i = 0; i < view.tabBar()->count(); ++i)
        labels.append(view.tabBar()->tabText(i));
    return labels;
}

// A click on a tab, as the user makes it.
void clickTab(MessageViewController& view, const QString& name) {
    QTabBar* bar = view.tabBar();
    for (int i = 0; i < bar->count(); ++i)
        if (bar->tabText(i) == name) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
            return;
        }
    ADD_FAILURE() << "no tab " << name.toStdString();
}

// Returns null when the name is missing, or when the tab holds a body viewer, as JSON does.
TestViewer* viewer(const MessageViewController& view, const QString& name) {
    for (const auto& tab : view.contentViewControllers())
        if (tab.name == name)
            return dynamic_cast<TestViewer*>(tab.controller);
    return nullptr;
}

class MessageViewTest : public ::testing::Test {
protected:
    // Both sides sit in one window, stacked 300 pixels each. The window is not shown here; tests
    // show it when they need on-screen state.
    MessageViewTest()
        : request(MessageViewType::request, testTabs(MessageViewType::request)),
          response(MessageViewType::response, testTabs(MessageViewType::response)) {
        window.resize(900, 600);
        request.view()->setParent(&window);
        response.view()->setParent(&window);
        request.view()->setGeometry(0, 0, 900, 300);
        response.view()->setGeometry(0, 300, 900, 300);
    }

    void setFlow(const std::shared_ptr<Flow>& flow) {
        request.setFlow(flow);
        response.setFlow(flow);
    }
    // Takes the flow's changes once and passes the same set to both sides.
    void announce(const std::shared_ptr<Flow>& flow) {
        const FlowChanges changes = flow->takeChanges();
        request.flowUpdated(changes);
        response.flowUpdated(changes);
    }

    QWidget window;
    MessageViewController request;
    MessageViewController response;
};

} // namespace

// Checks the registry order for each side and the case-sensitive mapping from names ("Request"
// gives nullopt). A real message view, built without test tabs, must create the matching viewer
// classes, each parented to that view and separate from another view's.
TEST(TabRegistry, OrdersAndViewersOfBothSides) {
    EXPECT_EQ(messageTabOrder(MessageViewType::request),
              QStringList({"JSON", "Image", "Form", "Text", "Hex", "Query", "Headers", "Cookie",
                           "Code", "Raw"}));
    EXPECT_EQ(messageTabOrder(MessageViewType::response),
              QStringList({"WebSocket", "JSON", "Form", "Image", "Text", "Hex", "Headers", "Cookie",
                           "Raw"}));
    EXPECT_EQ(messageViewType(u"request"), MessageViewType::request);
    EXPECT_EQ(messageViewType(u"response"), MessageViewType::response);
    EXPECT_EQ(messageViewType(u"Request"), std::nullopt);
    EXPECT_EQ(rawValue(MessageViewType::response), QStringLiteral("response"));

    // The null pointer argument only carries the type; the returned predicate tests a dynamic_cast
    // to that type.
    const auto is = [](auto* type) {
        return [](ContentViewerController* c) {
            return dynamic_cast<std::remove_pointer_t<decltype(type)>*>(c) != nullptr;
        };
    };
    const std::map<QString, std::function<bool(ContentViewerController*)>> both = {
        {"Form", is((FormViewerController*)nullptr)},
        {"Image", is((ImageViewController*)nullptr)},
        {"Text", is((TextViewerController*)nullptr)},
        {"Headers", is((HeadersViewController*)nullptr)},
        {"Hex", is((HexViewerController*)nullptr)},
        {"JSON", is((JSONViewerController*)nullptr)},
        {"Raw", is((CodeViewController*)nullptr)},
    };
    for (const MessageViewType type : {MessageViewType::request, MessageViewType::response}) {
        MessageViewController view(type);
        ASSERT_EQ(view.contentViewControllers().size(), messageTabOrder(type).size());
        for (qsizetype i = 0; i < view.contentViewControllers().size(); ++i) {
            const auto& tab = view.contentViewControllers()[i];
            EXPECT_EQ(tab.name, messageTabOrder(type)[i]);
            EXPECT_EQ(tab.controller->parent(), &view);
            // Names absent from the map, such as Query, Cookie, Code and WebSocket, are checked by
            // index below.
            if (const auto found = both.find(tab.name); found != both.end()) {
                EXPECT_TRUE(found->second(tab.controller)) << tab.name.toStdString();
            }
        }
        // Each message view owns its own viewers.
        MessageViewController other(type);
        EXPECT_NE(other.contentViewControllers().first().controller,
                  view.contentViewControllers().first().controller);
    }
    MessageViewController request(MessageViewType::request);
    // Index 7 is Cookie and index 5 is Query, which uses the form viewer. Index 8 is Code, which
    // shares CodeViewController with Raw.
    EXPECT_TRUE(dynamic_cast<RequestCookieViewerController*>(
        request.contentViewControllers()[7].controller));
    EXPECT_TRUE(
        dynamic_cast<FormViewerController*>(request.contentViewControllers()[5].controller));
    EXPECT_TRUE(dynamic_cast<CodeViewController*>(request.contentViewControllers()[8].controller));
    MessageViewController response(MessageViewType::response);
    EXPECT_TRUE(
        dynamic_cast<WebSocketViewerController*>(response.contentViewControllers()[0].controller));
    EXPECT_TRUE(dynamic_cast<ResponseCookieViewerController*>(
        response.contentViewControllers()[7].controller));
}

// A flow with no response gives no tabs and no selected tab. The first viewer is still the
// selected controller, so the pane always has something to show.
TEST(TabRegistry, MessageViewWithoutSupportedViewersShowsTheFirstViewer) {
    MessageViewController view(MessageViewType::response);
    view.view();
    view.setFlow(makeFlow(QStringLiteral("http://127.0.0.1/")));
    EXPECT_EQ(view.tabBar()->count(), 0);
    EXPECT_EQ(view.selectedTab(), std::nullopt);
    EXPECT_EQ(view.messageTypeText()->text(), QStringLiteral("Response"));
    EXPECT_EQ(view.selectedController(), view.contentViewControllers().first().controller);
    EXPECT_EQ(view.optionViewContainer()->layout()->count(), 0);
}

// Image, Form and Cookie drop out for a JSON body with no Cookie header, and Query stays because
// the URL has "?x=1". The first supported tab, JSON, is selected.
TEST_F(MessageViewTest, JSONRequestShowsItsTabsInOrderWithJSONSelected) {
    setFlow(makeFlow(QStringLiteral("http://127.0.0.1/api?x=1"), R"({"a": [1, 2]})"));
    EXPECT_EQ(request.messageTypeText()->text(), QStringLiteral("Request"));
    const QStringList expected = {"JSON", "Text", "Hex", "Query", "Headers", "Code", "Raw"};
    EXPECT_EQ(request.supportedTabs(), expected);
    EXPECT_EQ(tabLabels(request), expected);
    EXPECT_EQ(request.selectedTab(), QStringLiteral("JSON"));
    EXPECT_EQ(request.tabBar()->currentIndex(), 0);
    // No response yet: no tabs, the first response viewer is shown.
    EXPECT_EQ(response.tabBar()->count(), 0);
    EXPECT_EQ(response.selectedTab(), std::nullopt);
}

// A head with no body supports only Headers and Raw. Choosing the first tab automatically does not
// count as a user's choice, so when the body arrives JSON, now first, takes over. A clicked tab is
// stored and survives the body arriving.
TEST_F(MessageViewTest, ResponseHeadThenBodyMovesToTheFirstTabUnlessTheUserChoseOne) {
    window.show();
    const auto flow = makeFlow(QStringLiteral("http://127.0.0.1/"));
    setFlow(flow);
    flow->setResponse(makeResponse(200, QStringLiteral("OK")));
    announce(flow);
    EXPECT_EQ(tabLabels(response), QStringList({"Headers", "Raw"}));
    EXPECT_EQ(response.selectedTab(), QStringLiteral("Headers"));

    // The rebuild's choice of "Headers" was not remembered: the body's tabs take over.
    flow->response()->setBody(FlowBody::make(R"([true])", flow->response().get()));
    announce(flow);
    EXPECT_EQ(tabLabels(response), QStringList({"JSON", "Text", "Hex", "Headers", "Raw"}));
    EXPECT_EQ(response.selectedTab(), QStringLiteral("JSON"));

    // A second flow whose head only has arrived: the user picks "Raw"; the body arriving
    // keeps it.
    const auto second = makeFlow(QStringLiteral("http://127.0.0.1/2"));
    second->setResponse(makeResponse(200, QStringLiteral("OK")));
    // The head's changes are dropped before setFlow, so the later announce carries only the body.
    second->takeChanges();
    setFlow(second);
    clickTab(response, QStringLiteral("Raw"));
    EXPECT_EQ(response.selectedTab(), QStringLiteral("Raw"));
    second->response()->setBody(FlowBody::make(R"({})", second->response().get()));
    announce(second);
    EXPECT_EQ(response.selectedTab(), QStringLiteral("Raw"));
}

// A clicked tab belongs to the flow it was clicked on. The second flow opens on its own first
// supported tabs (JSON for the response, Text for the plain-text request), and going back to the
// first flow brings back Text and Hex.
TEST_F(MessageViewTest, RememberedTabComesBackAfterSwitchingFlows) {
    window.show();
    const auto first = makeFlow(QStringLiteral("http://127.0.0.1/1"), R"({"a": 1})");
    const auto second = makeFlow(QStringLiteral("http://127.0.0.1/2"), "plain text", "text/plain");
    for (const auto& flow : {first, second}) {
        flow->setResponse(makeResponse(200, QStringLiteral("OK")));
        flow->response()->setBody(FlowBody::make(R"({"b": 2})", flow->response().get()));
        flow->takeChanges();
    }
    setFlow(first);
    clickTab(response, QStringLiteral("Text"));
    clickTab(request, QStringLiteral("Hex"));
    EXPECT_EQ(response.selectedTab(), QStringLiteral("Text"));

    setFlow(second);
    EXPECT_EQ(response.selectedTab(), QStringLiteral("JSON"));
    EXPECT_EQ(request.selectedTab(), QStringLiteral("Text"));
    // Clicking the selected tab again changes nothing.
    clickTab(response, QStringLiteral("JSON"));
    EXPECT_EQ(response.selectedTab(), QStringLiteral("JSON"));

    setFlow(first);
    EXPECT_EQ(response.selectedTab(), QStringLiteral("Text"));
    EXPECT_EQ(response.tabBar()->tabText(response.tabBar()->currentIndex()),
              QStringLiteral("Text"));
    EXPECT_EQ(request.selectedTab(), QStringLiteral("Hex"));

    // The same message again leaves the viewers alone.
    const int before = viewer(response, "Text")->messageChanges;
    setFlow(first);
    EXPECT_EQ(viewer(response, "Text")->messageChanges, before);

    // A remembered tab that is not supported now gives way to the first, and stays stored.
    const auto third = makeFlow(QStringLiteral("http://127.0.0.1/3"), R"({"c": 3})");
    setFlow(third);
    clickTab(request, QStringLiteral("Hex"));
    // An empty body removes Hex, JSON and Text; the URL has no query, so Headers becomes the first
    // tab. The stored Hex comes back with the next non-empty body.
    third->request()->setBody(FlowBody::make({}, third->request().get()));
    announce(third);
    EXPECT_EQ(request.selectedTab(), QStringLiteral("Headers"));
    third->request()->setBody(FlowBody::make("{}", third->request().get()));
    announce(third);
    EXPECT_EQ(request.selectedTab(), QStringLiteral("Hex"));
}

// The Code viewer's option widget is put into the option area, and made visible, only while the
// Code tab is selected. Leaving the tab takes it out of the layout and hides it but keeps it
// alive.
TEST_F(MessageViewTest, OptionAreaShowsTheCodeViewersViewOnlyOnItsTab) {
    window.show();
    setFlow(makeFlow(QStringLiteral("http://127.0.0.1/"), R"({"a": 1})"));
    const QPointer<QWidget> option = viewer(request, "Code")->option();
    ASSERT_TRUE(option);
    QWidget* area = request.optionViewContainer();
    EXPECT_EQ(area->layout()->count(), 0);

    clickTab(request, QStringLiteral("Code"));
    EXPECT_EQ(option->parentWidget(), area);
    EXPECT_TRUE(option->isVisible());
    EXPECT_EQ(area->layout()->count(), 1);

    clickTab(request, QStringLiteral("Raw"));
    ASSERT_TRUE(option) << "the option view must never be deleted";
    EXPECT_EQ(area->layout()->count(), 0);
    EXPECT_FALSE(option->isVisible());

    clickTab(request, QStringLiteral("Code"));
    EXPECT_EQ(option->parentWidget(), area);
    // The response side has no option view on any tab.
    EXPECT_EQ(response.optionViewContainer()->layout()->count(), 0);
}

// Only the selected viewer of a view on screen reports isShown; hiding the window clears them all.
TEST_F(MessageViewTest, OnlyTheVisibleSelectedViewerIsShown) {
    const auto flow = makeFlow(QStringLiteral("http://127.0.0.1/"), R"({"a": 1})");
    setFlow(flow);
    const auto shownNames = [](const MessageViewController& view) {
        QStringList names;
        for (const auto& tab : view.contentViewControllers())
            if (tab.controller->isShown())
                names.append(tab.name);
        return names;
    };
    EXPECT_TRUE(shownNames(request).isEmpty()) << "not on screen yet";
    window.show();
    EXPECT_EQ(shownNames(request), QStringList({"JSON"}));
    clickTab(request, QStringLiteral("Hex"));
    EXPECT_EQ(shownNames(request), QStringList({"Hex"}));
    // Without a response the side's first viewer is what is on screen.
    EXPECT_EQ(shownNames(response), QStringList({"WebSocket"}));
    window.hide();
    EXPECT_TRUE(shownNames(request).isEmpty());
}

namespace {

// Members are built in declaration order: the directory exists before settings takes its path, and
// the window exists before the router is parented to it. The pane is built last from the core and
// destroyed first.
class DetailPaneTest : public ::testing::Test {
protected:
    DetailPaneTest()
        : settings(dir.filePath(QStringLiteral("settings.conf"))), core(settings),
          router(new ActionRouter(&window)), pane(core) {
        window.setCentralWidget(pane.view());
        window.resize(1000, 700);
        window.show();
    }

    // Each flow carries a form-encoded body, so it has been sent, and is added to the store as
    // imported.
    std::shared_ptr<Flow> addFlow(const QString& url) {
        auto flow = makeFlow(url, "a=1", "application/x-www-form-urlencoded");
        core.store()->addFlows({flow}, Flow::Origin::imported(QStringLiteral("test")));
        return flow;
    }
    // The pane's current page widget, compared against each page controller's view.
    QWidget* page() const { return pane.tabView()->currentWidget(); }

    QTemporaryDir dir;
    Settings settings;
    DorvaneCore core;
    QMainWindow window;
    ActionRouter* router;
    MainViewController pane;
};

} // namespace

// No selection shows the empty page, one flow shows the single-flow page, and several show a
// count. Clearing the selection keeps the single-flow page's last flow.
TEST_F(DetailPaneTest, PagesFollowTheSelection) {
    EXPECT_EQ(page(), pane.noSelectionController()->view());
    EXPECT_EQ(pane.noSelectionController()->label()->text(), QStringLiteral("No Flow Selected"));
    EXPECT_EQ(pane.noSelectionController()->button()->text(),
              QStringLiteral("Get started by configuring proxy settings"));

    const auto a = addFlow(QStringLiteral("http://127.0.0.1/a"));
    const auto b = addFlow(QStringLiteral("http://127.0.0.1/b"));
    const auto c = addFlow(QStringLiteral("http://127.0.0.1/c"));
    core.setSelectedFlows({a});
    EXPECT_EQ(page(), pane.singleMain()->view());
    FormattedLineView* url = pane.singleMain()->summaryViewController()->urlTextField();
    EXPECT_EQ(url->text(), QStringLiteral("http://127.0.0.1/a"));
    EXPECT_EQ(accessibleRole(url), QAccessible::StaticText);
    EXPECT_EQ(accessibleName(url), url->text());

    core.setSelectedFlows({a, b, c});
    EXPECT_EQ(page(), pane.multiSelectionController()->view());
    EXPECT_EQ(pane.multiSelectionController()->label()->text(), QStringLiteral("3 Flows Selected"));
    bool toggled = false;
    // Gives the named action a handler that sets a flag, so the multi-selection button's click can
    // be seen.
    router->setNamedAction(QStringLiteral("toggleStatisticsPopover"), [&] { toggled = true; });
    QTest::mouseClick(pane.multiSelectionController()->button(), Qt::LeftButton);
    EXPECT_TRUE(toggled);

    core.setSelectedFlows({b});
    EXPECT_EQ(page(), pane.singleMain()->view());
    EXPECT_EQ(pane.singleMain()->flow(), b);
    const auto* split = pane.singleMain()->messageSplitViewController();
    EXPECT_EQ(split->requestViewController()->flow(), b);
    EXPECT_EQ(split->responseViewController()->flow(), b);

    core.setSelectedFlows({});
    EXPECT_EQ(page(), pane.noSelectionController()->view());
    EXPECT_EQ(pane.singleMain()->flow(), b) << "the page keeps its last flow";
    core.setSelectedFlows({a, b});
    EXPECT_EQ(pane.multiSelectionController()->label()->text(), QStringLiteral("2 Flows Selected"));
}

TEST_F(DetailPaneTest, TabBarsTakeTheirWidthOnceTheirTabsArrive) {
    // Tabs are added while the single-flow page is still hidden; the header must lay the bar
    // out again when the page shows.
    core.setSelectedFlows({addFlow(QStringLiteral("http://127.0.0.1/a?b=1"))});
    // Lets the delayed layout of the newly shown page run before measuring.
    QApplication::processEvents();
    const QTabBar* bar =
        pane.singleMain()->messageSplitViewController()->requestViewController()->tabBar();
    ASSERT_GT(bar->count(), 0);
    EXPECT_TRUE(bar->isVisible());
    // The bar must be at least as wide as its first tab, which it would not be if it were sized
    // while still empty.
    EXPECT_GE(bar->width(), bar->tabRect(0).width());
    EXPECT_GT(bar->height(), 0);
}

// The headers are found by their object name. The response side, with no tabs at first, must match
// the request side's height both before and after its tabs arrive.
TEST_F(DetailPaneTest, HeaderBarsKeepTheirHeightWithoutTabs) {
    const auto flow = addFlow(QStringLiteral("http://127.0.0.1/a"));
    core.setSelectedFlows({flow});
    QApplication::processEvents();
    const auto* split = pane.singleMain()->messageSplitViewController();
    auto header = [](MessageViewController* side) {
        return side->view()->findChild<QWidget*>(QStringLiteral("headerBar"));
    };
    QWidget* request = header(split->requestViewController());
    QWidget* response = header(split->responseViewController());
    ASSERT_TRUE(request && response);
    ASSERT_EQ(split->responseViewController()->tabBar()->count(), 0);
    EXPECT_EQ(response->height(), request->height());

    flow->setResponse(makeResponse(200, QStringLiteral("OK")));
    flow->response()->setBody(FlowBody::make("{}", flow->response().get()));
    // The store's announce reaches the shown page's views.
    core.store()->announceChanges(flow);
    QApplication::processEvents();
    ASSERT_GT(split->responseViewController()->tabBar()->count(), 0);
    EXPECT_EQ(response->height(), request->height());
}

TEST_F(DetailPaneTest, RemovedFlowIsReleasedAndLiveChangesReachTheShownFlow) {
    const auto a = addFlow(QStringLiteral("http://127.0.0.1/a"));
    const auto b = addFlow(QStringLiteral("http://127.0.0.1/b"));
    core.setSelectedFlows({a});
    auto* summary = pane.singleMain()->summaryViewController();
    // The request has a body but no response yet, so the status reads as receiving.
    EXPECT_EQ(summary->statusTextField()->text(), QStringLiteral("Receiving Response"));

    // Changes of another flow do not touch the page; the shown flow's do, through the store.
    b->setError(QStringLiteral("refused"));
    // A change to an unshown flow leaves the page's status as it was.
    core.store()->announceChanges(b);
    EXPECT_EQ(summary->statusTextField()->text(), QStringLiteral("Receiving Response"));
    a->setResponse(makeResponse(201, QStringLiteral("Created")));
    a->response()->setBody(FlowBody::make("{}", a->response().get()));
    core.store()->announceChanges(a);
    EXPECT_EQ(summary->statusTextField()->text(), QStringLiteral("201 Created"));
    EXPECT_EQ(pane.singleMain()->messageSplitViewController()->responseViewController()->message(),
              a->response());

    const std::weak_ptr<Flow> weak = a;
    // Removing an unshown flow keeps the page; removing the shown one clears the flow, the summary
    // fields and the messages.
    core.store()->removeFlows(QList<std::shared_ptr<Flow>>{b});
    EXPECT_EQ(pane.singleMain()->flow(), a);
    core.store()->removeFlows(QList<std::shared_ptr<Flow>>{a});
    EXPECT_EQ(pane.singleMain()->flow(), nullptr);
    EXPECT_EQ(summary->urlTextField()->text(), QString());
    EXPECT_EQ(summary->statusTextField()->text(), QString());
    EXPECT_EQ(pane.singleMain()->messageSplitViewController()->requestViewController()->message(),
              nullptr);
}

// A real proxy listens on port 0, so the system picks a port, which listeningState reports. curl
// is sent through it to a free local port, so the connection fails and the flow records an error.
// waitUntil polls until the first stored flow has one.
TEST_F(DetailPaneTest, AFailedFlowSaysWhyWhereItsResponseWouldBeAndOnTheStatusBox) {
    settings.setValue(SettingsKeys::proxyListenPort, Port(0));
    core.store()->setRecording(true);
    core.startProxy();
    const auto* listening = core.proxyStatus().listeningState();
    ASSERT_TRUE(listening);
    test::runCurl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(listening->port),
                   QStringLiteral("http://127.0.0.1:%1/refused").arg(test::freeLocalPort())});
    std::shared_ptr<Flow> refused;
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& flows = core.store()->flows();
        if (!flows.isEmpty() && flows.front()->error())
            refused = flows.front();
        return refused != nullptr;
    }));
    core.stopProxy();

    auto* summary = pane.singleMain()->summaryViewController();
    // What the tooltip reads as, the way Qt decides between plain and rich text.
    const auto toolTipText = [&] {
        const QString tip = summary->statusBox()->toolTip();
        return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
    };
    MessageViewController* response =
        pane.singleMain()->messageSplitViewController()->responseViewController();
    core.setSelectedFlows({refused});
    QLabel* page = response->errorPage();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isVisible());
    EXPECT_FALSE(refused->error()->isEmpty());
    EXPECT_EQ(page->text(), *refused->error());
    EXPECT_EQ(summary->statusTextField()->text(), QStringLiteral("Network Error"));
    EXPECT_EQ(toolTipText(), *refused->error());

    // A shown flow that fails says so at once, its text as it stands.
    const auto waiting = addFlow(QStringLiteral("http://127.0.0.1/waiting"));
    core.setSelectedFlows({waiting});
    EXPECT_FALSE(page->isVisible());
    EXPECT_TRUE(summary->statusBox()->toolTip().isEmpty());
    waiting->setError(QStringLiteral("<b>refused</b> & gone"));
    core.store()->announceChanges(waiting);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->text(), QStringLiteral("<b>refused</b> & gone"));
    EXPECT_EQ(page->textFormat(), Qt::PlainText);
    EXPECT_EQ(toolTipText(), QStringLiteral("<b>refused</b> & gone"));

    // With a response, the response is shown; the error stays on the status box.
    const auto answered = addFlow(QStringLiteral("http://127.0.0.1/answered"));
    answered->setResponse(makeResponse(200, QStringLiteral("OK")));
    answered->setError(QStringLiteral("reset by peer"));
    core.setSelectedFlows({answered});
    EXPECT_FALSE(page->isVisible());
    EXPECT_FALSE(response->supportedTabs().isEmpty());
    EXPECT_EQ(toolTipText(), QStringLiteral("reset by peer"));
}

// The request pane starts 150 high and can collapse; the response pane cannot. Growing the window
// grows only the response pane, and the outer handle is disabled, so the summary keeps its height.
TEST_F(DetailPaneTest, SplitStartsWithA150HighRequestAndTheHeaderDragsTheDivider) {
    core.setSelectedFlows({addFlow(QStringLiteral("http://127.0.0.1/"))});
    QApplication::processEvents();
    auto* split = pane.singleMain()->messageSplitViewController();
    SplitView* splitView = split->splitView();
    EXPECT_EQ(splitView->sizes().value(0), 150);
    EXPECT_EQ(splitView->orientation(), Qt::Vertical);
    EXPECT_TRUE(splitView->isCollapsible(0));
    EXPECT_FALSE(splitView->isCollapsible(1));
    EXPECT_EQ(splitView->dividerColor(), QColor::fromRgbF(0.9f, 0.9f, 0.9f));

    // Resizing the page changes the message split, not the summary.
    QWidget* summary = pane.singleMain()->summaryViewController()->view();
    const int summaryHeight = summary->height();
    window.resize(1000, 900);
    QApplication::processEvents();
    EXPECT_EQ(summary->height(), summaryHeight);
    EXPECT_EQ(splitView->sizes().value(0), 150);
    EXPECT_FALSE(pane.singleMain()->splitView()->handle(1)->isEnabled());

    // Dragging in the response header's free area moves the divider, down to the minimum.
    QWidget* area = split->responseViewController()->draggableView();
    // The pointer's screen position; the area itself moves with the divider.
    const QPoint start = area->mapToGlobal(area->rect().center());
    // The local position is worked out again from the fixed global point on each send, because the
    // area moves with the divider.
    const auto send = [&](QEvent::Type type, int dy, Qt::MouseButtons buttons) {
        const QPoint global = start + QPoint(0, dy);
        QMouseEvent event(type, area->mapFromGlobal(global), global, Qt::LeftButton, buttons, {});
        QApplication::sendEvent(area, &event);
    };
    send(QEvent::MouseButtonPress, 0, Qt::LeftButton);
    // Moves count from the press point: +80 gives 150+80=230, and -20 gives 150-20=130, not
    // 230-20.
    send(QEvent::MouseMove, 80, Qt::LeftButton);
    EXPECT_EQ(splitView->sizes().value(0), 230);
    send(QEvent::MouseMove, -20, Qt::LeftButton);
    EXPECT_EQ(splitView->sizes().value(0), 130);
    send(QEvent::MouseButtonRelease, -20, Qt::NoButton);
    send(QEvent::MouseMove, 200, Qt::NoButton);
    EXPECT_EQ(splitView->sizes().value(0), 130) << "moves only while dragging";
    // The response pane keeps at least 100.
    send(QEvent::MouseButtonPress, 0, Qt::LeftButton);
    // A 2000-pixel drag would push the response pane past its 100-pixel minimum, which it keeps.
    send(QEvent::MouseMove, 2000, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 2000, Qt::NoButton);
    EXPECT_GE(splitView->sizes().value(1), 100);
}

namespace {

// The last range covering the position wins. A position with no range gives an invalid colour,
// which matches no expected colour.
QColor colorAt(const QList<QTextLayout::FormatRange>& formats, qsizetype position) {
    QColor color;
    for (const auto& range : formats)
        if (position >= range.start && position < range.start + range.length)
            color = range.format.foreground().color();
    return color;
}

} // namespace

TEST(Summary, URLComponentsInTheirColours) {
    const QColor base = QColor::fromRgbF(0.40f, 0.49f, 0.54f),
                 scheme = QColor::fromRgbF(0.36f, 0.62f, 0.32f),
                 host = QColor::fromRgbF(0.26f, 0.60f, 0.87f),
                 port = QColor::fromRgbF(0.69f, 0.43f, 0.76f),
                 path = QColor::fromRgbF(0.38f, 0.38f, 0.38f),
                 query = QColor::fromRgbF(0.22f, 0.53f, 0.48f);
    // Each character's expected colour, by a letter: b base, s scheme, h host, o port, p path,
    // q query.
    const struct {
        QString url;
        QString colours;
    } cases[] = {
        {"http://example.com/path", "ssssbbbhhhhhhhhhhhppppp"},
        {"https://u:pw@h.io:8443/a?b=1#f", "sssssbbbbbbbbhhhhbooooppbqqqbb"},
        {"http://[::1]:8080/x", "ssssbbbbhhhbboooopp"},
        {"http://h/päth?q=ü", "ssssbbbhpppppbqqq"},
        {"/relative only", "pppppppppppppp"},
        {"http://h:abc/p", "bbbbbbbbbbbbbb"}, // does not parse: no components
    };
    const std::map<QChar, QColor> colourOf = {{'b', base}, {'s', scheme}, {'h', host},
                                              {'o', port}, {'p', path},   {'q', query}};
    for (const auto& c : cases) {
        const auto request =
            FlowHttpRequest::make(c.url, QStringLiteral("GET"), {}, QStringLiteral("HTTP/1.1"));
        const auto formats = SummaryViewController::urlFormats(*request);
        ASSERT_EQ(c.url.size(), c.colours.size()) << c.url.toStdString();
        for (qsizetype i = 0; i < c.url.size(); ++i)
            EXPECT_EQ(colorAt(formats, i), colourOf.at(c.colours[i]))
                << c.url.toStdString() << " at " << i;
    }
}

// With no flow the status is empty and the border transparent. The status then moves from Sending
// to Receiving, to the code and reason once the response body arrives, and to Network Error when
// an error is set. A complete response's text and border take the lightened colour of its status
// code.
TEST(Summary, StatusFollowsTheExchange) {
    SummaryViewController summary;
    summary.view();
    EXPECT_EQ(summary.statusTextField()->text(), QString());
    EXPECT_EQ(summary.statusBox()->borderColor().alpha(), 0);

    const QColor secondary = QApplication::palette().color(QPalette::PlaceholderText);
    const auto textColor = [&] {
        return summary.statusTextField()->palette().color(QPalette::WindowText);
    };
    const auto announce = [&](const std::shared_ptr<Flow>& flow) {
        summary.flowUpdated(flow->takeChanges());
    };
    auto request = FlowHttpRequest::make(QStringLiteral("http://127.0.0.1/slow"),
                                         QStringLiteral("GET"), {}, QStringLiteral("HTTP/1.1"));
    // The request has no body yet, which is what makes the status read "Sending Request".
    const auto flow = Flow::make(1, request);
    summary.setFlow(flow);
    EXPECT_EQ(summary.statusTextField()->text(), QStringLiteral("Sending Request"));
    EXPECT_EQ(textColor(), secondary);
    EXPECT_EQ(summary.statusBox()->borderColor().alpha(), 0);
    EXPECT_EQ(summary.urlTextField()->text(), QStringLiteral("http://127.0.0.1/slow"));

    // Sent, and waiting on a slow server.
    request->setBody(FlowBody::make({}, request.get()));
    announce(flow);
    EXPECT_EQ(summary.statusTextField()->text(), QStringLiteral("Receiving Response"));

    // A response head without its body is still shown as receiving, in the secondary colour.
    flow->setResponse(makeResponse(404, QStringLiteral("Not Found")));
    announce(flow);
    EXPECT_EQ(summary.statusTextField()->text(), QStringLiteral("Receiving Response"));
    EXPECT_EQ(textColor(), secondary);

    flow->response()->setBody(FlowBody::make("gone", flow->response().get()));
    announce(flow);
    const QColor red = SummaryViewController::lightened(statusColor(404));
    EXPECT_EQ(summary.statusTextField()->text(), QStringLiteral("404 Not Found"));
    EXPECT_EQ(textColor(), red);
    EXPECT_EQ(summary.statusBox()->borderColor(), red);
    EXPECT_NE(red, statusColor(404));

    // An error wins over the complete response.
    flow->setError(QStringLiteral("The network connection was lost."));
    announce(flow);
    EXPECT_EQ(summary.statusTextField()->text(), QStringLiteral("Network Error"));
    // The error border uses the lightened colour of code 502.
    EXPECT_EQ(summary.statusBox()->borderColor(),
              SummaryViewController::lightened(statusColor(502)));

    // Replacing the flow updates URL and status at once; an empty reason shows the code alone;
    // a reason is shown as it is, never as markup.
    for (const auto& [reason, text] :
         {std::pair{QString(), QStringLiteral("204")},
          std::pair{QStringLiteral("<b>x</b>"), QStringLiteral("204 <b>x</b>")}}) {
        // An empty reason shows the code alone, and a reason or URL that looks like markup is
        // shown literally, as plain text.
        const auto other =
            makeFlow(QStringLiteral("https://127.0.0.1/<img src=x>"), "x", "text/plain");
        other->setResponse(makeResponse(204, reason));
        other->response()->setBody(FlowBody::make({}, other->response().get()));
        summary.setFlow(other);
        EXPECT_EQ(summary.statusTextField()->text(), text);
        EXPECT_EQ(summary.statusTextField()->textFormat(), Qt::PlainText);
        EXPECT_EQ(summary.statusBox()->borderColor(),
                  SummaryViewController::lightened(statusColor(204)));
        EXPECT_EQ(summary.urlTextField()->text(), QStringLiteral("https://127.0.0.1/<img src=x>"));
    }
    // A worked value: black lightens to 0.2 grey on each channel.
    EXPECT_EQ(SummaryViewController::lightened(QColor(0, 0, 0)),
              QColor::fromRgbF(0.2f, 0.2f, 0.2f));
}
