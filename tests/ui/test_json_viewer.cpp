/*
 * Tests for the JSON body viewer: how a body becomes a flat item tree with row texts and key
 * paths, how the flat text index maps search positions to items, when the controller offers its
 * tab and builds or drops a tree, and how the outline's key path bar, expansion, find bar, keys
 * and row painting behave. The helpers parse a body into a tree, list row texts, find an item
 * number by its text, and wrap a body in a typed response on a viewer flow. ShownViewer holds a
 * shown viewer together with its flow. Tests that change the auto-expansion setting in
 * Settings::standard() set it back to topOnly at the end, because that setting is shared by every
 * later test.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONIndex.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONOutlineViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JsonItem.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JsonTreeModel.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ViewerWork.h"
#include "app/Settings.h"
#include "app/window/ActionRouter.h"
#include "tests/ui/support/Accessible.h"
#include "tests/ui/support/ViewerMessages.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace wendax;
using namespace wendax::test;

namespace {

// Parses `json` and builds its item tree. If the parse fails, it records a non-fatal failure and
// builds from "null" instead, so callers still get a tree to inspect.
std::shared_ptr<const JsonItemTree> treeOf(const QByteArray& json) {
    auto document = JsonDocument::parse(json);
    EXPECT_TRUE(document) << json.constData();
    return JsonItemTree::build(document ? document : JsonDocument::parse("null"));
}

// Returns the row texts by item number, so the order is the order in which the tree numbers its
// items.
QStringList itemTexts(const JsonItemTree& tree) {
    QStringList texts;
    for (std::int32_t number = 0; number < tree.size(); ++number)
        texts.append(tree.text(number));
    return texts;
}

// Returns the first item whose text matches exactly. If none matches, it records a failure and
// returns 0, the root, so the test can go on.
std::int32_t itemWithText(const JsonItemTree& tree, const QString& text) {
    for (std::int32_t number = 0; number < tree.size(); ++number) {
        if (tree.text(number) == text)
            return number;
    }
    ADD_FAILURE() << "no item " << text.toStdString();
    return 0;
}

// Adds a response with the given Content-Type to `flow` and sets its body. Several tests pass
// another type to check which types the viewer accepts.
std::shared_ptr<FlowHttpResponse> jsonResponse(ViewerFlow& flow, const QByteArray& body,
                                               const QByteArray& type = "application/json") {
    HttpHeaderCollection headers;
    headers.append("Content-Type", type);
    auto response = addResponse(flow, headers);
    setBody(response, body);
    return response;
}

// A viewer showing `body` in its tab, tree loaded.
struct ShownViewer {
    // Declared before `viewer`, so the flow is set up before the controller. show() replaces it,
    // so each body arrives on a new flow.
    ViewerFlow flow = makeViewerFlow(QStringLiteral("http://api.test/"));
    JSONViewerController viewer;

    // The tab is marked shown before the first body arrives, so the tree is built as soon as
    // setMessage runs.
    explicit ShownViewer(const QByteArray& body) {
        viewer.view()->resize(600, 400);
        viewer.setShown(true);
        show(body);
    }
    void show(const QByteArray& body) {
        flow = makeViewerFlow(QStringLiteral("http://api.test/"));
        viewer.setMessage(jsonResponse(flow, body));
    }
    JSONOutlineViewController& outline() { return *viewer.outline(); }
    // Converts the item number of the first row with `text` into the outline model's index.
    QModelIndex indexOf(const QString& text) {
        return outline().model()->indexOfItem(itemWithText(*outline().topItem(), text));
    }
    void select(const QString& text) {
        outline().outlineView()->selectionModel()->setCurrentIndex(
            indexOf(text), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // selectedItem() is negative when nothing is selected, and this gives an empty string in that
    // case.
    QString selectedText() {
        const std::int32_t selected = outline().selectedItem();
        return selected < 0 ? QString() : outline().topItem()->text(selected);
    }
};

// Writes to the shared standard settings, so the mode stays in effect for later tests until it is
// set again.
void setAutoExpansion(JsonViewAutoExpansion mode) {
    Settings::standard().setValue(SettingsKeys::jsonViewAutoExpansion, mode);
}

} // namespace

// Each case lists the expected rows in item order. Numbers keep the digits of the body even where
// a double or a 64-bit integer would lose them. Line breaks and separators inside a string are
// dropped. A string with escaped quotes is shown without its outer quotes. Objects show as
// "Object", and arrays as "Array(n)" with n children.
TEST(JsonItems, ValueTextsAsTheRowsShowThem) {
    const struct {
        QByteArray json;
        QStringList texts;
    } cases[] = {
        // Numbers, true and false as written.
        {"9007199254740993", {"9007199254740993"}},
        {"12345678901234567890", {"12345678901234567890"}},
        {"-9223372036854775809", {"-9223372036854775809"}},
        {"12345678901234567890123", {"12345678901234567890123"}},
        {"-12", {"-12"}},
        {"0.1", {"0.1"}},
        {"1.50", {"1.50"}},
        {"-0", {"-0"}},
        {"1.5e300", {"1.5e300"}},
        {"true", {"true"}},
        {"false", {"false"}},
        {"null", {"null"}},
        {R"("abc")", {R"("abc")"}},
        {R"("a\nb\r\u2028c\u0085")", {R"("abc")"}},
        {R"("say \"hi\"")", {R"(say "hi")"}},
        {R"("<b>x</b>")", {R"("<b>x</b>")"}},
        {"{}", {"Object"}},
        {"[]", {"Array(0)"}},
        {R"([[], {}, [[]], "s"])",
         {"Array(4)", "Array(0)", "Object", "Array(1)", "Array(0)", R"("s")"}},
        // Members in the order of the body.
        {R"({"b": [true], "a": {"x": null}, "": 1, "a": 2})",
         {"Object", "b: Array(1)", "true", "a: Object", "x: null", ": 1", "a: 2"}},
    };
    // Children follow their parent depth first. For example, [[], {}, [[]], "s"] gives Array(4),
    // Array(0), Object, Array(1), Array(0), "s". The duplicate key "a" keeps both members, and the
    // empty key shows as ": 1".
    for (const auto& test : cases) {
        const auto tree = treeOf(test.json);
        EXPECT_EQ(itemTexts(*tree), test.texts) << test.json.constData();
    }
}

// A member name made only of letters or digits uses dot form. That includes non-Latin letters, a
// combining accent, and a letter outside the Basic Multilingual Plane written as a surrogate pair.
// An underscore, a quote or a space switches to bracket form with the quote escaped. The empty
// name gives "root.", and array elements add "[n]".
TEST(JsonItems, KeyPathsFollowTheAlphanumericRule) {
    const auto tree = treeOf(R"({"users": [{"name": 1}], "user_id": 2, "": 3,)"
                             R"( "名前": 4, "e\u0301": 5, "\ud835\udcb3": 6, "a\"b": 7,)"
                             R"( "with space": 8, "x1": [[9]]})");
    const struct {
        QString text;
        QString path;
    } cases[] = {
        {"Object", "root"},
        {"users: Array(1)", "root.users"},
        {"name: 1", "root.users[0].name"},
        {"user_id: 2", R"(root["user_id"])"},
        {": 3", "root."},
        {QStringLiteral("名前: 4"), QStringLiteral("root.名前")},
        {QStringLiteral("e\u0301: 5"), QStringLiteral("root.e\u0301")},
        {QStringLiteral("\U0001D4B3: 6"), QStringLiteral("root.\U0001D4B3")},
        {R"(a"b: 7)", R"(root["a\"b"])"},
        {"with space: 8", R"(root["with space"])"},
        {"9", "root.x1[0][0]"},
    };
    // Every text in this table is unique in the tree, so the lookup cannot land on a different
    // row.
    for (const auto& test : cases)
        EXPECT_EQ(tree->keyPath(itemWithText(*tree, test.text)), test.path)
            << test.text.toStdString();
}

// An empty index has length 0 and finds nothing.
TEST(JsonIndex, MapsFlatPositionsToItemsAndNeverMatchesAcrossTwo) {
    EXPECT_EQ(JSONIndex().totalLength(), 0);
    EXPECT_FALSE(JSONIndex().findResult(0, 1));

    // Flat text: Array(2) "a1" "b"
    const JSONIndex index(treeOf(R"(["a1", "b"])"));
    // The flat text is the row texts joined in item order: "Array(2)" has 8 characters, "\"a1\""
    // has 4 and "\"b\"" has 3, giving 15 in all.
    EXPECT_EQ(index.totalLength(), 8 + 4 + 3);
    EXPECT_EQ(index.rangeOfItem(1), (JsonTextRange{8, 4}));
    EXPECT_FALSE(index.rangeOfItem(3));
    // Position 11 falls in item 1, whose range is 8 to 11. Its offset in the item is 11 - 8 = 3,
    // which is the closing quote.
    const auto inSecond = index.findResult(11, 1);
    ASSERT_TRUE(inSecond);
    EXPECT_EQ(inSecond->itemIndex, 1);
    EXPECT_EQ(inSecond->matchedRangeInItem, (JsonTextRange{3, 1}));
    EXPECT_EQ(index.findResult(12, 1)->itemIndex, 2);
    EXPECT_EQ(index.findResult(0, 1)->itemIndex, 0);
    // 15 is the total length, one past the last character, so no item holds it.
    EXPECT_FALSE(index.findResult(15, 1));

    // `""` only exists across the end of "a1" and the start of "b".
    EXPECT_TRUE(index.findAll(QStringLiteral("\"\"")).empty());
    // Matching ignores case. "A" is found at 0 and at 3, both in "Array(2)", and at 9, the "a"
    // after the quote at 8.
    EXPECT_EQ(index.findAll(QStringLiteral("A")), (std::vector<qint64>{0, 3, 9}));
    EXPECT_EQ(index.findAll(QStringLiteral("\"")), (std::vector<qint64>{8, 11, 12, 14}));
}

// view() is called first so the controller has its widgets before a message is set.
TEST(JsonViewer, OffersTheTabForParsedBodiesAndBuildsTheTreeOnlyWhenShown) {
    JSONViewerController viewer;
    viewer.view();
    QSignalSpy supported(&viewer, &JSONViewerController::supportedChanged);
    auto flow = makeViewerFlow(QStringLiteral("http://api.test/"));
    const auto response = jsonResponse(flow, R"({"a": [1, 2]})");
    viewer.setMessage(response);
    EXPECT_TRUE(viewer.supported());
    EXPECT_EQ(supported.count(), 1);
    // Setting a supported message announces support once but builds no tree while the tab is
    // hidden.
    EXPECT_FALSE(viewer.outline()->topItem());

    viewer.setShown(true);
    ASSERT_TRUE(viewer.outline()->topItem());
    const auto built = viewer.outline()->topItem();
    EXPECT_EQ(itemTexts(*built), (QStringList{"Object", "a: Array(2)", "1", "2"}));
    // Hidden and shown again, or the same body announced again: the same tree.
    viewer.setShown(false);
    viewer.setShown(true);
    viewer.messageUpdated(FlowChange::ResponseBody);
    // Showing the tab again, or a body update for the same body, keeps the same tree object, so
    // the tree is not rebuilt.
    EXPECT_EQ(viewer.outline()->topItem(), built);

    const struct {
        QByteArray type;
        QByteArray body;
    } unsupported[] = {
        {"application/json", "{\"a\": "}, {"text/plain", "{}"}, {"application/json", ""}};
    for (const auto& test : unsupported) {
        auto other = makeViewerFlow(QStringLiteral("http://api.test/"));
        viewer.setMessage(jsonResponse(other, test.body, test.type));
        EXPECT_FALSE(viewer.supported()) << test.body.constData();
        EXPECT_FALSE(viewer.outline()->topItem()) << "no stale tree";
    }
    auto scalar = makeViewerFlow(QStringLiteral("http://api.test/"));
    // A +json subtype with a scalar body is supported and gives a single row.
    viewer.setMessage(jsonResponse(scalar, "42", "application/problem+json"));
    EXPECT_TRUE(viewer.supported());
    EXPECT_EQ(itemTexts(*viewer.outline()->topItem()), QStringList{"42"});
}

TEST(JsonViewer, LargeBodiesAreReadOffTheInterfaceThread) {
    // Checks backgroundSize against the bound this test relies on for its large bodies.
    ASSERT_GT(4 * 300'000, JSONViewerController::backgroundSize);
    QByteArray valid = "[";
    for (int i = 0; i < 300'000; ++i)
        valid += "1,\n";
    valid += "2]";
    QByteArray broken = valid;
    // Removing the last byte drops the closing "]", so the body no longer parses.
    broken.chop(1);

    JSONViewerController viewer;
    viewer.view();
    auto flow = makeViewerFlow(QStringLiteral("http://api.test/"));
    viewer.setMessage(jsonResponse(flow, broken));
    // Typed as JSON: offered until the worker finds it does not read.
    EXPECT_TRUE(viewer.supported());
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.supported(), 20000);

    auto good = makeViewerFlow(QStringLiteral("http://api.test/"));
    viewer.setMessage(jsonResponse(good, valid));
    viewer.setShown(true);
    EXPECT_TRUE(viewer.supported());
    // While the worker builds the tree, the tab shows the loading page.
    EXPECT_TRUE(viewer.isShowingLoadingPage());
    QTRY_VERIFY_WITH_TIMEOUT(viewer.isTreeLoaded(), 20000);
    EXPECT_FALSE(viewer.isShowingLoadingPage());
    // 300,002 items: the root array, 300,000 ones and the final 2.
    EXPECT_EQ(viewer.outline()->topItem()->size(), 300'002);
    EXPECT_TRUE(viewer.supported());

    // A build for a body no longer wanted gives up.
    int asked = 0;
    // The build calls the predicate as it goes and gives up with no tree once the predicate
    // returns true. The fourth call is the first that returns true, so `asked` ends at 4.
    EXPECT_FALSE(JsonItemTree::build(JsonDocument::parse(valid), [&] { return ++asked > 3; }));
    EXPECT_EQ(asked, 4);

    // A result for a body no longer shown is dropped.
    auto later = makeViewerFlow(QStringLiteral("http://api.test/"));
    viewer.setMessage(jsonResponse(later, valid));
    viewer.setMessage(jsonResponse(flow, "[1]"));
    // Waits for the pool and delivers queued events, so any late result for the large body arrives
    // before the check. The tree must still be the one for "[1]".
    viewerWorkPool().waitForDone();
    QApplication::processEvents();
    EXPECT_EQ(itemTexts(*viewer.outline()->topItem()), (QStringList{"Array(1)", "1"}));
}

TEST(JsonViewer, KeyPathBarFollowsTheSelection) {
    // Recursive expansion makes every row visible before selecting.
    setAutoExpansion(JsonViewAutoExpansion::recursively);
    ShownViewer shown(R"({"users": [{"name": "<b>x</b>"}], "user_id": 7})");
    auto& outline = shown.outline();
    EXPECT_TRUE(outline.bottomBar()->isHidden());
    EXPECT_EQ(outline.keyPathLabel()->text(), QStringLiteral("(empty)"));
    // The label is plain text, so a key path is never read as markup.
    EXPECT_EQ(outline.keyPathLabel()->textFormat(), Qt::PlainText);

    shown.select(QStringLiteral(R"(name: "<b>x</b>")"));
    EXPECT_FALSE(outline.bottomBar()->isHidden());
    EXPECT_EQ(outline.keyPathLabel()->text(), QStringLiteral("root.users[0].name"));
    EXPECT_EQ(accessibleName(outline.keyPathLabel()), outline.keyPathLabel()->text());
    // A leaf value has nothing to expand, so the button is disabled. It is enabled once the object
    // row is selected.
    EXPECT_FALSE(outline.expandButton()->isEnabled());
    shown.select(QStringLiteral("user_id: 7"));
    EXPECT_EQ(outline.keyPathLabel()->text(), QStringLiteral(R"(root["user_id"])"));
    shown.select(QStringLiteral("Object"));
    EXPECT_EQ(outline.keyPathLabel()->text(), QStringLiteral("root"));
    EXPECT_TRUE(outline.expandButton()->isEnabled());

    // With the selection cleared, the bar hides and the label shows "(empty)" again.
    outline.outlineView()->clearSelection();
    EXPECT_TRUE(outline.bottomBar()->isHidden());
    EXPECT_EQ(outline.keyPathLabel()->text(), QStringLiteral("(empty)"));
    setAutoExpansion(JsonViewAutoExpansion::topOnly);
}

TEST(JsonViewer, ExpandsAsTheSettingAsksAndExpandsASelectedItemWhole) {
    const QByteArray body = R"({"a": {"b": {"c": 1}}, "d": [2]})";
    const struct {
        JsonViewAutoExpansion mode;
        bool top, a, b;
    } cases[] = {
        {JsonViewAutoExpansion::topOnly, true, false, false},
        {JsonViewAutoExpansion::recursively, true, true, true},
        {JsonViewAutoExpansion::none, false, false, false},
    };
    for (const auto& test : cases) {
        // A new viewer is made for each mode, because the setting applies when a tree is shown.
        setAutoExpansion(test.mode);
        ShownViewer shown(body);
        QTreeView* view = shown.outline().outlineView();
        EXPECT_EQ(view->isExpanded(shown.indexOf("Object")), test.top) << int(test.mode);
        EXPECT_EQ(view->isExpanded(shown.indexOf("a: Object")), test.a) << int(test.mode);
        EXPECT_EQ(view->isExpanded(shown.indexOf("b: Object")), test.b) << int(test.mode);
    }
    setAutoExpansion(JsonViewAutoExpansion::topOnly);
    ShownViewer shown(body);
    // With only the top expanded, the expand button opens all of "a" down to "b" but leaves the
    // sibling "d" collapsed.
    shown.select("a: Object");
    shown.outline().expandButton()->click();
    QTreeView* view = shown.outline().outlineView();
    EXPECT_TRUE(view->isExpanded(shown.indexOf("b: Object")));
    EXPECT_FALSE(view->isExpanded(shown.indexOf("d: Array(1)")));
}

TEST(JsonFind, FindsKeysAndValuesInOrderRevealingOnlyTheAncestorsAndWrapping) {
    // Everything starts collapsed, so the test can see which rows a match expands.
    setAutoExpansion(JsonViewAutoExpansion::none);
    ShownViewer shown(R"({"list": [{"deep": {"Needle": null}}], "other": {"x": "a needle"},)"
                      R"( "z": [], "tail": "NEEDLE!"})");
    auto& outline = shown.outline();
    QTreeView* view = outline.outlineView();
    outline.showFindBar();
    EXPECT_TRUE(outline.isFindBarVisible());
    outline.setFindText(QStringLiteral("needle"));
    // Typing reveals the first match: a member name deep in a collapsed subtree.
    EXPECT_EQ(outline.matchCount(), 3);
    EXPECT_EQ(shown.selectedText(), QStringLiteral("Needle: null"));
    EXPECT_EQ(outline.keyPathLabel()->text(), QStringLiteral("root.list[0].deep.Needle"));
    // Only the ancestors of the match are expanded; the unrelated "other" stays collapsed.
    EXPECT_TRUE(view->isExpanded(shown.indexOf("deep: Object")));
    EXPECT_FALSE(view->isExpanded(shown.indexOf("other: Object")));
    EXPECT_EQ(outline.findStatusLabel()->text(), QStringLiteral("1 of 3"));
    // The selected range is the whole flat range of the matched item.
    EXPECT_EQ(outline.firstSelectedRange(),
              *outline.jsonIndex().rangeOfItem(outline.selectedItem()));

    EXPECT_TRUE(outline.findNext());
    EXPECT_EQ(shown.selectedText(), QStringLiteral(R"(x: "a needle")"));
    EXPECT_TRUE(outline.findNext());
    EXPECT_EQ(shown.selectedText(), QStringLiteral(R"(tail: "NEEDLE!")"));
    // From the last match, next wraps to the first. From the first, previous wraps to the last.
    EXPECT_TRUE(outline.findNext()); // wraps around
    EXPECT_EQ(shown.selectedText(), QStringLiteral("Needle: null"));
    EXPECT_TRUE(outline.findPrevious());
    EXPECT_EQ(shown.selectedText(), QStringLiteral(R"(tail: "NEEDLE!")"));

    const struct {
        QString term;
        QString first;
    } words[] = {{"array(", "list: Array(1)"},
                 {"OBJECT", "Object"},
                 {"NULL", "Needle: null"},
                 {"z: ", "z: Array(0)"}};
    // Each term runs on a new body after the selection and the find text are cleared, so the
    // search starts from the top. The terms check that the search covers count suffixes, root type
    // names, values and the ": " separator.
    for (const auto& test : words) {
        outline.outlineView()->clearSelection();
        outline.setFindText(QString());
        shown.show(R"({"list": [{"deep": {"Needle": null}}], "z": []})");
        outline.setFindText(test.term);
        EXPECT_EQ(shown.selectedText(), test.first) << test.term.toStdString();
    }
    // With no match, next fails and the status says so.
    outline.setFindText(QStringLiteral("absent"));
    EXPECT_FALSE(outline.findNext());
    EXPECT_EQ(outline.findStatusLabel()->text(), QStringLiteral("Not found"));
    setAutoExpansion(JsonViewAutoExpansion::topOnly);
}

TEST(JsonFind, ContinuesFromTheClickedItemBelowACollapsedSubtree) {
    setAutoExpansion(JsonViewAutoExpansion::topOnly);
    // Rows with "a" collapsed: Object, a, b, c; in item order x comes before b.
    ShownViewer shown(R"({"a": {"x": "hit"}, "b": "hit", "c": "hit"})");
    auto& outline = shown.outline();
    outline.showFindBar();
    outline.findField()->setText(QStringLiteral("hit"));
    shown.select(QStringLiteral(R"(b: "hit")"));
    EXPECT_FALSE(outline.outlineView()->isExpanded(shown.indexOf("a: Object")));
    // Find follows item order, not the visible rows. After b comes c, then it wraps to x inside
    // the collapsed "a", because x comes before b. Going back from b also lands on x.
    EXPECT_TRUE(outline.findNext());
    EXPECT_EQ(shown.selectedText(), QStringLiteral(R"(c: "hit")"));
    EXPECT_TRUE(outline.findNext());
    EXPECT_EQ(shown.selectedText(), QStringLiteral(R"(x: "hit")"));
    shown.select(QStringLiteral(R"(b: "hit")"));
    EXPECT_TRUE(outline.findPrevious());
    EXPECT_EQ(shown.selectedText(), QStringLiteral(R"(x: "hit")"));
}

TEST(JsonFind, AShorterBodyWhileTheBarIsOpenStartsTheFindOver) {
    QByteArray longBody = "[";
    for (int i = 0; i < 200; ++i)
        longBody += "\"filler\", ";
    longBody += "\"hit\"]";
    ShownViewer shown(longBody);
    auto& outline = shown.outline();
    outline.showFindBar();
    outline.setFindText(QStringLiteral("hit"));
    EXPECT_EQ(shown.selectedText(), QStringLiteral(R"("hit")"));
    // 200 fillers put the hit far into the flat text. This position would be out of range for the
    // shorter body loaded next.
    ASSERT_GT(outline.firstSelectedRange().location, 1000);

    shown.show(R"({"k": "hit", "m": "hit"})");
    // Loading a new body while the bar is open clears the selection and its range and recounts the
    // matches. The next find then starts from the first match.
    EXPECT_EQ(outline.selectedItem(), -1);
    EXPECT_EQ(outline.firstSelectedRange(), JsonTextRange{});
    EXPECT_EQ(outline.matchCount(), 2);
    EXPECT_TRUE(outline.findNext());
    EXPECT_EQ(shown.selectedText(), QStringLiteral(R"(k: "hit")"));
    EXPECT_EQ(outline.findStatusLabel()->text(), QStringLiteral("1 of 2"));
}

TEST(JsonFind, WindowFindOpensTheBarFromTheTreeAndItsKeysDriveIt) {
    QMainWindow window;
    auto* router = new ActionRouter(&window);
    bool fellBack = false;
    // The fallback records whether the window-level find handled Ctrl+F instead of the tree.
    router->setFallbackFind([&] { fellBack = true; });
    JSONViewerController viewer;
    ASSERT_TRUE(showInWindow(window, viewer.view()));
    viewer.setShown(true);
    auto flow = makeViewerFlow(QStringLiteral("http://api.test/"));
    viewer.setMessage(jsonResponse(flow, R"({"a": "one", "b": "two", "c": "one"})"));
    auto& outline = *viewer.outline();
    outline.outlineView()->setFocus();
    QApplication::processEvents();

    // Ctrl+F in the tree opens the find bar and moves focus to its field; the fallback is not
    // used.
    QTest::keyClick(outline.outlineView(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(fellBack);
    ASSERT_TRUE(outline.isFindBarVisible());
    EXPECT_TRUE(outline.findField()->hasFocus());
    QTest::keyClicks(outline.findField(), QStringLiteral("one"));
    EXPECT_EQ(outline.keyPathLabel()->text(), QStringLiteral("root.a"));
    // In the field, Ctrl+G goes to the next match, Ctrl+Shift+G to the previous one, and Return to
    // the next one.
    QTest::keyClick(outline.findField(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(outline.keyPathLabel()->text(), QStringLiteral("root.c"));
    QTest::keyClick(outline.findField(), Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(outline.keyPathLabel()->text(), QStringLiteral("root.a"));
    QTest::keyClick(outline.findField(), Qt::Key_Return);
    EXPECT_EQ(outline.keyPathLabel()->text(), QStringLiteral("root.c"));
    // Escape closes the bar and gives focus back to the tree.
    QTest::keyClick(outline.findField(), Qt::Key_Escape);
    EXPECT_FALSE(outline.isFindBarVisible());
    EXPECT_TRUE(outline.outlineView()->hasFocus());
    // Ctrl+G still goes on from the tree.
    QTest::keyClick(outline.outlineView(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(outline.keyPathLabel()->text(), QStringLiteral("root.a"));
}

TEST(JsonOutline, RowsPaintBothRunsWithoutReadingMarkup) {
    setAutoExpansion(JsonViewAutoExpansion::topOnly);
    ShownViewer shown(R"({"<i>k</i>": "<b>x</b>"})");
    const QModelIndex member = shown.indexOf(QStringLiteral(R"(<i>k</i>: "<b>x</b>")"));
    ASSERT_TRUE(member.isValid());
    // The accessible text is the literal key and value, tags included.
    EXPECT_EQ(member.data(Qt::AccessibleTextRole).toString(),
              QStringLiteral(R"(<i>k</i>: "<b>x</b>")"));
    shown.select(QStringLiteral(R"(<i>k</i>: "<b>x</b>")"));
    shown.viewer.view()->show();
    // Setting JSON_VIEWER_GRAB saves the grabbed viewport to that path so it can be inspected.
    const QImage image = shown.outline().outlineView()->viewport()->grab().toImage();
    if (const char* path = std::getenv("JSON_VIEWER_GRAB"))
        image.save(QString::fromLocal8Bit(path));
    // Glyph edges are blended: look for the runs' hues rather than exact colours.
    bool key = false, value = false, selectedFill = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            const int r = colour.red(), g = colour.green(), b = colour.blue();
            // A pixel counts as key colour when blue leads red by over 80 and green by over 40,
            // and as value colour when green leads both by over 40. The selected-row fill must
            // match the colour exactly.
            key |= b > r + 80 && b > g + 40;
            value |= g > r + 40 && g > b + 40;
            selectedFill |= colour.rgb() == jsonSelectedRowColor().rgb();
        }
    }
    EXPECT_TRUE(key);
    EXPECT_TRUE(value);
    EXPECT_TRUE(selectedFill);
}
