#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

namespace wendax {

// Which generators a code viewer offers.
enum class CodeViewControllerType { commonRequestCode, onlyRequestHTTP, onlyResponseHTTP };

// The message as generated code (curl, Python requests or raw HTTP).
class CodeViewController : public ContentViewerController {
    Q_OBJECT
public:
    explicit CodeViewController(CodeViewControllerType type, QObject* parent = nullptr);
    ~CodeViewController() override;

protected:
    QWidget* makeView() override;
    void messageChanged() override;

private:
    CodeViewControllerType m_type;
};

} // namespace wendax
