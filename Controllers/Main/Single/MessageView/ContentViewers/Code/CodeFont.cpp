#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeFont.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>

namespace wendax {

const QFont& codeFont() {
    static const QFont font = [] {
        const int id =
            QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/DejaVuSansMono.ttf"));
        const QStringList families =
            id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        // The font is embedded at build time; without it the build is broken.
        if (families.isEmpty())
            qFatal("The code font DejaVuSansMono is missing from the resources");
        QFont result(families.first());
        result.setStyleHint(QFont::Monospace);
        result.setFixedPitch(true);
        // Small controls use 11/13 of the regular control font size.
        const qreal base = QGuiApplication::font().pointSizeF();
        result.setPointSizeF(std::max<qreal>(8, (base > 0 ? base : 10) * 11 / 13));
        return result;
    }();
    return font;
}

} // namespace wendax
