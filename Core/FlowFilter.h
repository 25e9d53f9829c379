#pragma once

#include <QSet>
#include <QtGlobal>

namespace wendax {

// Anything that admits a set of flows by id. The store only reads `flowIds`; a filter keeps
// it current itself, as a store observer.
class FlowFilter {
public:
    virtual ~FlowFilter() = default;
    virtual const QSet<qint64>& flowIds() const = 0;
};

} // namespace wendax
