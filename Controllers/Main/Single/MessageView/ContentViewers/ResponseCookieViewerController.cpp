/*
 * Shows the cookies a response sets in a nine-column table whose columns are fitted to the pane's
 * width. ResponseCookieTableModel turns each cookie into a row, with text in most columns and
 * check states for Secure and HTTP Only. fitColumns divides the viewport's width among the
 * columns. ColumnFitter reruns it on each viewport resize, and messageChanged reruns it after new
 * cookies arrive, because the cell widths change. The value column takes any spare width.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/ResponseCookieViewerController.h"

#include <QEvent>
#include <QHeaderView>
#include <QLocale>
#include <QTableView>

#include <algorithm>
#include <numeric>

namespace wendax {

namespace {

// Shares the table's width among its columns, so that the table is never wider than its
// pane: each column gets what its header and cells need and `fill` the rest; when the pane
// is narrower than that, the widest columns give way first (their texts elide).
void fitColumns(QTableView& table, int fill) {
    QHeaderView* header = table.horizontalHeader();
    const int count = header->count();
    // With no columns there is nothing to size, and `fill` would index an empty list.
    if (count == 0)
        return;
    // sizeHintForColumn is protected in QTableView but public in QAbstractItemView, so it is
    // called through the base.
    const QAbstractItemView& view = table;
    QList<int> widths(count);
    for (int i = 0; i < count; ++i)
        widths[i] = std::max(header->sectionSizeHint(i), view.sizeHintForColumn(i));
    const int available = table.viewport()->width();
    const int needed = std::accumulate(widths.begin(), widths.end(), 0);
    if (needed <= available) {
        // All the surplus goes to the fill column: 900 px available and 700 px needed gives it 200
        // px more.
        widths[fill] += available - needed;
    } else {
        // Narrowest first: each column takes what it needs, up to an equal share of what the
        // narrower ones left.
        QList<int> order(count);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return widths[a] < widths[b]; });
        // Example: 300 px for widths 50, 100 and 400. The first gets min(50, 300/3)=50, leaving
        // 250; the second gets min(100, 250/2)=100, leaving 150; the third gets min(400,
        // 150/1)=150. The total is exactly 300.
        int left = available;
        for (int k = 0; k < count; ++k) {
            int& width = widths[order[k]];
            // The share is what is left divided by the columns still unplaced, so width a narrow
            // column does not use passes on to the wider ones.
            width = std::min(width, left / (count - k));
            left -= width;
        }
    }
    for (int i = 0; i < count; ++i)
        header->resizeSection(i, widths[i]);
}

// Fits the columns again whenever the pane changes width.
class ColumnFitter : public QObject {
public:
    // The table is the parent, so the fitter is deleted with it. The fitter watches the viewport
    // because the viewport's width is what fitColumns divides.
    ColumnFitter(QTableView* table, int fill) : QObject(table), m_table(table), m_fill(fill) {
        table->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == m_table->viewport())
            fitColumns(*m_table, m_fill);
        // Passing the event on means the viewport still handles its own resize.
        return QObject::eventFilter(watched, event);
    }

private:
    QTableView* m_table;
    int m_fill;
};

} // namespace

void ResponseCookieTableModel::setCookies(QList<ResponseCookie> cookies) {
    beginResetModel();
    m_cookies = std::move(cookies);
    endResetModel();
}

int ResponseCookieTableModel::rowCount(const QModelIndex& parent) const {
    // Child indexes have no rows, which keeps the model flat.
    return parent.isValid() ? 0 : int(m_cookies.size());
}

int ResponseCookieTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Column::count;
}

QString cookieExpiresText(const QDateTime& expires) {
    // A default-constructed QLocale follows the application's default locale.
    const QLocale locale;
    const QDateTime local = expires.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QVariant ResponseCookieTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_cookies.size())
        return {};
    const ResponseCookie& cookie = m_cookies[index.row()];
    // Secure and HTTP Only are shown only as check states; their display text falls through to an
    // empty value.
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
        // An absent Expires or Max-Age leaves its cell empty.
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
    table->setTextElideMode(Qt::ElideRight);
    table->horizontalHeader()->setHighlightSections(false);
    // A low minimum section size lets fitColumns narrow columns far on a small pane.
    table->horizontalHeader()->setMinimumSectionSize(16);
    // A narrow column shows the start of its title.
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->setAccessibleName(tr("Cookies"));
    // The value column takes the spare width, both on resizes and after each refill.
    new ColumnFitter(table, ResponseCookieTableModel::value);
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
    // Before makeView there is no table; the first resize of its viewport fits the columns then.
    if (m_table)
        fitColumns(*m_table, ResponseCookieTableModel::value);
    // Unsupported when no Set-Cookie line yields a cookie, which includes every request.
    setSupported(!cookies.isEmpty());
}

} // namespace wendax
