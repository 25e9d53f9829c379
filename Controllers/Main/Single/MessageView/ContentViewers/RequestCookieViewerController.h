#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"
#include "Core/URLComponents.h"
#include "app/window/ActionRouter.h"

#include <QPointer>

#include <optional>

class QTableView;

namespace wendax {

class NameValueTableModel;

// The Cookie header's value split at every "; " and each piece at its first "=": nothing
// trimmed, decoded or merged, duplicates and order kept; a piece without "=" is dropped.
// None when no piece has a "=".
std::optional<QList<QueryItem>> parseRequestCookies(const QString& value);

// The cookies a request sends, as a table; Copy gives the selected rows as "name=value"
// joined by "; ".
class RequestCookieViewerController : public ContentViewerController, public EditActionHandler {
    Q_OBJECT
public:
    explicit RequestCookieViewerController(QObject* parent = nullptr);
    ~RequestCookieViewerController() override;

    QTableView* tableView();
    const NameValueTableModel& model() const { return *m_model; }

    bool canCopy() const override;
    void copy() override;

protected:
    QWidget* makeView() override;
    void messageChanged() override;

private:
    NameValueTableModel* m_model;
    QPointer<QTableView> m_table;
};

} // namespace wendax
