/*
 * Builds the filter editor's widget tree: a scroll area whose content holds one root group, and
 * groups that hold comparison rows, kept rows and nested groups. A comparison row is driven by the
 * row templates: the chosen key path limits the offered operators, the operator picks a template,
 * and the template decides whether the value is typed text, a range-checked number or a pop-up of
 * constants. Reading goes the other way: predicate() and problem() recurse from the root through
 * each group's rows in order. setPredicate throws the whole tree away and rebuilds it.
 */
#include "Controllers/Sidebar/Panels/PredicateEditor.h"

#include "Controllers/Sidebar/Panels/PredicateRowTemplates.h"
#include "app/window/Controls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

namespace wendax {

using Operator = ComparisonPredicate::Operator;
using Input = PredicateRowTemplate::Input;

namespace {

// Left indent of every group's body, so each nesting level shifts right by this much; also counted
// once in the editor's minimum width.
constexpr int groupIndent = 18;
// Margin on all four sides of the scroll content; counted on both sides in the minimum width.
constexpr int contentMargin = 6;
// A value field keeps room for a few words whatever the pop-ups beside it take.
constexpr int valueMinimumWidth = 150;

// The visible text is only a symbol, so the name serves as both tooltip and accessible name.
QToolButton* makeRowButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setFixedSize(22, 22);
    return button;
}

// The width of a pop-up like `like` that offers `titles`.
int popUpWidth(const QComboBox& like, const QStringList& titles) {
    // A throwaway pop-up with the same font and items; its size hint already allows for the widest
    // title. It is destroyed on return.
    QComboBox probe;
    probe.setFont(like.font());
    probe.addItems(titles);
    return probe.sizeHint().width();
}

// Every operator any row can offer.
const QStringList& allOperatorTitles() {
    // Built once on first call: titles in template order, each kept only the first time it
    // appears.
    static const QStringList titles = [] {
        QStringList list;
        for (const PredicateRowTemplate& t : predicateRowTemplates()) {
            for (const auto op : t.operators) {
                if (!list.contains(operatorTitle(op)))
                    list.append(operatorTitle(op));
            }
        }
        return list;
    }();
    return titles;
}

// One pixel above and below keeps stacked rows from touching.
QHBoxLayout* makeRowLayout(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(4);
    return layout;
}

} // namespace

QToolButton* PredicateEditorRow::makeRemoveButton() {
    m_removeButton = makeRowButton(QStringLiteral("−"), tr("Remove"), this);
    m_removeButton->setObjectName(QStringLiteral("removeRowButton"));
    // The row only announces the request; the owning group connects this in insertRow and does the
    // removal.
    connect(m_removeButton, &QToolButton::clicked, this, [this] { Q_EMIT removeRequested(this); });
    return m_removeButton;
}

// ---- Comparison row

