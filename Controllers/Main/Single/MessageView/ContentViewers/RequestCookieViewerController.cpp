/*
 * Shows the cookies a request sends as a name/value table and copies the selected rows. Whenever
 * the message changes, messageChanged parses a request's Cookie header, refills the model, and
 * reports support only when parsing found a pair. makeView builds the table lazily around that
 * same model and registers this controller as its edit-action handler, so Copy reaches canCopy and
 * copy.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/RequestCookieViewerController.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/HeaderText.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/NameValueTable.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTableView>

namespace wendax {

std::optional<QList<QueryItem>> parseRequestCookies(const QString& value) {
    QList<QueryItem> items;
    // The split is on the exact two characters "; ", so "a=1;b=2" stays one piece with name "a"
    // and value "1;b=2".
    for (const QStringView piece : QStringView(value).split(u"; ")) {
        const qsizetype equals = piece.indexOf(u'=');
        if (equals < 0)
            continue;
        // The split is at the first "=": "t=a=b" gives name "t" and value "a=b", and "=x" gives an
        // empty name.
        items.append(QueryItem{piece.left(equals).toString(), piece.mid(equals + 1).toString()});
    }
    if (items.isEmpty())
        return std::nullopt;
    return items;
}

RequestCookieViewerController::RequestCookieViewerController(QObject* parent)
    : ContentViewerController(parent), m_model(new NameValueTableModel(this)) {}

RequestCookieViewerController::~RequestCookieViewerController() = default;

QTableView* RequestCookieViewerController::tableView() {
    // view() builds the widget through makeView on first use, which sets m_table.
    view();
    return m_table;
}

QWidget* RequestCookieViewerController::makeView() {
    m_table = makeNameValueTable(m_model);
    m_table->setAccessibleName(tr("Cookies"));
    ActionRouter::setHandler(m_table, this);
    return m_table;
}

void RequestCookieViewerController::messageChanged() {
    const auto& current = message();
    std::optional<QList<QueryItem>> cookies;
    if (current && current->type() == HttpMessageType::Request) {
        // The first Cookie header only, its name in any letter case.
        if (const auto value = current->headers().headerValue("cookie"))
            cookies = parseRequestCookies(headerText(*value));
    }
    // A Cookie header is short: parsing it here keeps `supported` exact.
    m_model->setItems(cookies.value_or(QList<QueryItem>()));
    // No message, a response, no Cookie header, or no "=" in it all leave `cookies` empty, so the
    // viewer is unsupported. The model is still cleared so that no stale rows remain.
    setSupported(cookies.has_value());
}

bool RequestCookieViewerController::canCopy() const {
    // False until the table has been built.
    return m_table && hasSelectedRows(*m_table);
}

void RequestCookieViewerController::copy() {
    if (!canCopy())
        return;
    // Rows are joined with "; ", the separator the Cookie header itself uses.
    QGuiApplication::clipboard()->setText(
        selectedRowsText(*m_table, *m_model, QStringLiteral("; ")));
}

} // namespace wendax
