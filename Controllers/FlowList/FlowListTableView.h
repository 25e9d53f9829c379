#pragma once

#include <QListView>

namespace wendax {

// The list of flows. Tells when a selection made with the mouse is complete, so a drag
// across many rows is published once, at its end.
class FlowListTableView : public QListView {
    Q_OBJECT
public:
    explicit FlowListTableView(QWidget* parent = nullptr);

    // True while a mouse button is held down over the rows.
    bool isSelectingWithMouse() const { return m_mouseDown; }

Q_SIGNALS:
    void mouseSelectionFinished();
    void shown();
    void resized();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_mouseDown = false;
};

} // namespace wendax
