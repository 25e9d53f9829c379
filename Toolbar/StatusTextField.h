#pragma once

#include "Toolbar/ProxyStatusText.h"

#include <QFont>
#include <QFrame>
#include <QTextLayout>

namespace wendax {

// A one-line text in a rounded field, in a light font with emphasised pieces. The pieces are
// laid out when set; painting only draws that layout.
class StatusTextField : public QFrame {
    Q_OBJECT
public:
    explicit StatusTextField(QWidget* parent = nullptr);

    void setRuns(const QList<StatusTextRun>& runs);
    const QList<StatusTextRun>& runs() const { return m_runs; }
    QString text() const;

    const QFont& lightFont() const { return m_lightFont; }
    const QFont& emphasisFont() const { return m_emphasisFont; }
    // The font a piece is drawn in.
    QFont fontOfRun(int index) const;

    // Keeps the text clear of the field's last `pixels`, where a button sits over the field.
    void setTrailingReserve(int pixels);
    // Where the text is drawn: centred left of the reserve, never under it (clipped at its
    // edge when even that space is too narrow).
    QRectF textRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();
    QRectF textArea() const;

    QFont m_lightFont;
    QFont m_emphasisFont;
    QList<StatusTextRun> m_runs;
    QTextLayout m_layout;
    int m_trailingReserve = 0;
};

} // namespace wendax
