/*
 * Drives one upstream HTTP exchange through a state variant: empty, Queued on a pool ticket,
 * Connecting on a granted connection that is not ready yet, Exchanging while the request is
 * written and the response parsed, and Finished. The pool grants a connection through a callback,
 * and the connection then reports through the Client methods, each of which first checks that the
 * event is for the connection of the current state. Request bytes go out in a window that refills
 * as the socket reports them written. Response bytes pass through the parser, then the optional
 * inflater, and reach the delegate through notify. Succeed, fail and cancel all set Finished
 * before they release the connection, so late events find nothing to act on.
 */
#include "proxy/upstream/UpstreamTransfer.h"

#include "Core/HttpStatusReasons.h"
#include "proxy/EngineDeadlines.h"
#include "proxy/upstream/ConnectionPool.h"
#include "proxy/upstream/HTTPRequest.h"
#include "proxy/upstream/HTTPRequestDelegate.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace wendax {

// One timer serves two bounds: the queue wait (m_queueMs) while Queued, and inactivity after a
// grant. m_timerWaitsForQueue lets the first activity replace the queue bound at once.
UpstreamTransfer::UpstreamTransfer(std::shared_ptr<ConnectionPool> pool, Plan plan)
    : m_pool(std::move(pool)), m_plan(std::move(plan)), m_timer(std::make_unique<QTimer>()) {
    const EngineDeadlines deadlines = engineDeadlines();
    m_inactivityMs = deadlines.upstreamInactivityMs;
    m_queueMs = deadlines.upstreamQueueMs;
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] {
        // Holds a reference so that fail, whose delegate call may drop the last outside reference,
        // cannot destroy the transfer while this lambda still runs.
        const auto self = shared_from_this();
        if (std::holds_alternative<Queued>(m_state)) {
            fail({HTTPRequestError::Code::TimedOut,
                  QStringLiteral("The request timed out: the server had no free connection.")});
            return;
        }
        // Progress since the timer was armed moves the deadline instead of failing. Silence on
        // a reused connection is waited out as on a new one: a slow server cannot be told from
        // one that gave the connection up, and it may be working on the request.
        const qint64 idle = m_lastActivity.elapsed();
        // Example: inactivity bound 30000 ms, last activity 12000 ms ago: the timer is re-armed
        // for the remaining 18000 ms.
        if (idle < m_inactivityMs) {
            m_timer->start(int(m_inactivityMs - idle));
            return;
        }
        fail({HTTPRequestError::Code::TimedOut, QStringLiteral("The request timed out.")});
    });
}

UpstreamTransfer::~UpstreamTransfer() {
    // Releases any held connection as not reusable and tells the delegate nothing; a transfer
    // already cancelled does nothing here.
    cancel();
}

void UpstreamTransfer::begin(std::weak_ptr<HTTPRequest> request) {
    m_request = std::move(request);
    // The start is posted with m_timer as context and a weak pointer, so it is dropped if the
    // transfer is gone by then.
    QTimer::singleShot(0, m_timer.get(), [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->start();
    });
}

void UpstreamTransfer::start() {
    // Runs only from the empty state: a cancel before the posted start, or a second begin, leaves
    // this a no-op.
    if (m_cancelled || !std::holds_alternative<std::monostate>(m_state))
        return;
    acquire(false);
}

void UpstreamTransfer::acquire(bool fresh) {
    // The state is set before the call because the pool may grant at once from within acquire;
    // granted then moves the state on, the check below fails, and no queue timer is armed.
    m_state = Queued{};
    const quint64 ticket = m_pool->acquire(
        m_plan.endpoint, fresh, [this](UpstreamConnection& connection) { granted(connection); });
    if (auto* queued = std::get_if<Queued>(&m_state)) {
        // Behind busy connections to the same origin: nothing is sent yet.
        queued->ticket = ticket;
        m_timerWaitsForQueue = true;
        m_timer->start(m_queueMs);
    }
}

