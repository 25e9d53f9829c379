#include "InterceptionHarness.h"

using namespace wendax;

using InterceptionTest = test::InterceptionHarness;

TEST_F(InterceptionTest, CurlThroughTheProxyGetsTheOriginAndOneHttpsFlow) {
    const quint16 port = startOrigin();
    ASSERT_NE(port, 0);
    const QString url = QStringLiteral("https://localhost:%1/x").arg(port);
    const auto result = curl({QStringLiteral("--cacert"), caFile, url});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_EQ(result.out, QByteArray("origin GET /x"));
    ASSERT_TRUE(test::waitUntil([&] {
        return reports->reports()
            .join(QLatin1Char('\n'))
            .contains(QLatin1String("responseCompleted"));
    }));
    EXPECT_EQ(requestLines(), QStringList{QStringLiteral("requestHeadReceived GET ") + url});
}

TEST_F(InterceptionTest, ServerNameGetsItsOwnLeafFromTheAuthority) {
    const quint16 port = startOrigin();
    ASSERT_NE(port, 0);
    const auto result =
        test::run(QStringLiteral("openssl"),
                  {"s_client", "-proxy", QStringLiteral("127.0.0.1:%1").arg(proxy->serverPort()),
                   "-connect", QStringLiteral("localhost:%1").arg(port), "-servername", "alt.test",
                   "-showcerts", "-CAfile", caFile, "-verify_hostname", "alt.test"},
                  "Q\n");
    const QByteArray all = result.out + result.err;
    EXPECT_TRUE(all.contains("subject=CN = alt.test")) << all.constData();
    EXPECT_TRUE(all.contains("issuer=CN = Wendax CA, O = Wendax CA")) << all.constData();
    EXPECT_TRUE(all.contains("Verify return code: 0 (ok)")) << all.constData();
}

TEST_F(InterceptionTest, WebSocketOverWssIsRecorded) {
    const quint16 port = startOrigin();
    ASSERT_NE(port, 0);
    const auto result = test::run(
        QStringLiteral("node"), {QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/tls/wss_client.js"),
                                 QString::number(proxy->serverPort()), QString::number(port),
                                 caFile, QStringLiteral("hello over wss")});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_EQ(result.out.trimmed(), QByteArray("hello over wss"));
    EXPECT_EQ(
        requestLines(),
        QStringList{QStringLiteral("requestHeadReceived GET wss://localhost:%1/echo").arg(port)});
    // The message both ways and the close are recorded.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !reports->reports().filter(QStringLiteral("webSocketClosed")).isEmpty(); }));
    EXPECT_EQ(reports->reports().filter(QStringLiteral("webSocketMessageReceived")).size(), 2);
}

TEST_F(InterceptionTest, UntrustingClientFailsWithoutAFlow) {
    const quint16 port = startOrigin();
    ASSERT_NE(port, 0);
    const auto result = curl({QStringLiteral("https://localhost:%1/x").arg(port)});
    EXPECT_EQ(result.exitCode, 60) << result.err.constData(); // certificate problem
    // The proxy is still healthy for the next client.
    const auto trusted = curl(
        {QStringLiteral("--cacert"), caFile, QStringLiteral("https://localhost:%1/y").arg(port)});
    EXPECT_EQ(trusted.out, QByteArray("origin GET /y")) << trusted.err.constData();
    EXPECT_EQ(
        requestLines(),
        QStringList{QStringLiteral("requestHeadReceived GET https://localhost:%1/y").arg(port)});
}
