/*
 * Ties controls to single settings both ways. followSetting shows the stored value at once and
 * again on each matching Settings::changed. Writes happen only on user actions and always end with
 * the stored value shown, so refused or normalised input never stays on screen. All connections
 * use the control as context, so a binding ends with its control. The captured Settings must
 * outlive it.
 */
#include "app/window/SettingsBinders.h"

#include "app/Settings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>

#include <cmath>

namespace wendax {

namespace {

// Refreshes `refresh` now and whenever `key` changes, for as long as `control` lives.
template <typename Control>
void followSetting(Control* control, Settings& settings, const QString& key,
                   std::function<void()> refresh) {
    // Runs once now, so the control shows the stored value before any change.
    refresh();
    QObject::connect(&settings, &Settings::changed, control,
                     [key, refresh = std::move(refresh)](const QString& changed) {
                         if (changed == key)
                             refresh();
                     });
}

} // namespace

void bindCheckBox(QAbstractButton* button, Settings& settings, const QString& key, bool inverted) {
    // The box must be checkable for setChecked and toggled to work.
    button->setCheckable(true);
    followSetting(button, settings, key, [button, &settings, key, inverted] {
        // != inverted acts as exclusive or: an inverted binding with true stored shows unchecked.
        button->setChecked(settings.rawValue(key).toBool() != inverted);
    });
    // On every toggle the setting does not hold yet, not only on clicks: assistive tools toggle
    // the box without one.
    QObject::connect(button, &QAbstractButton::toggled, button,
                     [button, &settings, key, inverted](bool checked) {
                         // Returns when the setting already matches, which also ends the round
                         // trip when a refresh toggles the box.
                         if ((settings.rawValue(key).toBool() != inverted) == checked)
                             return;
                         // Example: inverted and unchecked stores true.
                         settings.setRawValue(key, checked != inverted);
                         // The stored value wins, e.g. when the write was refused.
                         button->setChecked(settings.rawValue(key).toBool() != inverted);
                     });
}

void bindComboBox(QComboBox* combo, Settings& settings, const QString& key) {
    followSetting(combo, settings, key, [combo, &settings, key] {
        const QVariant stored = settings.rawValue(key);
        // -1 selects nothing when no item matches.
        int index = -1;
        for (int i = 0; i < combo->count(); ++i) {
            // Compared as strings, so a stored 1 matches item data "1".
            if (combo->itemData(i).toString() == stored.toString()) {
                index = i;
                break;
            }
        }
        combo->setCurrentIndex(index);
    });
    // activated comes only from the user, not from the refresh's setCurrentIndex, so showing never
    // writes back.
    QObject::connect(combo, &QComboBox::activated, combo, [combo, &settings, key](int index) {
        settings.setRawValue(key, combo->itemData(index));
    });
}

void bindLineEdit(QLineEdit* edit, Settings& settings, const QString& key,
                  LineEditBinding binding) {
    auto show = [edit, &settings, key, format = binding.format] {
        edit->setText(format(settings.rawValue(key)));
    };
    followSetting(edit, settings, key, show);
    // editingFinished fires on Return or when focus leaves the edit.
    QObject::connect(edit, &QLineEdit::editingFinished, edit,
                     [edit, &settings, key, parse = binding.parse, show] {
                         // A refused entry writes nothing; show() then puts the stored text back.
                         if (const auto value = parse(edit->text()))
                             settings.setRawValue(key, *value);
                         // Refused or normalised entries show what is stored.
                         show();
                     });
}

LineEditBinding integerBinding(qint64 min, qint64 max) {
    return {[min, max](const QString& text) -> std::optional<QVariant> {
                bool ok = false;
                // With integerBinding(1, 65535), " 8080 " stores 8080, and "0" or "8a" are
                // refused.
                const qint64 value = text.trimmed().toLongLong(&ok);
                if (!ok || value < min || value > max)
                    return std::nullopt;
                return QVariant(value);
            },
            [](const QVariant& stored) { return QString::number(stored.toLongLong()); }};
}

LineEditBinding nonNegativeNumberBinding() {
    return {[](const QString& text) -> std::optional<QVariant> {
                bool ok = false;
                double value = text.trimmed().toDouble(&ok);
                // C-locale parsing first, then the user's locale: "1.5" works everywhere, and
                // "1,5" works where the comma is the decimal mark.
                if (!ok)
                    value = QLocale().toDouble(text.trimmed(), &ok);
                if (!ok || !std::isfinite(value) || value < 0)
                    return std::nullopt;
                return QVariant(value);
            },
            [](const QVariant& stored) { return QString::number(stored.toDouble()); }};
}

LineEditBinding textBinding() {
    // Never refuses an entry; only the surrounding spaces are removed before storing.
    return {[](const QString& text) -> std::optional<QVariant> { return QVariant(text.trimmed()); },
            [](const QVariant& stored) { return stored.toString(); }};
}

} // namespace wendax
