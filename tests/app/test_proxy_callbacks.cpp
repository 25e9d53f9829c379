/*
 * Tests the rule that decides when a proxied response switches to streaming, the conversion of the
 * megabyte limit into bytes, and the callback object that answers proxy questions from the
 * settings. head() builds a 200 response with optional Content-Type and Content-Length headers. A
 * table test runs those heads through shouldStreamResponse with different body sizes and limits.
 * The callback test changes settings on a live object and checks that each answer follows the
 * latest value.
 */
#include "app/Settings.h"
#include "app/UserDefaultsProxyCallbacks.h"

#include "Core/HTTPHead.h"
#include "tls/CertificateAuthority.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace wendax;
namespace K = SettingsKeys;

namespace {

// The length header name is mixed-case, yet the table expects declared lengths to count, so header
// names are matched case-insensitively.
HTTPResponseHead head(std::optional<QByteArray> contentType, std::optional<QByteArray> length) {
    HTTPResponseHead h{200, "OK", HttpVersion{1, 1}, {}};
    if (contentType)
        h.headers.append("Content-Type", *contentType);
    if (length)
        h.headers.append("content-LENGTH", *length);
    return h;
}

} // namespace

TEST(StreamingRule, Table) {
    // bodySoFar is the number of bytes received so far, videoAudio is the media-streaming setting,
    // and mebibytes is the limit, multiplied by 1048576 to get bytes.
    struct Case {
        std::optional<QByteArray> contentType;
        std::optional<QByteArray> contentLength;
        qint64 bodySoFar;
        bool videoAudio;
        double mebibytes;
        bool expected;
    };
    const std::optional<QByteArray> none;
    // With a 1 MB limit of 1048576 bytes, a declared length of 1048577 streams and 1048576 does
    // not. A body of 1048577 streams even when the declared length is 1048576, so either value
    // exceeding the limit is enough. A limit of -0.25 becomes -262144 bytes, and a length of 0 is
    // above it. "+5" parses as 5, which is above a zero limit. With a limit of 1e300 saturated to
    // the qint64 maximum, only a length above that maximum streams.
    const Case cases[] = {
        // Media types stream at the first piece, matched case-sensitively on the raw value.
        {"video/mp4", none, 1, true, 10, true},
        {"audio/mpeg; codecs=mp3", none, 0, true, 10, true},
        {"Video/mp4", none, 0, true, 10, false},
        {"video/mp4", none, 1, false, 10, false},
        // Declared length against the limit, strictly greater.
        {none, "1048577", 0, false, 1, true},
        {none, "1048576", 0, false, 1, false},
        {none, "1048576", 1048576, false, 1, false},
        {none, "1048576", 1048577, false, 1, true},
        {none, none, 1048577, false, 1, true},
        {none, "524289", 0, false, 0.5, true},
        {none, "524288", 0, false, 0.5, false},
        // Zero and negative limits.
        {none, none, 1, false, 0, true},
        {none, "0", 0, false, 0, false},
        {none, none, 0, false, -1, true},
        {none, "0", 0, false, -0.25, true},
        // Lengths that do not parse count as absent.
        {none, "12abc", 0, false, 0, false},
        {none, "-5", 0, false, 0, false},
        {none, " 5", 0, false, 0, false},
        {none, "", 0, false, 0, false},
        {none, "+5", 0, false, 0, true},
        {none, "18446744073709551616", 0, false, 0, false},
        // Limits beyond the 64-bit range saturate instead of overflowing.
        {none, "18446744073709551615", 0, false, 1e300, true},
        {none, "9223372036854775807", 0, false, 1e300, false},
        {none, none, std::numeric_limits<qint64>::max(), false, 1e300, false},
        {none, none, 0, false, -1e300, true},
    };
    for (const auto& c : cases) {
        // Attaches the case's inputs to any failure, since the table rows have no names.
        SCOPED_TRACE(testing::Message() << "type=" << c.contentType.value_or("-").constData()
                                        << " length=" << c.contentLength.value_or("-").constData()
                                        << " body=" << c.bodySoFar << " media=" << c.videoAudio
                                        << " MB=" << c.mebibytes);
        EXPECT_EQ(shouldStreamResponse(head(c.contentType, c.contentLength), c.bodySoFar,
                                       c.videoAudio, c.mebibytes),
                  c.expected);
    }
}

