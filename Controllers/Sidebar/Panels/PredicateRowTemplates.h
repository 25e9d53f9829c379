#pragma once

#include "Core/Predicate.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace wendax {

// The key paths the filter editor offers, in its order, with the titles it shows for them.
const QList<std::pair<QString, QString>>& keyPathTitles();
std::optional<QString> titleForKeyPath(QStringView keyPath);

// One kind of editor row: the key paths it applies to, what the right side takes, and the
// operators it offers, in order.
struct PredicateRowTemplate {
    enum class Input { text, constants, int16, int64 };

    QStringList keyPaths;
    Input input = Input::text;
    QStringList constants;
    ComparisonPredicate::Modifier modifier = ComparisonPredicate::Modifier::direct;
    QList<ComparisonPredicate::Operator> operators;
    bool caseInsensitive = false;
};

// The comparison rows of the editor, in order (groups are offered apart from them).
const QList<PredicateRowTemplate>& predicateRowTemplates();

// "contains", "is", "is less than", ...
QString operatorTitle(ComparisonPredicate::Operator op);
// "All", "Any", "None": the group pop-up's words, followed by "of the following are true".
QString compoundTypeTitle(CompoundPredicate::Type type);

// An operator a key path offers and the template that serves it. A key path can be offered
// by two templates (the scheme: exact, or by prefix).
struct OfferedOperator {
    ComparisonPredicate::Operator op;
    int templateIndex;
};
QList<OfferedOperator> operatorsForKeyPath(QStringView keyPath);

// The template that shows a comparison as it is, or none when no row can show it.
std::optional<int> templateFor(const ComparisonPredicate& comparison);

// A new row's comparison: the key path's first operator (or `op` when offered), with an
// empty text, zero or the first constant.
ComparisonPredicate defaultComparison(const QString& keyPath,
                                      std::optional<ComparisonPredicate::Operator> op = {});

// Why a comparison cannot be kept as typed, or none: a "matches" pattern that is no valid
// regular expression would silently match nothing.
std::optional<QString> comparisonProblem(const ComparisonPredicate& comparison);

// One line for a comparison no row can show, e.g. `request.url.fragment contains "x"`.
QString describeComparison(const ComparisonPredicate& comparison);

} // namespace wendax
