/*
 * Builds the window's controls with shared fonts and colours, and adds completion and layout
 * helpers for Qt file dialogs. The buttons keep their own actions and palettes in connections tied
 * to the widget's life. The dialog helpers are meant for a dialog's finished signal or its result,
 * and only call a handler after acceptance.
 */
#include "app/window/Controls.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>

namespace wendax {

QLabel* makeLabel(const QString& text, ControlSize size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Plain text keeps recorded data such as "<b>" shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(controlFont(size));
    // The text can be neither selected nor clicked.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

QString plainToolTip(const QString& text) {
    // Only text that Qt would take for markup needs escaping; the rest stays plain, laid out
    // as every other tooltip.
    if (!Qt::mightBeRichText(text))
        return text;
    // Example: "a<b>" becomes "<p …>a&lt;b&gt;</p>". The pre white-space keeps the original spaces
    // and line breaks once it is wrapped in HTML.
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

QCheckBox* makeCheckbox(const QString& title, ControlSize size, std::optional<QColor> titleColor,
                        QWidget* parent) {
    auto* box = new QCheckBox(title, parent);
    box->setFont(controlFont(size));
    // Both roles are set, so the title takes the colour whichever role the style paints it with.
    if (titleColor) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::WindowText, *titleColor);
        palette.setColor(QPalette::ButtonText, *titleColor);
        box->setPalette(palette);
    }
    return box;
}

QPushButton* makePushButton(const QString& title, std::function<void()> action, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    // The button never becomes the dialog's default when it takes focus, so Return does not click
    // it.
    button->setAutoDefault(false);
    if (action)
        QObject::connect(button, &QPushButton::clicked, button,
                         [action = std::move(action)] { action(); });
    return button;
}

QPushButton* makeToggleButton(const QString& title, ControlSize size, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    button->setCheckable(true);
    button->setFont(controlFont(size));
    QPalette on = button->palette();
    // Deep enough for its white title to read on it; while disabled, blended half into the
    // disabled button's colour.
    const QColor tint = toggleOnTintColor().darker(140);
    const QColor off = on.color(QPalette::Disabled, QPalette::Button);
    // Channel-wise mean of the deep tint and the disabled button colour.
    const QColor paler =
        QColor::fromRgbF((tint.redF() + off.redF()) / 2, (tint.greenF() + off.greenF()) / 2,
                         (tint.blueF() + off.blueF()) / 2);
    on.setColor(QPalette::Button, tint);
    on.setColor(QPalette::ButtonText, Qt::white);
    on.setColor(QPalette::Disabled, QPalette::Button, paler);
    on.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::white);
    // The on palette is captured by value. Unchecking sets an empty palette, which drops the on
    // colours again.
    QObject::connect(button, &QPushButton::toggled, button,
                     [button, on](bool checked) { button->setPalette(checked ? on : QPalette()); });
    return button;
}

void savePanelURLHandler(int result, const QFileDialog& dialog,
                         const std::function<void(const QString& path)>& handler) {
    if (result != QDialog::Accepted)
        return;
    const QStringList files = dialog.selectedFiles();
    // An accepted dialog can still report no file or an empty path; neither reaches the handler.
    if (files.isEmpty() || files.first().isEmpty())
        return;
    handler(files.first());
}

void openPanelURLsHandler(int result, const QFileDialog& dialog,
                          const std::function<void(const QStringList& paths)>& handler) {
    if (result != QDialog::Accepted)
        return;
    // Unlike the save case, an empty selection is passed on.
    handler(dialog.selectedFiles());
}

void hideCompletionsWhenFinished(QFileDialog& dialog) {
    // With the dialog as context, the lambda cannot run after the dialog is gone, so capturing it
    // by reference holds. Completers are searched when the dialog finishes, so ones it makes later
    // are covered too.
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&dialog] {
        for (const QCompleter* completer : dialog.findChildren<QCompleter*>()) {
            if (QAbstractItemView* list = completer->popup(); list->isVisible())
                list->hide();
        }
    });
}

void setPanelAccessory(QWidget* view, int height, QFileDialog& dialog) {
    // Only checked in debug builds; a native dialog has no widget layout to extend.
    Q_ASSERT(dialog.testOption(QFileDialog::DontUseNativeDialog));
    auto* container = new QWidget(&dialog);
    container->setFixedHeight(height);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(view, 0, Qt::AlignVCenter);
    layout->addStretch();
    // In a grid the container takes a new row across all columns. In another layout it is
    // appended. Without a layout it stays an unplaced child.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(container, grid->rowCount(), 0, 1, grid->columnCount());
    else if (dialog.layout())
        dialog.layout()->addWidget(container);
}

} // namespace wendax
