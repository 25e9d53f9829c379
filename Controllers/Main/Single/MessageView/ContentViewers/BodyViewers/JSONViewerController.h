#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

#include <memory>

namespace wendax {

class JSONOutlineViewController;
class JsonItemTree;
struct JSONViewerRelay;

// A JSON body as an expandable tree. The tree is built only while the tab is shown, once per
// body. A body above `backgroundSize` is parsed and built on a worker thread: until its parse
// is known the viewer offers the tab for a body typed as JSON, and withdraws it if the body
// turns out not to read.
class JSONViewerController : public BodyViewerController {
    Q_OBJECT
public:
    static constexpr qint64 backgroundSize = 512 * 1024;

    explicit JSONViewerController(QObject* parent = nullptr);
    ~JSONViewerController() override;

    JSONOutlineViewController* outline() const { return m_outline; }
    // The current body's tree is in the outline.
    bool isTreeLoaded() const { return m_treeLoaded; }

protected:
    QWidget* makeView() override;
    bool showBody(const std::shared_ptr<FlowBody>& body,
                  const std::optional<QString>& mime) override;
    void shownChanged() override;
    void messageChanged() override;

private:
    void loadTree();
    void startWork(bool buildTree);
    void workFinished(quint64 generation, bool parsed, std::shared_ptr<const JsonItemTree> tree);
    void nextBody();

    JSONOutlineViewController* m_outline;
    std::shared_ptr<JSONViewerRelay> m_relay;
    std::shared_ptr<FlowBody> m_body;
    bool m_bodySupported = false;
    bool m_treeLoaded = false;
    bool m_treePending = false;
    // Counts bodies; work for an earlier one is dropped.
    quint64 m_generation = 0;
};

} // namespace wendax
