/*
 * Subscribes to a FlowStore's five list signals and appends one Event per emission, so a test can
 * check the exact sequence of appends, removals and resets. Each lambda captures this, so the
 * recorder must outlive every emission from the store it watches.
 */
#pragma once

#include "Core/FlowStore.h"

#include <QObject>

#include <vector>

namespace wendax::test {

// Records the list announcements of a store, in order.
struct FlowListEvents {
    enum class Kind { appended, aboutToRemove, removed, aboutToReset, reset };
    struct Event {
        Kind kind;
        FlowStore::List list;
        qsizetype first = 0;
        qsizetype count = 0;
        // Filled only for the two removal kinds; appends use first and count instead, and resets
        // use none of these.
        QList<qsizetype> rows;
    };
    std::vector<Event> events;

    explicit FlowListEvents(FlowStore& store) {
        QObject::connect(&store, &FlowStore::flowsAppended,
                         [this](FlowStore::List list, qsizetype first, qsizetype count) {
                             events.push_back({Kind::appended, list, first, count, {}});
                         });
        QObject::connect(&store, &FlowStore::flowsAboutToBeRemoved,
                         [this](FlowStore::List list, const QList<qsizetype>& rows) {
                             events.push_back({Kind::aboutToRemove, list, 0, 0, rows});
                         });
        QObject::connect(&store, &FlowStore::flowsRemoved,
                         [this](FlowStore::List list, const QList<qsizetype>& rows) {
                             events.push_back({Kind::removed, list, 0, 0, rows});
                         });
        QObject::connect(&store, &FlowStore::flowsAboutToBeReset, [this](FlowStore::List list) {
            events.push_back({Kind::aboutToReset, list, 0, 0, {}});
        });
        QObject::connect(&store, &FlowStore::flowsReset, [this](FlowStore::List list) {
            events.push_back({Kind::reset, list, 0, 0, {}});
        });
    }

    // Returns copies of the matching events in recorded order, or an empty vector when none match.
    std::vector<Event> of(Kind kind) const {
        std::vector<Event> found;
        for (const auto& e : events)
            if (e.kind == kind)
                found.push_back(e);
        return found;
    }
};

} // namespace wendax::test
