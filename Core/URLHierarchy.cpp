#include "Core/URLHierarchy.h"

#include "Core/Flow.h"
#include "Core/FlowStore.h"

namespace wendax {

std::shared_ptr<URLHierarchy> URLHierarchy::make(FlowStore& store) {
    auto hierarchy = std::make_shared<URLHierarchy>();
    for (const auto& flow : store.flows())
        hierarchy->addURL(flow->request()->urlString(), flow->id());
    store.addObserver(std::static_pointer_cast<FlowStoreObserver>(hierarchy));
    return hierarchy;
}

qsizetype URLHierarchy::rowOf(const PathSegment* segment) const {
    // Searches the siblings one by one. A detached node has a null parent, so it is looked for
    // among the top-level nodes and is not found there.
    const auto& siblings = childrenOf(segment->parent());
    for (qsizetype row = 0; row < siblings.size(); ++row) {
        if (siblings[row].get() == segment)
            return row;
    }
    return -1;
}

QStringList URLHierarchy::segmentsOfURL(const QString& urlString) {
    // Uses the first "//" anywhere in the text. A text without one gives no segments, so the flow
    // gets no node and no m_deepestOf entry.
    const qsizetype slashes = urlString.indexOf(u"//");
    if (slashes < 0)
        return {};
    qsizetype hostEnd = urlString.indexOf(u'/', slashes + 2);
    if (hostEnd < 0)
        hostEnd = urlString.size();
    qsizetype pathEnd = urlString.indexOf(u'?', hostEnd);
    if (pathEnd < 0)
        pathEnd = urlString.size();
    QStringList segments{urlString.first(hostEnd)};
    const QStringView path = QStringView(urlString).sliced(hostEnd, pathEnd - hostEnd);
    for (const QStringView piece : path.tokenize(u'/', Qt::SkipEmptyParts))
        segments.append(piece.toString());
    return segments;
}

void URLHierarchy::addURL(const QString& urlString, qint64 flowId) {
    // A null node stands for the root, whose lists are the hierarchy's own.
    PathSegment* current = nullptr; // the root
    for (const QString& value : segmentsOfURL(urlString)) {
        PathSegment::Children& children = mutableChildren(current);
        QHash<QString, PathSegment*>& byValue = childByValue(current);
        PathSegment* next = byValue.value(value);
        if (!next) {
            auto segment = std::make_shared<PathSegment>(value);
            segment->m_parent = current;
            segment->m_flowIds.insert(flowId);
            // New nodes are appended, so their row is the current child count; the signals carry
            // that row around the append.
            const qsizetype row = children.size();
            Q_EMIT segmentAboutToBeInserted(current, row);
            byValue.insert(value, segment.get());
            children.append(segment);
            Q_EMIT segmentInserted(current, row);
            next = segment.get();
        } else {
            // The ids are a set, so adding the same id twice changes nothing.
            next->m_flowIds.insert(flowId);
        }
        current = next;
    }
    if (current)
        m_deepestOf.insert(flowId, current);
}

void URLHierarchy::removeFlowId(qint64 flowId) {
    // take also drops the entry; an unknown id gives null and nothing happens.
    PathSegment* const deepest = m_deepestOf.take(flowId);
    if (!deepest)
        return;
    // Ids nest (a node holds every id of its children), so the nodes left empty are the
    // lower part of the path; the topmost of them goes with its subtree.
    PathSegment* emptied = nullptr;
    for (PathSegment* node = deepest; node; node = node->m_parent) {
        node->m_flowIds.remove(flowId);
        if (node->m_flowIds.isEmpty())
            emptied = node;
    }
    if (!emptied)
        return;
    PathSegment* const parent = emptied->m_parent;
    PathSegment::Children& children = mutableChildren(parent);
    // The row is found before the node leaves the list, since rowOf cannot find it afterwards.
    const qsizetype row = rowOf(emptied);
    Q_EMIT segmentAboutToBeRemoved(parent, row);
    // The node may live on as a selected filter; it no longer hangs in the tree.
    const std::shared_ptr<PathSegment> removed = children.takeAt(row);
    childByValue(parent).remove(removed->m_value);
    // Clearing the parent makes parent() report the node as detached.
    removed->m_parent = nullptr;
    Q_EMIT segmentRemoved(parent, row);
}

void URLHierarchy::flowUpdated(const std::shared_ptr<Flow>& flow, bool isNew) {
    // Only new flows are added; an update to a known flow is not added again.
    if (isNew)
        addURL(flow->request()->urlString(), flow->id());
}

void URLHierarchy::flowsRemoved(const QList<std::shared_ptr<Flow>>& flows) {
    for (const auto& flow : flows)
        removeFlowId(flow->id());
}

} // namespace wendax
