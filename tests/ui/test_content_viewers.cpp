/*
 * Tests for the message content viewers: the headers text view, the query and form-body tables,
 * the request and response cookie tables, cookie date parsing, and copying selected rows through
 * the window's Copy action. Each test builds a flow with makeViewerFlow, gives a request or
 * response to a viewer through setMessage, then checks supported() and the model's rows. Several
 * tests show that the content is built only once setShown(true) is called, while support is
 * decided at once. The helpers in the anonymous namespace build header collections, read a model's
 * items or cells, and select whole table rows.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/FormViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/HeadersViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/NameValueTable.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/RequestCookieViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ResponseCookieViewerController.h"
#include "app/window/ActionRouter.h"
#include "tests/ui/support/ViewerMessages.h"

#include <QAction>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextFrame>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace wendax;
using namespace wendax::test;

namespace {

// Appends each pair in the order given, so repeated names stay separate lines. The Accept pair and
// the COOKIE-then-Cookie case depend on this.
HttpHeaderCollection headers(std::initializer_list<std::pair<QByteArray, QByteArray>> pairs) {
    HttpHeaderCollection collection;
    for (const auto& [name, value] : pairs)
        collection.append(name, value);
    return collection;
}

// Returns the model's items, so a whole table is compared with one EXPECT_EQ, including the
// nullopt-versus-empty-value difference.
QList<QueryItem> rows(const NameValueTableModel& model) {
    return model.items();
}

// Reads the text the table itself shows through a model index. It is used to check that
// markup-looking values are displayed literally.
QString cell(const QAbstractItemModel& model, int row, int column) {
    return model.data(model.index(row, column)).toString();
}

// Clears first, so each call replaces the selection rather than adding to it. It selects a whole
// row through its column-0 index. The copy test passes {1, 0} and still expects "a=1&b=", so
// copying follows table order, not selection order.
void selectRows(QTableView* table, std::initializer_list<int> rowNumbers) {
    table->clearSelection();
    for (int row : rowNumbers)
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

// The two-byte and the one-byte form of the accented value are both expected to read as "café",
// and the duplicate Accept lines keep their recorded order.
TEST(HeadersViewer, ShowsRecordedLinesLiterallyInOrderWhenShown) {
    auto flow =
        makeViewerFlow(QStringLiteral("http://example.test/"), headers({{"X-Tag", "<b>x</b>"},
                                                                        {"Accept", "a"},
                                                                        {"Accept", "b"},
                                                                        {"X-Utf8", "caf\xC3\xA9"},
                                                                        {"X-Latin1", "caf\xE9"}}));
    HeadersViewController viewer;
    // The spy proves that one setMessage with a request emits supportedChanged exactly once.
    QSignalSpy supported(&viewer, &HeadersViewController::supportedChanged);
    // The view exists before the message arrives, yet the document stays empty until the tab is
    // shown.
    viewer.view();
    viewer.setMessage(flow.request);
    EXPECT_TRUE(viewer.supported());
    EXPECT_EQ(supported.count(), 1);
    // Built only once the tab is on screen.
    EXPECT_TRUE(viewer.textView()->document()->isEmpty());
    // Showing the tab triggers the build of the text.
    viewer.setShown(true);

    QTextDocument* document = viewer.textView()->document();
    EXPECT_EQ(document->toPlainText(), QStringLiteral("X-Tag: <b>x</b>\nAccept: a\nAccept: b\n"
                                                      "X-Utf8: caf\u00e9\nX-Latin1: caf\u00e9\n"));
    // No markup was read: the value is one plain fragment, and names are bold.
    const QTextBlock first = document->firstBlock();
    EXPECT_TRUE(QTextCursor(first).charFormat().isValid());
    QTextCursor nameCursor(first);
    // A cursor reports the format of the character before it, so one step right reads the name's
    // first character.
    nameCursor.movePosition(QTextCursor::Right);
    EXPECT_EQ(nameCursor.charFormat().fontWeight(), QFont::Bold);
    QTextCursor valueCursor(first);
    // At the end of the block the cursor reads the last character of the value, which must not be
    // bold.
    valueCursor.movePosition(QTextCursor::EndOfBlock);
    EXPECT_NE(valueCursor.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(first.blockFormat().lineHeightType(), QTextBlockFormat::ProportionalHeight);
    // The value 130 with ProportionalHeight means 130% line spacing.
    EXPECT_EQ(first.blockFormat().lineHeight(), 130);
    EXPECT_EQ(viewer.textView()->wordWrapMode(), QTextOption::WrapAnywhere);
    EXPECT_EQ(document->rootFrame()->frameFormat().leftMargin(), 10);
    EXPECT_EQ(document->rootFrame()->frameFormat().topMargin(), 4);
    // The exported HTML would hold the raw tag only if the value were taken as markup.
    EXPECT_FALSE(viewer.textView()->toHtml().contains(QStringLiteral("<b>x</b>")));

    // A head without headers is shown (empty); no message is not.
    auto bare = makeViewerFlow(QStringLiteral("http://example.test/"));
    viewer.setMessage(bare.request);
    EXPECT_TRUE(viewer.supported());
    EXPECT_TRUE(document->toPlainText().isEmpty());
    // With no message the viewer is unsupported and its stacked view goes back to its first page.
    viewer.setMessage(nullptr);
    EXPECT_FALSE(viewer.supported());
    EXPECT_EQ(qobject_cast<QStackedWidget*>(viewer.view())->currentIndex(), 0);
}

// A URL with "?" and nothing after it is supported with no rows, while a URL without "?" is
// unsupported. A name without "=" gets a nullopt value, percent escapes are decoded, and repeated
// names are kept.
TEST(QueryViewer, SupportAndRowsFollowTheRequestURL) {
    const struct {
        const char* url;
        bool supported;
        QList<QueryItem> items;
    } cases[] = {
        {"http://h.test/p?a=1&b", true, {{"a", QStringLiteral("1")}, {"b", std::nullopt}}},
        {"http://h.test/p?", true, {}},
        {"http://h.test/p", false, {}},
        {"http://h.test/p?a=%3Cb%3Ex%3C%2Fb%3E&a=2",
         true,
         {{"a", QStringLiteral("<b>x</b>")}, {"a", QStringLiteral("2")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto flow = makeViewerFlow(QString::fromLatin1(c.url));
        // A fresh viewer for each case, so no rows or support carry over between cases.
        FormViewerController viewer(FormType::url);
        viewer.view();
        // Shown before the message arrives, so the rows fill at once.
        viewer.setShown(true);
        viewer.setMessage(flow.request);
        EXPECT_EQ(viewer.supported(), c.supported);
        EXPECT_EQ(rows(viewer.model()), c.items);
        if (!c.items.isEmpty()) {
            // The first column shows the item's name.
            EXPECT_EQ(cell(*viewer.tableView()->model(), 0, 0), c.items[0].name);
        }
    }
    // A response never has a query.
    auto flow = makeViewerFlow(QStringLiteral("http://h.test/p?a=1"));
    addResponse(flow);
    FormViewerController viewer(FormType::url);
    viewer.setMessage(flow.response);
    EXPECT_FALSE(viewer.supported());
}

// In a form body "+" is read as a space and "%2B" as a plus. "c=" gives an empty string while a
// bare "x" gives nullopt, and a percent-encoded UTF-8 sequence decodes to one character.
TEST(FormViewer, BodyReadsPlusAsASpaceWhereTheQueryKeepsIt) {
    const struct {
        const char* text;
        QList<QueryItem> items;
    } cases[] = {
        {"b=two+words", {{"b", QStringLiteral("two words")}}},
        {"sum=1%2B1&x", {{"sum", QStringLiteral("1+1")}, {"x", std::nullopt}}},
        {"first+name=a+%2B+b&c=", {{"first name", QStringLiteral("a + b")}, {"c", QString()}}},
        {"q=%E2%82%AC+5", {{"q", QStringLiteral("\u20ac 5")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A POST with the form content type, whose body is set afterwards by setBody.
        auto flow = makeViewerFlow(QStringLiteral("http://h.test/"),
                                   headers({{"Content-Type", "application/x-www-form-urlencoded"}}),
                                   QStringLiteral("POST"));
        setBody(flow.request, c.text);
        FormViewerController form(FormType::body);
        form.view();
        form.setShown(true);
        form.setMessage(flow.request);
        EXPECT_EQ(rows(form.model()), c.items);
    }
    // In a URL a "+" is a plus.
    FormViewerController query(FormType::url);
    query.setShown(true);
    query.setMessage(makeViewerFlow(QStringLiteral("http://h.test/p?b=two+words")).request);
    EXPECT_EQ(rows(query.model()), (QList<QueryItem>{{"b", QStringLiteral("two+words")}}));
}

// The response starts with no body, so the form viewer is unsupported until the body arrives and
// is reported.
TEST(FormViewer, FollowsABodyThatArrivesLater) {
    auto flow = makeViewerFlow(QStringLiteral("http://h.test/"));
    auto response =
        addResponse(flow, headers({{"Content-Type", "application/x-www-form-urlencoded"}}));
    FormViewerController viewer(FormType::body);
    viewer.view();
    viewer.setMessage(response);
    EXPECT_FALSE(viewer.supported());
    setBody(response, "a=1&b=%3Cb%3E");
    // The new body is reported through messageUpdated with the ResponseBody flag; support is
    // decided again from that.
    viewer.messageUpdated(FlowChange::ResponseBody);
    EXPECT_TRUE(viewer.supported());
    // The rows are filled when the tab is shown.
    EXPECT_TRUE(rows(viewer.model()).isEmpty());
    viewer.setShown(true);
    EXPECT_EQ(rows(viewer.model()),
              (QList<QueryItem>{{"a", QStringLiteral("1")}, {"b", QStringLiteral("<b>")}}));

    // A form request switched away from clears its rows.
    auto other = makeViewerFlow(QStringLiteral("http://h.test/"));
    // Hidden before switching, so the rows are cleared on the switch even while the tab is not on
    // screen.
    viewer.setShown(false);
    viewer.setMessage(other.request);
    EXPECT_FALSE(viewer.supported());
    EXPECT_TRUE(rows(viewer.model()).isEmpty());
}

// The header is split only on "; ", so "a=1;b=2" stays one cookie, and each part is split at its
// first "=". A part with no "=" is dropped, spaces are kept, and when no pair is found the result
// is nullopt, as with "" and "abc". For example, "a=x=y; a=z" gives a:"x=y" and a:"z".
TEST(RequestCookies, ParsedBySemicolonSpaceAndFirstEquals) {
    const struct {
        const char* header;
        std::optional<QList<QueryItem>> items;
    } cases[] = {
        {"a=1; b=2; c", QList<QueryItem>{{"a", QStringLiteral("1")}, {"b", QStringLiteral("2")}}},
        {"a=1;b=2", QList<QueryItem>{{"a", QStringLiteral("1;b=2")}}},
        {"a=x=y; a=z", QList<QueryItem>{{"a", QStringLiteral("x=y")}, {"a", QStringLiteral("z")}}},
        {"a=; =b", QList<QueryItem>{{"a", QStringLiteral("")}, {"", QStringLiteral("b")}}},
        {" a = 1 ", QList<QueryItem>{{" a ", QStringLiteral(" 1 ")}}},
        {"v=<b>x</b>", QList<QueryItem>{{"v", QStringLiteral("<b>x</b>")}}},
        {"", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(parseRequestCookies(QString::fromLatin1(c.header)), c.items);
    }
}

// The header name is matched case-insensitively and only the first Cookie line is read, so "c=3"
// never appears. The rows are present here without setShown being called.
TEST(RequestCookies, ViewerReadsTheFirstCookieHeaderOfARequest) {
    RequestCookieViewerController viewer;
    viewer.view();
    auto flow = makeViewerFlow(QStringLiteral("http://h.test/"),
                               headers({{"COOKIE", "a=1; b=<b>x</b>"}, {"Cookie", "c=3"}}));
    viewer.setMessage(flow.request);
    EXPECT_TRUE(viewer.supported());
    EXPECT_EQ(rows(viewer.model()),
              (QList<QueryItem>{{"a", QStringLiteral("1")}, {"b", QStringLiteral("<b>x</b>")}}));
    EXPECT_EQ(cell(*viewer.tableView()->model(), 1, 1), QStringLiteral("<b>x</b>"));

    // A Cookie header with no name=value pair leaves the viewer unsupported.
    auto none = makeViewerFlow(QStringLiteral("http://h.test/"), headers({{"Cookie", "abc"}}));
    viewer.setMessage(none.request);
    EXPECT_FALSE(viewer.supported());
    // A response's Cookie header is not a request's cookies.
    auto withResponse = makeViewerFlow(QStringLiteral("http://h.test/"));
    // A Cookie header on a response does not make this viewer supported.
    viewer.setMessage(addResponse(withResponse, headers({{"Cookie", "a=1"}})));
    EXPECT_FALSE(viewer.supported());
}

// Copy is enabled only when the focused table has a selection. Query rows are joined as name=value
// with "&", and a nullopt value still writes "name=". Cookie rows are joined with "; ". Values go
// out as displayed, so "%20" comes out as a space.
TEST(ViewerCopy, SelectedRowsJoinedThroughTheWindowsCopyAction) {
    QMainWindow window;
    // The router is parented to the window, which owns and deletes it.
    auto* router = new ActionRouter(&window);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    FormViewerController query(FormType::url);
    RequestCookieViewerController cookies;
    layout->addWidget(query.view());
    layout->addWidget(cookies.view());
    // The window must really be on screen for focus, and so the router's target, to work.
    ASSERT_TRUE(showInWindow(window, central));
    auto flow = makeViewerFlow(QStringLiteral("http://h.test/p?a=1&b&c=%20"),
                               headers({{"Cookie", "s=1; t=x=y; u=3"}}));
    query.setShown(true);
    query.setMessage(flow.request);
    cookies.setShown(true);
    cookies.setMessage(flow.request);
    QClipboard* clipboard = QGuiApplication::clipboard();

    query.tableView()->setFocus();
    // Lets the focus change be delivered before the router looks at which table has focus.
    QApplication::processEvents();
    // Nothing selected: Copy is not available and leaves the clipboard alone.
    clipboard->setText(QStringLiteral("before"));
    // The enabled state is refreshed only by updateActions, so the check has to follow it.
    router->updateActions();
    EXPECT_FALSE(router->copyAction()->isEnabled());
    router->copyAction()->trigger();
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

    selectRows(query.tableView(), {1, 0});
    router->updateActions();
    EXPECT_TRUE(router->copyAction()->isEnabled());
    router->copyAction()->trigger();
    EXPECT_EQ(clipboard->text(), QStringLiteral("a=1&b="));
    // No updateActions here: the action is still enabled from the earlier selection.
    selectRows(query.tableView(), {2});
    router->copyAction()->trigger();
    EXPECT_EQ(clipboard->text(), QStringLiteral("c= ")); // copied as shown, not re-encoded

    // Moving focus makes the cookies table the one the Copy action reads.
    cookies.tableView()->setFocus();
    QApplication::processEvents();
    selectRows(cookies.tableView(), {0, 1, 2});
    router->copyAction()->trigger();
    // The "t" row's value "x=y" is rejoined as "t=x=y", which reproduces the original header.
    EXPECT_EQ(clipboard->text(), QStringLiteral("s=1; t=x=y; u=3"));
}

// Set-Cookie lines are matched case-insensitively and parsed one by one, and the line without "="
// is skipped, which leaves two cookies. Without a Domain, the request host is used in lower case.
// Without a Path, the request path up to its last "/" is used: "/cart/items" gives "/cart".
// ".Example.test" becomes "example.test".
TEST(ResponseCookies, EachSetCookieLineIsReadOnItsOwn) {
    auto flow = makeViewerFlow(QStringLiteral("http://Shop.Example.test/cart/items?x=1"));
    auto response = addResponse(
        flow, headers({{"Set-Cookie", "id=a3fWa; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Secure"},
                       {"Content-Type", "text/html"},
                       {"set-cookie", "no equals sign here"},
                       {"SET-COOKIE", "theme=<b>x</b>; Path=/; Domain=.Example.test; HttpOnly; "
                                      "SameSite=Lax; Max-Age=60"}}));
    ResponseCookieViewerController viewer;
    viewer.view();
    viewer.setMessage(response);
    ASSERT_TRUE(viewer.supported());
    const auto& cookies = viewer.model().cookies();
    ASSERT_EQ(cookies.size(), 2);
    EXPECT_EQ(cookies[0].name, QStringLiteral("id"));
    EXPECT_EQ(cookies[0].value, QStringLiteral("a3fWa"));
    EXPECT_EQ(cookies[0].expires, QDateTime(QDate(2015, 10, 21), QTime(7, 28), Qt::UTC));
    EXPECT_TRUE(cookies[0].secure);
    // Defaults from the request URL.
    EXPECT_EQ(cookies[0].domain, QStringLiteral("shop.example.test"));
    EXPECT_EQ(cookies[0].path, QStringLiteral("/cart"));
    EXPECT_EQ(cookies[1].value, QStringLiteral("<b>x</b>"));
    EXPECT_EQ(cookies[1].domain, QStringLiteral("example.test"));
    EXPECT_EQ(cookies[1].path, QStringLiteral("/"));
    EXPECT_TRUE(cookies[1].httpOnly);
    EXPECT_EQ(cookies[1].sameSite, QStringLiteral("Lax"));
    EXPECT_EQ(cookies[1].maxAge, 60);
    const QAbstractItemModel& model = *viewer.tableView()->model();
    EXPECT_EQ(cell(model, 1, ResponseCookieTableModel::value), QStringLiteral("<b>x</b>"));
    // The expires column shows the text that cookieExpiresText produces for the parsed date.
    EXPECT_EQ(cell(model, 0, ResponseCookieTableModel::expires),
              cookieExpiresText(*cookies[0].expires));

    // Without a request URL the cookies still read, against "/".
    auto noURL = makeViewerFlow(QStringLiteral("not a url at all ::"));
    viewer.setMessage(addResponse(noURL, headers({{"Set-Cookie", "k=v"}})));
    ASSERT_TRUE(viewer.supported());
    EXPECT_EQ(viewer.model().cookies()[0].path, QStringLiteral("/"));

    // A response with no Set-Cookie line, and then a request, both leave this viewer unsupported.
    auto plain = makeViewerFlow(QStringLiteral("http://h.test/"));
    viewer.setMessage(addResponse(plain, headers({{"Content-Type", "text/html"}})));
    EXPECT_FALSE(viewer.supported());
    viewer.setMessage(plain.request);
    EXPECT_FALSE(viewer.supported());
}

// The table shares its pane's width out among its columns: never wider than the pane, every
// column whole when there is room, the value taking what is left.
TEST(ResponseCookies, TableIsNeverWiderThanItsPane) {
    auto flow = makeViewerFlow(QStringLiteral("http://127.0.0.1/"));
    auto response = addResponse(
        flow, headers({{"Set-Cookie", "session=" + QByteArray(60, 'x') +
                                          "; Path=/; Expires=Wed, 21 Oct 2037 07:28:00 GMT; "
                                          "Secure; HttpOnly; SameSite=Lax"},
                       {"Set-Cookie", "theme=dark; Max-Age=3600; Path=/app"}}));
    QMainWindow window;
    ResponseCookieViewerController viewer;
    ASSERT_TRUE(showInWindow(window, viewer.view()));
    viewer.setMessage(response);
    QTableView* table = viewer.tableView();
    QHeaderView* header = table->horizontalHeader();
    // The widths run from roomy to cramped, and each one is checked after the layout has settled.
    for (const int width : {1200, 900, 470, 400}) {
        window.resize(width, 300);
        QApplication::processEvents();
        int total = 0;
        for (int i = 0; i < header->count(); ++i)
            total += header->sectionSize(i);
        // The sum of every section's size must fit inside the viewport.
        EXPECT_LE(total, table->viewport()->width()) << width;
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << width;
        // Only at 900 and above is there room for every column to reach its size hint.
        if (width >= 900) {
            for (int i = 0; i < header->count(); ++i)
                EXPECT_GE(header->sectionSize(i), header->sectionSizeHint(i)) << width << i;
        }
    }
}

// parseCookieDate accepts the RFC 1123 form, a two-digit year ("15" read as 2015), the
// asctime-style order, and a form with one-digit time fields. It returns nullopt for an impossible
// day (31 Feb), a missing time, a word, or an empty string.
TEST(ResponseCookies, CookieDates) {
    const QDateTime expected(QDate(2015, 10, 21), QTime(7, 28), Qt::UTC);
    const struct {
        const char* text;
        std::optional<QDateTime> date;
    } cases[] = {
        {"Wed, 21 Oct 2015 07:28:00 GMT", expected},
        {"Wednesday, 21-Oct-15 07:28:00 GMT", expected},
        {"Wed Oct 21 07:28:00 2015", expected},
        {"21 October 2015 7:28:0", expected},
        {"Wed, 31 Feb 2015 07:28:00 GMT", std::nullopt},
        {"Wed, 21 Oct 2015", std::nullopt},
        {"tomorrow", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseCookieDate(QString::fromLatin1(c.text)), c.date);
    }
}
