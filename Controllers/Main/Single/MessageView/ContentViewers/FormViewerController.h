#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"
#include "app/window/ActionRouter.h"

#include <QPointer>

class QTableView;

namespace wendax {

class NameValueTableModel;

enum class FormType { body, url };

// Form fields of the body (a "+" reads as a space there), or the query items of the request
// URL (where a "+" stays), as a table; Copy gives the selected rows as "name=value" joined
// by "&".
class FormViewerController : public ContentViewerController, public EditActionHandler {
    Q_OBJECT
public:
    explicit FormViewerController(FormType type, QObject* parent = nullptr);
    ~FormViewerController() override;

    FormType formType() const { return m_type; }
    QTableView* tableView();
    const NameValueTableModel& model() const { return *m_model; }

    bool canCopy() const override;
    void copy() override;

protected:
    QWidget* makeView() override;
    void messageChanged() override;
    void messageContentChanged(FlowChanges changes) override;
    void shownChanged() override;

private:
    void update();
    void showItems();

    FormType m_type;
    NameValueTableModel* m_model;
    QPointer<QTableView> m_table;
    // The table shows the current items.
    bool m_itemsCurrent = false;
};

} // namespace wendax
