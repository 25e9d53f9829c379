/*
 * Checks the shared widget kit through what it draws and stores: the colour for each HTTP status
 * class, how toggle buttons and tinted images render, labels that keep markup as text, binders
 * that keep widgets and settings in step, an action router that sends edit commands to the view
 * holding focus, and a popover that opens, closes and detaches. Two local helpers measure colour
 * contrast and how far two rendered images differ. Only the binder tests share setup: each gets a
 * fresh settings file in its own temporary directory.
 */
#include "Controllers/Main/Single/SummaryViewController.h"
#include "app/Settings.h"
#include "app/window/ActionRouter.h"
#include "app/window/Appearance.h"
#include "app/window/Controls.h"
#include "app/window/Popover.h"
#include "app/window/SettingsBinders.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPainter>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

using namespace wendax;

// Each class is probed at its edges. 200 and 299 are both green, 304 is teal, and 404 and 503 are
// red. Codes outside these classes (600, 99, 0 and the largest quint32) fall to black, and a
// missing code is gray.
TEST(UiKit, StatusColorByClass) {
    const QColor gray(Qt::gray), black(Qt::black);
    const QColor green = QColor::fromRgbF(0.2f, 0.51f, 0.14f);
    const QColor teal = QColor::fromRgbF(0.15f, 0.38f, 0.39f);
    const QColor red = QColor::fromRgbF(0.58f, 0.07f, 0.0f);
    const struct {
        std::optional<quint32> code;
        QColor expected;
    } cases[] = {{std::nullopt, gray}, {200, green}, {299, green}, {304, teal}, {404, red},
                 {503, red},           {600, black}, {99, black},   {0, black},   {4294967295u, black}};
    for (const auto& c : cases)
        EXPECT_EQ(statusColor(c.code), c.expected) << (c.code ? *c.code : -1);
    // The 1xx class is only checked as one colour across its range that differs from the fallback
    // black.
    EXPECT_EQ(statusColor(100), statusColor(199));
    EXPECT_NE(statusColor(100), black);
}

namespace {

// The contrast ratio of two opaque colours, 1 to 21, as accessibility guidelines measure it.
double contrast(const QColor& a, const QColor& b) {
    // Relative luminance: each sRGB channel is made linear, then weighted. White comes to 1.0 and
    // black to 0, so white on black gives (1.0 + 0.05) / (0 + 0.05) = 21.
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            // Below the small threshold the sRGB curve is a straight line; above it, a power
            // curve.
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Dividing the larger by the smaller makes the result independent of argument order and never
    // below 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The share of pixels two images of one size disagree on plainly.
double differingShare(const QImage& a, const QImage& b) {
    // Alpha is ignored, and small differences such as anti-aliasing are not counted. A pixel
    // counts only when some channel moves by more than 48 of 255.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                          std::abs(p.blue() - q.blue())}) > 48)
                ++differing;
        }
    }
    // For the 90×26 toggle, 2340 pixels are compared, so 1200 differing pixels give about 0.51.
    return double(differing) / (a.width() * a.height());
}

} // namespace

// The list draws a status on white rows, the summary lightened on the window: no class may
// read fainter than the 2xx green there.
TEST(UiKit, EveryStatusClassReadsInTheListAndTheSummary) {
    // The summary sits on the window background, so its readability is measured against that
    // colour. The baseline is the lightened 2xx green.
    const QColor window = QApplication::palette().color(QPalette::Window);
    const double green = contrast(SummaryViewController::lightened(statusColor(200)), window);
    for (const quint32 code : {101u, 200u, 304u, 404u, 503u}) {
        // 4.5 is the contrast ratio commonly required for normal-size text.
        EXPECT_GE(contrast(statusColor(code), Qt::white), 4.5) << code;
        EXPECT_GE(contrast(SummaryViewController::lightened(statusColor(code)), window), green)
            << code;
    }
}

