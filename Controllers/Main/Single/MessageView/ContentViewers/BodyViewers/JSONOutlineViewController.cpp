/*
 * Drives an outline of a JSON item tree, with a hidden find bar above it and a key-path bar below
 * it. setTopItem swaps in a tree, rebuilds the JSONIndex, resets the find state and applies the
 * auto-expansion setting. A selection change runs two steps: selectionStep records the selected
 * item's flat-text range, and selectedNodeChanged updates the key path bar. The find code keeps
 * the term its sorted match positions came from next to those positions, recomputes them only when
 * the field's text differs, and steps from the current match or, once the selection has left that
 * match, from the recorded range, wrapping at either end.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONOutlineViewController.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JsonTreeModel.h"
#include "app/Settings.h"
#include "app/window/Appearance.h"
#include "app/window/Controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace wendax {

JSONOutlineViewController::JSONOutlineViewController(QObject* parent)
    : ViewController(parent), m_model(new JsonTreeModel(this)) {}

JSONOutlineViewController::~JSONOutlineViewController() {
    // The view's last signals (selection, focus) must not reach a half-destroyed controller.
    if (isViewLoaded())
        delete view();
}

JsonOutlineView* JSONOutlineViewController::outlineView() {
    // view() is called first so the lazily built widgets exist before the pointer is returned; the
    // other accessors below work the same way.
    view();
    return m_outline;
}

QLabel* JSONOutlineViewController::keyPathLabel() {
    view();
    return m_keyPathLabel;
}

QToolButton* JSONOutlineViewController::expandButton() {
    view();
    return m_expandButton;
}

QWidget* JSONOutlineViewController::bottomBar() {
    view();
    return m_bottomBar;
}

QLineEdit* JSONOutlineViewController::findField() {
    view();
    return m_findField;
}

QLabel* JSONOutlineViewController::findStatusLabel() {
    view();
    return m_findStatus;
}

QWidget* JSONOutlineViewController::makeView() {
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The find bar is added to the layout first, so it sits above the outline, and it stays hidden
    // until showFindBar.
    m_findBar = new QWidget(root);
    auto* findLayout = new QHBoxLayout(m_findBar);
    findLayout->setContentsMargins(6, 3, 6, 3);
    findLayout->setSpacing(4);
    m_findField = new QLineEdit(m_findBar);
    m_findField->setPlaceholderText(tr("Find"));
    m_findField->setClearButtonEnabled(true);
    m_findField->setAccessibleName(tr("Find in JSON"));
    findLayout->addWidget(m_findField, 1);
    m_findStatus = makeLabel(QString(), ControlSize::small, m_findBar);
    findLayout->addWidget(m_findStatus);
    auto* previous = new QToolButton(m_findBar);
    previous->setArrowType(Qt::LeftArrow);
    previous->setAccessibleName(tr("Previous"));
    previous->setToolTip(tr("Previous match"));
    findLayout->addWidget(previous);
    auto* next = new QToolButton(m_findBar);
    next->setArrowType(Qt::RightArrow);
    next->setAccessibleName(tr("Next"));
    next->setToolTip(tr("Next match"));
    findLayout->addWidget(next);
    auto* done = makePushButton(
        tr("Done"), [this] { closeFindBar(); }, m_findBar);
    findLayout->addWidget(done);
    m_findBar->hide();
    layout->addWidget(m_findBar);

    m_outline = new JsonOutlineView(root);
    m_outline->setModel(m_model);
    layout->addWidget(m_outline, 1);

    m_bottomBar = new QWidget(root);
    auto* barLayout = new QHBoxLayout(m_bottomBar);
    barLayout->setContentsMargins(8, 2, 4, 2);
    m_keyPathLabel = makeLabel(tr("(empty)"), ControlSize::small, m_bottomBar);
    m_keyPathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_keyPathLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_keyPathLabel->setAccessibleDescription(tr("Key path"));
    barLayout->addWidget(m_keyPathLabel, 1);
    m_expandButton = new QToolButton(m_bottomBar);
    m_expandButton->setText(tr("Expand All"));
    m_expandButton->setFont(controlFont(ControlSize::small));
    m_expandButton->setToolTip(tr("Expand the selected item and everything in it"));
    barLayout->addWidget(m_expandButton);
    layout->addWidget(m_bottomBar);

    // selectionStep only records a range when a row is selected, so the last range survives a
    // cleared selection and the next find continues from it.
    connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        selectionStep();
        selectedNodeChanged();
    });
    connect(m_expandButton, &QToolButton::clicked, this, [this] { expandItem(); });
    // textEdited fires only for user edits, which is why setFindText calls findTextEdited itself.
    connect(m_findField, &QLineEdit::textEdited, this, [this] { findTextEdited(); });
    connect(m_findField, &QLineEdit::returnPressed, this, [this] { findNext(); });
    connect(next, &QToolButton::clicked, this, [this] { findNext(); });
    connect(previous, &QToolButton::clicked, this, [this] { findPrevious(); });

    // Scoped to the find bar and its children, so Escape closes the bar only while focus is inside
    // it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_findBar);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { closeFindBar(); });
    // Only while the field itself has focus; a plain Return goes through returnPressed to
    // findNext.
    auto* shiftReturn = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return), m_findField);
    shiftReturn->setContext(Qt::WidgetShortcut);
    connect(shiftReturn, &QShortcut::activated, this, [this] { findPrevious(); });
    // Bound to the root widget, so Ctrl+G works anywhere in this view, even with the find bar
    // hidden; prepareMatches then uses whatever text the field holds.
    auto* findNextKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), root);
    findNextKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(findNextKey, &QShortcut::activated, this, [this] { findNext(); });
    auto* findPreviousKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), root);
    findPreviousKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(findPreviousKey, &QShortcut::activated, this, [this] { findPrevious(); });

    ActionRouter::setHandler(root, this);
    // With no selection, updateKeyPathBar hides the bottom bar and disables the expand button.
    m_selectedItem = -1;
    updateKeyPathBar();
    return root;
}

void JSONOutlineViewController::setTopItem(std::shared_ptr<const JsonItemTree> tree) {
    view();
    // The old tree is kept until the model has switched to the new one, and only then is it handed
    // to releaseInBackground.
    std::shared_ptr<const JsonItemTree> previous = std::exchange(m_tree, std::move(tree));
    m_index = JSONIndex(m_tree);
    // Positions of the previous tree mean nothing in this one.
    m_firstSelectedRange = {};
    m_matches.clear();
    m_matchedTerm.clear();
    m_currentMatch = -1;
    // The model takes the new tree before expansion, because applyAutoExpansion asks the model for
    // indexes.
    m_model->setTree(m_tree);
    releaseInBackground(std::move(previous));
    applyAutoExpansion();
    // Reads the selection again after the model change and refreshes the key path bar.
    selectedNodeChanged();
    // Matches are recomputed at once only when the bar shows a term; otherwise m_matchedTerm stays
    // empty and prepareMatches recomputes them on the next find.
    if (isFindBarVisible() && !m_findField->text().isEmpty())
        updateMatches();
    updateFindStatus();
}

void JSONOutlineViewController::applyAutoExpansion() {
    if (!m_outline || !m_tree)
        return;
    // When the setting is unset, only the top item is opened.
    const auto mode = Settings::standard()
                          .value(SettingsKeys::jsonViewAutoExpansion)
                          .value_or(JsonViewAutoExpansion::topOnly);
    switch (mode) {
    case JsonViewAutoExpansion::topOnly:
        m_outline->collapseAll();
        // Item 0 is the top item; collapsing everything first leaves only that item open.
        m_outline->expand(m_model->indexOfItem(0));
        break;
    case JsonViewAutoExpansion::recursively:
        m_outline->expandAll();
        break;
    case JsonViewAutoExpansion::none:
        m_outline->collapseAll();
        break;
    }
}

void JSONOutlineViewController::expandItem() {
    if (m_outline && m_selectedItem >= 0)
        m_outline->expandRecursively(m_model->indexOfItem(m_selectedItem));
}

void JSONOutlineViewController::selectionStep() {
    const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // An unknown item number gives an empty range at 0, so finding then starts from the top of the
    // text.
    m_firstSelectedRange =
        m_index.rangeOfItem(JsonTreeModel::itemNumber(rows.first())).value_or(JsonTextRange{});
}

void JSONOutlineViewController::selectedNodeChanged() {
    if (!m_outline)
        return;
    const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
    m_selectedItem = rows.isEmpty() ? -1 : JsonTreeModel::itemNumber(rows.first());
    updateKeyPathBar();
}

void JSONOutlineViewController::updateKeyPathBar() {
    if (m_selectedItem < 0 || !m_tree) {
        m_expandButton->setEnabled(false);
        m_keyPathLabel->setText(tr("(empty)"));
        m_bottomBar->hide();
        return;
    }
    m_bottomBar->show();
    // The button is enabled only when the item has children to expand.
    m_expandButton->setEnabled(m_tree->childCount(m_selectedItem) > 0);
    m_keyPathLabel->setText(m_tree->keyPath(m_selectedItem));
}

void JSONOutlineViewController::showFindBar() {
    view();
    m_findBar->show();
    m_findField->setFocus(Qt::ShortcutFocusReason);
    // Selecting all the text lets typing replace the previous term.
    m_findField->selectAll();
}

void JSONOutlineViewController::closeFindBar() {
    if (!m_findBar)
        return;
    m_findBar->hide();
    // Focus returns to the outline so the keyboard keeps working there.
    m_outline->setFocus(Qt::OtherFocusReason);
}

bool JSONOutlineViewController::isFindBarVisible() const {
    // isHidden rather than isVisible: the bar counts as open even when the whole view is off
    // screen.
    return m_findBar && !m_findBar->isHidden();
}

void JSONOutlineViewController::setFindText(const QString& text) {
    view();
    m_findField->setText(text);
    // setText does not emit textEdited, so the update is run here.
    findTextEdited();
}

void JSONOutlineViewController::updateMatches() {
    // The recorded term tells prepareMatches and updateFindStatus which text these matches belong
    // to.
    m_matchedTerm = m_findField->text();
    m_matches = m_index.findAll(m_matchedTerm);
    m_currentMatch = -1;
}

void JSONOutlineViewController::findTextEdited() {
    updateMatches();
    if (!m_matches.empty()) {
        // As the term grows, stay on the match at or after the selection's start.
        const auto at =
            std::lower_bound(m_matches.begin(), m_matches.end(), m_firstSelectedRange.location);
        // With no match at or after the selection, wrap to the first one. With matches {5, 40,
        // 90}, a selection starting at 42 picks 90, and one starting at 95 picks 5.
        revealMatch(at == m_matches.end() ? 0 : at - m_matches.begin());
    }
    updateFindStatus();
}

bool JSONOutlineViewController::selectionOnCurrentMatch() const {
    if (m_currentMatch < 0 || m_currentMatch >= matchCount() || m_selectedItem < 0)
        return false;
    // A length of 1 is enough, since only the item index is compared.
    const auto result = m_index.findResult(m_matches[std::size_t(m_currentMatch)], 1);
    return result && result->itemIndex == m_selectedItem;
}

// Matches for the field's current term, worked out again only when the term changed.
bool JSONOutlineViewController::prepareMatches() {
    view();
    // An empty term finds nothing and leaves the status as it is.
    if (m_findField->text().isEmpty())
        return false;
    // Recomputing only on a changed term keeps m_currentMatch across repeated finds.
    if (m_matchedTerm != m_findField->text())
        updateMatches();
    if (m_matches.empty()) {
        updateFindStatus();
        return false;
    }
    return true;
}

bool JSONOutlineViewController::findNext() {
    if (!prepareMatches())
        return false;
    const qsizetype count = matchCount();
    qsizetype next = 0;
    if (selectionOnCurrentMatch()) {
        // Wraps around: with 3 matches, current match 2 moves to 0.
        next = (m_currentMatch + 1) % count;
    } else {
        const auto at =
            std::lower_bound(m_matches.begin(), m_matches.end(), m_firstSelectedRange.end());
        next = at == m_matches.end() ? 0 : at - m_matches.begin();
    }
    return revealMatch(next);
}

bool JSONOutlineViewController::findPrevious() {
    if (!prepareMatches())
        return false;
    const qsizetype count = matchCount();
    qsizetype previous = 0;
    if (selectionOnCurrentMatch()) {
        // Adding count before subtracting keeps the remainder non-negative: current match 0 of 3
        // gives 2.
        previous = (m_currentMatch + count - 1) % count;
    } else {
        const auto at =
            std::lower_bound(m_matches.begin(), m_matches.end(), m_firstSelectedRange.location);
        // This is the last match before the selection's start; with none before it, wrap to the
        // last match.
        previous = (at - m_matches.begin()) - 1;
        if (previous < 0)
            previous = count - 1;
    }
    return revealMatch(previous);
}

bool JSONOutlineViewController::revealMatch(qsizetype match) {
    if (match < 0 || match >= matchCount())
        return false;
    // A position the index cannot place yields none, and the current match then stays as it was.
    const auto result = m_index.findResult(m_matches[std::size_t(match)], m_matchedTerm.size());
    if (!result)
        return false;
    m_currentMatch = match;
    revealItem(result->itemIndex);
    updateFindStatus();
    return true;
}

void JSONOutlineViewController::revealItem(std::int32_t number) {
    view();
    const QModelIndex target = m_model->indexOfItem(number);
    if (!target.isValid())
        return;
    std::vector<std::int32_t> ancestors;
    // Walks up the parents until a negative number, then expands them from the outermost down.
    for (std::int32_t at = m_tree->parent(number); at >= 0; at = m_tree->parent(at))
        ancestors.push_back(at);
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
        m_outline->expand(m_model->indexOfItem(*it));
    // Replacing the selection with the whole row emits selectionChanged, which runs selectionStep,
    // so the revealed item's range becomes the position the next find starts from.
    m_outline->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
    m_outline->scrollTo(target);
}

void JSONOutlineViewController::updateFindStatus() {
    if (!m_findStatus)
        return;
    // Cleared when the field is empty or its text has not been searched yet; otherwise shows "Not
    // found", a 1-based "n of m" once a match is revealed, or just the number of matches.
    if (m_findField->text().isEmpty() || m_matchedTerm != m_findField->text())
        m_findStatus->clear();
    else if (m_matches.empty())
        m_findStatus->setText(tr("Not found"));
    else if (m_currentMatch >= 0)
        m_findStatus->setText(tr("%1 of %2").arg(m_currentMatch + 1).arg(matchCount()));
    else
        m_findStatus->setText(matchCount() == 1 ? tr("1 match")
                                                : tr("%1 matches").arg(matchCount()));
}

} // namespace wendax
