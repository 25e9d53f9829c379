#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "codegen/AttributedText.h"

namespace wendax {

// One group of the code theme: token classes sharing one text colour.
struct PrismThemeGroup {
    QStringList tokenClasses;
    TextAttributes attributes;
};

// Token-class colours of highlighted code, in group order.
const QList<PrismThemeGroup>& prismTheme();

// Token class name to its attributes; a class not listed is shown uncoloured.
using ThemeAttributes = QHash<QString, TextAttributes>;
const ThemeAttributes& prismThemeAttributes();

} // namespace wendax