PredicateComparisonRow::PredicateComparisonRow(const ComparisonPredicate& comparison,
                                               QWidget* parent)
    : PredicateEditorRow(parent), m_left(new QComboBox(this)), m_operator(new QComboBox(this)),
      m_valueField(new QLineEdit(this)), m_constants(new QComboBox(this)) {
    setObjectName(QStringLiteral("comparisonRow"));
    auto* layout = makeRowLayout(this);
    m_left->setObjectName(QStringLiteral("leftExpression"));
    m_operator->setObjectName(QStringLiteral("operator"));
    m_valueField->setObjectName(QStringLiteral("value"));
    m_constants->setObjectName(QStringLiteral("constantValue"));
    m_left->setAccessibleName(tr("Property"));
    m_operator->setAccessibleName(tr("Comparison"));
    m_valueField->setAccessibleName(tr("Value"));
    m_constants->setAccessibleName(tr("Value"));

    // The pop-up offers every title once, in the templates' order.
    QStringList offered;
    for (const PredicateRowTemplate& t : predicateRowTemplates()) {
        for (const QString& path : t.keyPaths) {
            if (!offered.contains(path))
                offered.append(path);
        }
    }
    // Dereferences the optional title, so every template key path is expected to have one.
    for (const QString& path : offered)
        m_left->addItem(*titleForKeyPath(path), path);
    // Rows line up whatever they compare: the operator pop-up is as wide as the longest
    // operator of any row, and the value takes the rest.
    m_operator->setFixedWidth(popUpWidth(*m_operator, allOperatorTitles()));
    m_valueField->setMinimumWidth(valueMinimumWidth);
    m_constants->setMinimumWidth(valueMinimumWidth);

    layout->addWidget(m_left);
    layout->addWidget(m_operator);
    layout->addWidget(m_valueField, 1);
    // Both value widgets take the stretch, but applyTemplate keeps exactly one of them visible.
    layout->addWidget(m_constants, 1);
    layout->addWidget(makeRemoveButton());
    m_addButton = makeRowButton(QStringLiteral("+"), tr("Add Rule"), this);
    m_addButton->setObjectName(QStringLiteral("addRowButton"));
    layout->addWidget(m_addButton);
    connect(m_addButton, &QToolButton::clicked, this, [this] { Q_EMIT addRequested(this); });

    // Show the comparison as it is.
    m_left->setCurrentIndex(m_left->findData(comparison.keyPath));
    keyPathChosen();
    m_operator->setCurrentIndex(m_operator->findData(int(comparison.op)));
    operatorChosen();
    // The text goes into both widgets so whichever one the template shows holds it; a text missing
    // from the constants gives index -1.
    if (const auto* text = std::get_if<QString>(&comparison.value)) {
        m_valueField->setText(*text);
        m_constants->setCurrentIndex(m_constants->findText(*text));
    } else {
        // A value that is not a string is read as qint64.
        m_valueField->setText(QString::number(std::get<qint64>(comparison.value)));
    }

    // Any change of choice, also by keyboard or assistive tools, reshapes the row.
    connect(m_left, &QComboBox::currentIndexChanged, this, [this] { keyPathChosen(); });
    connect(m_operator, &QComboBox::currentIndexChanged, this, [this] { operatorChosen(); });
}

QString PredicateComparisonRow::keyPath() const {
    return m_left->currentData().toString();
}

void PredicateComparisonRow::keyPathChosen() {
    // Remembered so the same operator stays chosen when the new key path also offers it.
    const QVariant previous = m_operator->currentData();
    {
        // Blocks the index changes that clear and addItem would emit, so operatorChosen runs once
        // at the end rather than per item.
        const QSignalBlocker refilling(m_operator);
        m_operator->clear();
        for (const OfferedOperator& offered : operatorsForKeyPath(keyPath()))
            m_operator->addItem(operatorTitle(offered.op), int(offered.op));
        const int kept = previous.isValid() ? m_operator->findData(previous) : -1;
        // Falls back to the first operator when the previous one is not offered for this key path
        // or there was none.
        m_operator->setCurrentIndex(kept >= 0 ? kept : 0);
    }
    operatorChosen();
}

void PredicateComparisonRow::operatorChosen() {
    // Looks up which template offers this operator for this key path; if none does, the current
    // template stays.
    const auto op = Operator(m_operator->currentData().toInt());
    for (const OfferedOperator& offered : operatorsForKeyPath(keyPath())) {
        if (offered.op == op) {
            applyTemplate(offered.templateIndex);
            return;
        }
    }
}

