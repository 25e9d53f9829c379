#pragma once

#include "Core/Predicate.h"

#include <QList>
#include <QScrollArea>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace wendax {

class PredicateEditorGroup;

// A row of the filter editor inside a group.
class PredicateEditorRow : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual Predicate predicate() const = 0;
    // Why the row cannot be accepted as it stands, or none.
    virtual std::optional<QString> problem() const { return std::nullopt; }
    QToolButton* removeButton() const { return m_removeButton; }

Q_SIGNALS:
    void removeRequested(wendax::PredicateEditorRow* row);

protected:
    QToolButton* makeRemoveButton();

private:
    QToolButton* m_removeButton = nullptr;
};

// One comparison: a title pop-up, an operator pop-up and the value (typed, or a pop-up of
// fixed values), as the row templates allow.
class PredicateComparisonRow final : public PredicateEditorRow {
    Q_OBJECT
public:
    // `comparison` must be one a template can show (see templateFor).
    explicit PredicateComparisonRow(const ComparisonPredicate& comparison,
                                    QWidget* parent = nullptr);

    Predicate predicate() const override { return comparison(); }
    ComparisonPredicate comparison() const;
    std::optional<QString> problem() const override;

    QComboBox* leftPopUp() const { return m_left; }
    QComboBox* operatorPopUp() const { return m_operator; }
    // Typed values (text and numbers); hidden for rows of fixed values.
    QLineEdit* valueField() const { return m_valueField; }
    // Fixed values; hidden for typed rows.
    QComboBox* constantPopUp() const { return m_constants; }
    QToolButton* addButton() const { return m_addButton; }
    // The shown value: the typed text or the chosen constant.
    QString valueText() const;

Q_SIGNALS:
    void addRequested(wendax::PredicateEditorRow* after);

private:
    QString keyPath() const;
    void keyPathChosen();
    void operatorChosen();
    void applyTemplate(int templateIndex);

    QComboBox* m_left;
    QComboBox* m_operator;
    QLineEdit* m_valueField;
    QComboBox* m_constants;
    QToolButton* m_addButton;
    int m_template = -1;
};

// A comparison no row can show (read from a saved filter): shown as a line and kept as it
// is, unless the user removes it.
class PredicateKeptRow final : public PredicateEditorRow {
    Q_OBJECT
public:
    explicit PredicateKeptRow(ComparisonPredicate comparison, QWidget* parent = nullptr);
    Predicate predicate() const override { return m_comparison; }
    QLabel* label() const { return m_label; }

private:
    const ComparisonPredicate m_comparison;
    QLabel* m_label;
};

// "Any/All/None of the following are true" over its rows, which may be groups again.
class PredicateEditorGroup final : public PredicateEditorRow {
    Q_OBJECT
public:
    // `depth` 1 is the outermost group.
    PredicateEditorGroup(CompoundPredicate::Type type, int depth, bool removable,
                         QWidget* parent = nullptr);

    Predicate predicate() const override { return compound(); }
    CompoundPredicate compound() const;
    std::optional<QString> problem() const override;

    const QList<PredicateEditorRow*>& rows() const { return m_rows; }
    QComboBox* typePopUp() const { return m_type; }
    QToolButton* addButton() const { return m_addButton; }
    int depth() const { return m_depth; }
    bool canAddGroup() const;

    // Appends rows showing the predicate's parts.
    void addRows(const CompoundPredicate& predicate);
    // A new comparison after `after` (at the end when null).
    PredicateComparisonRow* addComparison(PredicateEditorRow* after = nullptr);
    // A new group holding one new comparison, at the end; null when groups may not nest
    // deeper.
    PredicateEditorGroup* addGroup();
    void removeRow(PredicateEditorRow* row);

private:
    void insertRow(qsizetype at, PredicateEditorRow* row);

    const int m_depth;
    QComboBox* m_type;
    QToolButton* m_addButton;
    QVBoxLayout* m_rowsLayout;
    QList<PredicateEditorRow*> m_rows;
};

// The filter editor's rule rows under one outermost group, which cannot be removed.
class PredicateEditor final : public QScrollArea {
    Q_OBJECT
public:
    explicit PredicateEditor(QWidget* parent = nullptr);

    PredicateEditorGroup* rootGroup() const { return m_root; }
    // Shows a predicate (key paths, shown by their titles); replaces every row.
    void setPredicate(const CompoundPredicate& predicate);
    CompoundPredicate predicate() const { return m_root->compound(); }
    // The first row's reason not to accept, or none.
    std::optional<QString> problem() const { return m_root->problem(); }

    QSize minimumSizeHint() const override;

private:
    PredicateEditorGroup* m_root = nullptr;
    int m_minimumWidth = 0;
};

} // namespace wendax
