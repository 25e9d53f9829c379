#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

namespace wendax {

// The message head as styled header lines.
class HeadersViewController : public ContentViewerController {
    Q_OBJECT
public:
    explicit HeadersViewController(QObject* parent = nullptr);
    ~HeadersViewController() override;

protected:
    QWidget* makeView() override;
    void messageChanged() override;
};

} // namespace wendax
