#pragma once

#include <QList>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <memory>

namespace wendax {

// One line of plain text with colour ranges, laid out once per text. Recorded data is drawn
// as it is: there is no markup to interpret.
class FormattedLineView : public QWidget {
    Q_OBJECT
public:
    explicit FormattedLineView(QWidget* parent = nullptr);
    ~FormattedLineView() override;

    void setText(const QString& text, const QList<QTextLayout::FormatRange>& formats = {});
    const QString& text() const { return m_text; }
    const QList<QTextLayout::FormatRange>& formats() const { return m_formats; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();

    QString m_text;
    QList<QTextLayout::FormatRange> m_formats;
    std::unique_ptr<QTextLayout> m_layout;
};

} // namespace wendax
