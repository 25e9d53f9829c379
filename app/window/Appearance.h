#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>

namespace wendax {

// Control sizes of the window's controls; their fonts keep the desktop's font family.
enum class ControlSize { regular, small, mini };

// The application font scaled for a control size: 13, 11 and 9 thirteenths of its size.
QFont controlFont(ControlSize size);

// Text colour of an HTTP status code: gray without a response, one colour per class 1xx-5xx,
// black for anything else.
QColor statusColor(std::optional<quint32> code);

// Tint of the "now" toggles while they are on.
QColor toggleOnTintColor();

// The opaque shape of `image` filled with `color`, at the image's size and device pixel ratio.
QPixmap tintedImage(const QPixmap& image, const QColor& color);

// The icon `name` at `side` pixels for a checkable toggle: while on, its shape is filled
// with toggleOnTintColor().
QIcon toggleIcon(const QString& name, int side);

// One of our own icons from ":/icons/<name>.svg" (or .png). A missing icon is a build fault.
QIcon wendaxIcon(const QString& name);

} // namespace wendax
