#pragma once

#include "app/window/Appearance.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QCheckBox;
class QFileDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace wendax {

// A read-only label in the control size's font. Always plain text: labels show recorded
// data, which must never be read as markup.
QLabel* makeLabel(const QString& text, ControlSize size = ControlSize::regular,
                  QWidget* parent = nullptr);

// A tooltip that shows `text` as it stands: Qt would read text that looks like markup as
// rich text.
QString plainToolTip(const QString& text);

// A checkbox in the control size's font, its title optionally coloured.
QCheckBox* makeCheckbox(const QString& title, ControlSize size = ControlSize::regular,
                        std::optional<QColor> titleColor = std::nullopt, QWidget* parent = nullptr);

// A push button; `action` runs on click.
QPushButton* makePushButton(const QString& title, std::function<void()> action,
                            QWidget* parent = nullptr);

// A checkable push button in the control size's font whose "on" state is filled with a deep
// toggleOnTintColor(), titled in white, so that on and off never look alike (also while
// disabled).
QPushButton* makeToggleButton(const QString& title, ControlSize size = ControlSize::regular,
                              QWidget* parent = nullptr);

// Completion of a save dialog opened with open(): calls `handler` with the chosen path when
// the dialog was accepted with a file; otherwise nothing.
void savePanelURLHandler(int result, const QFileDialog& dialog,
                         const std::function<void(const QString& path)>& handler);

// Completion of an open dialog: calls `handler` with the chosen paths (possibly none) when
// accepted; otherwise nothing.
void openPanelURLsHandler(int result, const QFileDialog& dialog,
                          const std::function<void(const QStringList& paths)>& handler);

// Makes the dialog take its list of file-name completions with it whenever it finishes: Qt
// leaves the list on screen, over the window, when Return in it accepts the dialog. Once per
// dialog, for every file dialog the application opens.
void hideCompletionsWhenFinished(QFileDialog& dialog);

// Puts `view` centred in a container of its width and `height` below the dialog's own
// controls. The dialog must be a Qt (non-native) file dialog.
void setPanelAccessory(QWidget* view, int height, QFileDialog& dialog);

} // namespace wendax
