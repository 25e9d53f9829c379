/*
 * Shows a request's URL query, or its form-encoded body, as name/value rows. A message change, or
 * a body change for the body form, calls update, which decides `supported` cheaply. It then fills
 * the model at once when the tab is shown, or empties it and leaves m_itemsCurrent false so
 * shownChanged fills it later. showItems is the one place rows are built.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/FormViewerController.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/NameValueTable.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTableView>

namespace wendax {

namespace {

// Null both for no message and for a response, so callers treat either as "no request".
const FlowHttpRequest* asRequest(const std::shared_ptr<FlowHttpMessage>& message) {
    return message && message->type() == HttpMessageType::Request
               ? static_cast<const FlowHttpRequest*>(message.get())
               : nullptr;
}

} // namespace

FormViewerController::FormViewerController(FormType type, QObject* parent)
    : ContentViewerController(parent), m_type(type), m_model(new NameValueTableModel(this)) {}

FormViewerController::~FormViewerController() = default;

QTableView* FormViewerController::tableView() {
    view();
    return m_table;
}

QWidget* FormViewerController::makeView() {
    m_table = makeNameValueTable(m_model);
    m_table->setAccessibleName(m_type == FormType::url ? tr("Query") : tr("Form"));
    // Copy from the table is routed to this controller's canCopy and copy.
    ActionRouter::setHandler(m_table, this);
    return m_table;
}

void FormViewerController::messageChanged() {
    update();
}

void FormViewerController::messageContentChanged(FlowChanges changes) {
    // The query belongs to the URL, which never changes; a form comes with the body.
    if (m_type == FormType::body && (changes & bodyChanges(*message())))
        update();
}

void FormViewerController::shownChanged() {
    if (isShown() && !m_itemsCurrent)
        showItems();
}

void FormViewerController::update() {
    m_itemsCurrent = false;
    const auto& current = message();
    if (m_type == FormType::url) {
        // Deciding needs only where the query is; its items are split when shown.
        const FlowHttpRequest* request = asRequest(current);
        setSupported(request && request->url() && request->url()->queryRange());
    } else {
        setSupported(current && current->body() && current->body()->form());
    }
    if (isShown())
        showItems();
    else if (!m_model->items().isEmpty())
        m_model->setItems({}); // never the previous message's rows, not even for a frame
}

void FormViewerController::showItems() {
    m_itemsCurrent = true;
    QList<QueryItem> items;
    if (supported()) {
        const auto& current = message();
        if (m_type == FormType::url)
            items = asRequest(current)->url()->queryItems().value_or(QList<QueryItem>());
        else if (const auto& text = current->body()->string())
            items = formURLEncodedItems(*text);
    }
    // Runs even when unsupported: the empty list clears any earlier rows.
    m_model->setItems(std::move(items));
}

bool FormViewerController::canCopy() const {
    return m_table && hasSelectedRows(*m_table);
}

void FormViewerController::copy() {
    if (!canCopy())
        return;
    QGuiApplication::clipboard()->setText(
        selectedRowsText(*m_table, *m_model, QStringLiteral("&")));
}

} // namespace wendax
