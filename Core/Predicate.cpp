/*
 * Covers three tasks on a predicate tree: listing the key paths it reads, evaluating it against a
 * flow, and reading and writing its JSON saved form. CompiledPredicate turns the Predicate variant
 * tree into Node trees once, parsing each key path and each `matches` pattern, so evaluation only
 * walks nodes. Compound nodes combine their children and stop early, while comparison nodes fetch
 * the flow's value and pass it to compare. The saved form maps enums to names through fixed
 * tables, so encoding and decoding agree on spellings. Decoding runs top-down through
 * decodeCompound and decodeNode, counting nesting depth and stopping at the first error.
 */
#include "Core/Predicate.h"

#include "Core/Flow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace wendax {

using Operator = ComparisonPredicate::Operator;
using Modifier = ComparisonPredicate::Modifier;
using CompoundType = CompoundPredicate::Type;

// ---- Key paths

namespace {

// Walks the tree depth-first; the set keeps each key path once, however many comparisons read it.
void collectKeyPaths(const CompoundPredicate& predicate, QSet<QString>& keyPaths) {
    for (const Predicate& sub : predicate.subpredicates) {
        if (const auto* compound = sub.compound())
            collectKeyPaths(*compound, keyPaths);
        else if (const auto* comparison = sub.comparison())
            keyPaths.insert(comparison->keyPath);
    }
}

} // namespace

QSet<QString> keyPathsOfPredicate(const CompoundPredicate& predicate) {
    QSet<QString> keyPaths;
    collectKeyPaths(predicate, keyPaths);
    return keyPaths;
}

// ---- Evaluation

