/*
 * Drives the JSON tab for a message body: showBody decides whether the body can be offered, and
 * loadTree fills the outline only while the tab is shown and its view exists. Bodies up to
 * backgroundSize are checked and built on the calling thread; larger ones go through m_work, whose
 * result arrives in workFinished. The flags m_bodySupported, m_treeLoaded and m_treePending are
 * shared by all these paths, and forgetBody resets them together whenever the body changes or goes
 * away.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONViewerController.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyPages.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONOutlineViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JsonItem.h"

#include <QStackedWidget>

namespace wendax {

JSONViewerController::JSONViewerController(QObject* parent)
    : BodyViewerController(parent), m_outline(new JSONOutlineViewController(this)) {}

JSONViewerController::~JSONViewerController() = default;

bool JSONViewerController::isShowingLoadingPage() const {
    return m_pages && m_pages->currentWidget() == m_loadingPage;
}

QWidget* JSONViewerController::makeView() {
    m_pages = new QStackedWidget;
    // The outline is added first, so it is the page shown until a background build switches to the
    // loading page.
    m_pages->addWidget(m_outline->view());
    m_loadingPage = makeLoadingPage(m_pages);
    m_pages->addWidget(m_loadingPage);
    // loadTree returns early while no view exists, so a tab that was shown before its view was
    // made is filled here.
    if (isShown())
        loadTree();
    return m_pages;
}

bool JSONViewerController::showBody(const std::shared_ptr<FlowBody>& body,
                                    const std::optional<QString>& mime) {
    // Asking again for the same body keeps its tree and any running work.
    if (body == m_body)
        return m_bodySupported;
    forgetBody();
    m_body = body;

    if (body->size() <= backgroundSize) {
        m_bodySupported = body->hasJSON();
    } else if (!mime || !mime->contains(u"json", Qt::CaseInsensitive)) {
        // Only bodies typed as JSON are parsed; no need to read this one.
        m_bodySupported = false;
    } else {
        // Whether it reads is known once the worker has read it.
        m_bodySupported = true;
        // A hidden tab still gets a parse-only check, so a body that fails to read can withdraw
        // the tab in workFinished; the shown case is left to loadTree below, which starts the full
        // build.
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
    forgetBody();
    m_body.reset();
    m_bodySupported = false;
}

// Never another body's tree, also not while this one is hidden; its memory goes back.
void JSONViewerController::forgetBody() {
    m_work.cancel();
    m_treeLoaded = false;
    m_treePending = false;
    if (m_pages)
        m_pages->setCurrentWidget(m_outline->view());
    if (m_outline->topItem())
        m_outline->setTopItem(nullptr);
}

void JSONViewerController::shownChanged() {
    if (isShown())
        loadTree();
}

void JSONViewerController::loadTree() {
    if (!isViewLoaded() || !m_body || !m_bodySupported || m_treeLoaded || m_treePending)
        return;
    // Above backgroundSize the parse and build run on a worker; m_treePending blocks a second
    // start until workFinished clears it.
    if (m_body->size() > backgroundSize) {
        m_treePending = true;
        m_pages->setCurrentWidget(m_loadingPage);
        startWork(true);
        return;
    }
    const auto tree = JsonItemTree::build(m_body->json());
    // With no document the tree stays unloaded, so a later call tries again.
    if (!tree)
        return;
    m_outline->setTopItem(tree);
    m_treeLoaded = true;
}

void JSONViewerController::startWork(bool buildTree) {
    m_work.start<Work>(
        [body = m_body, buildTree](const ViewerWork::IsStale& isStale) {
            Work work;
            if (!buildTree) {
                work.parsed = body->hasJSON();
                return work;
            }
            const auto document = body->json(isStale);
            work.parsed = document != nullptr;
            if (document && !isStale())
                work.tree = JsonItemTree::build(document, isStale);
            return work;
        },
        [this](Work work) { workFinished(std::move(work)); });
}

void JSONViewerController::workFinished(Work work) {
    if (!work.parsed) {
        m_bodySupported = false;
        m_treePending = false;
        m_pages->setCurrentWidget(m_outline->view());
        setSupported(false);
        return;
    }
    // A parse-only run returns no tree, and a tree arriving after m_treePending was cleared is
    // dropped here.
    if (work.tree && m_treePending) {
        m_treePending = false;
        m_pages->setCurrentWidget(m_outline->view());
        m_outline->setTopItem(std::move(work.tree));
        m_treeLoaded = true;
    }
}

} // namespace wendax