// Conversion truncates toward zero: a third of 1048576 is 349525.33, which gives 349525, and the
// negative value gives -349525 rather than rounding down. Out-of-range values, infinity and NaN
// map to the qint64 limits, with NaN counted as the maximum.
TEST(StreamingRule, LimitSaturatesAndTruncates) {
    EXPECT_EQ(streamLimitBytes(0.5), 524288);
    EXPECT_EQ(streamLimitBytes(1.0 / 3), 349525);
    EXPECT_EQ(streamLimitBytes(-1.0 / 3), -349525);
    EXPECT_EQ(streamLimitBytes(1e300), std::numeric_limits<qint64>::max());
    EXPECT_EQ(streamLimitBytes(-1e300), std::numeric_limits<qint64>::min());
    EXPECT_EQ(streamLimitBytes(std::numeric_limits<double>::infinity()),
              std::numeric_limits<qint64>::max());
    EXPECT_EQ(streamLimitBytes(std::nan("")), std::numeric_limits<qint64>::max());
}

// The same callbacks object is queried after each setValue, so its answers must read the settings
// at call time rather than a copy taken at construction.
TEST(UserDefaultsProxyCallbacks, AnswersFromTheSettingsWhenAsked) {
    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("s.conf")));
    const auto ca = makeCACertificate(QStringLiteral("Test CA"), QStringLiteral("Test"));
    ASSERT_TRUE(ca);
    UserDefaultsProxyCallbacks callbacks(settings, *ca);

    settings.setValue(K::proxyUpstreamHost, QStringLiteral("upstream.test"));
    settings.setValue(K::proxyUpstreamPort, Port(3129));
    settings.setValue(K::proxyUpstreamEnabled, false);
    // When upstream is disabled the answer is none, even with a host and port set.
    EXPECT_TRUE(callbacks.upstreamProxy().isNone());
    settings.setValue(K::proxyUpstreamEnabled, true);
    EXPECT_EQ(callbacks.upstreamProxy(),
              ProxyConfiguration::http(QStringLiteral("upstream.test"), 3129));
    // An empty host is passed through as it is; it does not disable the upstream.
    settings.setValue(K::proxyUpstreamHost, QString());
    EXPECT_EQ(callbacks.upstreamProxy(), ProxyConfiguration::http(QString(), 3129));

    settings.setValue(K::proxyIgnoreTunneling, false);
    EXPECT_TRUE(callbacks.shouldDecryptTunnel(QStringLiteral("a.test"), 443));
    settings.setValue(K::proxyIgnoreTunneling, true);
    EXPECT_FALSE(callbacks.shouldDecryptTunnel(QStringLiteral("a.test"), 443));
    // Without an authority nothing can be decrypted, whatever the setting says.
    settings.setValue(K::proxyIgnoreTunneling, false);
    EXPECT_FALSE(UserDefaultsProxyCallbacks(settings, KeyCertPair{})
                     .shouldDecryptTunnel(QStringLiteral("a.test"), 443));

    settings.setValue(K::proxyListenPort, Port(18443));
    EXPECT_EQ(callbacks.listenPort(), 18443);
    // 123456 is out of port range, so listenPort falls back to the key's default.
    settings.setRawValue(QStringLiteral("proxyListenPort"), 123456);
    EXPECT_EQ(callbacks.listenPort(), settings.defaultValue(QStringLiteral("proxyListenPort")));

    settings.setValue(K::proxyVerifyUpstreamCert, false);
    EXPECT_FALSE(callbacks.verifyUpstreamCert());
    settings.setValue(K::proxyAllowRemoteClients, true);
    EXPECT_TRUE(callbacks.allowRemoteClients());

    // With media streaming on, an audio type streams on an empty body. A 10-byte HTML body stays
    // under the 1 MB limit, but it exceeds a zero limit once proxyStreamMB is set to 0.
    settings.setValue(K::proxyStreamVideoAudio, true);
    settings.setValue(K::proxyStreamMB, 1.0);
    EXPECT_TRUE(callbacks.shouldStreamResponse(head("audio/ogg", std::nullopt), QByteArray()));
    EXPECT_FALSE(
        callbacks.shouldStreamResponse(head("text/html", std::nullopt), QByteArray(10, 'x')));
    settings.setValue(K::proxyStreamMB, 0.0);
    EXPECT_TRUE(
        callbacks.shouldStreamResponse(head("text/html", std::nullopt), QByteArray(10, 'x')));
}
