#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace wendax {

// The window that explains the search field, the filter bar and the saved filters. Made on
// first show; kept until the controller goes.
class FilterHelpWindowController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FilterHelpWindowController() override;

    void showWindow();
    QWidget* window();

private:
    QPointer<QWidget> m_window;
};

} // namespace wendax
