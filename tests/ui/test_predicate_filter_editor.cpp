/*
 * Tests the predicate editor widgets against the ComparisonPredicate and CompoundPredicate values
 * they edit. A predicate is loaded into rows, read back, and compared with the original, and row
 * titles, operators and constants are checked as shown text. Helpers build predicates from key
 * paths, operators and values, and comparisonRow returns a group's row as a comparison row or
 * null. Tests emit activated by hand after setCurrentIndex, since setCurrentIndex alone does not
 * emit it. Filter editor tests also check that applying writes a new filter into the
 * PredicateFilterItem, and that OK refuses rows that could never match.
 */
#include "Controllers/Sidebar/Panels/FlowPredicateEditorController.h"
#include "Controllers/Sidebar/Panels/PredicateEditor.h"
#include "Controllers/Sidebar/Panels/PredicateFilterEditorController.h"
#include "Controllers/Sidebar/Panels/PredicateRowTemplates.h"
#include "Core/FlowStore.h"
#include "Core/PredicateFilterContainer.h"
#include "app/window/ActionRouter.h"
#include "tests/support/FlowReports.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace wendax;
using Operator = ComparisonPredicate::Operator;
using Modifier = ComparisonPredicate::Modifier;
using Type = CompoundPredicate::Type;

namespace {

// Defaults to a direct, case-sensitive comparison; the tests pass true for the case-insensitive
// rows the editor itself builds, such as URL contains.
ComparisonPredicate comparison(const char* keyPath, Operator op, ComparisonPredicate::Value value,
                               Modifier modifier = Modifier::direct, bool caseInsensitive = false) {
    ComparisonPredicate c;
    c.keyPath = QString::fromLatin1(keyPath);
    c.op = op;
    c.value = std::move(value);
    c.modifier = modifier;
    c.caseInsensitive = caseInsensitive;
    return c;
}

// An empty parts list is allowed; the first test holds a NOT group with no parts.
CompoundPredicate group(Type type, std::vector<Predicate> parts) {
    CompoundPredicate p;
    p.type = type;
    p.subpredicates = std::move(parts);
    return p;
}

QString text(const char* s) {
    return QString::fromLatin1(s);
}

// rows().value gives null for an index out of range, and qobject_cast gives null for a group or
// kept row, so callers ASSERT or expect a comparison row there.
PredicateComparisonRow* comparisonRow(PredicateEditorGroup* g, int row) {
    return qobject_cast<PredicateComparisonRow*>(g->rows().value(row));
}

class EditorTest : public ::testing::Test {
protected:
    // Each test gets its own store, shared with the filter items and editors made from it.
    std::shared_ptr<FlowStore> store = std::make_shared<FlowStore>();
};

} // namespace

TEST_F(EditorTest, EveryRowShowsItsComparisonAndGivesItBack) {
    // One comparison per template, nested in AND, OR and NOT groups.
    const CompoundPredicate predicate = group(
        Type::AND,
        {comparison("request.urlString", Operator::contains, text("api"), Modifier::direct, true),
         comparison("request.url.path", Operator::matches, text("/v[0-9]+/.*"), Modifier::direct,
                    true),
         group(Type::OR,
               {comparison("isImportedBoolString", Operator::equalTo, text("true")),
                comparison("request.url.scheme", Operator::notEqualTo, text("wss")),
                comparison("request.url.scheme", Operator::beginsWith, text("ws")),
                group(Type::NOT, {comparison("request.method", Operator::equalTo, text("PATCH")),
                                  comparison("response.statusCode", Operator::greaterThanOrEqualTo,
                                             qint64(500))})}),
         group(Type::NOT, {}),
         comparison("response.headerLines", Operator::like, text("content-type: *json*"),
                    Modifier::any, true),
         comparison("response.body.string", Operator::endsWith, text("}")),
         comparison("request.body.size", Operator::lessThan, qint64(5) << 30)});

    FlowPredicateEditorController controller;
    controller.setEditorPredicate(predicate);
    // Reading the predicate back gives an equal value, nested groups and order included.
    EXPECT_EQ(controller.editorPredicate(), predicate);

    // Titles and operator words, never key paths.
    PredicateEditorGroup* root = controller.predicateEditor()->rootGroup();
    // All, Any and None are the titles shown for AND, OR and NOT groups.
    EXPECT_EQ(root->typePopUp()->currentText(), QStringLiteral("All"));
    auto* url = comparisonRow(root, 0);
    EXPECT_EQ(url->leftPopUp()->currentText(), QStringLiteral("URL"));
    EXPECT_EQ(url->operatorPopUp()->currentText(), QStringLiteral("contains"));
    EXPECT_EQ(url->valueText(), QStringLiteral("api"));
    // Rows keep the predicate's order, so the OR group is row 2 of the root.
    auto* inner = qobject_cast<PredicateEditorGroup*>(root->rows().at(2));
    EXPECT_EQ(inner->typePopUp()->currentText(), QStringLiteral("Any"));
    auto* scheme = comparisonRow(inner, 2);
    EXPECT_EQ(scheme->leftPopUp()->currentText(), QStringLiteral("URL Scheme"));
    EXPECT_EQ(scheme->operatorPopUp()->currentText(), QStringLiteral("begins with"));
    // URL Scheme rows show a pop-up of fixed values in place of a text field.
    EXPECT_TRUE(scheme->constantPopUp()->isVisibleTo(scheme));
    auto* none = qobject_cast<PredicateEditorGroup*>(inner->rows().at(3));
    EXPECT_EQ(none->typePopUp()->currentText(), QStringLiteral("None"));
    EXPECT_EQ(comparisonRow(none, 1)->operatorPopUp()->currentText(),
              QStringLiteral("is greater than or equal to"));
}

