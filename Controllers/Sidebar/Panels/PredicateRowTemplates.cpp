/*
 * Holds the fixed tables behind the filter editor's rows and the lookups built on them.
 * keyPathTitles gives each key path its shown title, and predicateRowTemplates lists the
 * comparison rows. A template's position in that list is the index that operatorsForKeyPath,
 * templateFor and defaultComparison pass around. operatorsForKeyPath merges the operators of every
 * template that names a key path, templateFor finds the first template that can show an existing
 * comparison exactly, and defaultComparison builds a fresh row from an offered operator.
 * comparisonProblem and describeComparison cover what the rows cannot handle: an invalid "matches"
 * pattern, and a comparison that no template fits.
 */
#include "Controllers/Sidebar/Panels/PredicateRowTemplates.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <limits>

namespace wendax {

using Operator = ComparisonPredicate::Operator;
using Modifier = ComparisonPredicate::Modifier;
using Input = PredicateRowTemplate::Input;

const QList<std::pair<QString, QString>>& keyPathTitles() {
    // Built once on the first call and shared by every caller; the entries' order is the order in
    // which the editor offers the key paths.
    static const QList<std::pair<QString, QString>> table{
        {QStringLiteral("request.urlString"), QStringLiteral("URL")},
        {QStringLiteral("request.url.scheme"), QStringLiteral("URL Scheme")},
        {QStringLiteral("request.url.host"), QStringLiteral("URL Host")},
        {QStringLiteral("request.url.path"), QStringLiteral("URL Path")},
        {QStringLiteral("isImportedBoolString"), QStringLiteral("Imported")},
        {QStringLiteral("request.method"), QStringLiteral("Method")},
        {QStringLiteral("request.body.size"), QStringLiteral("Request Body Size")},
        {QStringLiteral("request.body.string"), QStringLiteral("Request Body")},
        {QStringLiteral("response.body.size"), QStringLiteral("Response Body Size")},
        {QStringLiteral("response.body.string"), QStringLiteral("Response Body")},
        {QStringLiteral("response.statusCode"), QStringLiteral("Status Code")},
        {QStringLiteral("request.headerLines"), QStringLiteral("Any Request Header")},
        {QStringLiteral("response.headerLines"), QStringLiteral("Any Response Header")},
    };
    return table;
}

// A linear search over the title table; a key path missing from it, such as
// "request.url.fragment", gives nullopt, so callers can fall back to the raw path.
std::optional<QString> titleForKeyPath(QStringView keyPath) {
    for (const auto& [path, title] : keyPathTitles()) {
        if (path == keyPath)
            return title;
    }
    return std::nullopt;
}

const QList<PredicateRowTemplate>& predicateRowTemplates() {
    // Built once by an immediately invoked lambda. Positions in this list are stored as
    // OfferedOperator::templateIndex and returned by templateFor, so reordering entries changes
    // which template serves which operator.
    static const QList<PredicateRowTemplate> templates = [] {
        const QList<Operator> textOperators{
            Operator::contains, Operator::beginsWith, Operator::endsWith,  Operator::like,
            Operator::matches,  Operator::equalTo,    Operator::notEqualTo};
        const QList<Operator> orderings{Operator::equalTo,     Operator::notEqualTo,
                                        Operator::lessThan,    Operator::lessThanOrEqualTo,
                                        Operator::greaterThan, Operator::greaterThanOrEqualTo};
        // Turns Latin-1 literals into a QStringList; it is used for both key paths and constants.
        auto paths = [](std::initializer_list<const char*> names) {
            QStringList list;
            for (const char* name : names)
                list.append(QString::fromLatin1(name));
            return list;
        };
        // The scheme is served twice: index 2 offers "is" and "is not" over four constants, and
        // index 4 offers "begins with" over "http" and "ws". Only the URL rows (index 0) and the
        // header rows (index 6) are case-insensitive, and only the header rows use the "any"
        // modifier.
        return QList<PredicateRowTemplate>{
            {paths({"request.urlString", "request.url.host", "request.url.path"}),
             Input::text,
             {},
             Modifier::direct,
             textOperators,
             true},
            {paths({"isImportedBoolString"}),
             Input::constants,
             paths({"true", "false"}),
             Modifier::direct,
             {Operator::equalTo},
             false},
            {paths({"request.url.scheme"}),
             Input::constants,
             paths({"http", "https", "ws", "wss"}),
             Modifier::direct,
             {Operator::equalTo, Operator::notEqualTo},
             false},
            {paths({"request.method"}),
             Input::constants,
             paths({"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "TRACE", "PATCH"}),
             Modifier::direct,
             {Operator::equalTo, Operator::notEqualTo},
             false},
            {paths({"request.url.scheme"}),
             Input::constants,
             paths({"http", "ws"}),
             Modifier::direct,
             {Operator::beginsWith},
             false},
            {paths({"response.statusCode"}), Input::int16, {}, Modifier::direct, orderings, false},
            {paths({"request.headerLines", "response.headerLines"}),
             Input::text,
             {},
             Modifier::any,
             {Operator::equalTo, Operator::contains, Operator::beginsWith, Operator::endsWith,
              Operator::like, Operator::matches, Operator::notEqualTo},
             true},
            {paths({"request.body.string", "response.body.string"}),
             Input::text,
             {},
             Modifier::direct,
             textOperators,
             false},
            {paths({"request.body.size", "response.body.size"}),
             Input::int64,
             {},
             Modifier::direct,
             orderings,
             false},
        };
    }();
    return templates;
}

// Every operator has a case here; the empty string after the switch is reached only for a value
// outside the enumerators.
QString operatorTitle(Operator op) {
    switch (op) {
    case Operator::lessThan:
        return QCoreApplication::translate("PredicateEditor", "is less than");
    case Operator::lessThanOrEqualTo:
        return QCoreApplication::translate("PredicateEditor", "is less than or equal to");
    case Operator::greaterThan:
        return QCoreApplication::translate("PredicateEditor", "is greater than");
    case Operator::greaterThanOrEqualTo:
        return QCoreApplication::translate("PredicateEditor", "is greater than or equal to");
    case Operator::equalTo:
        return QCoreApplication::translate("PredicateEditor", "is");
    case Operator::notEqualTo:
        return QCoreApplication::translate("PredicateEditor", "is not");
    case Operator::matches:
        return QCoreApplication::translate("PredicateEditor", "matches");
    case Operator::like:
        return QCoreApplication::translate("PredicateEditor", "is like");
    case Operator::beginsWith:
        return QCoreApplication::translate("PredicateEditor", "begins with");
    case Operator::endsWith:
        return QCoreApplication::translate("PredicateEditor", "ends with");
    case Operator::contains:
        return QCoreApplication::translate("PredicateEditor", "contains");
    }
    return {};
}

QString compoundTypeTitle(CompoundPredicate::Type type) {
    switch (type) {
    case CompoundPredicate::Type::AND:
        return QCoreApplication::translate("PredicateEditor", "All");
    case CompoundPredicate::Type::OR:
        return QCoreApplication::translate("PredicateEditor", "Any");
    case CompoundPredicate::Type::NOT:
        return QCoreApplication::translate("PredicateEditor", "None");
    }
    return {};
}

// Walks the templates in order, and the first template to offer an operator keeps it. For
// "request.url.scheme" this gives {equalTo, 2}, {notEqualTo, 2}, {beginsWith, 4}. A key path that
// no template names gives an empty list.
QList<OfferedOperator> operatorsForKeyPath(QStringView keyPath) {
    QList<OfferedOperator> offered;
    const auto& templates = predicateRowTemplates();
    for (int t = 0; t < templates.size(); ++t) {
        if (!templates[t].keyPaths.contains(keyPath))
            continue;
        for (const Operator op : templates[t].operators) {
            // The linear check keeps each operator once, even when two templates both offer it.
            const bool known = std::any_of(offered.cbegin(), offered.cend(),
                                           [op](const OfferedOperator& o) { return o.op == op; });
            if (!known)
                offered.append({op, t});
        }
    }
    return offered;
}

namespace {

// The value must hold the variant alternative that the row's input edits. Constants must also be
// one of the listed strings, matched exactly. int16 also bounds the number to -32768..32767, so a
// status code of 70000 fits no template.
bool valueFits(const PredicateRowTemplate& t, const ComparisonPredicate::Value& value) {
    const auto* text = std::get_if<QString>(&value);
    const auto* number = std::get_if<qint64>(&value);
    switch (t.input) {
    case Input::text:
        return text;
    case Input::constants:
        return text && t.constants.contains(*text);
    case Input::int16:
        return number && *number >= std::numeric_limits<qint16>::min() &&
               *number <= std::numeric_limits<qint16>::max();
    case Input::int64:
        return number;
    }
    return false;
}

} // namespace

// Every field must agree, including modifier and case sensitivity. A case-sensitive "URL contains"
// comparison fits no row, because that row ignores case. A scheme "begins with https" also fits
// none: only index 4 offers beginsWith, and "https" is not among its constants. The first fitting
// template wins.
std::optional<int> templateFor(const ComparisonPredicate& c) {
    const auto& templates = predicateRowTemplates();
    for (int t = 0; t < templates.size(); ++t) {
        const PredicateRowTemplate& row = templates[t];
        if (row.keyPaths.contains(c.keyPath) && row.operators.contains(c.op) &&
            row.modifier == c.modifier && row.caseInsensitive == c.caseInsensitive &&
            valueFits(row, c.value))
            return t;
    }
    return std::nullopt;
}

// Precondition: some template must offer the key path (asserted). When `op` is absent or not
// offered, the first offered operator is kept. For the scheme with beginsWith, the result is
// template 4 with the value "http"; with no `op`, it is "is" from template 2, also with "http".
ComparisonPredicate defaultComparison(const QString& keyPath, std::optional<Operator> op) {
    const QList<OfferedOperator> offered = operatorsForKeyPath(keyPath);
    Q_ASSERT(!offered.isEmpty());
    OfferedOperator chosen = offered.first();
    for (const OfferedOperator& o : offered) {
        if (op && o.op == *op)
            chosen = o;
    }
    const PredicateRowTemplate& t = predicateRowTemplates()[chosen.templateIndex];
    ComparisonPredicate c;
    c.keyPath = keyPath;
    c.op = chosen.op;
    c.modifier = t.modifier;
    c.caseInsensitive = t.caseInsensitive;
    // The starting value follows the input kind. Text gets an empty string and constants get the
    // first constant. Both number kinds get a qint64 zero, which also lies within the int16 range.
    switch (t.input) {
    case Input::text:
        c.value = QString();
        break;
    case Input::constants:
        c.value = t.constants.first();
        break;
    case Input::int16:
    case Input::int64:
        c.value = qint64(0);
        break;
    }
    return c;
}

// Only a "matches" comparison with a text value is checked; every other comparison yields nullopt.
// The pattern must compile both as typed and in its anchored form.
std::optional<QString> comparisonProblem(const ComparisonPredicate& c) {
    const auto* pattern = std::get_if<QString>(&c.value);
    if (c.op != Operator::matches || !pattern)
        return std::nullopt;
    const QRegularExpression expression(*pattern);
    if (expression.isValid() &&
        QRegularExpression(QRegularExpression::anchoredPattern(*pattern)).isValid())
        return std::nullopt;
    // The row's shown title is preferred, with the raw key path as a fallback. The three strings
    // fill %1–%3 in one call, and the error offset, which counts from zero, is shifted by one for
    // the character number shown.
    const QString title = titleForKeyPath(c.keyPath).value_or(c.keyPath);
    return QCoreApplication::translate("PredicateEditor",
                                       "“%1” of the row “%2 matches” is not a valid regular "
                                       "expression: %3 at character %4.")
        .arg(*pattern, title, expression.errorString())
        .arg(expression.patternErrorOffset() + 1);
}

// Uses the raw key path, not its title. Text is quoted and a number is printed as is. For example,
// a case-insensitive "any" comparison of request.headerLines containing x reads `any
// request.headerLines contains "x" (ignoring case)`.
QString describeComparison(const ComparisonPredicate& c) {
    QString line;
    if (c.modifier == Modifier::any)
        line += QStringLiteral("any ");
    line += c.keyPath + QLatin1Char(' ') + operatorTitle(c.op) + QLatin1Char(' ');
    if (const auto* text = std::get_if<QString>(&c.value))
        line += QLatin1Char('"') + *text + QLatin1Char('"');
    else
        line += QString::number(std::get<qint64>(c.value));
    if (c.caseInsensitive)
        line += QCoreApplication::translate("PredicateEditor", " (ignoring case)");
    return line;
}

} // namespace wendax
