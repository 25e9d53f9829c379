#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

#include <QPointer>

class QStackedWidget;
class QTextEdit;

namespace wendax {

// The message head as styled header lines: each name in bold, ": ", the value, one line per
// header in recorded order (duplicates kept), wrapping at any character.
class HeadersViewController : public ContentViewerController {
    Q_OBJECT
public:
    explicit HeadersViewController(QObject* parent = nullptr);
    ~HeadersViewController() override;

    QTextEdit* textView();

protected:
    QWidget* makeView() override;
    void messageChanged() override;
    void shownChanged() override;

private:
    void showHeaders();

    QPointer<QStackedWidget> m_pages;
    QPointer<QTextEdit> m_textView;
    // The text view shows the current message's headers.
    bool m_textCurrent = false;
};

} // namespace wendax
