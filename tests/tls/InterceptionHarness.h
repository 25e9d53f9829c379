#pragma once

#include "Core/FlowStore.h"
#include "Core/SerialExecutor.h"
#include "Core/SerialQueue.h"
#include "proxy/ProxyServer.h"
#include "tls/CertificateAuthority.h"
#include "tls/TLSInterception.h"

#include "TlsTestUtil.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/EventLoop.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace wendax::test {

inline const KeyCertPair& interceptionCA() {
    static const KeyCertPair pair =
        makeCACertificate(QStringLiteral("Wendax CA"), QStringLiteral("Wendax CA")).value();
    return pair;
}

// A running proxy with TLS interception on, plus the files a client needs to trust it.
class InterceptionHarness : public ::testing::Test {
protected:
    void SetUp() override {
        installTLSInterception();
        ASSERT_TRUE(dir.isValid());
        caFile = dir.filePath(QStringLiteral("ca.pem"));
        ASSERT_TRUE(writeFile(caFile, interceptionCA().cert->pemData().value()));
        callbacks->ca = interceptionCA();
        callbacks->decrypt = true;
        callbacks->verify = false; // the origin's own certificate comes from a test authority
        if (store) {
            store->setRecording(true);
            tee = std::make_shared<TeeDelegate>(store, reports);
        }
        auto created = store ? ProxyServer::create(callbacks, queue, tee)
                             : ProxyServer::create(callbacks, queue, reports);
        ASSERT_TRUE(created) << created.error().message.toStdString();
        proxy = std::move(created).value();
        proxyUrl = QStringLiteral("http://127.0.0.1:%1").arg(proxy->serverPort());
    }
    void TearDown() override {
        proxy.reset();
        tlsQueue().sync([] {});
        if (origin) {
            origin->closeWriteChannel();
            if (!origin->waitForFinished(5000))
                origin->kill();
            origin->waitForFinished();
        }
    }

    // Starts the local HTTPS (and wss) origin for "localhost"; returns its port, 0 on failure.
    quint16 startOrigin() {
        const auto originCA =
            makeCACertificate(QStringLiteral("Origin CA"), QStringLiteral("Origin"));
        const auto leaf = makeLeafCertificate(QStringLiteral("localhost"), *originCA);
        const QString cert = dir.filePath(QStringLiteral("origin-cert.pem"));
        const QString key = dir.filePath(QStringLiteral("origin-key.pem"));
        writeFile(cert, leaf->cert->pemData().value());
        writeFile(key, leaf->key->pemData().value());
        origin = std::make_unique<QProcess>();
        origin->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        origin->start(
            QStringLiteral("node"),
            {QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/tls/https_origin.js"), cert, key});
        if (!origin->waitForStarted(10000) || !origin->waitForReadyRead(10000))
            return 0;
        return static_cast<quint16>(origin->readLine().trimmed().toUInt());
    }

    ProcessResult curl(const QStringList& arguments) {
        QStringList all = {QStringLiteral("-sS"), QStringLiteral("--max-time"),
                           QStringLiteral("20"), QStringLiteral("-x"), proxyUrl};
        return run(QStringLiteral("curl"), all + arguments);
    }

    QStringList requestLines() const {
        QStringList lines;
        for (const QString& line : reports->reports())
            if (line.startsWith(QLatin1String("requestHeadReceived")))
                lines << line;
        return lines;
    }

    QTemporaryDir dir;
    QString caFile;
    QString proxyUrl;
    SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
    std::shared_ptr<FixedCallbacks> callbacks = std::make_shared<FixedCallbacks>();
    std::shared_ptr<RecordingDelegate> reports = std::make_shared<RecordingDelegate>();
    // Set before SetUp for a test that reads the flows as recorded.
    std::shared_ptr<FlowStore> store;
    std::shared_ptr<TeeDelegate> tee;
    std::unique_ptr<ProxyServer> proxy;
    std::unique_ptr<QProcess> origin;
};

} // namespace wendax::test
