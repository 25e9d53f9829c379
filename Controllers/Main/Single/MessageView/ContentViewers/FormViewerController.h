#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

namespace wendax {

enum class FormType { body, url };

// Form fields of the body, or the query items of the URL, as a table.
class FormViewerController : public ContentViewerController {
    Q_OBJECT
public:
    explicit FormViewerController(FormType type, QObject* parent = nullptr);
    ~FormViewerController() override;

protected:
    QWidget* makeView() override;
    void messageChanged() override;

private:
    FormType m_type;
};

} // namespace wendax
