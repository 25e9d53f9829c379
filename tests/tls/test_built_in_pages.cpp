#include "tls/BuiltInPages.h"

#include "InterceptionHarness.h"

#include <gtest/gtest.h>

using namespace wendax;

namespace {

QByteArray resource(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(BuiltInPageAnswer, HostsPathsAndTypes) {
    ASSERT_TRUE(builtInPageHosts().contains(QLatin1String(reservedCertificateHost)));
    const KeyCertPair& ca = test::interceptionCA();
    const QByteArray index = resource(QStringLiteral(":/Pages/proxy/wendax.invalid/index.html"));
    const QByteArray css = resource(QStringLiteral(":/Pages/proxy/wendax.invalid/style.css"));
    ASSERT_FALSE(index.isEmpty());
    EXPECT_TRUE(index.contains("wendax.invalid")); // the page tells users where to go

    const struct {
        const char* url;
        std::optional<int> status; // none: not ours, goes upstream
        std::optional<QByteArray> type;
        QByteArray body;
    } cases[] = {
        {"http://wendax.invalid/", 200, "text/html; charset=utf-8", index},
        {"http://wendax.invalid:8080/style.css?v=2", 200, "text/css; charset=utf-8", css},
        {"https://wendax.invalid/index.html", 200, "text/html; charset=utf-8", index},
        {"http://wendax.invalid/wendax-ca.pem", 200, "application/x-pem-file",
         ca.cert->pemData().value()},
        {"http://wendax.invalid/wendax-ca.pem?x=1", 200, "application/x-pem-file",
         ca.cert->pemData().value()},
        {"http://wendax.invalid/missing.html", 404, std::nullopt, {}},
        {"http://wendax.invalid/a.html?x?y", 404, std::nullopt, {}},
        {"http://wendax.invalid/../wendax.invalid/index.html", 404, std::nullopt, {}},
        {"http://wendax.invalid/./index.html", 200, "text/html; charset=utf-8", index},
        {"http://wendax.invalid//index.html", 200, "text/html; charset=utf-8", index},
        {"http://wendax.invalid/%2e%2e/x", 404, std::nullopt, {}},
        {"http://wendax.invalid/..%2fx", 404, std::nullopt, {}},
        {"http://wendax.invalid/..", 404, std::nullopt, {}},
        {"http://wendax.invalid.org/", std::nullopt, std::nullopt, {}},
        {"http://example.com/", std::nullopt, std::nullopt, {}},
        {"http://wendax.invalid", std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto answer = builtInPageAnswer(c.url, ca);
        ASSERT_EQ(answer.has_value(), c.status.has_value());
        if (!answer)
            continue;
        EXPECT_EQ(answer->statusCode, *c.status);
        EXPECT_EQ(answer->contentType, c.type);
        EXPECT_EQ(answer->body, c.body);
    }

    const auto p12 = builtInPageAnswer("http://wendax.invalid/wendax-ca.p12", ca);
    ASSERT_TRUE(p12);
    EXPECT_EQ(p12->contentType, QByteArray("application/x-pkcs12"));
    EXPECT_FALSE(p12->body.isEmpty());
}

using BuiltInPagesThroughProxy = test::InterceptionHarness;

TEST_F(BuiltInPagesThroughProxy, DownloadsAndPagesWithoutFlows) {
    const QByteArray pem = test::interceptionCA().cert->pemData().value();
    auto got = curl({QStringLiteral("http://wendax.invalid/wendax-ca.pem")});
    ASSERT_EQ(got.exitCode, 0) << got.err.constData();
    EXPECT_EQ(got.out, pem);

    // Also on the decrypted road, with the certificate the page hands out.
    got = curl({QStringLiteral("--cacert"), caFile,
                QStringLiteral("https://wendax.invalid/wendax-ca.pem")});
    ASSERT_EQ(got.exitCode, 0) << got.err.constData();
    EXPECT_EQ(got.out, pem);

    const QString p12 = dir.filePath(QStringLiteral("ca.p12"));
    got = curl({QStringLiteral("-o"), p12, QStringLiteral("http://wendax.invalid/wendax-ca.p12")});
    ASSERT_EQ(got.exitCode, 0) << got.err.constData();
    const auto parsed =
        test::run(QStringLiteral("openssl"), {"pkcs12", "-in", p12, "-nokeys", "-passin", "pass:"});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err.constData();
    EXPECT_TRUE(parsed.out.contains(pem.trimmed()));

    got = curl({QStringLiteral("-w"), QStringLiteral("\n%{http_code} %{content_type}"),
                QStringLiteral("http://wendax.invalid/")});
    ASSERT_EQ(got.exitCode, 0) << got.err.constData();
    EXPECT_TRUE(got.out.endsWith("\n200 text/html; charset=utf-8"))
        << got.out.right(80).constData();
    EXPECT_TRUE(got.out.contains("/wendax-ca.p12"));

    for (const char* path : {"/nothing-here.html", "/../x", "//etc/passwd", "/%2e%2e/x",
                             "/../../../../etc/passwd", "/wendax-ca.pem/.."}) {
        SCOPED_TRACE(path);
        got = curl({QStringLiteral("--path-as-is"), QStringLiteral("-w"),
                    QStringLiteral("%{http_code}"),
                    QStringLiteral("http://wendax.invalid") + QLatin1String(path)});
        ASSERT_EQ(got.exitCode, 0) << got.err.constData();
        EXPECT_EQ(got.out, QByteArray("404"));
    }
    EXPECT_TRUE(reports->reports().isEmpty()) << reports->reports().join('\n').toStdString();
}