// On and off never look alike, enabled or not, and a disabled toggle that is on does not look
// like one that can be clicked.
TEST(UiKit, ToggleButtonsLookOnOrOff) {
    // The button has no parent, so the unique_ptr owns and deletes it.
    std::unique_ptr<QPushButton> toggle(makeToggleButton(QStringLiteral("Format")));
    toggle->resize(90, 26);
    std::map<std::pair<bool, bool>, QImage> looks;
    for (const bool enabled : {true, false}) {
        toggle->setEnabled(enabled);
        for (const bool on : {false, true}) {
            toggle->setChecked(on);
            looks[{enabled, on}] = toggle->grab().toImage();
        }
        // Flipping on and off in the same enabled state must change more than half of the pixels.
        EXPECT_GT(differingShare(looks[{enabled, false}], looks[{enabled, true}]), 0.5) << enabled;
    }
    // Enabled-on and disabled-on must differ in more than 30% of pixels, so a disabled checked
    // toggle cannot pass for a live one.
    EXPECT_GT(differingShare(looks[{true, true}], looks[{false, true}]), 0.3);
    // Returning to the first state must repaint it pixel for pixel, which shows the look depends
    // only on the current state, not on the order of changes.
    toggle->setEnabled(true);
    toggle->setChecked(false);
    EXPECT_EQ(toggle->grab().toImage(), (looks[{true, false}]));
}

TEST(UiKit, TintedImageKeepsShapeInColour) {
    // The left two columns are opaque black and the right two transparent. A corner from each half
    // shows whether colour is replaced while alpha is kept.
    QPixmap source(4, 4);
    source.fill(Qt::transparent);
    {
        QPainter painter(&source);
        painter.fillRect(0, 0, 2, 4, Qt::black);
    }
    const QImage tinted = tintedImage(source, Qt::red).toImage();
    EXPECT_EQ(tinted.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(tinted.pixelColor(3, 3).alpha(), 0);
}

TEST(UiKit, LabelsShowMarkupLiterally) {
    // Rich text would render "x" in bold; plain text shows the tags as written.
    std::unique_ptr<QLabel> label(makeLabel(QStringLiteral("<b>x</b>")));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<b>x</b>"));
}

// Members are built in declaration order, so the temporary directory exists before settings opens
// a file inside it.
class BinderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.ini"))};
};

TEST_F(BinderTest, InvertedCheckboxWritesOnClickAndFollowsTheSetting) {
    QCheckBox box;
    bindCheckBox(&box, settings, QStringLiteral("proxyIgnoreTunneling"), true);
    // Setting false shows a checked box, so with the last argument true the box shows the
    // setting's inverse.
    settings.setValue(SettingsKeys::proxyIgnoreTunneling, false);
    EXPECT_TRUE(box.isChecked());
    // Clicking unchecks the box, which writes the inverse, true.
    box.click();
    EXPECT_TRUE(settings.value(SettingsKeys::proxyIgnoreTunneling));
    // After its own write, the binder must still follow the setting when it changes from outside.
    settings.setValue(SettingsKeys::proxyIgnoreTunneling, false);
    EXPECT_TRUE(box.isChecked());
    // An assistive tool's toggle comes without a click.
    QAccessible::queryAccessibleInterface(&box)->actionInterface()->doAction(
        QAccessibleActionInterface::toggleAction());
    // The toggle arrives without a click signal, yet the setting must still be written.
    EXPECT_FALSE(box.isChecked());
    EXPECT_TRUE(settings.value(SettingsKeys::proxyIgnoreTunneling));
}

TEST_F(BinderTest, ComboWritesItemDataAndShowsNothingForUnknownValues) {
    QComboBox combo;
    // The item data (0, 2, 1) does not match the index order, so the test can tell whether the
    // binder writes the data or the index.
    combo.addItem(QStringLiteral("Ask"), 0);
    combo.addItem(QStringLiteral("Always"), 2);
    combo.addItem(QStringLiteral("Never"), 1);
    bindComboBox(&combo, settings, QStringLiteral("autosaveSession"));
    // Index 1 is "Always", whose data 2 must be stored as AutosaveSession::always.
    Q_EMIT combo.activated(1);
    EXPECT_EQ(settings.value(SettingsKeys::autosaveSession), AutosaveSession::always);
    settings.setRawValue(QStringLiteral("autosaveSession"), 7);
    // A stored 7 matches no item's data, so nothing is selected instead of a wrong entry.
    EXPECT_EQ(combo.currentIndex(), -1);
    settings.setValue(SettingsKeys::autosaveSession, AutosaveSession::never);
    EXPECT_EQ(combo.currentText(), QStringLiteral("Never"));
}

