#include "Controllers/Main/Single/MessageView/ContentViewers/ResponseCookieViewerController.h"

#include <QHeaderView>
#include <QLocale>
#include <QTableView>

namespace wendax {

void ResponseCookieTableModel::setCookies(QList<ResponseCookie> cookies) {
    beginResetModel();
    m_cookies = std::move(cookies);
    endResetModel();
}

int ResponseCookieTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_cookies.size());
}

int ResponseCookieTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Column::count;
}

QString cookieExpiresText(const QDateTime& expires) {
    const QLocale locale;
    const QDateTime local = expires.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QVariant ResponseCookieTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_cookies.size())
        return {};
    const ResponseCookie& cookie = m_cookies[index.row()];
    if (role == Qt::CheckStateRole) {
        if (index.column() == secure)
            return cookie.secure ? Qt::Checked : Qt::Unchecked;
        if (index.column() == httpOnly)
            return cookie.httpOnly ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case name:
        return cookie.name;
    case value:
        return cookie.value;
    case domain:
        return cookie.domain;
    case path:
        return cookie.path;
    case expires:
        return cookie.expires ? cookieExpiresText(*cookie.expires) : QString();
    case maxAge:
        return cookie.maxAge ? QString::number(*cookie.maxAge) : QString();
    case sameSite:
        return cookie.sameSite;
    default:
        return {};
    }
}

QVariant ResponseCookieTableModel::headerData(int section, Qt::Orientation orientation,
                                              int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case name:
        return tr("Name");
    case value:
        return tr("Value");
    case domain:
        return tr("Domain");
    case path:
        return tr("Path");
    case expires:
        return tr("Expires");
    case maxAge:
        return tr("Max-Age");
    case secure:
        return tr("Secure");
    case httpOnly:
        return tr("HTTP Only");
    case sameSite:
        return tr("SameSite");
    default:
        return {};
    }
}

ResponseCookieViewerController::ResponseCookieViewerController(QObject* parent)
    : ContentViewerController(parent), m_model(new ResponseCookieTableModel(this)) {}

ResponseCookieViewerController::~ResponseCookieViewerController() = default;

QTableView* ResponseCookieViewerController::tableView() {
    view();
    return m_table;
}

QWidget* ResponseCookieViewerController::makeView() {
    auto* table = new QTableView;
    table->setModel(m_model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->setShowGrid(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setHighlightSections(false);
    table->setColumnWidth(ResponseCookieTableModel::name, 140);
    table->setColumnWidth(ResponseCookieTableModel::value, 200);
    table->setColumnWidth(ResponseCookieTableModel::expires, 150);
    table->setAccessibleName(tr("Cookies"));
    m_table = table;
    return table;
}

void ResponseCookieViewerController::messageChanged() {
    const auto& current = message();
    QList<ResponseCookie> cookies;
    if (current && current->type() == HttpMessageType::Response)
        cookies = responseCookies(static_cast<const FlowHttpResponse&>(*current));
    // Set-Cookie lines are few and short: reading them here keeps `supported` exact.
    m_model->setCookies(cookies);
    setSupported(!cookies.isEmpty());
}

} // namespace wendax
