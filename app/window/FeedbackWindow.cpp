/*
 * Shows a free-standing window where the user writes a note to the developers. Copy puts the note
 * on the clipboard with a line of version and system details, which versionDetails also supplies
 * for the label under the note.
 */
#include "app/window/FeedbackWindow.h"

#include "app/window/Controls.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

namespace wendax {

namespace {

// Joins the application version, the Qt version at run time and the system's product name.
QString versionDetails() {
    return QStringLiteral("Wendax %1, Qt %2, %3")
        .arg(QApplication::applicationVersion(), QString::fromLatin1(qVersion()),
             QSysInfo::prettyProductName());
}

} // namespace

// The Qt::Window flag makes it a top-level window even with a parent.
FeedbackWindow::FeedbackWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("feedbackWindow"));
    setWindowTitle(tr("Send Feedback"));
    resize(460, 320);
    auto* layout = new QVBoxLayout(this);
    auto* intro = makeLabel(tr("What works, what does not, what you miss? Write it here, copy it, "
                               "and send it to the developers with your mail or issue tracker."),
                            ControlSize::regular, this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_note = new QPlainTextEdit(this);
    m_note->setObjectName(QStringLiteral("feedbackNote"));
    // Stretch 1 gives the note all the spare height.
    layout->addWidget(m_note, 1);
    layout->addWidget(makeLabel(versionDetails(), ControlSize::small, this));
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* copy = buttons->addButton(tr("Copy"), QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    connect(copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(feedbackText()); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(buttons);
}

QString FeedbackWindow::feedbackText() const {
    // "-- " on its own line is the usual mail signature separator; it sets the details apart from
    // the note.
    return m_note->toPlainText() + QStringLiteral("\n\n-- \n") + versionDetails() +
           QLatin1Char('\n');
}

} // namespace wendax
