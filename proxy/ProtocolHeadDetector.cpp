/*
 * Keeps every byte fed so far and checks it against each head: a head fully present at the start
 * answers yes at once, bytes that are still a prefix of some longer head answer undecided, and
 * anything else answers no.
 */
#include "proxy/ProtocolHeadDetector.h"

namespace wendax {

ProtocolHeadDetector::DetectionResult ProtocolHeadDetector::feed(const QByteArray& data) {
    m_fedData.append(data);
    bool possible = false;
    for (const QByteArray& head : *m_heads) {
        // Example: after "GE" the head "GET " is longer and begins with "GE", so undecided; after
        // "GEX" no head fits, so no.
        if (m_fedData.size() >= head.size()) {
            if (m_fedData.startsWith(head))
                return DetectionResult::yes;
        } else if (head.startsWith(m_fedData)) {
            possible = true;
        }
    }
    return possible ? DetectionResult::undecided : DetectionResult::no;
}

const ProtocolHeadDetector::Heads& ProtocolHeadDetector::httpMethodHeads() {
    static const Heads heads{"GET ",     "HEAD ",  "POST ",  "PUT ",    "DELETE ",
                             "OPTIONS ", "TRACE ", "PATCH ", "CONNECT "};
    return heads;
}

const ProtocolHeadDetector::Heads& ProtocolHeadDetector::tlsRecordHeads() {
    static const Heads heads{QByteArray("\x16\x03\x00", 3), QByteArray("\x16\x03\x01", 3),
                             QByteArray("\x16\x03\x02", 3), QByteArray("\x16\x03\x03", 3)};
    return heads;
}

} // namespace wendax
