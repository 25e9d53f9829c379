#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ResponseCookies.h"

#include <QAbstractTableModel>
#include <QPointer>

class QTableView;

namespace wendax {

// Columns: name, value, domain, path, expiry, max-age, secure, HTTP only, same-site.
class ResponseCookieTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { name, value, domain, path, expires, maxAge, secure, httpOnly, sameSite, count };

    using QAbstractTableModel::QAbstractTableModel;

    void setCookies(QList<ResponseCookie> cookies);
    const QList<ResponseCookie>& cookies() const { return m_cookies; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QList<ResponseCookie> m_cookies;
};

// The expiry as the user's locale writes a date and a time, in local time.
QString cookieExpiresText(const QDateTime& expires);

// The cookies a response sets, one row per cookie of its Set-Cookie lines.
class ResponseCookieViewerController : public ContentViewerController {
    Q_OBJECT
public:
    explicit ResponseCookieViewerController(QObject* parent = nullptr);
    ~ResponseCookieViewerController() override;

    QTableView* tableView();
    const ResponseCookieTableModel& model() const { return *m_model; }

protected:
    QWidget* makeView() override;
    void messageChanged() override;

private:
    ResponseCookieTableModel* m_model;
    QPointer<QTableView> m_table;
};

} // namespace wendax
