#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace wendax {

// How far a client connection has come and when it last moved, shared by its layers and
// its server, which lets go of the least useful connections when descriptors run short.
struct ClientProgress {
    // Set once the client has completed a request head. Until then the connection holds
    // nothing of value.
    bool requestHeadSeen = false;
    // A plain-text request whose answer has not begun: a connection let go now is answered
    // 503 with the reason. Never set inside decrypted TLS.
    bool plainAnswerPending = false;
    // Set by a layer whose work for this connection may wait its turn elsewhere (the TLS
    // queue): true while it does, so the connection is busy however long it has been quiet.
    std::function<bool()> busy;
    // When bytes last moved for this connection, either way or upstream, or were queued for
    // the client (engine clock).
    qint64 lastActivityMs = 0;
    // When the request that waits for its server's answer was handed upstream; none while no
    // request waits. Kept by the AnswerWait of the exchange that waits.
    std::optional<qint64> awaitingAnswerSinceMs;
    // Set while a tunnel the client's CONNECT opened has carried no request yet: its client
    // goes through the steps of a TLS handshake, and a pause between them is not yet idleness.
    bool tunnelOpening = false;

    void touch() { lastActivityMs = engineClockMs(); }
    static qint64 engineClockMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// Marks a connection as waiting for its server's answer for as long as it lives. Held by
// the states of an exchange that wait, so the mark goes when they do, however they end.
class AnswerWait {
public:
    AnswerWait() = default;
    explicit AnswerWait(std::shared_ptr<ClientProgress> progress)
        : m_progress(std::move(progress)) {
        if (m_progress)
            m_progress->awaitingAnswerSinceMs = ClientProgress::engineClockMs();
    }
    ~AnswerWait() { reset(); }
    AnswerWait(AnswerWait&& other) noexcept : m_progress(std::move(other.m_progress)) {}
    AnswerWait& operator=(AnswerWait&& other) noexcept {
        if (this != &other) {
            reset();
            m_progress = std::move(other.m_progress);
        }
        return *this;
    }
    AnswerWait(const AnswerWait&) = delete;
    AnswerWait& operator=(const AnswerWait&) = delete;

    void reset() {
        if (m_progress)
            m_progress->awaitingAnswerSinceMs.reset();
        m_progress.reset();
    }

private:
    std::shared_ptr<ClientProgress> m_progress;
};

} // namespace wendax
