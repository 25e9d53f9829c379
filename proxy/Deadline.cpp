#include "proxy/Deadline.h"

#include <QTimer>

namespace wendax {

void Deadline::TimerDeleter::operator()(QTimer* timer) const {
    QObject::disconnect(timer, nullptr, nullptr, nullptr);
    timer->stop();
    // It may be going from inside its own timeout.
    timer->deleteLater();
}

Deadline::Deadline() = default;
Deadline::~Deadline() = default;
Deadline::Deadline(Deadline&&) noexcept = default;
Deadline& Deadline::operator=(Deadline&&) noexcept = default;

void Deadline::start(int ms, std::function<void()> expired) {
    m_timer.reset(new QTimer);
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), std::move(expired));
    m_timer->start(ms);
}

void Deadline::stop() {
    m_timer.reset();
}

bool Deadline::isRunning() const {
    return m_timer && m_timer->isActive();
}

} // namespace wendax
