/*
 * Tests how the search field and the filter bar turn user input into filter regions of a
 * FlowStore, and which flows the store then lists. FilteringTest feeds five flows through
 * FlowReports: plain HTTP JSON, plain HTTP HTML, HTTPS JSON, HTTPS PNG, and a wss request answered
 * with 101. Each test compares the store's filtered ids against those flows. FilterBarTest shows a
 * FilterBarController view and indexes its buttons by title, so tests click by title and read back
 * the checked titles. The last test calls toggledSelection directly, with no widgets.
 */
#include "Controllers/FilterBar/FilterBarController.h"
#include "Core/BuiltInFlowFilters.h"
#include "Core/FlowStore.h"
#include "Toolbar/SearchFieldController.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FlowReports.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace wendax;
using Region = FlowStore::FilterRegionKey;
using wendax::test::FlowReports;

namespace {

// A store fed through the engine's reports with one flow of each kind the bar tells apart.
class FilteringTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so store must stay declared before reports,
    // which binds to *store here.
    FilteringTest() : store(std::make_shared<FlowStore>()), reports(*store) {
        store->setRecording(true);
        // The capital Q in the query lets the search test show that URL substring matching ignores
        // case, since it searches for "q=1".
        plainJson = reports.exchange("http://api.test/items?Q=1", "GET", {}, {}, 200,
                                     {{"Content-Type", "application/json"}}, "{}");
        plainHtml = reports.exchange("http://www.test/index.html", "GET", {}, {}, 200,
                                     {{"Content-Type", "text/html"}}, "<p>");
        httpsJson = reports.exchange("https://api.test/v2/items", "GET", {}, {}, 200,
                                     {{"Content-Type", "application/json"}}, "[]");
        httpsImage = reports.exchange("https://cdn.test/logo.png", "GET", {}, {}, 200,
                                      {{"Content-Type", "image/png"}}, "png");
        // The WebSocket flow is built from separate request and response reports ending in a 101,
        // not one exchange; it is the flow left when WebSocket is the only protocol chosen.
        socket = reports.requestHead("wss://live.test/feed");
        reports.requestBody(socket);
        reports.responseHead(socket, 101, {}, true);
        reports.apply();
    }

    // Returns a set, so comparisons ignore the order of the filtered list.
    QSet<qint64> listed() const {
        QSet<qint64> ids;
        for (const auto& flow : store->filteredFlows())
            ids.insert(flow->id());
        return ids;
    }
    // An absent region means that control adds no filter at all, which differs from a region
    // holding filters that admit everything.
    bool hasRegion(Region region) const { return store->selectedFilters().contains(region); }

    std::shared_ptr<FlowStore> store;
    FlowReports reports;
    qint64 plainJson = 0, plainHtml = 0, httpsJson = 0, httpsImage = 0, socket = 0;
};

// The filter bar's view and its buttons by title.
class FilterBarTest : public FilteringTest {
protected:
    // The view must be exposed before QTest mouse clicks reach its buttons. If two buttons shared
    // a title, only the last found would be kept.
    void SetUp() override {
        view = bar.view();
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        for (auto* button : view->findChildren<FilterButton*>())
            buttons[button->text()] = button;
    }
    // A missing title fails the test, but ASSERT only returns from this helper, so the calling
    // test carries on.
    void click(const char* title, Qt::KeyboardModifiers modifiers = {}) {
        FilterButton* button = buttons.value(QString::fromLatin1(title));
        ASSERT_TRUE(button) << title;
        QTest::mouseClick(button, Qt::LeftButton, modifiers);
    }
    // Titles come in child order, not click order, so expected lists read in bar order, for
    // example Plain HTTP before HTTPS.
    QStringList checked() const {
        QStringList titles;
        for (auto* button : view->findChildren<FilterButton*>())
            if (button->isChecked())
                titles << button->text();
        return titles;
    }
    QStringList titles() const {
        QStringList titles;
        for (auto* button : view->findChildren<FilterButton*>())
            titles << button->text();
        return titles;
    }
    // True only when all seven file-type buttons are in the asked state; one button differing
    // gives false.
    bool fileTypesEnabled(bool enabled) const {
        for (const char* title : {"HTML", "Image", "JS", "CSS", "JSON", "XML", "Media"})
            if (buttons.value(QString::fromLatin1(title))->isEnabled() != enabled)
                return false;
        return true;
    }

    // The base class is built first, so store already exists when the bar is constructed from it.
    FilterBarController bar{*store};
    QWidget* view = nullptr;
    QHash<QString, FilterButton*> buttons;
};

} // namespace

