#pragma once

#include "Core/Expected.h"
#include "Core/FlowKeyPath.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace wendax {

class Flow;
class Predicate;

// One comparison: the value at `keyPath` on a flow (each element of it, with `any`) against
// a constant.
struct ComparisonPredicate {
    // Numbers as the editor's templates carry them.
    enum class Operator {
        lessThan = 0,
        lessThanOrEqualTo = 1,
        greaterThan = 2,
        greaterThanOrEqualTo = 3,
        equalTo = 4,
        notEqualTo = 5,
        matches = 6, // anchored regular expression over the whole text
        like = 7,    // "*" and "?" wildcards over the whole text
        beginsWith = 8,
        endsWith = 9,
        contains = 99,
    };
    enum class Modifier { direct = 0, any = 2 };
    using Value = std::variant<QString, qint64>;

    QString keyPath;
    Operator op = Operator::equalTo;
    Modifier modifier = Modifier::direct;
    bool caseInsensitive = false;
    Value value;

    friend bool operator==(const ComparisonPredicate&, const ComparisonPredicate&) = default;
};

// AND and OR of the subpredicates; NOT is true when none of them is ("none of the
// following"). An empty AND is true, an empty OR false, an empty NOT true.
struct CompoundPredicate {
    enum class Type { NOT = 0, AND = 1, OR = 2 };

    Type type = Type::AND;
    std::vector<Predicate> subpredicates;

    friend bool operator==(const CompoundPredicate&, const CompoundPredicate&) = default;
};

class Predicate {
public:
    Predicate(ComparisonPredicate comparison) : m_node(std::move(comparison)) {}
    Predicate(CompoundPredicate compound) : m_node(std::move(compound)) {}

    const ComparisonPredicate* comparison() const {
        return std::get_if<ComparisonPredicate>(&m_node);
    }
    const CompoundPredicate* compound() const { return std::get_if<CompoundPredicate>(&m_node); }

    friend bool operator==(const Predicate&, const Predicate&) = default;

private:
    std::variant<ComparisonPredicate, CompoundPredicate> m_node;
};

// The key paths the comparisons of a predicate read, at any depth.
QSet<QString> keyPathsOfPredicate(const CompoundPredicate& predicate);

// A predicate prepared for evaluation: key paths resolved and regular expressions compiled
// once. An invalid regular expression matches nothing, silently.
class CompiledPredicate {
public:
    explicit CompiledPredicate(const CompoundPredicate& predicate);
    bool evaluate(const Flow& flow) const;

private:
    struct Node {
        // compound
        CompoundPredicate::Type type = CompoundPredicate::Type::AND;
        std::vector<Node> children;
        // comparison
        std::optional<ComparisonPredicate> comparison;
        std::optional<FlowKeyPath> keyPath;
        std::optional<QRegularExpression> regex; // set for `matches` with a valid pattern
        QString likePattern;                     // case-folded when case-insensitive
    };
    static Node compile(const Predicate& predicate);
    static Node compile(const CompoundPredicate& predicate);
    static bool evaluate(const Node& node, const Flow& flow);
    static bool compare(const Node& node, const QVariant& left);

    Node m_root;
};

// Whole-text match with "*" (any run) and "?" (one character) as the only wildcards.
bool likeMatches(QStringView text, QStringView pattern, Qt::CaseSensitivity sensitivity);

// The saved form of a predicate: compact JSON of the tree. Reading is strict: only known
// node shapes, operators and modifiers, string or integer constants, a compound at the root
// and at most `maxPredicateDepth` nested groups.
constexpr int maxPredicateDepth = 32;
QByteArray encodePredicateData(const CompoundPredicate& predicate);
Expected<CompoundPredicate, QString> decodePredicateData(const QByteArray& data);

} // namespace wendax
