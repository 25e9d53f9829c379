/*
 * Runs the dialog that creates or edits a predicate filter. The constructor builds the view at
 * once and fills it from the edited item, or starts a new filter with one empty rule. OK checks
 * the editor's problem() and, on a problem, shows the reason in the dialog instead of closing;
 * Cancel closes without checking. applyToEditingItem writes the name and predicate back into the
 * edited item, while makeNewItem builds a fresh item from them; both read the dialog's fields.
 */
#include "Controllers/Sidebar/Panels/PredicateFilterEditorController.h"

#include "Controllers/Sidebar/Panels/FlowPredicateEditorController.h"
#include "Controllers/Sidebar/Panels/PredicateEditor.h"
#include "Core/PredicateFilterContainer.h"
#include "app/window/ActionRouter.h"
#include "app/window/Controls.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace wendax {

PredicateFilterEditorController::PredicateFilterEditorController(
    std::shared_ptr<FlowStore> store, std::shared_ptr<PredicateFilterItem> item, QObject* parent)
    : ViewController(parent), m_store(std::move(store)), m_editingFilterItem(std::move(item)),
      m_flowPredicateEditorController(new FlowPredicateEditorController(this)) {
    // Called for its side effect: the fields made in makeView must exist before the lines below
    // fill them.
    view();
    if (m_editingFilterItem) {
        m_filterNameTextField->setText(m_editingFilterItem->name());
        m_flowPredicateEditorController->setEditorPredicate(
            m_editingFilterItem->filter()->predicate());
    } else {
        m_flowPredicateEditorController->addRow();
    }
}

PredicateFilterEditorController::~PredicateFilterEditorController() = default;

QDialog* PredicateFilterEditorController::dialog() {
    return static_cast<QDialog*>(view());
}

QWidget* PredicateFilterEditorController::makeView() {
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("predicateFilterEditor"));
    // m_editingFilterItem is already set by the initialiser list, so the title matches the mode.
    dialog->setWindowTitle(m_editingFilterItem ? tr("Edit Filter") : tr("New Filter"));
    dialog->setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(dialog);

    auto* nameRow = new QHBoxLayout;
    QLabel* nameLabel = makeLabel(tr("Filter name:"), ControlSize::regular, dialog);
    m_filterNameTextField = new QLineEdit(dialog);
    m_filterNameTextField->setObjectName(QStringLiteral("filterName"));
    m_filterNameTextField->setPlaceholderText(tr("Untitled"));
    nameLabel->setBuddy(m_filterNameTextField);
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(m_filterNameTextField, 1);
    layout->addLayout(nameRow);

    QWidget* editor = m_flowPredicateEditorController->view();
    // The editor's view is moved into the dialog, which then owns it.
    editor->setParent(dialog);
    layout->addWidget(editor, 1);

    m_problemLabel = makeLabel(QString(), ControlSize::small, dialog);
    m_problemLabel->setObjectName(QStringLiteral("problem"));
    m_problemLabel->setWordWrap(true);
    QPalette palette = m_problemLabel->palette();
    palette.setColor(QPalette::WindowText, QColor(0.58 * 255, 0.07 * 255, 0));
    m_problemLabel->setPalette(palette);
    // Stays hidden until OK is refused.
    m_problemLabel->hide();
    layout->addWidget(m_problemLabel);

    auto* buttons = new QHBoxLayout;
    m_helpButton = new QPushButton(QStringLiteral("?"), dialog);
    m_helpButton->setObjectName(QStringLiteral("helpButton"));
    m_helpButton->setAccessibleName(tr("Filter Help"));
    m_helpButton->setToolTip(tr("Filter Help"));
    m_helpButton->setAutoDefault(false);
    // Width set to the height, so the help button is square.
    m_helpButton->setFixedWidth(m_helpButton->sizeHint().height());
    connect(m_helpButton, &QPushButton::clicked, this, &PredicateFilterEditorController::showHelp);
    m_cancelButton = new QPushButton(tr("Cancel"), dialog);
    // The object names match the codes each button passes to okAction.
    m_cancelButton->setObjectName(QStringLiteral("0"));
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { okAction(0); });
    m_okButton = new QPushButton(tr("OK"), dialog);
    m_okButton->setObjectName(QStringLiteral("1"));
    // The only default button, so Return triggers OK; the others have autoDefault off so focus
    // does not take Return from it.
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, [this] { okAction(1); });
    buttons->addWidget(m_helpButton);
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    layout->addLayout(buttons);
    // Never narrower than a rule needs: its value field keeps its room beside the pop-ups.
    const int width = std::max(minimumWidth, layout->minimumSize().width());
    dialog->setMinimumSize(width, minimumHeight);
    dialog->resize(width, minimumHeight);
    return dialog;
}

QString PredicateFilterEditorController::filterName() const {
    const QString name = m_filterNameTextField->text().trimmed();
    // A blank or all-space name becomes "Untitled", the same text the field shows as placeholder.
    return name.isEmpty() ? tr("Untitled") : name;
}

void PredicateFilterEditorController::okAction(int code) {
    // Only OK (code 1) is validated; Cancel always closes.
    if (code == 1) {
        // A rule that cannot work is refused with its reason rather than saved.
        if (const auto problem = m_flowPredicateEditorController->predicateEditor()->problem()) {
            // The label keeps the last reason until the dialog closes.
            m_problemLabel->setText(*problem);
            m_problemLabel->show();
            return;
        }
    }
    // done() closes the dialog with `code` as its result, 0 rejecting and 1 accepting.
    dialog()->done(code);
}

void PredicateFilterEditorController::showHelp() {
    // The help window belongs to the application; the main window's router reaches it.
    if (ActionRouter* router = ActionRouter::of(dialog()->parentWidget()))
        router->trigger(QStringLiteral("showFilterHelp"));
}

void PredicateFilterEditorController::applyToEditingItem() {
    // Only meant for the edit case; a release build without an item returns without change.
    Q_ASSERT(m_editingFilterItem);
    if (!m_editingFilterItem)
        return;
    m_editingFilterItem->setName(filterName());
    // A new filter is built from the store and the edited predicate instead of changing the old
    // one in place.
    m_editingFilterItem->setFilter(
        PredicateFilter::make(m_store, m_flowPredicateEditorController->editorPredicate()));
}

std::shared_ptr<PredicateFilterItem> PredicateFilterEditorController::makeNewItem() {
    // The new item gets the same store, name and predicate that an edit would apply.
    return std::make_shared<PredicateFilterItem>(
        m_store, filterName(), m_flowPredicateEditorController->editorPredicate());
}

} // namespace wendax