bool likeMatches(QStringView text, QStringView pattern, Qt::CaseSensitivity sensitivity) {
    // Code points, so "?" takes a whole character outside the BMP too.
    const QList<uint> t = sensitivity == Qt::CaseInsensitive
                              ? text.toString().toCaseFolded().toUcs4()
                              : text.toUcs4();
    const QList<uint> p = sensitivity == Qt::CaseInsensitive
                              ? pattern.toString().toCaseFolded().toUcs4()
                              : pattern.toUcs4();
    // Greedy with one backtrack point per star: O(text * pattern) at worst, never exponential.
    qsizetype ti = 0, pi = 0, star = -1, resume = 0;
    // Each step matches one character, records a star, or, on a mismatch after a star, lets that
    // star swallow one more text character and retries from just after it. Example: text abc with
    // pattern a*c: a matches, the star is recorded with resume 1, c fails against b, so resume
    // becomes 2 and c then matches c.
    while (ti < t.size()) {
        // A star in the pattern never matches a text character here; the next branch always takes
        // it as a wildcard.
        if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && p[pi] == t[ti]))) {
            ++ti;
            ++pi;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            resume = ti;
        } else if (star >= 0) {
            // Backtracking returns only to the most recent star, and resume moves forward one
            // character each time, so no text position is revisited from the same star.
            pi = star + 1;
            ti = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up, so trailing stars match the empty rest; any other pattern character
    // left over means no match.
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

CompiledPredicate::CompiledPredicate(const CompoundPredicate& predicate)
    : m_root(compile(predicate)) {}

// A compound node keeps only its type and children, and its comparison stays empty, which is how
// evaluate tells the two kinds apart.
CompiledPredicate::Node CompiledPredicate::compile(const CompoundPredicate& predicate) {
    Node node;
    node.type = predicate.type;
    node.children.reserve(predicate.subpredicates.size());
    for (const Predicate& sub : predicate.subpredicates)
        node.children.push_back(compile(sub));
    return node;
}

CompiledPredicate::Node CompiledPredicate::compile(const Predicate& predicate) {
    if (const auto* compound = predicate.compound())
        return compile(*compound);
    const ComparisonPredicate& comparison = *predicate.comparison();
    Node node;
    node.comparison = comparison;
    // A key path that does not parse leaves keyPath empty, so the comparison later sees an absent
    // value.
    node.keyPath = FlowKeyPath::parse(comparison.keyPath);
    const QString* text = std::get_if<QString>(&comparison.value);
    if (comparison.op == Operator::matches && text) {
        // The pattern must be valid on its own, not only once wrapped in the anchors.
        QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
        if (comparison.caseInsensitive)
            options |= QRegularExpression::CaseInsensitiveOption;
        const QRegularExpression plain(*text, options);
        QRegularExpression anchored(QRegularExpression::anchoredPattern(*text), options);
        // If either form is invalid, regex stays empty and compare returns false for `matches`.
        if (plain.isValid() && anchored.isValid()) {
            anchored.optimize();
            node.regex = std::move(anchored);
        }
    }
    return node;
}

bool CompiledPredicate::evaluate(const Flow& flow) const {
    return evaluate(m_root, flow);
}

bool CompiledPredicate::evaluate(const Node& node, const Flow& flow) {
    // Children are checked in order, and evaluation stops at the first child that decides the
    // result.
    if (!node.comparison) {
        switch (node.type) {
        case CompoundType::AND:
            for (const Node& child : node.children) {
                if (!evaluate(child, flow))
                    return false;
            }
            return true;
        // OR and NOT share one loop: the first true child makes OR true and NOT false; when no
        // child is true, OR is false and NOT is true.
        case CompoundType::OR:
        case CompoundType::NOT:
            for (const Node& child : node.children) {
                if (evaluate(child, flow))
                    return node.type == CompoundType::OR;
            }
            return node.type == CompoundType::NOT;
        }
        return false;
    }
    const QVariant left = node.keyPath ? node.keyPath->evaluate(flow).value.value() : QVariant();
    // With `any`, the value must be a string list and the test holds if one element compares true;
    // any other type, an empty list or an absent value gives false, even for notEqualTo.
    if (node.comparison->modifier == Modifier::any) {
        if (left.typeId() != QMetaType::QStringList)
            return false;
        const QStringList elements = left.toStringList();
        for (const QString& element : elements) {
            if (compare(node, QVariant(element)))
                return true;
        }
        return false;
    }
    return compare(node, left);
}

namespace {

// Only the four integer metatypes count as numbers; doubles, booleans and other types give nullopt
// and so are never ordered against a number.
std::optional<qint64> integerOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

// Uses only operator< and turns the result into -1, 0 or 1.
template <typename T> int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

bool CompiledPredicate::compare(const Node& node, const QVariant& left) {
    const ComparisonPredicate& c = *node.comparison;
    // An absent value equals nothing, so only "not equal" holds for it.
    if (!left.isValid())
        return c.op == Operator::notEqualTo;
    const Qt::CaseSensitivity sensitivity =
        c.caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString* rightText = std::get_if<QString>(&c.value);
    const qint64* rightNumber = std::get_if<qint64>(&c.value);
    const bool leftIsText = left.typeId() == QMetaType::QString;
    const std::optional<qint64> leftNumber = integerOf(left);

    // -1, 0, 1, or none when the two sides are of different kinds.
    std::optional<int> order;
    // QString::compare may return any negative or positive int, so comparing it with zero reduces
    // it to -1, 0 or 1.
    if (leftIsText && rightText)
        order = threeWay(QString::compare(left.toString(), *rightText, sensitivity), 0);
    else if (leftNumber && rightNumber)
        order = threeWay(*leftNumber, *rightNumber);

    switch (c.op) {
    case Operator::equalTo:
        // With no order, order == 0 is false and order != 0 is true, so text against a number
        // counts as unequal and is never less or greater.
        return order == 0;
    case Operator::notEqualTo:
        return order != 0;
    case Operator::lessThan:
        return order && *order < 0;
    case Operator::lessThanOrEqualTo:
        return order && *order <= 0;
    case Operator::greaterThan:
        return order && *order > 0;
    case Operator::greaterThanOrEqualTo:
        return order && *order >= 0;
    default:
        break;
    }
    // The text operators need text on both sides; a number on either side gives false.
    if (!leftIsText || !rightText)
        return false;
    const QString text = left.toString();
    switch (c.op) {
    case Operator::beginsWith:
        return text.startsWith(*rightText, sensitivity);
    case Operator::endsWith:
        return text.endsWith(*rightText, sensitivity);
    case Operator::contains:
        return text.contains(*rightText, sensitivity);
    case Operator::like:
        return likeMatches(text, *rightText, sensitivity);
    case Operator::matches:
        // Uses the regex prepared in compile, so no pattern is compiled per flow.
        return node.regex && node.regex->match(text).hasMatch();
    default:
        return false;
    }
}

// ---- Saved form

namespace {

// Name tables shared by encode and decode, keeping the saved spellings of operators, types and
// modifiers in one place; each entry stores the enum's underlying value.
struct Named {
    const char* name;
    int value;
};
constexpr std::array<Named, 11> kOperators{{
    {"lessThan", int(Operator::lessThan)},
    {"lessThanOrEqualTo", int(Operator::lessThanOrEqualTo)},
    {"greaterThan", int(Operator::greaterThan)},
    {"greaterThanOrEqualTo", int(Operator::greaterThanOrEqualTo)},
    {"equalTo", int(Operator::equalTo)},
    {"notEqualTo", int(Operator::notEqualTo)},
    {"matches", int(Operator::matches)},
    {"like", int(Operator::like)},
    {"beginsWith", int(Operator::beginsWith)},
    {"endsWith", int(Operator::endsWith)},
    {"contains", int(Operator::contains)},
}};
constexpr std::array<Named, 3> kCompoundTypes{{
    {"NOT", int(CompoundType::NOT)},
    {"AND", int(CompoundType::AND)},
    {"OR", int(CompoundType::OR)},
}};
constexpr std::array<Named, 2> kModifiers{{
    {"direct", int(Modifier::direct)},
    {"any", int(Modifier::any)},
}};

template <size_t N> QString nameOf(const std::array<Named, N>& table, int value) {
    for (const Named& entry : table) {
        if (entry.value == value)
            return QString::fromLatin1(entry.name);
    }
    Q_UNREACHABLE();
    return {};
}

// Compares the name exactly and case-sensitively; a non-string JSON value or an unknown name gives
// nullopt, which the callers turn into an error.
template <size_t N>
std::optional<int> valueOf(const std::array<Named, N>& table, const QJsonValue& name) {
    if (!name.isString())
        return std::nullopt;
    for (const Named& entry : table) {
        if (name.toString() == QLatin1String(entry.name))
            return entry.value;
    }
    return std::nullopt;
}

QJsonObject encode(const CompoundPredicate& predicate);

QJsonValue encode(const Predicate& predicate) {
    if (const auto* compound = predicate.compound())
        return encode(*compound);
    const ComparisonPredicate& c = *predicate.comparison();
    QJsonObject object;
    object.insert(QStringLiteral("keyPath"), c.keyPath);
    object.insert(QStringLiteral("operator"), nameOf(kOperators, int(c.op)));
    object.insert(QStringLiteral("modifier"), nameOf(kModifiers, int(c.modifier)));
    object.insert(QStringLiteral("caseInsensitive"), c.caseInsensitive);
    // A comparison's value is either text or qint64, so the else branch reads the integer
    // alternative and writes it as a JSON number.
    if (const auto* text = std::get_if<QString>(&c.value))
        object.insert(QStringLiteral("value"), *text);
    else
        object.insert(QStringLiteral("value"), std::get<qint64>(c.value));
    return object;
}

QJsonObject encode(const CompoundPredicate& predicate) {
    QJsonArray subpredicates;
    for (const Predicate& sub : predicate.subpredicates)
        subpredicates.append(encode(sub));
    QJsonObject object;
    object.insert(QStringLiteral("type"), nameOf(kCompoundTypes, int(predicate.type)));
    object.insert(QStringLiteral("subpredicates"), subpredicates);
    return object;
}

using Decoded = Expected<Predicate, QString>;

// Requires the object's size to equal the number of keys, so an extra key fails just as a missing
// one does.
bool hasExactlyKeys(const QJsonObject& object, std::initializer_list<const char*> keys) {
    if (object.size() != qsizetype(keys.size()))
        return false;
    for (const char* key : keys) {
        if (!object.contains(QLatin1String(key)))
            return false;
    }
    return true;
}

Expected<CompoundPredicate, QString> decodeCompound(const QJsonObject& object, int depth);

Decoded decodeNode(const QJsonValue& value, int depth) {
    if (!value.isObject())
        return Unexpected{QStringLiteral("a predicate is not an object")};
    const QJsonObject object = value.toObject();
    // The presence of subpredicates alone marks a compound, which is decoded one level deeper so
    // that nesting is counted.
    if (object.contains(QLatin1String("subpredicates"))) {
        auto compound = decodeCompound(object, depth + 1);
        if (!compound)
            return Unexpected{compound.error()};
        return Predicate(std::move(compound.value()));
    }
    if (!hasExactlyKeys(object, {"keyPath", "operator", "modifier", "caseInsensitive", "value"}))
        return Unexpected{QStringLiteral("unknown predicate node")};
    ComparisonPredicate c;
    if (!object.value(QLatin1String("keyPath")).isString())
        return Unexpected{QStringLiteral("key path is not text")};
    c.keyPath = object.value(QLatin1String("keyPath")).toString();
    const auto op = valueOf(kOperators, object.value(QLatin1String("operator")));
    if (!op)
        return Unexpected{QStringLiteral("unknown operator")};
    c.op = Operator(*op);
    const auto modifier = valueOf(kModifiers, object.value(QLatin1String("modifier")));
    if (!modifier)
        return Unexpected{QStringLiteral("unknown modifier")};
    c.modifier = Modifier(*modifier);
    const QJsonValue caseInsensitive = object.value(QLatin1String("caseInsensitive"));
    if (!caseInsensitive.isBool())
        return Unexpected{QStringLiteral("case option is not a boolean")};
    c.caseInsensitive = caseInsensitive.toBool();
    const QJsonValue constant = object.value(QLatin1String("value"));
    // Only a JSON string or number is accepted; booleans, null, arrays and objects are rejected.
    if (constant.isString()) {
        c.value = constant.toString();
    } else if (constant.isDouble()) {
        // Whole numbers only: every numeric key path is an integer.
        const qint64 integer = constant.toInteger();
        // toInteger gives 0 for a number that is not whole, so a value such as 2.5 fails this
        // round-trip test.
        if (QJsonValue(integer) != constant)
            return Unexpected{QStringLiteral("value is not a whole number")};
        c.value = integer;
    } else {
        return Unexpected{QStringLiteral("value is neither text nor a number")};
    }
    return Predicate(std::move(c));
}

Expected<CompoundPredicate, QString> decodeCompound(const QJsonObject& object, int depth) {
    // The root enters at depth 1 and each nested compound adds one, so at most maxPredicateDepth
    // compound levels are read, which also bounds the recursion through decodeNode.
    if (depth > maxPredicateDepth)
        return Unexpected{QStringLiteral("predicate nested too deeply")};
    if (!hasExactlyKeys(object, {"type", "subpredicates"}))
        return Unexpected{QStringLiteral("unknown predicate node")};
    const auto type = valueOf(kCompoundTypes, object.value(QLatin1String("type")));
    if (!type)
        return Unexpected{QStringLiteral("unknown compound type")};
    const QJsonValue subpredicates = object.value(QLatin1String("subpredicates"));
    if (!subpredicates.isArray())
        return Unexpected{QStringLiteral("subpredicates are not a list")};
    CompoundPredicate compound;
    compound.type = CompoundType(*type);
    // Stops at the first bad child and returns its message; no partial compound is returned.
    for (const QJsonValue& sub : subpredicates.toArray()) {
        auto decoded = decodeNode(sub, depth);
        if (!decoded)
            return Unexpected{decoded.error()};
        compound.subpredicates.push_back(std::move(decoded.value()));
    }
    return compound;
}

} // namespace

// The root is always a compound, which matches what decodePredicateData requires on reading.
QByteArray encodePredicateData(const CompoundPredicate& predicate) {
    return QJsonDocument(encode(predicate)).toJson(QJsonDocument::Compact);
}

Expected<CompoundPredicate, QString> decodePredicateData(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        return Unexpected{error.errorString()};
    // Checked before decodeCompound so that a comparison at the root gets this message instead of
    // decodeCompound's unknown-node error.
    if (!document.isObject() || !document.object().contains(QLatin1String("subpredicates")))
        return Unexpected{QStringLiteral("not a compound predicate")};
    return decodeCompound(document.object(), 1);
}

} // namespace wendax
