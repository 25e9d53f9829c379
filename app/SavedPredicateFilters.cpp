#include "app/SavedPredicateFilters.h"

#include "app/DorvaneCore.h"

namespace wendax {

namespace {

// Lives as a child of the container, so the core stops asking once the container is gone.
class SaveFiltersOnUpdate final : public QObject, public DorvaneCoreObserver {
public:
    explicit SaveFiltersOnUpdate(PredicateFilterContainer* container)
        : QObject(container), m_container(container) {}
    void sessionNeedUpdateWithCore(DorvaneCore& core) override {
        m_container->saveFilters(core.flowlessSession());
    }

private:
    PredicateFilterContainer* m_container;
};

} // namespace

std::shared_ptr<PredicateFilterContainer> loadFilters(DorvaneCore& core) {
    auto container = PredicateFilterContainer::loadFilters(core.store(), core.flowlessSession());
    auto* observer = new SaveFiltersOnUpdate(container.get());
    core.addObserver(observer, observer);
    return container;
}

} // namespace wendax