void UpstreamTransfer::granted(UpstreamConnection& connection) {
    const auto self = shared_from_this();
    if (m_cancelled || !std::holds_alternative<Queued>(m_state)) {
        // Never used by this transfer, so it goes back as reusable.
        m_pool->release(connection, true);
        return;
    }
    connection.setClient(this);
    // An idle kept-alive connection is granted ready; a new one reports connectionReady later.
    if (connection.isReady()) {
        beginExchange(connection);
        return;
    }
    // The inactivity bound starts with the grant and so also covers the connect and TLS handshake.
    restartTimer();
    m_state = Connecting{&connection};
}

void UpstreamTransfer::beginExchange(UpstreamConnection& connection) {
    restartTimer();
    Exchanging exchange{&connection, std::make_unique<ResponseParser>(m_plan.headRequest), {}};
    m_state = std::move(exchange);
    // The second descriptor is only worth keeping while a body goes out; connectionBytesWritten
    // turns it off once every request byte has left.
    connection.watchForEarlyAnswer(!m_plan.body.isEmpty());
    writeRequest(connection);
}

void UpstreamTransfer::writeRequest(UpstreamConnection& connection) {
    auto* exchange = std::get_if<Exchanging>(&m_state);
    if (!exchange || exchange->connection != &connection)
        return;
    // The head is queued whole once, then body slices until the bytes queued but not yet written
    // reach uploadWindow. Example: head 500 bytes, body 3 MiB: the first call queues the head and
    // 1 MiB minus 500 bytes of body; each report of n written bytes lets n more go out.
    const qint64 total = m_plan.head.size() + m_plan.body.size();
    // bodyRefused stops the upload once an error answer has come early.
    while (!exchange->bodyRefused && exchange->queued < total &&
           exchange->queued - exchange->written < uploadWindow) {
        if (exchange->queued < m_plan.head.size()) {
            connection.write(m_plan.head);
            exchange->queued = m_plan.head.size();
            continue;
        }
        const qint64 offset = exchange->queued - m_plan.head.size();
        const qint64 count = std::min(m_plan.body.size() - offset,
                                      uploadWindow - (exchange->queued - exchange->written));
        // The socket copies what it is given; the body itself is not copied.
        connection.write(QByteArray::fromRawData(m_plan.body.constData() + offset, count));
        exchange->queued += count;
    }
}

void UpstreamTransfer::cancel() {
    if (m_cancelled)
        return;
    // Set first so the destructor's call and any repeated call do nothing.
    m_cancelled = true;
    if (m_timer)
        m_timer->stop();
    // Finished is set before the connection is released, as in fail and succeed.
    State old = std::exchange(m_state, Finished{});
    if (const auto* queued = std::get_if<Queued>(&old)) {
        m_pool->cancelWait(queued->ticket);
    } else if (const auto* connecting = std::get_if<Connecting>(&old)) {
        connecting->connection->setClient(nullptr);
        m_pool->release(*connecting->connection, false);
    } else if (const auto* exchanging = std::get_if<Exchanging>(&old)) {
        exchanging->connection->setClient(nullptr);
        m_pool->release(*exchanging->connection, false);
    }
}

void UpstreamTransfer::restartTimer() {
    // Called on every read and write: only the time is noted here, the timer is re-armed
    // when it fires (restarting a timer each time costs more than the transfer's own work).
    m_lastActivity.start();
    // On the first activity after queueing the queue bound is swapped for the inactivity one; a
    // timer stopped by a pause is armed again; a running timer is left to re-arm itself from
    // m_lastActivity.
    if (m_timerWaitsForQueue || !m_timer->isActive()) {
        m_timerWaitsForQueue = false;
        m_timer->start(m_inactivityMs);
    }
}

template <typename Call> bool UpstreamTransfer::notify(Call&& call) {
    if (m_cancelled)
        return false;
    {
        const std::shared_ptr<HTTPRequest> request = m_request.lock();
        if (!request)
            return false;
        if (const auto delegate = request->delegate().lock())
            call(*delegate, *request);
    } // releasing the last reference here cancels
    // False tells the caller to stop: cancel has already set Finished and released the connection.
    return !m_cancelled;
}

void UpstreamTransfer::connectionReady(UpstreamConnection& connection) {
    const auto self = shared_from_this();
    // Only the connection this transfer waits on moves it to Exchanging; events from any other are
    // ignored.
    if (const auto* connecting = std::get_if<Connecting>(&m_state);
        connecting && connecting->connection == &connection)
        beginExchange(connection);
}

