/*
 * Two helpers for the panes: dimmed label text and a blocking warning box.
 */
#include "PreferenceViews/PaneControls.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace wendax {

void setSecondaryTextColor(QWidget* widget) {
    QPalette palette = widget->palette();
    // Labels draw with WindowText, so copying the placeholder colour there dims them.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

void showModalAlert(QWidget* parent, const QString& text, const QString& informativeText) {
    // Plain text keeps markup in the message literal.
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, parent ? parent->window() : nullptr);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informativeText);
    box.exec();
}

} // namespace wendax
