#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace wendax::test {

// Answers modal message boxes (alerts run with exec()) while it lives: records
// their texts and presses the button with `buttonText`, or the default one.
class ModalAnswerer : public QObject {
public:
    explicit ModalAnswerer(QString buttonText = {}) : m_buttonText(std::move(buttonText)) {
        connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start(10);
    }

    // "text\ninformative text" of each box answered, in order.
    const QStringList& texts() const { return m_texts; }

private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        m_texts.append(box->text() + QLatin1Char('\n') + box->informativeText());
        for (QAbstractButton* button : box->buttons()) {
            if (!m_buttonText.isEmpty() && button->text() == m_buttonText) {
                button->click();
                return;
            }
        }
        box->accept();
    }

    QString m_buttonText;
    QStringList m_texts;
    QTimer m_timer;
};

} // namespace wendax::test
