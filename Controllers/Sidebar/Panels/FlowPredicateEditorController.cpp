/*
 * Wraps a PredicateEditor as the controller's view and forwards predicate reads, writes and the
 * first-row setup to it.
 */
#include "Controllers/Sidebar/Panels/FlowPredicateEditorController.h"

#include "Controllers/Sidebar/Panels/PredicateEditor.h"

namespace wendax {

QWidget* FlowPredicateEditorController::makeView() {
    return new PredicateEditor;
}

PredicateEditor* FlowPredicateEditorController::predicateEditor() {
    // makeView only ever returns a PredicateEditor, so this cast matches the view.
    return static_cast<PredicateEditor*>(view());
}

CompoundPredicate FlowPredicateEditorController::editorPredicate() {
    return predicateEditor()->predicate();
}

void FlowPredicateEditorController::setEditorPredicate(const CompoundPredicate& predicate) {
    predicateEditor()->setPredicate(predicate);
}

void FlowPredicateEditorController::addRow() {
    predicateEditor()->rootGroup()->addComparison();
}

} // namespace wendax