TEST_F(FilteringTest, SearchFieldTrimsDebouncesAndRemovesItsRegion) {
    SearchFieldController controller(*store);
    QLineEdit* field = controller.searchField();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Filter URLs"));
    EXPECT_TRUE(field->isClearButtonEnabled());

    // Leading and trailing tabs, spaces and newline are expected to be trimmed, leaving "q=1".
    field->setText(QStringLiteral("  \tq=1 \n"));
    // The region is applied only after a pause in typing, so it is still absent right after
    // setText; waitUntil then polls until it appears.
    EXPECT_FALSE(hasRegion(Region::searchTextField)) << "nothing before the pause in typing";
    ASSERT_TRUE(test::waitUntil([&] { return hasRegion(Region::searchTextField); }));
    const auto filters = store->selectedFilters().at(Region::searchTextField);
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(std::dynamic_pointer_cast<UrlSubStringFilterResult>(filters.first())->substring(),
              QStringLiteral("q=1"));
    // Only plainJson has "Q=1" in its URL, and it matches despite the case difference.
    EXPECT_EQ(listed(), QSet<qint64>({plainJson}));

    // Spaces inside the text are part of it.
    field->setText(QStringLiteral("api test"));
    // search() applies the text at once without waiting out the pause. "api test" matches nothing
    // because the hosts read "api.test".
    controller.search();
    EXPECT_TRUE(listed().isEmpty());

    // Only white space: the region goes and every flow is listed again.
    field->setText(QStringLiteral(" \n "));
    controller.search();
    EXPECT_FALSE(hasRegion(Region::searchTextField));
    EXPECT_EQ(listed().size(), 5);

    // The clear button empties the field, which removes the region.
    field->setText(QStringLiteral("ITEMS"));
    controller.search();
    // Both URLs containing "items" match, the plain one and the HTTPS /v2/items one; case is
    // ignored again.
    EXPECT_EQ(listed(), QSet<qint64>({plainJson, httpsJson}));
    // The field has to be shown before its clear button can be found and clicked.
    field->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(field));
    auto* clear = field->findChild<QToolButton*>();
    ASSERT_TRUE(clear);
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(field->text().isEmpty());
    // Clearing goes through the same delayed path as typing, so the removal is awaited rather than
    // checked at once.
    ASSERT_TRUE(test::waitUntil([&] { return !hasRegion(Region::searchTextField); }));
    EXPECT_EQ(listed().size(), 5);

    // Flows recorded after the search was entered follow it.
    field->setText(QStringLiteral("later"));
    controller.search();
    // Only the first of the two new URLs contains "later"; the filter applies to flows added after
    // it was set.
    const qint64 later = reports.exchange("http://later.test/");
    reports.exchange("http://other.test/");
    reports.apply();
    EXPECT_EQ(listed(), QSet<qint64>({later}));
}

// Titles are listed in bar order: All, then the origin group, the protocol group and the file-type
// group.
TEST_F(FilterBarTest, StartsWithAllAndNoRegions) {
    EXPECT_EQ(titles(),
              QStringList({"All", "Imported", "Non-imported", "Plain HTTP", "HTTPS", "WebSocket",
                           "HTML", "Image", "JS", "CSS", "JSON", "XML", "Media"}));
    EXPECT_EQ(checked(), QStringList({"All"}));
    EXPECT_TRUE(fileTypesEnabled(true));
    EXPECT_FALSE(hasRegion(Region::filterBarProtocol));
    EXPECT_FALSE(hasRegion(Region::filterBarFileType));
    EXPECT_FALSE(hasRegion(Region::filterBarIsImported));
    EXPECT_EQ(listed().size(), 5);
}

// A plain click replaces the choice within its group only; protocol and file type are separate
// groups and their filters intersect.
TEST_F(FilterBarTest, PlainClicksPickOneValuePerGroup) {
    click("HTTPS");
    EXPECT_EQ(checked(), QStringList({"HTTPS"}));
    ASSERT_TRUE(hasRegion(Region::filterBarProtocol));
    EXPECT_EQ(store->selectedFilters().at(Region::filterBarProtocol).size(), 1);
    EXPECT_FALSE(hasRegion(Region::filterBarFileType));
    EXPECT_FALSE(hasRegion(Region::filterBarIsImported));
    EXPECT_EQ(listed(), QSet<qint64>({httpsJson, httpsImage}));

    // JSON within HTTPS leaves only the HTTPS JSON flow.
    click("JSON");
    EXPECT_EQ(checked(), QStringList({"HTTPS", "JSON"}));
    EXPECT_EQ(listed(), QSet<qint64>({httpsJson}));

    // Plain HTTP replaces HTTPS while JSON stays, so the plain JSON flow is listed.
    click("Plain HTTP");
    EXPECT_EQ(checked(), QStringList({"Plain HTTP", "JSON"}));
    EXPECT_EQ(listed(), QSet<qint64>({plainJson}));

    // A plain click on the only chosen value keeps it.
    click("Plain HTTP");
    EXPECT_EQ(checked(), QStringList({"Plain HTTP", "JSON"}));

    // The all-filter button clears everything, also with Ctrl, and again at all.
    click("All", Qt::ControlModifier);
    EXPECT_EQ(checked(), QStringList({"All"}));
    EXPECT_FALSE(hasRegion(Region::filterBarProtocol));
    EXPECT_FALSE(hasRegion(Region::filterBarFileType));
    EXPECT_EQ(listed().size(), 5);
    click("All");
    EXPECT_EQ(checked(), QStringList({"All"}));
}

