#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "codegen/CodeFormater.h"
#include "codegen/CodeHighlighter.h"
#include "codegen/CodeRenderer.h"
#include "codegen/CodeTheme.h"
#include "tests/support/EventLoop.h"

using namespace wendax;

namespace {

const QString corpusDir = QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/codegen/corpus");

CodeLanguage languageOf(const QString& fileName) {
    if (fileName.endsWith(u".css"))
        return CodeLanguage::css;
    if (fileName.endsWith(u".html") || fileName.endsWith(u".svg"))
        return CodeLanguage::markup;
    return CodeLanguage::js;
}

QString readText(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

std::optional<TextColor> themeColor(const QString& tokenClass) {
    const auto found = prismThemeAttributes().constFind(tokenClass);
    return found == prismThemeAttributes().constEnd() ? std::nullopt
                                                      : std::optional<TextColor>(*found);
}

} // namespace

// The same pinned scripts under node (V8) and under our contexts (JavaScriptCore) give the
// same beautified text and the same coloured pieces, including for broken input.
TEST(CodeScripts, MatchNodeOnTheCorpus) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    ASSERT_FALSE(node.isEmpty()) << "node is installed by scripts/setup";
    QStringList arguments{QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/codegen/reference.js"),
                          QStringLiteral(WENDAX_SOURCE_DIR "/node_modules")};
    const QStringList files = QDir(corpusDir).entryList(QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 8);
    for (const QString& file : files)
        arguments << corpusDir + u'/' + file + u':' + rawValue(languageOf(file));
    QProcess process;
    process.start(node, arguments);
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QJsonObject reference = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    ASSERT_EQ(reference.size(), files.size());

    CodeFormater formater;
    CodeHighlighter highlighter;
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QString code = readText(corpusDir + u'/' + file);
        const QJsonObject expected = reference.value(file).toObject();

        const auto formatted = formater.format(code, languageOf(file));
        ASSERT_TRUE(formatted) << formatted.error().message.toStdString();
        EXPECT_EQ(*formatted, expected.value(u"formatted").toString());

        AttributedText expectedText;
        for (const QJsonValue& piece : expected.value(u"highlighted").toArray()) {
            const QJsonArray pair = piece.toArray();
            expectedText.append(pair.at(0).toString(), pair.at(1).isString()
                                                           ? themeColor(pair.at(1).toString())
                                                           : std::nullopt);
        }
        const auto highlighted = highlighter.highlight(code, languageOf(file));
        ASSERT_TRUE(highlighted) << highlighted.error().message.toStdString();
        EXPECT_EQ(highlighted->text(), code);
        EXPECT_EQ(*highlighted, expectedText);
    }
}

TEST(CodeScripts, InnermostNamedClassColoursText) {
    CodeHighlighter highlighter;
    const QString code = QStringLiteral("let s = `ab${x}`; f(1);");
    const auto text = highlighter.highlight(code, CodeLanguage::js);
    ASSERT_TRUE(text);
    const auto at = [&](QStringView piece) { return text->colorAt(code.indexOf(piece)); };
    EXPECT_EQ(at(u"let"), themeColor("keyword"));
    // Inside the template-string token (a class without colour) the "string" piece is coloured,
    // while the back quote, whose own class has no colour, is not.
    EXPECT_EQ(at(u"ab"), themeColor("string"));
    EXPECT_EQ(at(u"`"), std::nullopt);
    EXPECT_EQ(at(u"f("), themeColor("function"));
    EXPECT_EQ(at(u";"), (TextColor{0.6, 0.6, 0}));
    EXPECT_EQ(at(u"1"), themeColor("number"));
    EXPECT_EQ(at(u" = "), std::nullopt);

    // A theme without "keyword" leaves keywords plain and keeps the other colours.
    ThemeAttributes theme = prismThemeAttributes();
    theme.remove(QStringLiteral("keyword"));
    const auto partial = highlighter.highlight(code, CodeLanguage::js, theme);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->colorAt(0), std::nullopt);
    EXPECT_EQ(partial->colorAt(code.indexOf(u"ab")), themeColor("string"));
}

