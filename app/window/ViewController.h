#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace wendax {

// A controller that owns one view, made on first use. The view may be placed anywhere in a
// window; the controller deletes it when it goes, so the view never outlives the code that
// drives it.
class ViewController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ViewController() override { delete m_view.data(); }

    QWidget* view() {
        if (!m_view)
            m_view = makeView();
        return m_view;
    }
    bool isViewLoaded() const { return !m_view.isNull(); }

protected:
    virtual QWidget* makeView() = 0;

private:
    QPointer<QWidget> m_view;
};

} // namespace wendax