TEST_F(EditorTest, OperatorsAndValuesFollowTheChosenTitle) {
    PredicateEditor editor;
    auto* row = editor.rootGroup()->addComparison();
    auto operators = [&] {
        QStringList list;
        for (int i = 0; i < row->operatorPopUp()->count(); ++i)
            list << row->operatorPopUp()->itemText(i);
        return list;
    };
    auto constants = [&] {
        QStringList list;
        for (int i = 0; i < row->constantPopUp()->count(); ++i)
            list << row->constantPopUp()->itemText(i);
        return list;
    };
    // Sets the index, then emits activated, which setCurrentIndex alone does not emit and which
    // the row reshapes on.
    auto choose = [](QComboBox* box, const QString& title) {
        box->setCurrentIndex(box->findText(title));
        Q_EMIT box->activated(box->currentIndex());
    };

    QStringList titles;
    for (int i = 0; i < row->leftPopUp()->count(); ++i)
        titles << row->leftPopUp()->itemText(i);
    EXPECT_EQ(titles, QStringList({"URL", "URL Host", "URL Path", "Imported", "URL Scheme",
                                   "Method", "Status Code", "Any Request Header",
                                   "Any Response Header", "Request Body", "Response Body",
                                   "Request Body Size", "Response Body Size"}));

    choose(row->leftPopUp(), QStringLiteral("URL Scheme"));
    EXPECT_EQ(operators(), QStringList({"is", "is not", "begins with"}));
    EXPECT_EQ(constants(), QStringList({"http", "https", "ws", "wss"}));
    choose(row->operatorPopUp(), QStringLiteral("begins with"));
    // Choosing "begins with" narrows the constants to http and ws, since https and wss begin with
    // those.
    EXPECT_EQ(constants(), QStringList({"http", "ws"}));

    // Sizes are 64-bit: five gibibytes is taken as typed.
    choose(row->leftPopUp(), QStringLiteral("Request Body Size"));
    EXPECT_FALSE(row->constantPopUp()->isVisibleTo(row));
    row->valueField()->clear();
    // 5368709120 is 5 × 2^30 and does not fit in 32 bits; the row must accept it without a problem
    // and keep the full value, with the operator left at equalTo.
    QTest::keyClicks(row->valueField(), QStringLiteral("5368709120"));
    EXPECT_FALSE(row->problem());
    EXPECT_EQ(row->comparison(),
              comparison("request.body.size", Operator::equalTo, qint64(5368709120)));

    // A choice made with the keyboard reshapes the row too.
    row->leftPopUp()->setFocus();
    // Up from Request Body Size selects Response Body, the title above it. The value resets to an
    // empty string and the text field returns.
    QTest::keyClick(row->leftPopUp(), Qt::Key_Up);
    EXPECT_EQ(row->leftPopUp()->currentText(), QStringLiteral("Response Body"));
    EXPECT_EQ(row->comparison().value, ComparisonPredicate::Value(QString()));
    EXPECT_TRUE(row->valueField()->isVisibleTo(row));

    // Header titles switch the comparison to the any modifier, case-insensitive, with an empty
    // value.
    choose(row->leftPopUp(), QStringLiteral("Any Request Header"));
    EXPECT_EQ(row->comparison().modifier, Modifier::any);
    EXPECT_TRUE(row->comparison().caseInsensitive);
    EXPECT_EQ(row->comparison().value, ComparisonPredicate::Value(QString()));
}

