#pragma once

#include "Core/Predicate.h"
#include "app/window/ViewController.h"

namespace wendax {

class PredicateEditor;

// Holds the rule-row editor. Its value reads real key paths; the rows show their titles.
class FlowPredicateEditorController final : public ViewController {
    Q_OBJECT
public:
    using ViewController::ViewController;

    PredicateEditor* predicateEditor();

    CompoundPredicate editorPredicate();
    void setEditorPredicate(const CompoundPredicate& predicate);
    // A new filter's start: one row in an "All" group.
    void addRow();

protected:
    QWidget* makeView() override;
};

} // namespace wendax
