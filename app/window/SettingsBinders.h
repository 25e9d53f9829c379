#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QAbstractButton;
class QComboBox;
class QLineEdit;

namespace wendax {

class Settings;

// Two-way bindings between a control and one setting. A binding lives as long as its
// control: it writes on the user's action (click, activation, finished edit) and shows the
// stored value again whenever the setting changes, or when an entry was refused.

// A checkable button bound to an on/off setting, optionally shown inverted.
void bindCheckBox(QAbstractButton* button, Settings& settings, const QString& key,
                  bool inverted = false);

// A combo box whose items carry the stored values as item data (Qt::UserRole). A stored
// value no item carries selects nothing.
void bindComboBox(QComboBox* combo, Settings& settings, const QString& key);

// A line edit bound through a parser (text to the value to store, none to refuse the entry)
// and a formatter (stored value to text).
struct LineEditBinding {
    std::function<std::optional<QVariant>(const QString& text)> parse;
    std::function<QString(const QVariant& stored)> format;
};
void bindLineEdit(QLineEdit* edit, Settings& settings, const QString& key, LineEditBinding binding);

// Common line edit bindings.
LineEditBinding integerBinding(qint64 min, qint64 max); // e.g. ports: 1...65535
LineEditBinding nonNegativeNumberBinding();
LineEditBinding textBinding();

} // namespace wendax