void UpstreamTransfer::connectionFailed(UpstreamConnection& connection,
                                        const HTTPRequestError& error) {
    const auto self = shared_from_this();
    // Failures reported in the connect phase only; a break after the connection is ready arrives
    // as connectionClosed.
    if (const auto* connecting = std::get_if<Connecting>(&m_state);
        connecting && connecting->connection == &connection)
        fail(error);
}

void UpstreamTransfer::connectionBytesWritten(UpstreamConnection& connection, qint64 bytes) {
    const auto self = shared_from_this();
    auto* exchange = std::get_if<Exchanging>(&m_state);
    if (!exchange || exchange->connection != &connection)
        return;
    restartTimer();
    exchange->written += bytes;
    writeRequest(connection);
    // All request bytes have left, so the early-answer watch is dropped.
    if (exchange->written >= m_plan.head.size() + m_plan.body.size())
        connection.watchForEarlyAnswer(false);
    // Upload progress is told only for plans with a body and only until the response head has
    // arrived.
    if (m_plan.bodySize <= 0 || exchange->headDelivered)
        return;
    // Example: headSize 500, bodySize 2000, written 1200: sent is 700. After a retry nothing is
    // told until the new upload passes the mark already reported.
    const qint64 sent = std::clamp(exchange->written - m_plan.headSize, qint64(0), m_plan.bodySize);
    if (sent <= m_reportedSent)
        return;
    m_reportedSent = sent;
    notify([&](HTTPRequestDelegate& d, HTTPRequest& r) {
        d.requestDidSendBody(r, sent, m_plan.bodySize);
    });
}

void UpstreamTransfer::connectionReadable(UpstreamConnection& connection) {
    const auto self = shared_from_this();
    auto* exchange = std::get_if<Exchanging>(&m_state);
    if (!exchange || exchange->connection != &connection)
        return;
    // While paused the bytes stay in the socket, which stalls the server once its read buffer is
    // full; setReadingPaused reads them on resume.
    if (m_readingPaused)
        return;
    restartTimer();
    readResponse(connection);
}

void UpstreamTransfer::readResponse(UpstreamConnection& connection) {
    // Ends when the socket is empty, reading is paused, or a delegate call has ended or cancelled
    // the exchange.
    for (;;) {
        auto* exchange = std::get_if<Exchanging>(&m_state);
        if (!exchange || exchange->connection != &connection || m_readingPaused)
            return;
        // Small steps until the head is known and for coded bodies, where a few bytes can
        // inflate to megabytes: a delegate that pauses is heard within a bounded amount.
        const qint64 step = !exchange->headDelivered || exchange->inflater ? 16 * 1024 : 256 * 1024;
        const QByteArray data = connection.read(step);
        if (data.isEmpty())
            break;
        // Kept so deliverBody can tell a body that is the whole read and pass it on without a
        // copy.
        m_readBuffer = data;
        process(exchange->parser->feed(data));
        m_readBuffer.clear();
    }
    // Checked after every batch of reads, so the head deadline starts or stops with the parser's
    // state.
    watchHead();
    // A close seen during a pause is handled only now, after the buffered bytes were read.
    if (m_closedWhilePaused) {
        m_closedWhilePaused = false;
        handleClose(connection);
    }
}

void UpstreamTransfer::watchHead() {
    const auto* exchange = std::get_if<Exchanging>(&m_state);
    if (!exchange || !exchange->parser->readingHead()) {
        m_headDeadline.stop();
        return;
    }
    // Not re-armed on each read: one deadline bounds the whole head, however it is split.
    if (m_headDeadline.isRunning())
        return;
    m_headDeadline.start(engineDeadlines().upstreamHeadMs, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->fail({HTTPRequestError::Code::TimedOut,
                        QStringLiteral("The server did not send its response head in time.")});
    });
}