// Ctrl-click adds a value to its group: two protocol filters whose union is the four non-WebSocket
// flows.
TEST_F(FilterBarTest, CtrlClicksAddAndRemoveBackToAll) {
    click("HTTPS");
    click("Plain HTTP", Qt::ControlModifier);
    EXPECT_EQ(checked(), QStringList({"Plain HTTP", "HTTPS"}));
    EXPECT_EQ(store->selectedFilters().at(Region::filterBarProtocol).size(), 2);
    EXPECT_EQ(listed(), QSet<qint64>({plainJson, plainHtml, httpsJson, httpsImage}));

    click("HTTPS", Qt::ControlModifier);
    EXPECT_EQ(checked(), QStringList({"Plain HTTP"}));
    // Ctrl-clicking away the last protocol removes the region and falls back to All.
    click("Plain HTTP", Qt::ControlModifier);
    EXPECT_EQ(checked(), QStringList({"All"}));
    EXPECT_FALSE(hasRegion(Region::filterBarProtocol));
    EXPECT_EQ(listed().size(), 5);
}

TEST_F(FilterBarTest, OriginIsOneChoiceClearedByCtrl) {
    click("Imported");
    EXPECT_EQ(checked(), QStringList({"Imported"}));
    // No flow in the fixture was imported, so Imported admits none and Non-imported admits all
    // five.
    EXPECT_TRUE(listed().isEmpty()) << "every flow here was captured live";
    click("Non-imported");
    EXPECT_EQ(checked(), QStringList({"Non-imported"}));
    EXPECT_EQ(listed().size(), 5);
    click("Non-imported");
    EXPECT_EQ(checked(), QStringList({"Non-imported"}));
    ASSERT_TRUE(hasRegion(Region::filterBarIsImported));
    // Only Ctrl on the chosen origin clears it; a plain click keeps it, as the lines above show.
    click("Non-imported", Qt::ControlModifier);
    EXPECT_EQ(checked(), QStringList({"All"}));
    EXPECT_FALSE(hasRegion(Region::filterBarIsImported));
}

TEST_F(FilterBarTest, WebSocketOnlySetsFileTypesAsideAndKeepsThem) {
    click("JSON");
    click("Image", Qt::ControlModifier);
    // JSON or Image, with no protocol chosen, admits both JSON flows and the PNG flow.
    EXPECT_EQ(listed(), QSet<qint64>({plainJson, httpsJson, httpsImage}));

    // With WebSocket as the only protocol, the file-type buttons stay checked but are disabled,
    // and their region is dropped so the socket flow is listed.
    click("WebSocket");
    EXPECT_EQ(checked(), QStringList({"WebSocket", "Image", "JSON"}));
    EXPECT_TRUE(fileTypesEnabled(false));
    EXPECT_FALSE(hasRegion(Region::filterBarFileType));
    EXPECT_EQ(listed(), QSet<qint64>({socket}));

    // With another protocol the kept file types apply again.
    click("HTTPS", Qt::ControlModifier);
    EXPECT_TRUE(fileTypesEnabled(true));
    EXPECT_EQ(checked(), QStringList({"HTTPS", "WebSocket", "Image", "JSON"}));
    EXPECT_EQ(store->selectedFilters().at(Region::filterBarFileType).size(), 2);
    EXPECT_EQ(listed(), QSet<qint64>({httpsJson, httpsImage}));

    click("Plain HTTP");
    click("WebSocket", Qt::ControlModifier);
    EXPECT_TRUE(fileTypesEnabled(true)) << "{http, webSocket} is not WebSocket only";
}

TEST(FilterBarSelectionRules, ToggledSelection) {
    // The arguments are the current selection, the clicked value, whether Ctrl is held, and
    // whether plain clicks add. Ctrl inverts that default.
    FilterBarSelection https;
    https.protocols = {FlowProtocol::https};
    // With multi-select by default a plain click adds and a Ctrl-click picks one.
    const FilterBarSelection added =
        toggledSelection(https, FlowProtocol::http, false, /*multiSelectByDefault=*/true);
    EXPECT_EQ(added.protocols, (std::set{FlowProtocol::http, FlowProtocol::https}));
    EXPECT_EQ(toggledSelection(added, FlowProtocol::http, true, true).protocols,
              std::set{FlowProtocol::http});
    // Ctrl on the chosen origin clears it whatever the default; a plain click keeps it.
    FilterBarSelection imported;
    imported.isImported = true;
    // isAll is expected once no protocol, file type or origin remains chosen.
    EXPECT_TRUE(toggledSelection(imported, true, true, true).isAll());
    EXPECT_EQ(toggledSelection(imported, true, false, true).isImported, true);
}