TEST_F(EditorTest, BrowsersIsAnOrGroupOfTwoHeaderRowsAndSurvivesAnUntouchedEdit) {
    auto browsers = std::make_shared<PredicateFilterItem>(store, QStringLiteral("Browsers"),
                                                          browserPredicate());
    const auto oldFilter = browsers->filter();
    PredicateFilterEditorController editor(store, browsers);
    EXPECT_EQ(editor.filterNameTextField()->text(), QStringLiteral("Browsers"));
    PredicateEditorGroup* root =
        editor.flowPredicateEditorController().predicateEditor()->rootGroup();
    EXPECT_EQ(root->typePopUp()->currentText(), QStringLiteral("Any"));
    ASSERT_EQ(root->rows().size(), 2);
    const char* prefixes[] = {"User-Agent: Mozilla/", "User-Agent: Opera/"};
    for (int i = 0; i < 2; ++i) {
        auto* row = comparisonRow(root, i);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->leftPopUp()->currentText(), QStringLiteral("Any Request Header"));
        EXPECT_EQ(row->operatorPopUp()->currentText(), QStringLiteral("begins with"));
        EXPECT_EQ(row->valueText(), QString::fromLatin1(prefixes[i]));
    }
    editor.applyToEditingItem();
    // Applying an untouched edit installs a new filter object, whose predicate is still equal to
    // the original and whose active status is requestHeaders.
    EXPECT_NE(browsers->filter(), oldFilter);
    EXPECT_EQ(browsers->filter()->predicate(), browserPredicate());
    EXPECT_EQ(browsers->filter()->activeStatus(), Flow::Status::requestHeaders);
}

// A saved rule with a long operator, a rule of fixed values and a new rule: their pop-ups and
// values stand in the same columns, and each value keeps room for a few words.
TEST_F(EditorTest, RowsOfASavedFilterLineUpWithNewRows) {
    const CompoundPredicate saved = group(
        Type::AND, {comparison("response.statusCode", Operator::greaterThanOrEqualTo, qint64(200)),
                    comparison("request.method", Operator::equalTo, text("GET"))});
    auto item = std::make_shared<PredicateFilterItem>(store, QStringLiteral("Big"), saved);
    PredicateFilterEditorController editor(store, item);
    PredicateEditorGroup* root =
        editor.flowPredicateEditorController().predicateEditor()->rootGroup();
    // Appends a fresh row after the two saved ones, making three rows to line up.
    root->addComparison();
    editor.dialog()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.dialog()));

    // Returns whichever value widget the row shows: the text field or the constants pop-up.
    auto value = [](PredicateComparisonRow* row) -> QWidget* {
        return row->valueField()->isVisibleTo(row) ? static_cast<QWidget*>(row->valueField())
                                                   : row->constantPopUp();
    };
    auto* first = comparisonRow(root, 0);
    const QRect firstOperator = first->operatorPopUp()->geometry();
    const QRect firstValue = value(first)->geometry();
    // The first operator pop-up is at least as wide as its hint, so "is greater than or equal to"
    // is not cut, and its value is at least 120 pixels wide.
    EXPECT_GE(firstOperator.width(), first->operatorPopUp()->sizeHint().width());
    EXPECT_GE(firstValue.width(), 120);
    // Rows 1 and 2, the fixed-value Method row and the new row, must match both geometries
    // exactly.
    for (int i = 1; i < 3; ++i) {
        auto* row = comparisonRow(root, i);
        EXPECT_EQ(row->operatorPopUp()->geometry(), firstOperator) << i;
        EXPECT_EQ(value(row)->geometry(), firstValue) << i;
    }
    editor.dialog()->close();
}

TEST_F(EditorTest, ComparisonsNoRowCanShowAreKeptAsTheyAre) {
    // The first four comparisons fit no row: a key path with no template, a scheme constant
    // outside the list, an operator Method does not offer, and a status code of 70000. Each
    // becomes a kept row whose label shows plain text.
    const CompoundPredicate predicate = group(
        Type::OR,
        {comparison("request.url.fragment", Operator::contains, text("x")),
         comparison("request.url.scheme", Operator::equalTo, text("ftp")),
         comparison("request.method", Operator::like, text("P*")),
         comparison("response.statusCode", Operator::equalTo, qint64(70000)),
         group(Type::NOT, {comparison("request.urlString", Operator::contains, text("<b>x</b>"))}),
         comparison("request.urlString", Operator::contains, text("y"), Modifier::direct, true)});
    auto item = std::make_shared<PredicateFilterItem>(store, QStringLiteral("Odd"), predicate);
    PredicateFilterEditorController editor(store, item);
    PredicateEditorGroup* root =
        editor.flowPredicateEditorController().predicateEditor()->rootGroup();
    for (int i = 0; i < 4; ++i) {
        auto* kept = qobject_cast<PredicateKeptRow*>(root->rows().at(i));
        ASSERT_TRUE(kept) << i;
        EXPECT_EQ(kept->label()->textFormat(), Qt::PlainText);
    }
    EXPECT_TRUE(qobject_cast<PredicateKeptRow*>(root->rows().at(0))
                    ->label()
                    ->text()
                    .startsWith(QStringLiteral("request.url.fragment contains \"x\"")));
    EXPECT_TRUE(comparisonRow(root, 5));
    // Applying untouched keeps the whole predicate, kept rows included, equal to the original.
    editor.applyToEditingItem();
    EXPECT_EQ(item->filter()->predicate(), predicate);

    // Removing a kept row is the user's choice.
    root->rows().at(0)->removeButton()->click();
    EXPECT_EQ(editor.flowPredicateEditorController().editorPredicate().subpredicates.size(), 5u);
}

