/*
 * Wraps one single-shot QTimer that is made on the first start() and reused after. The timer's
 * timeout lambda calls the handler held in a Slot, which the lambda shares with the Deadline. Each
 * expiry takes the handler out before it runs it, so each start() fires at most once. release()
 * uses the Slot's firing flag to pick between deleting the timer now and deleting it later.
 */
#include "proxy/Deadline.h"

#include <QTimer>

#include <utility>

namespace wendax {

Deadline::Deadline() = default;

Deadline::~Deadline() {
    release();
}

// The moved-from Deadline is left with no timer, so its destructor and release() do nothing.
Deadline::Deadline(Deadline&& other) noexcept
    : m_timer(std::exchange(other.m_timer, nullptr)), m_slot(std::move(other.m_slot)) {}

Deadline& Deadline::operator=(Deadline&& other) noexcept {
    if (this != &other) {
        release();
        m_timer = std::exchange(other.m_timer, nullptr);
        m_slot = std::move(other.m_slot);
    }
    return *this;
}

void Deadline::release() {
    if (!m_timer)
        return;
    QTimer* const timer = std::exchange(m_timer, nullptr);
    // Cut before stopping, so no further timeout reaches the Slot once the timer stops belonging
    // to this Deadline.
    QObject::disconnect(timer, nullptr, nullptr, nullptr);
    timer->stop();
    // Going from inside its own timeout, the timer must outlive the call.
    if (m_slot->firing)
        timer->deleteLater();
    else
        delete timer;
    m_slot.reset();
}

void Deadline::start(int ms, std::function<void()> expired) {
    if (!m_timer) {
        m_timer = new QTimer;
        m_timer->setSingleShot(true);
        m_slot = std::make_shared<Slot>();
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [slot = m_slot] {
            // Taken out first: the handler may stop, restart or release this deadline.
            const std::function<void()> handler = std::exchange(slot->expired, nullptr);
            if (!handler)
                return;
            slot->firing = true;
            handler();
            slot->firing = false;
        });
    }
    m_slot->expired = std::move(expired);
    // Restarting an active QTimer replaces the pending expiry, so start() while running pushes the
    // end out to `ms` from now with the new handler.
    m_timer->start(ms);
}

void Deadline::stop() {
    if (!m_timer)
        return;
    m_timer->stop();
    // Clearing the handler as well means a later restart needs a fresh one; a stopped deadline
    // never calls the old one.
    m_slot->expired = nullptr;
}

bool Deadline::isRunning() const {
    return m_timer && m_timer->isActive();
}

} // namespace wendax
