#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ViewerWork.h"

#include <QPointer>

#include <memory>

class QStackedWidget;

namespace wendax {

class JSONOutlineViewController;
class JsonItemTree;

// A JSON body as an expandable tree. The tree is built only while the tab is shown, once per
// body, and let go with the body. A body above `backgroundSize` is parsed and built on a worker
// thread, with "Loading…" shown meanwhile: until its parse is known the viewer offers the tab
// for a body typed as JSON, and withdraws it if the body turns out not to read.
class JSONViewerController : public BodyViewerController {
    Q_OBJECT
public:
    static constexpr qint64 backgroundSize = 512 * 1024;

    explicit JSONViewerController(QObject* parent = nullptr);
    ~JSONViewerController() override;

    JSONOutlineViewController* outline() const { return m_outline; }
    // The current body's tree is in the outline.
    bool isTreeLoaded() const { return m_treeLoaded; }
    bool isShowingLoadingPage() const;

protected:
    QWidget* makeView() override;
    bool showBody(const std::shared_ptr<FlowBody>& body,
                  const std::optional<QString>& mime) override;
    void shownChanged() override;
    void messageChanged() override;

private:
    struct Work {
        bool parsed = false;
        std::shared_ptr<const JsonItemTree> tree;
    };

    void loadTree();
    void startWork(bool buildTree);
    void workFinished(Work work);
    void forgetBody();

    JSONOutlineViewController* m_outline;
    QPointer<QStackedWidget> m_pages;
    QPointer<QWidget> m_loadingPage;
    std::shared_ptr<FlowBody> m_body;
    bool m_bodySupported = false;
    bool m_treeLoaded = false;
    bool m_treePending = false;
    ViewerWork m_work{this};
};

} // namespace wendax
