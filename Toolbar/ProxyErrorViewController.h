#pragma once

#include "app/window/ViewController.h"

#include <QString>

class QLabel;

namespace wendax {

// Content of the status view's error popover: the proxy's last failure message.
class ProxyErrorViewController : public ViewController {
    Q_OBJECT
public:
    using ViewController::ViewController;

    const QString& error() const { return m_error; }
    // Shown as plain text: the message may quote outside input.
    void setError(const QString& error);

protected:
    QWidget* makeView() override;

private:
    QString m_error = QStringLiteral("No errors");
    QLabel* m_errorTextField = nullptr;
};

} // namespace wendax