TEST_F(EditorTest, NameIsTrimmedAndBlankIsUntitled) {
    PredicateFilterEditorController editor(store, nullptr);
    const struct {
        const char* typed;
        const char* name;
    } cases[] = {{"", "Untitled"}, {" \n\t ", "Untitled"}, {"  my  filter \n", "my  filter"}};
    for (const auto& c : cases) {
        editor.filterNameTextField()->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(editor.filterName(), QString::fromLatin1(c.name)) << c.typed;
    }
    // A new filter starts with one row, kept as it is when accepted untouched.
    const auto item = editor.makeNewItem();
    EXPECT_EQ(item->name(), QStringLiteral("my  filter"));
    EXPECT_EQ(item->filter()->predicate(),
              group(Type::AND, {comparison("request.urlString", Operator::contains, QString(),
                                           Modifier::direct, true)}));
}

TEST_F(EditorTest, OkRefusesRowsThatCouldNeverMatchAndSaysWhy) {
    QWidget window;
    // The router is parented to the window, and the help button is expected to reach the named
    // showFilterHelp action through it.
    auto* router = new ActionRouter(&window);
    int helpShown = 0;
    router->setNamedAction(QStringLiteral("showFilterHelp"), [&] { ++helpShown; });
    PredicateFilterEditorController editor(store, nullptr);
    QDialog* dialog = editor.dialog();
    // setParent with a parent alone would reset the window flags and embed the dialog; passing its
    // own flags keeps it a separate window.
    dialog->setParent(&window, dialog->windowFlags());
    window.show();
    dialog->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // Counts dialog closes; a count of zero after OK means OK was refused.
    QSignalSpy finished(dialog, &QDialog::finished);

    editor.helpButton()->click();
    EXPECT_EQ(helpShown, 1);

    PredicateEditorGroup* root =
        editor.flowPredicateEditorController().predicateEditor()->rootGroup();
    auto* row = comparisonRow(root, 0);
    row->operatorPopUp()->setCurrentIndex(
        row->operatorPopUp()->findText(QStringLiteral("matches")));
    Q_EMIT row->operatorPopUp()->activated(row->operatorPopUp()->currentIndex());
    // "(api" is an unbalanced regular expression, so a matches row with it could never match; the
    // problem label quotes it as plain text.
    row->valueField()->setText(QStringLiteral("(api"));
    editor.okButton()->click();
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(editor.problemLabel()->isVisible());
    EXPECT_TRUE(editor.problemLabel()->text().contains(QStringLiteral("(api")));
    EXPECT_EQ(editor.problemLabel()->textFormat(), Qt::PlainText);

    // A number field left empty is refused too.
    auto* size = root->addComparison();
    size->leftPopUp()->setCurrentIndex(size->leftPopUp()->findText(QStringLiteral("Status Code")));
    Q_EMIT size->leftPopUp()->activated(size->leftPopUp()->currentIndex());
    // The first row is set to the valid "(api)", so the only problem left is the empty Status Code
    // field.
    row->valueField()->setText(QStringLiteral("(api)"));
    size->valueField()->clear();
    editor.okButton()->click();
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(editor.problemLabel()->text().contains(QStringLiteral("Status Code")));

    size->valueField()->setText(QStringLiteral("404"));
    editor.okButton()->click();
    ASSERT_EQ(finished.count(), 1);
    // A finished result of 1 is QDialog::Accepted.
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
}

TEST_F(EditorTest, GroupsNestNoDeeperThanASavedFilterCanBeRead) {
    PredicateEditor editor;
    PredicateEditorGroup* g = editor.rootGroup();
    int depth = 1;
    // addGroup returns null once the maximum depth is reached. Depth counts the root as 1, so the
    // loop must stop at maxPredicateDepth, and the deepest tree must survive encoding and decoding
    // unchanged.
    while (PredicateEditorGroup* inner = g->addGroup()) {
        g = inner;
        ++depth;
    }
    EXPECT_EQ(depth, maxPredicateDepth);
    const QByteArray saved = encodePredicateData(editor.predicate());
    const auto read = decodePredicateData(saved);
    ASSERT_TRUE(read.hasValue()) << read.error().toStdString();
    EXPECT_EQ(read.value(), editor.predicate());
}
