#pragma once

#include "Core/FlowFilter.h"
#include "Core/FlowStoreObserver.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace wendax {

class FlowStore;

// A node of the host and path tree: a scheme-and-authority at the top level, one path
// component below. It admits every flow whose URL passes through it.
class PathSegment final : public FlowFilter {
public:
    using Children = QList<std::shared_ptr<PathSegment>>;

    explicit PathSegment(const QString& value) : m_value(value) {}

    const QString& value() const { return m_value; }
    const Children& children() const { return m_children; }
    const QSet<qint64>& flowIds() const override { return m_flowIds; }
    // The node this one hangs under; null at the top level and once removed from the tree.
    PathSegment* parent() const { return m_parent; }

private:
    friend class URLHierarchy;

    const QString m_value;
    Children m_children;
    // Children by value, so adding a URL does not compare against every sibling.
    QHash<QString, PathSegment*> m_childByValue;
    QSet<qint64> m_flowIds;
    PathSegment* m_parent = nullptr;
};

// The tree of hosts and URL paths of the stored flows. Every insertion and removal of a
// node is announced with its parent (null for the top level) and row, before and after,
// so a tree view can follow without a reset.
class URLHierarchy final : public QObject, public FlowStoreObserver {
    Q_OBJECT
public:
    URLHierarchy() = default;

    // A tree holding every stored flow, registered to follow the store (held weakly by it).
    static std::shared_ptr<URLHierarchy> make(FlowStore& store);

    const PathSegment::Children& children() const { return m_children; }
    const PathSegment::Children& childrenOf(const PathSegment* parent) const {
        return parent ? parent->children() : m_children;
    }
    // Row of a node under its parent; -1 when it is not in the tree.
    qsizetype rowOf(const PathSegment* segment) const;

    // "scheme://authority" then the non-empty path components before any "?"; none when the
    // text has no "//". Nothing is decoded or normalised.
    static QStringList segmentsOfURL(const QString& urlString);

    // Records the id along the URL's segments, creating nodes as needed. Each flow id is
    // added once.
    void addURL(const QString& urlString, qint64 flowId);
    // Removes the id from the nodes that hold it; the topmost node left without ids goes,
    // with its subtree.
    void removeFlowId(qint64 flowId);

    void flowUpdated(const std::shared_ptr<Flow>& flow, bool isNew) override;
    void flowsRemoved(const QList<std::shared_ptr<Flow>>& flows) override;

Q_SIGNALS:
    void segmentAboutToBeInserted(wendax::PathSegment* parent, qsizetype row);
    void segmentInserted(wendax::PathSegment* parent, qsizetype row);
    void segmentAboutToBeRemoved(wendax::PathSegment* parent, qsizetype row);
    void segmentRemoved(wendax::PathSegment* parent, qsizetype row);

private:
    PathSegment::Children& mutableChildren(PathSegment* parent) {
        return parent ? parent->m_children : m_children;
    }
    QHash<QString, PathSegment*>& childByValue(PathSegment* parent) {
        return parent ? parent->m_childByValue : m_childByValue;
    }

    PathSegment::Children m_children;
    QHash<QString, PathSegment*> m_childByValue;
    // The deepest node of each flow's path, so removing a flow walks up its own path instead
    // of searching every sibling at each level. A node leaves the tree only once all its
    // ids are gone, so these never point outside it.
    QHash<qint64, PathSegment*> m_deepestOf;
};

} // namespace wendax
