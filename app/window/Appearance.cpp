/*
 * Holds the window's shared look: control fonts scaled from the application font, status-code text
 * colours, and icons read from the resources. toggleIcon rasterises an icon once and pairs it with
 * a copy recoloured by tintedImage for the checked state.
 */
#include "app/window/Appearance.h"

#include <QApplication>
#include <QFile>
#include <QPainter>

#include <array>

namespace wendax {

QFont controlFont(ControlSize size) {
    QFont font = QApplication::font();
    // A font sized in pixels reports a point size of -1, so 10 points is the base then.
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    // Example: a 12-point base gives 12 at regular, 12 × 11 / 13 ≈ 10.15 at small and 12 × 9 / 13
    // ≈ 8.31 at mini.
    const int thirteenths = size == ControlSize::regular ? 13 : size == ControlSize::small ? 11 : 9;
    font.setPointSizeF(base * thirteenths / 13);
    return font;
}

QColor statusColor(std::optional<quint32> code) {
    if (!code)
        return QColor(Qt::gray);
    // 1xx is a secondary grey that still reads on white and, lightened, in the summary's box:
    // the palette's disabled text is too pale for a status the user looks for.
    static const std::array<QColor, 5> classes = {
        QColor::fromRgbF(0.4f, 0.4f, 0.4f),    QColor::fromRgbF(0.2f, 0.51f, 0.14f),
        QColor::fromRgbF(0.15f, 0.38f, 0.39f), QColor::fromRgbF(0.58f, 0.07f, 0.0f),
        QColor::fromRgbF(0.58f, 0.07f, 0.0f),
    };
    // Integer division picks the class: 404 gives 4 and index 3. 4xx and 5xx share one colour. 99
    // gives 0 and 600 gives 6, both black.
    const quint32 statusClass = *code / 100;
    if (statusClass >= 1 && statusClass <= 5)
        return classes[statusClass - 1];
    return QColor(Qt::black);
}

QColor toggleOnTintColor() {
    return QColor::fromRgbF(0.22f, 0.5f, 0.95f);
}

QPixmap tintedImage(const QPixmap& image, const QColor& color) {
    if (image.isNull())
        return {};
    QPixmap result(image.size());
    result.setDevicePixelRatio(image.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, image);
    // SourceIn keeps the pixmap's alpha and replaces its colour, so transparent areas stay
    // transparent and soft edges keep their coverage.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The painter works in device-independent units, so a 64×64-pixel image at ratio 2 is filled
    // as 32×32.
    painter.fillRect(QRect(QPoint(), image.deviceIndependentSize().toSize()), color);
    return result;
}

QIcon wendaxIcon(const QString& name) {
    // SVG is tried first, so it wins when both files exist.
    for (const char* suffix : {".svg", ".png"}) {
        const QString path = QStringLiteral(":/icons/") + name + QLatin1String(suffix);
        if (QFile::exists(path))
            return QIcon(path);
    }
    qFatal("Icon %s is missing from the resources", qUtf8Printable(name));
}

QIcon toggleIcon(const QString& name, int side) {
    // Both states come from this one pixmap, so they match pixel for pixel.
    const QPixmap off = wendaxIcon(name).pixmap(QSize(side, side));
    QIcon icon;
    icon.addPixmap(off, QIcon::Normal, QIcon::Off);
    icon.addPixmap(tintedImage(off, toggleOnTintColor()), QIcon::Normal, QIcon::On);
    return icon;
}

} // namespace wendax