TEST_F(BinderTest, RefusedEntryShowsTheStoredValueAgain) {
    QLineEdit edit;
    bindLineEdit(&edit, settings, QStringLiteral("proxyListenPort"), integerBinding(1, 65535));
    settings.setValue(SettingsKeys::proxyListenPort, Port(9339));
    // One value below the range, one above, one not a number and one empty: each is refused and
    // the edit shows 9339 again.
    for (const char* refused : {"0", "70000", "abc", ""}) {
        edit.setText(QString::fromLatin1(refused));
        Q_EMIT edit.editingFinished();
        EXPECT_EQ(edit.text(), QStringLiteral("9339")) << refused;
    }
    // Surrounding spaces are accepted and trimmed, both in the stored value and in the text shown.
    edit.setText(QStringLiteral(" 8080 "));
    Q_EMIT edit.editingFinished();
    EXPECT_EQ(settings.value(SettingsKeys::proxyListenPort), 8080);
    EXPECT_EQ(edit.text(), QStringLiteral("8080"));
}

namespace {
// Copy is always available. Find is available only while findable is true, which lets the test
// force the fallback. The counters record which handler received each action.
struct CountingHandler : EditActionHandler {
    bool canCopy() const override { return true; }
    void copy() override { ++copies; }
    bool canFind() const override { return findable; }
    void find() override { ++finds; }
    int copies = 0;
    int finds = 0;
    bool findable = true;
};
} // namespace

TEST(UiKit, EditActionsGoToTheFocusedViewAndFindFallsBack) {
    QMainWindow window;
    auto* router = new ActionRouter(&window);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* view = new QWidget;
    // inner is a child of the view that carries the handler; other is a sibling outside it, with
    // no handler.
    auto* inner = new QPushButton(QStringLiteral("inner"));
    auto* other = new QPushButton(QStringLiteral("other"));
    auto* viewLayout = new QVBoxLayout(view);
    viewLayout->addWidget(inner);
    layout->addWidget(view);
    layout->addWidget(other);
    window.setCentralWidget(central);
    CountingHandler handler;
    ActionRouter::setHandler(view, &handler);
    int fallbackFinds = 0;
    router->setFallbackFind([&] { ++fallbackFinds; });
    window.show();
    // Focus is only given to widgets in an exposed window, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The router is found from any descendant widget of its window.
    EXPECT_EQ(ActionRouter::of(inner), router);

    inner->setFocus();
    // Lets the focus change be delivered before the actions read the focus widget.
    QApplication::processEvents();
    // Focus in a child of the view reaches the handler registered on that view.
    router->copyAction()->trigger();
    router->findAction()->trigger();
    EXPECT_EQ(handler.copies, 1);
    EXPECT_EQ(handler.finds, 1);

    // With the handler refusing find, find goes to the fallback, once.
    handler.findable = false;
    router->findAction()->trigger();
    other->setFocus();
    QApplication::processEvents();
    // From a widget with no handler, copy goes nowhere (copies stays 1), and find goes to the
    // fallback again, making 2.
    router->copyAction()->trigger();
    router->findAction()->trigger();
    EXPECT_EQ(handler.copies, 1);
    EXPECT_EQ(fallbackFinds, 2);

    bool toggled = false;
    router->setNamedAction(QStringLiteral("toggleStatisticsPopover"), [&] { toggled = true; });
    // trigger returns whether the name is registered. An unknown name does nothing and returns
    // false.
    EXPECT_TRUE(router->trigger(QStringLiteral("toggleStatisticsPopover")));
    EXPECT_FALSE(router->trigger(QStringLiteral("nothing")));
    EXPECT_TRUE(toggled);
}

TEST(UiKit, PopoverTogglesAndDetaches) {
    QMainWindow window;
    auto* button = new QPushButton(QStringLiteral("open"));
    window.setCentralWidget(button);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Popover popover(&window);
    popover.setContent(makeLabel(QStringLiteral("content")));
    QSignalSpy willShow(&popover, &Popover::willShow);
    QSignalSpy didClose(&popover, &Popover::didClose);

    // One open and one close give exactly one willShow and one didClose.
    popover.toggle(button);
    EXPECT_TRUE(popover.isShown());
    popover.toggle(button);
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(willShow.count(), 1);
    EXPECT_EQ(didClose.count(), 1);

    // Detaching is allowed only after setDetachable(true).
    popover.setDetachable(true);
    popover.toggle(button);
    popover.detach();
    EXPECT_TRUE(popover.isDetached());
    EXPECT_TRUE(popover.isShown());
    popover.toggle(button); // a detached panel stays open
    EXPECT_TRUE(popover.isShown());
    // close both hides a detached panel and clears its detached state.
    popover.close();
    EXPECT_FALSE(popover.isShown());
    EXPECT_FALSE(popover.isDetached());
}