void UpstreamTransfer::setReadingPaused(bool paused) {
    if (m_cancelled || m_readingPaused == paused)
        return;
    m_readingPaused = paused;
    if (paused) {
        // Stopping the timer keeps a slow reader from timing the server out.
        m_timer->stop();
        return;
    }
    // After success or failure there is nothing to resume.
    if (std::holds_alternative<Finished>(m_state))
        return;
    restartTimer();
    // What the socket holds is read from the event loop: no new readyRead may come for it.
    QTimer::singleShot(0, m_timer.get(), [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->m_readingPaused)
            return;
        if (auto* exchange = std::get_if<Exchanging>(&self->m_state))
            self->readResponse(*exchange->connection);
    });
}

void UpstreamTransfer::connectionClosed(UpstreamConnection& connection) {
    const auto self = shared_from_this();
    auto* exchange = std::get_if<Exchanging>(&m_state);
    if (!exchange || exchange->connection != &connection)
        return;
    if (m_readingPaused) {
        // What is still buffered is read first, when reading resumes.
        m_closedWhilePaused = true;
        return;
    }
    handleClose(connection);
}

void UpstreamTransfer::handleClose(UpstreamConnection& connection) {
    auto* exchange = std::get_if<Exchanging>(&m_state);
    if (!exchange || exchange->connection != &connection)
        return;
    // A retry drops the old connection and queues again; otherwise finish lets the parser settle
    // the response at the end of the stream, and its events and error go through process.
    if (mayRetry(*exchange)) {
        retryOnNewConnection(connection);
        return;
    }
    process(exchange->parser->finish());
}

bool UpstreamTransfer::mayRetry(const Exchanging& exchange) const {
    // Only a kept-alive connection the server may have given up, before any byte of an
    // answer, and only when sending again cannot repeat a side effect: the request may be
    // repeated, or the server has not had all of it.
    return !m_retried && exchange.connection->completedRequests() > 0 &&
           exchange.parser->sawNothing() &&
           (m_plan.idempotent || exchange.written < m_plan.head.size() + m_plan.body.size());
}

void UpstreamTransfer::retryOnNewConnection(UpstreamConnection& connection) {
    // Set first so a second close on the new connection ends the request instead of retrying
    // again.
    m_retried = true;
    connection.setClient(nullptr);
    m_pool->release(connection, false);
    acquire(true);
}

// Stops at the first delegate refusal or at Complete; a parser error is reported only after every
// event of this result was delivered.
void UpstreamTransfer::process(ResponseParser::Result result) {
    for (const ResponseParser::Event& event : result.events) {
        switch (event.kind) {
        case ResponseParser::Event::Kind::Head:
            if (!deliverHead(event.head))
                return;
            break;
        case ResponseParser::Event::Kind::Body:
            if (!deliverBody(event.body))
                return;
            break;
        case ResponseParser::Event::Kind::Complete:
            succeed();
            return;
        }
    }
    if (result.error)
        fail({HTTPRequestError::Code::BadServerResponse, *result.error});
}

bool UpstreamTransfer::deliverHead(const ResponseHeadLines& lines) {
    auto& exchange = std::get<Exchanging>(m_state);
    HTTPResponseHead head;
    head.statusCode = lines.statusCode;
    // The reason phrase comes from the status code, not from the server's text, and the version is
    // always given as 1.1.
    head.reasonPhrase = httpStatusReasonOrUnknown(lines.statusCode);
    head.httpVersion = HttpVersion{1, 1};
    for (const auto& [name, value] : lines.headers)
        head.headers.append(name, value);
    exchange.expected = lines.contentLength;
    // The server has answered before taking the whole body and is not going to use the
    // rest: the answer stands, and the connection ends with this exchange.
    exchange.bodyRefused =
        lines.statusCode >= 300 && exchange.written < m_plan.head.size() + m_plan.body.size();
    if (const auto format = contentDecoderFor(head.headers))
        exchange.inflater = std::make_shared<StreamInflater>(*format);
    exchange.headDelivered = true;
    return notify(
        [&](HTTPRequestDelegate& d, HTTPRequest& r) { d.requestDidReceiveResponse(r, head); });
}

