#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

namespace wendax {

class ContentViewerController;

// The two halves of the detail pane.
enum class MessageViewType { request, response };

// "request" / "response"; exactly these words, anything else gives none.
std::optional<MessageViewType> messageViewType(QStringView rawValue);
QString rawValue(MessageViewType type);

// Makes a new viewer owned by `parent`.
using ContentViewerFactory = std::function<ContentViewerController*(QObject* parent)>;

// The tab names of a side, in the order of the tab bar. The names are also the tabs' labels.
const QStringList& messageTabOrder(MessageViewType type);

// Which viewer stands behind each tab name of a side. Built once per side on first use and
// shared; every message view calls each factory once, so it owns its own viewers.
const QHash<QString, ContentViewerFactory>& messageTabRegistry(MessageViewType type);

} // namespace wendax
