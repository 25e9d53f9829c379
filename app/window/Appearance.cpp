#include "app/window/Appearance.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPalette>

#include <array>

namespace wendax {

QFont controlFont(ControlSize size) {
    QFont font = QApplication::font();
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    const int thirteenths = size == ControlSize::regular ? 13 : size == ControlSize::small ? 11 : 9;
    font.setPointSizeF(base * thirteenths / 13);
    return font;
}

QColor statusColor(std::optional<quint32> code) {
    if (!code)
        return QColor(Qt::gray);
    static const std::array<QColor, 5> classes = {
        QApplication::palette().color(QPalette::Disabled, QPalette::WindowText),
        QColor::fromRgbF(0.2f, 0.51f, 0.14f),
        QColor::fromRgbF(0.15f, 0.38f, 0.39f),
        QColor::fromRgbF(0.58f, 0.07f, 0.0f),
        QColor::fromRgbF(0.58f, 0.07f, 0.0f),
    };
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
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(), image.deviceIndependentSize().toSize()), color);
    return result;
}

QIcon wendaxIcon(const QString& name) {
    for (const char* suffix : {".svg", ".png"}) {
        const QString path = QStringLiteral(":/icons/") + name + QLatin1String(suffix);
        if (QFile::exists(path))
            return QIcon(path);
    }
    qFatal("Icon %s is missing from the resources", qUtf8Printable(name));
}

QIcon toggleIcon(const QString& name, int side) {
    const QPixmap off = wendaxIcon(name).pixmap(QSize(side, side));
    QIcon icon;
    icon.addPixmap(off, QIcon::Normal, QIcon::Off);
    icon.addPixmap(tintedImage(off, toggleOnTintColor()), QIcon::Normal, QIcon::On);
    return icon;
}

} // namespace wendax