bool UpstreamTransfer::deliverBody(QByteArrayView wireBytes) {
    auto& exchange = std::get<Exchanging>(m_state);
    // received counts wire bytes before decoding; every decoded piece is reported with this count
    // and the content length, -1 when unknown.
    exchange.received += wireBytes.size();
    const qint64 received = exchange.received;
    const qint64 expected = exchange.expected;
    const auto deliver = [this, received, expected](const QByteArray& piece) {
        if (piece.isEmpty())
            return true;
        // Progress and data are two delegate calls; if the first cancels, the data is not sent.
        return notify([&](HTTPRequestDelegate& d, HTTPRequest& r) {
                   d.requestDidReceiveBytes(r, received, expected);
               }) &&
               notify([&](HTTPRequestDelegate& d, HTTPRequest& r) {
                   d.requestDidReceiveData(r, piece);
               });
    };
    if (!exchange.inflater) {
        // A read that holds nothing but body is passed on as it is, without a copy.
        if (wireBytes.data() == m_readBuffer.constData() && wireBytes.size() == m_readBuffer.size())
            return deliver(m_readBuffer);
        return deliver(wireBytes.toByteArray());
    }
    // The inflater stays alive while it runs even when a callback cancels the transfer.
    const std::shared_ptr<StreamInflater> inflater = exchange.inflater;
    bool wanted = true;
    // Once the delegate refuses, later pieces from the same feed are dropped.
    const auto error = inflater->feed(wireBytes, [&](QByteArray piece) {
        if (wanted)
            wanted = deliver(piece);
    });
    if (!wanted)
        return false;
    if (error) {
        fail({HTTPRequestError::Code::CannotDecodeContentData, *error});
        return false;
    }
    return true;
}

void UpstreamTransfer::succeed() {
    auto& exchange = std::get<Exchanging>(m_state);
    // The inflater's tail is flushed before completion; a cancel or decode error here ends without
    // success.
    if (const std::shared_ptr<StreamInflater> inflater = exchange.inflater) {
        bool wanted = true;
        const qint64 received = exchange.received;
        const qint64 expected = exchange.expected;
        const auto error = inflater->finish([&](QByteArray piece) {
            if (wanted && !piece.isEmpty())
                wanted = notify([&](HTTPRequestDelegate& d, HTTPRequest& r) {
                             d.requestDidReceiveBytes(r, received, expected);
                         }) &&
                         notify([&](HTTPRequestDelegate& d, HTTPRequest& r) {
                             d.requestDidReceiveData(r, piece);
                         });
        });
        if (!wanted)
            return;
        if (error) {
            fail({HTTPRequestError::Code::CannotDecodeContentData, *error});
            return;
        }
    }
    auto& done = std::get<Exchanging>(m_state);
    UpstreamConnection* connection = done.connection;
    // Bytes after the response (still unread, as the response is read in steps) make the
    // connection unfit for another request.
    const bool reusable = done.parser->keepAlive() && connection->bytesAvailable() == 0 &&
                          done.written >= m_plan.head.size() + m_plan.body.size();
    m_timer->stop();
    m_state = Finished{};
    // Counted before release, for the retry rule of a later transfer on this connection.
    connection->markRequestCompleted();
    connection->setClient(nullptr);
    m_pool->release(*connection, reusable);
    notify([](HTTPRequestDelegate& d, HTTPRequest& r) { d.requestDidComplete(r, std::nullopt); });
}

void UpstreamTransfer::fail(HTTPRequestError error) {
    // A failure after a cancel or an end does nothing, so the delegate hears of completion once.
    if (m_cancelled || std::holds_alternative<Finished>(m_state))
        return;
    m_timer->stop();
    State old = std::exchange(m_state, Finished{});
    UpstreamConnection* connection = nullptr;
    if (const auto* connecting = std::get_if<Connecting>(&old))
        connection = connecting->connection;
    else if (const auto* exchanging = std::get_if<Exchanging>(&old))
        connection = exchanging->connection;
    else if (const auto* queued = std::get_if<Queued>(&old))
        m_pool->cancelWait(queued->ticket);
    if (connection) {
        connection->setClient(nullptr);
        // A connection that failed mid-request is never handed back as reusable.
        m_pool->release(*connection, false);
    }
    notify([&](HTTPRequestDelegate& d, HTTPRequest& r) { d.requestDidComplete(r, error); });
}

} // namespace wendax