// Script errors and runaway runs on outside input come back as errors within the time budget.
TEST(CodeRenderer, HostileInputGivesAnAnswerInTime) {
    CodeRenderer renderer(2.0);
    const QString nul = QString(QChar(0)) + QStringLiteral("\x01\x02") + QChar(0xDFFF);
    // Beautified, deep nesting grows with the square of the input.
    const QString deep = QString(20000, u'[') + QString(20000, u']');
    for (const QString& code : {QString(), nul, deep, QString(50000, u'"'),
                                QStringLiteral("<a b='") + QString(50000, u'<')}) {
        for (const CodeLanguage language :
             {CodeLanguage::js, CodeLanguage::css, CodeLanguage::markup}) {
            QElapsedTimer timer;
            timer.start();
            const auto formatted = renderer.formatNow(code, language);
            const auto highlighted = renderer.highlightNow(code, language);
            // A hang check, not a speed check: without the budget this input runs for minutes.
            EXPECT_LT(timer.elapsed(), 60000);
            if (highlighted) {
                EXPECT_EQ(highlighted->text(), code);
            }
            if (!formatted) {
                EXPECT_NE(formatted.error().kind, CodeRenderError::Kind::cancelled);
            }
        }
    }
    const auto runaway = renderer.formatNow(deep, CodeLanguage::js);
    ASSERT_FALSE(runaway);
    EXPECT_EQ(runaway.error().kind, CodeRenderError::Kind::timedOut);
    // The contexts stay usable after whatever happened above.
    EXPECT_EQ(renderer.formatNow(QStringLiteral("a{b:c}"), CodeLanguage::css).valueOr(QString()),
              QStringLiteral("a {\n    b: c\n}"));
}

TEST(CodeRenderer, DeliversOnTheCallersThreadAndCancels) {
    CodeRenderer renderer;
    QObject receiver;
    std::optional<CodeRenderer::HighlightResult> highlighted;
    std::optional<CodeRenderer::HighlightResult> formatted;
    int cancelledCalls = 0;

    // A long run that is cancelled while running: stopped, its callback never called.
    const QString deep = QString(20000, u'[') + QString(20000, u']');
    auto slow = renderer.format(deep, CodeLanguage::js, &receiver,
                                [&](CodeRenderer::FormatResult) { ++cancelledCalls; });
    // Queued behind it and cancelled before it starts.
    auto skipped = renderer.highlight(deep, CodeLanguage::js, &receiver,
                                      [&](CodeRenderer::HighlightResult) { ++cancelledCalls; });
    auto kept = renderer.highlight(QStringLiteral("var a = 1;"), CodeLanguage::js, &receiver,
                                   [&](CodeRenderer::HighlightResult r) {
                                       EXPECT_EQ(QThread::currentThread(), receiver.thread());
                                       highlighted = std::move(r);
                                   });
    auto both = renderer.formatAndHighlight(
        QStringLiteral("a{b:c}"), CodeLanguage::css, 1000, &receiver,
        [&](CodeRenderer::HighlightResult r) { formatted = std::move(r); });
    QElapsedTimer timer;
    timer.start();
    QThread::msleep(200);
    slow.cancel();
    skipped = CodeRenderTicket();
    // Only an interrupted run lets the queued work through before this generous bound.
    ASSERT_TRUE(test::waitUntil([&] { return highlighted && formatted; }, 60000));
    ASSERT_TRUE(*highlighted);
    EXPECT_EQ((*highlighted)->text(), QStringLiteral("var a = 1;"));
    EXPECT_EQ((*highlighted)->colorAt(0), prismThemeAttributes().value("keyword"));
    ASSERT_TRUE(*formatted);
    EXPECT_EQ((*formatted)->text(), QStringLiteral("a {\n    b: c\n}"));
    EXPECT_EQ((*formatted)->colorAt(0), prismThemeAttributes().value("selector"));

    // A receiver that is gone before delivery is not called.
    bool orphanCalled = false;
    {
        QObject shortLived;
        auto orphan =
            renderer.highlight(QStringLiteral("1"), CodeLanguage::js, &shortLived,
                               [&](CodeRenderer::HighlightResult) { orphanCalled = true; });
        orphan.release();
    }
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_FALSE(orphanCalled);
    EXPECT_EQ(cancelledCalls, 0);
}

TEST(CodeRenderer, StopsWithWorkPending) {
    const QString deep = QString(20000, u'[') + QString(20000, u']');
    QObject receiver;
    QElapsedTimer timer;
    timer.start();
    {
        CodeRenderer renderer;
        for (int i = 0; i < 3; ++i)
            renderer.format(deep, CodeLanguage::js, &receiver, [](CodeRenderer::FormatResult) {})
                .release();
        QThread::msleep(100);
    }
    // Without interrupting the running script, the destructor would wait for minutes.
    EXPECT_LT(timer.elapsed(), 60000);

    // Shut down before the end of its life (as the program does before exit): the running
    // script stops the same way, and work asked for afterwards is refused, never run.
    CodeRenderer renderer;
    bool called = false;
    renderer
        .format(deep, CodeLanguage::js, &receiver,
                [&](CodeRenderer::FormatResult) { called = true; })
        .release();
    QThread::msleep(100);
    timer.restart();
    renderer.shutdown();
    EXPECT_LT(timer.elapsed(), 60000);
    renderer
        .highlight(QStringLiteral("1"), CodeLanguage::js, &receiver,
                   [&](CodeRenderer::HighlightResult) { called = true; })
        .release();
    const auto refused = renderer.formatNow(QStringLiteral("a"), CodeLanguage::js);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CodeRenderError::Kind::cancelled);
    renderer.shutdown();
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}
