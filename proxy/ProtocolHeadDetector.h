#pragma once

#include <QByteArray>

#include <vector>

namespace wendax {

// Tells whether the bytes fed so far begin with one of a fixed list of heads. Used to
// sniff HTTP method heads on client streams and TLS record starts inside tunnels.
class ProtocolHeadDetector {
public:
    enum class DetectionResult { yes, no, undecided };
    using Heads = std::vector<QByteArray>;

    explicit ProtocolHeadDetector(const Heads& heads) : m_heads(&heads) {}

    // Appends `data` and answers for everything fed so far.
    DetectionResult feed(const QByteArray& data);

    const QByteArray& fedData() const { return m_fedData; }
    QByteArray takeFedData() { return std::move(m_fedData); }

    // "GET ", "HEAD ", ... "CONNECT ": the nine method heads, built once.
    static const Heads& httpMethodHeads();
    // 16 03 00 .. 16 03 03: a handshake record of SSL 3.0 up to TLS 1.2, built once.
    static const Heads& tlsRecordHeads();

private:
    const Heads* m_heads;
    QByteArray m_fedData;
};

} // namespace wendax
