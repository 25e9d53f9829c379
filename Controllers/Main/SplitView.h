#pragma once

#include <QColor>
#include <QSplitter>

#include <optional>

namespace wendax {

// A splitter with thin dividers drawn in one colour (a light grey unless set).
class SplitView : public QSplitter {
    Q_OBJECT
public:
    explicit SplitView(Qt::Orientation orientation, QWidget* parent = nullptr);

    QColor dividerColor() const;
    void setDividerColor(const QColor& color);

    // Moves divider `index` (1 is the one after the first pane) as a drag would.
    void moveDivider(int position, int index) { moveSplitter(position, index); }

protected:
    QSplitterHandle* createHandle() override;

private:
    std::optional<QColor> m_dividerColor;
};

} // namespace wendax
