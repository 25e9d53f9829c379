/*
 * Holds ViewerWork's out-of-line parts: the dedicated pool and the relay setup. Bumping the shared
 * generation marks all earlier work stale.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/ViewerWork.h"

#include <QThreadPool>

namespace wendax {

QThreadPool& viewerWorkPool() {
    // Created on first use.
    static QThreadPool pool;
    return pool;
}

ViewerWork::ViewerWork(QObject* context) : m_relay(std::make_shared<Relay>()) {
    m_relay->owner = this;
    m_relay->context = context;
}

ViewerWork::~ViewerWork() {
    cancel();
    // post holds this mutex while it checks the owner, so clearing the owner here also waits out
    // any post in progress.
    const std::lock_guard lock(m_relay->mutex);
    m_relay->owner = nullptr;
}

quint64 ViewerWork::replace() {
    return ++m_relay->generation;
}

void ViewerWork::cancel() {
    replace();
    m_pending = false;
}

void ViewerWork::run(std::function<void()> job) {
    viewerWorkPool().start(std::move(job));
}

} // namespace wendax