void PredicateComparisonRow::applyTemplate(int templateIndex) {
    const PredicateRowTemplate& next = predicateRowTemplates()[templateIndex];
    // With no template yet, the new template's own input stands in, so the first call counts as no
    // change of kind.
    const Input before = m_template >= 0 ? predicateRowTemplates()[m_template].input : next.input;
    const bool wasNumber = m_template >= 0 && (before == Input::int16 || before == Input::int64);
    // Set before the checks below, so the check further down already sees the new index.
    m_template = templateIndex;
    const bool number = next.input == Input::int16 || next.input == Input::int64;

    if (next.input == Input::constants) {
        // Keeps the chosen constant when the new list has it, else the first constant is chosen.
        const QString chosen = m_constants->currentText();
        const QSignalBlocker refilling(m_constants);
        m_constants->clear();
        m_constants->addItems(next.constants);
        const int kept = m_constants->findText(chosen);
        m_constants->setCurrentIndex(kept >= 0 ? kept : 0);
    }
    m_constants->setVisible(next.input == Input::constants);
    m_valueField->setVisible(next.input != Input::constants);
    // The validator is replaced only on a switch between number and non-number input, or when none
    // exists yet; a switch between int16 and int64 keeps the typed number.
    if (number != wasNumber || m_valueField->validator() == nullptr) {
        // The old validator is deleted here rather than left to its parent field.
        delete m_valueField->validator();
        m_valueField->setValidator(nullptr);
        if (number) {
            // Sizes are 64-bit: no spin box, whose range ends at 2^31.
            m_valueField->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("-?[0-9]{0,19}")), m_valueField));
            // Text to number starts at "0"; number to text clears the field.
            if (m_template >= 0 && number != wasNumber)
                m_valueField->setText(QStringLiteral("0"));
        } else if (number != wasNumber) {
            m_valueField->clear();
        }
    }
}

namespace {

// Empty text, non-digits and values beyond qint64 fail toLongLong. For int16 the value must also
// lie in -32768..32767, so "40000" gives none.
std::optional<qint64> parseNumber(const QString& text, Input input) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    if (input == Input::int16 &&
        (value < std::numeric_limits<qint16>::min() || value > std::numeric_limits<qint16>::max()))
        return std::nullopt;
    return value;
}

} // namespace

ComparisonPredicate PredicateComparisonRow::comparison() const {
    // Relies on m_template being set, which the constructor always does through operatorChosen.
    const PredicateRowTemplate& t = predicateRowTemplates()[m_template];
    ComparisonPredicate c;
    c.keyPath = keyPath();
    c.op = Operator(m_operator->currentData().toInt());
    // Modifier and case sensitivity come from the template, not from any widget.
    c.modifier = t.modifier;
    c.caseInsensitive = t.caseInsensitive;
    switch (t.input) {
    case Input::text:
        c.value = m_valueField->text();
        break;
    case Input::constants:
        c.value = m_constants->currentText();
        break;
    case Input::int16:
    case Input::int64:
        // An unparsable number becomes 0 here; problem() reports it before this value would be
        // used.
        c.value = parseNumber(m_valueField->text(), t.input).value_or(0);
        break;
    }
    return c;
}

std::optional<QString> PredicateComparisonRow::problem() const {
    const PredicateRowTemplate& t = predicateRowTemplates()[m_template];
    // Checked before comparisonProblem, which would only see the 0 that comparison() substitutes.
    if ((t.input == Input::int16 || t.input == Input::int64) &&
        !parseNumber(m_valueField->text(), t.input)) {
        const bool small = t.input == Input::int16;
        // For an int16 row this reads like "“Title” needs a whole number from -32768 to 32767."
        return tr("“%1” needs a whole number from %2 to %3.")
            .arg(m_left->currentText())
            .arg(small ? qint64(std::numeric_limits<qint16>::min())
                       : std::numeric_limits<qint64>::min())
            .arg(small ? qint64(std::numeric_limits<qint16>::max())
                       : std::numeric_limits<qint64>::max());
    }
    return comparisonProblem(comparison());
}

QString PredicateComparisonRow::valueText() const {
    // isVisibleTo(this) instead of isVisible, so the answer holds while the row itself is not yet
    // shown.
    return m_constants->isVisibleTo(this) ? m_constants->currentText() : m_valueField->text();
}

// ---- Kept row

