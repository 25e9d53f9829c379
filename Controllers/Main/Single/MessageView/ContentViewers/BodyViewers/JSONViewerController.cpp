#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONViewerController.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONOutlineViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JsonItem.h"

#include <QThreadPool>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>

namespace wendax {

// Not Qt's global pool: painting waits on that one for its own parallel work, so a long
// parse there would freeze the window.
static QThreadPool& jsonWorkPool() {
    static QThreadPool pool;
    return pool;
}

// Hands results of worker threads to a viewer that may be gone by then: the viewer unhooks
// itself on destruction, and a result is only ever posted while it is hooked.
struct JSONViewerRelay {
    std::mutex mutex;
    JSONViewerController* viewer = nullptr;
    // The viewer's current body; workers skip building trees for earlier ones.
    std::atomic<quint64> generation = 0;

    template <typename Call> void post(Call&& call) {
        const std::lock_guard lock(mutex);
        if (viewer)
            QMetaObject::invokeMethod(viewer, std::forward<Call>(call), Qt::QueuedConnection);
    }
};

JSONViewerController::JSONViewerController(QObject* parent)
    : BodyViewerController(parent), m_outline(new JSONOutlineViewController(this)),
      m_relay(std::make_shared<JSONViewerRelay>()) {
    m_relay->viewer = this;
}

JSONViewerController::~JSONViewerController() {
    const std::lock_guard lock(m_relay->mutex);
    m_relay->viewer = nullptr;
}

QWidget* JSONViewerController::makeView() {
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_outline->view());
    if (isShown())
        loadTree();
    return root;
}

bool JSONViewerController::showBody(const std::shared_ptr<FlowBody>& body,
                                    const std::optional<QString>& mime) {
    if (body == m_body)
        return m_bodySupported;
    nextBody();
    m_body = body;
    m_treeLoaded = false;
    m_treePending = false;
    // Never another body's tree, also not while this one is hidden.
    if (m_outline->topItem())
        m_outline->setTopItem(nullptr);

    if (body->size() <= backgroundSize) {
        m_bodySupported = body->json().has_value();
    } else if (!mime || !mime->contains(u"json", Qt::CaseInsensitive)) {
        // Only bodies typed as JSON are parsed; no need to read this one.
        m_bodySupported = false;
    } else {
        // Whether it reads is known once the worker has parsed it.
        m_bodySupported = true;
        if (!isShown())
            startWork(false);
    }
    if (m_bodySupported && isShown())
        loadTree();
    return m_bodySupported;
}

void JSONViewerController::messageChanged() {
    BodyViewerController::messageChanged();
    if (message() && message()->body())
        return;
    // No body to show: let the last one's tree go.
    nextBody();
    m_body.reset();
    m_bodySupported = false;
    m_treeLoaded = false;
    m_treePending = false;
    if (m_outline->topItem())
        m_outline->setTopItem(nullptr);
}

void JSONViewerController::nextBody() {
    m_relay->generation.store(++m_generation);
}

void JSONViewerController::shownChanged() {
    if (isShown())
        loadTree();
}

void JSONViewerController::loadTree() {
    if (!isViewLoaded() || !m_body || !m_bodySupported || m_treeLoaded || m_treePending)
        return;
    if (m_body->size() > backgroundSize) {
        m_treePending = true;
        startWork(true);
        return;
    }
    const auto& json = m_body->json();
    if (!json)
        return;
    m_outline->setTopItem(JsonItemTree::build(*json));
    m_treeLoaded = true;
}

void JSONViewerController::startWork(bool buildTree) {
    jsonWorkPool().start([body = m_body, generation = m_generation, relay = m_relay, buildTree] {
        const auto& json = body->json();
        std::shared_ptr<const JsonItemTree> tree;
        const auto stale = [&] { return relay->generation.load() != generation; };
        if (json && buildTree && !stale())
            tree = JsonItemTree::build(*json, stale);
        if (stale())
            tree.reset(); // freed here, not on the interface thread
        relay->post(
            [generation, parsed = json.has_value(), tree = std::move(tree), relay]() mutable {
                if (relay->viewer)
                    relay->viewer->workFinished(generation, parsed, std::move(tree));
            });
    });
}

void JSONViewerController::workFinished(quint64 generation, bool parsed,
                                        std::shared_ptr<const JsonItemTree> tree) {
    if (generation != m_generation) {
        releaseInBackground(std::move(tree));
        return;
    }
    if (!parsed) {
        m_bodySupported = false;
        m_treePending = false;
        setSupported(false);
        return;
    }
    if (tree && m_treePending) {
        m_treePending = false;
        m_outline->setTopItem(std::move(tree));
        m_treeLoaded = true;
    }
}

} // namespace wendax
