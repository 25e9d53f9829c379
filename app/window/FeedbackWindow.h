#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace wendax {

// A note to the developers, with the version and system it was written on. Nothing is sent
// anywhere: the user copies the text into a mail or an issue.
class FeedbackWindow : public QWidget {
    Q_OBJECT
public:
    explicit FeedbackWindow(QWidget* parent = nullptr);

    // The note with the version details below it.
    QString feedbackText() const;

private:
    QPlainTextEdit* m_note;
};

} // namespace wendax