PredicateKeptRow::PredicateKeptRow(ComparisonPredicate comparison, QWidget* parent)
    : PredicateEditorRow(parent), m_comparison(std::move(comparison)) {
    setObjectName(QStringLiteral("keptRow"));
    auto* layout = makeRowLayout(this);
    // The comparison is only described; predicate() hands back the stored copy unchanged, so the
    // saved rule survives a round trip.
    m_label = makeLabel(tr("%1 (kept as saved)").arg(describeComparison(m_comparison)),
                        ControlSize::regular, this);
    m_label->setToolTip(tr("This comparison cannot be edited here. It stays in the filter "
                           "unless you remove it."));
    layout->addWidget(m_label, 1);
    layout->addWidget(makeRemoveButton());
}

// ---- Group

PredicateEditorGroup::PredicateEditorGroup(CompoundPredicate::Type type, int depth, bool removable,
                                           QWidget* parent)
    : PredicateEditorRow(parent), m_depth(depth), m_type(new QComboBox(this)) {
    setObjectName(QStringLiteral("groupRow"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = makeRowLayout(header);
    m_type->setObjectName(QStringLiteral("groupType"));
    m_type->setAccessibleName(tr("Group"));
    for (const auto t :
         {CompoundPredicate::Type::OR, CompoundPredicate::Type::AND, CompoundPredicate::Type::NOT})
        m_type->addItem(compoundTypeTitle(t), int(t));
    // The three types are stored as int data, matched here and read back by compound().
    m_type->setCurrentIndex(m_type->findData(int(type)));
    headerLayout->addWidget(m_type);
    headerLayout->addWidget(
        makeLabel(tr("of the following are true"), ControlSize::regular, header), 1);
    // Only the root group is built without a remove button.
    if (removable)
        headerLayout->addWidget(makeRemoveButton());
    m_addButton = makeRowButton(QStringLiteral("+"), tr("Add Rule"), header);
    m_addButton->setObjectName(QStringLiteral("addRowButton"));
    auto* menu = new QMenu(m_addButton);
    menu->addAction(tr("Add Rule"), this, [this] { addComparison(); });
    QAction* addGroupAction = menu->addAction(tr("Add Group"), this, [this] { addGroup(); });
    // Set once, since the depth never changes after construction.
    addGroupAction->setEnabled(canAddGroup());
    m_addButton->setMenu(menu);
    // A click adds a rule straight away; the arrow opens the menu that can also add a group.
    m_addButton->setPopupMode(QToolButton::MenuButtonPopup);
    // Wider than the other row buttons to leave room for the menu arrow.
    m_addButton->setFixedSize(34, 22);
    connect(m_addButton, &QToolButton::clicked, this, [this] { addComparison(); });
    headerLayout->addWidget(m_addButton);
    outer->addWidget(header);

    auto* body = new QWidget(this);
    m_rowsLayout = new QVBoxLayout(body);
    // The body's left margin is what indents every row of this group.
    m_rowsLayout->setContentsMargins(groupIndent, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    outer->addWidget(body);
}

bool PredicateEditorGroup::canAddGroup() const {
    // Saved filters nest at most this deep; a deeper one would not load again.
    return m_depth < maxPredicateDepth;
}

CompoundPredicate PredicateEditorGroup::compound() const {
    CompoundPredicate compound;
    compound.type = CompoundPredicate::Type(m_type->currentData().toInt());
    // Each row's predicate, in row order, so nested groups recurse.
    for (const PredicateEditorRow* row : m_rows)
        compound.subpredicates.push_back(row->predicate());
    return compound;
}

std::optional<QString> PredicateEditorGroup::problem() const {
    // Depth first in row order, so the reported problem is the first one from the top.
    for (const PredicateEditorRow* row : m_rows) {
        if (auto problem = row->problem())
            return problem;
    }
    return std::nullopt;
}

void PredicateEditorGroup::insertRow(qsizetype at, PredicateEditorRow* row) {
    // The list and the layout are kept at the same index so rows() matches the on-screen order.
    m_rows.insert(at, row);
    m_rowsLayout->insertWidget(int(at), row);
    connect(row, &PredicateEditorRow::removeRequested, this, &PredicateEditorGroup::removeRow);
    // Only comparison rows ask for a new rule after themselves; nested groups handle their own add
    // button.
    if (auto* comparison = qobject_cast<PredicateComparisonRow*>(row))
        connect(comparison, &PredicateComparisonRow::addRequested, this,
                [this](PredicateEditorRow* after) { addComparison(after); });
    row->show();
}

void PredicateEditorGroup::addRows(const CompoundPredicate& predicate) {
    for (const Predicate& sub : predicate.subpredicates) {
        if (const auto* compound = sub.compound()) {
            // A nested group is one level deeper and can be removed; it is filled after insertion.
            auto* group = new PredicateEditorGroup(compound->type, m_depth + 1, true, this);
            insertRow(m_rows.size(), group);
            group->addRows(*compound);
        } else if (const auto* comparison = sub.comparison()) {
            // Comparisons no template can show become kept rows, so loading a filter drops none of
            // them. Subpredicates that are neither compound nor comparison are skipped.
            if (templateFor(*comparison))
                insertRow(m_rows.size(), new PredicateComparisonRow(*comparison, this));
            else
                insertRow(m_rows.size(), new PredicateKeptRow(*comparison, this));
        }
    }
}

PredicateComparisonRow* PredicateEditorGroup::addComparison(PredicateEditorRow* after) {
    // For rows [a, b] and after = a this gives 1, so the new row lands between them.
    const qsizetype at = after ? m_rows.indexOf(after) + 1 : m_rows.size();
    // Starts on the first titled key path, so that list must not be empty.
    auto* row = new PredicateComparisonRow(defaultComparison(keyPathTitles().first().first), this);
    // A null or unknown `after` yields 0 (indexOf gives -1), which sends the row to the end.
    insertRow(at > 0 ? at : m_rows.size(), row);
    return row;
}

PredicateEditorGroup* PredicateEditorGroup::addGroup() {
    // Refuses past maxPredicateDepth, matching the disabled menu entry.
    if (!canAddGroup())
        return nullptr;
    auto* group = new PredicateEditorGroup(CompoundPredicate::Type::AND, m_depth + 1, true, this);
    insertRow(m_rows.size(), group);
    group->addComparison();
    return group;
}

void PredicateEditorGroup::removeRow(PredicateEditorRow* row) {
    // Rows from another group, or already removed, are ignored.
    if (!m_rows.removeOne(row))
        return;
    // Often called from the row's own button.
    row->hide();
    // Deferred because the request usually comes from the row's own button signal, so deleting now
    // would destroy the sender while it emits.
    row->deleteLater();
}

// ---- Editor

PredicateEditor::PredicateEditor(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("predicateEditor"));
    setWidgetResizable(true);
    // Builds an empty root group straight away, so m_root is set whenever the editor exists.
    setPredicate(CompoundPredicate{});
    // Wide enough for a rule of the outermost group without scrolling sideways.
    const PredicateComparisonRow probe(defaultComparison(keyPathTitles().first().first));
    // Row width plus one level of indent, content margins on both sides, frame on both sides and
    // the vertical scroll bar.
    m_minimumWidth = probe.minimumSizeHint().width() + groupIndent + 2 * contentMargin +
                     2 * frameWidth() + verticalScrollBar()->sizeHint().width();
}

QSize PredicateEditor::minimumSizeHint() const {
    // The computed width is a floor; the height is left to the scroll area.
    return QScrollArea::minimumSizeHint().expandedTo({m_minimumWidth, 0});
}

void PredicateEditor::setPredicate(const CompoundPredicate& predicate) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(contentMargin, contentMargin, contentMargin, contentMargin);
    // Depth 1 and not removable; the old root goes away with the old content below.
    m_root = new PredicateEditorGroup(predicate.type, 1, false, content);
    m_root->addRows(predicate);
    layout->addWidget(m_root);
    // The stretch keeps the rows packed at the top.
    layout->addStretch(1);
    setWidget(content); // deletes the previous rows
}

} // namespace wendax
