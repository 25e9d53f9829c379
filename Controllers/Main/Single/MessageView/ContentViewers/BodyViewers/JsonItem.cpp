#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JsonItem.h"

#include "codegen/CodeGenerator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QThreadPool>
#include <QVariant>

#include <algorithm>

namespace wendax {

// Not Qt's global pool: painting waits on that one for its own parallel work, so a long
// parse there would freeze the window.
static QThreadPool& jsonWorkPool() {
    static QThreadPool pool;
    return pool;
}

namespace {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isAlphanumeric(char32_t codePoint) {
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

QString jsonStringValueText(const QString& text) {
    QString cleaned = text;
    cleaned.removeIf(isLineBreak);
    if (cleaned.contains(u'"'))
        return cleaned;
    return u'"' + cleaned + u'"';
}

QString jsonNumberValueText(const QJsonValue& value) {
    if (value.isBool())
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // Integers the parser kept exactly (beyond 2^53 too) print as integers.
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return QString::number(number.toLongLong());
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
}

QString jsonKeyPathComponent(const QString& name) {
    const auto codePoints = QStringView(name).toUcs4();
    if (std::all_of(codePoints.cbegin(), codePoints.cend(), isAlphanumeric))
        return u'.' + name;
    return u'[' + quotedForm(name) + u']';
}

void releaseInBackground(std::shared_ptr<const JsonItemTree> tree) {
    if (!tree || tree.use_count() > 1)
        return;
    jsonWorkPool().start([tree = std::move(tree)]() mutable { tree.reset(); });
}

std::shared_ptr<const JsonItemTree> JsonItemTree::build(const QJsonValue& value,
                                                        const std::function<bool()>& shouldStop) {
    auto tree = std::make_shared<JsonItemTree>();
    if (shouldStop)
        tree->m_shouldStop = &shouldStop;
    tree->add(value, JsonItem::Key::none, QString(), JsonItem::noParent, 0);
    tree->m_shouldStop = nullptr;
    if (tree->m_stopped)
        return nullptr;
    tree->m_items.shrink_to_fit();
    tree->m_children.shrink_to_fit();
    return tree;
}

std::int32_t JsonItemTree::add(const QJsonValue& value, JsonItem::Key key, const QString& name,
                               std::int32_t parent, std::int32_t row) {
    const auto number = std::int32_t(m_items.size());
    if (m_shouldStop && (number & 0xfff) == 0 && (*m_shouldStop)())
        m_stopped = true;
    JsonItem item;
    item.parent = parent;
    item.row = row;
    item.key = key;
    QString keyRun;
    if (key == JsonItem::Key::objectKey) {
        keyRun = name + QStringLiteral(": ");
        item.keyRunLength = std::int32_t(keyRun.size());
    }
    switch (value.type()) {
    case QJsonValue::Object:
        item.value = JsonItem::Value::object;
        item.text = keyRun + QStringLiteral("Object");
        item.childCount = std::int32_t(value.toObject().size());
        break;
    case QJsonValue::Array:
        item.value = JsonItem::Value::array;
        item.childCount = std::int32_t(value.toArray().size());
        item.text = keyRun + QStringLiteral("Array(%1)").arg(item.childCount);
        break;
    case QJsonValue::String:
        item.value = JsonItem::Value::string;
        item.text = keyRun + jsonStringValueText(value.toString());
        break;
    case QJsonValue::Double:
    case QJsonValue::Bool:
        item.value = JsonItem::Value::number;
        item.text = keyRun + jsonNumberValueText(value);
        break;
    default:
        item.value = JsonItem::Value::null;
        item.text = keyRun + QStringLiteral("null");
        break;
    }
    item.firstChild = std::int32_t(m_children.size());
    const std::int32_t childCount = item.childCount;
    m_items.push_back(std::move(item));
    m_children.resize(m_children.size() + std::size_t(childCount));
    const std::size_t slots = std::size_t(m_items[std::size_t(number)].firstChild);

    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        std::int32_t childRow = 0;
        for (auto it = object.constBegin(); it != object.constEnd() && !m_stopped; ++it, ++childRow)
            m_children[slots + std::size_t(childRow)] =
                add(it.value(), JsonItem::Key::objectKey, it.key(), number, childRow);
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (std::int32_t childRow = 0; childRow < childCount && !m_stopped; ++childRow)
            m_children[slots + std::size_t(childRow)] =
                add(array.at(childRow), JsonItem::Key::arrayIndex, QString(), number, childRow);
    }
    return number;
}

QString JsonItemTree::keyPath(std::int32_t number) const {
    std::vector<std::int32_t> chain;
    for (std::int32_t at = number; at >= 0 && item(at).key != JsonItem::Key::none;
         at = item(at).parent)
        chain.push_back(at);
    QString path = QStringLiteral("root");
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const JsonItem& step = item(*it);
        if (step.key == JsonItem::Key::arrayIndex)
            path += u'[' + QString::number(step.row) + u']';
        else
            path += jsonKeyPathComponent(step.keyName());
    }
    return path;
}

} // namespace wendax
