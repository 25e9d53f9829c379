/*
 * Shows one WebSocket record's messages as a three-column table (sender, one-line content preview,
 * time) and tracks the selection and whether the view follows the newest message. The model caches
 * the announced row count, so the controller's `messagesAppended` turns growth of the record into
 * row inserts, while `setWebSocket` resets the rows. The controller builds the table lazily with
 * fixed row heights and column widths, and re-fits the date column when rows first appear, when
 * the record changes and when the table is shown again. Scroll bar moves switch sticking on at the
 * end and off elsewhere, except while a reset is in progress.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/WebSocketMessageTableController.h"

#include "app/window/Appearance.h"

#include <QEvent>
#include <QHeaderView>
#include <QLocale>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>

namespace wendax {

namespace {

const QColor& serverSenderColor() {
    static const QColor color = QColor::fromRgbF(0.34f, 0.55f, 0.75f, 1.0f);
    return color;
}
const QColor& clientSenderColor() {
    static const QColor color = QColor::fromRgbF(0.31f, 0.55f, 0.27f, 1.0f);
    return color;
}
const QColor& rowSelectionColor() {
    static const QColor color = QColor::fromRgbF(0.94f, 0.94f, 0.94f, 1.0f);
    return color;
}

// True for line feed through carriage return, next line, and the Unicode line and paragraph
// separators.
bool isNewline(char16_t c) {
    return (c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The locale's short time with seconds (its "medium" time).
QString mediumTimeFormat(const QLocale& locale) {
    // Adds seconds after the minutes when the short format has none: "h:mm AP" becomes "h:mm:ss
    // AP", while a format already holding "ss" is kept as it is.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("ss")))
        format.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
    return format;
}

// Selected rows keep their text colours (the sender's above all) on a light fill.
class MessageDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base call turns the model's ForegroundRole into the Text brush. Copying that brush to
    // HighlightedText keeps the sender colour on selected rows, which are filled with the light
    // selection colour instead of the style's highlight.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QBrush text = option->palette.brush(QPalette::Text);
        option->palette.setBrush(QPalette::HighlightedText, text);
        option->palette.setColor(QPalette::Highlight, rowSelectionColor());
    }
};

} // namespace

void WebSocketMessageModel::setWebSocket(std::shared_ptr<FlowWebSocket> webSocket) {
    // The count is snapshotted inside the reset, so views only ever see as many rows as the record
    // held at that moment.
    beginResetModel();
    m_webSocket = std::move(webSocket);
    m_rows = m_webSocket ? int(m_webSocket->messages().size()) : 0;
    endResetModel();
}

void WebSocketMessageModel::messagesAppended() {
    if (!m_webSocket)
        return;
    const int count = int(m_webSocket->messages().size());
    // Only growth is announced; an equal or smaller count leaves the rows as they are.
    if (count <= m_rows)
        return;
    // Example: with 3 rows and 5 messages, rows 3 to 4 are inserted.
    beginInsertRows({}, m_rows, count - 1);
    m_rows = count;
    endInsertRows();
}

const FlowWebSocket::Message* WebSocketMessageModel::messageAt(int row) const {
    // Rows are bounded by the announced count, not by the record's current size, so messages not
    // yet announced stay hidden.
    if (!m_webSocket || row < 0 || row >= m_rows)
        return nullptr;
    // The pointer points into the record's message list, so it stays usable only while that list
    // is unchanged and the record lives.
    return &m_webSocket->messages()[row];
}

int WebSocketMessageModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int WebSocketMessageModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(numberOfColumns);
}

QVariant WebSocketMessageModel::data(const QModelIndex& index, int role) const {
    const FlowWebSocket::Message* message = messageAt(index.row());
    if (!message)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    // Accessibility reads the same text as the display.
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case senderColumn:
            return senderText(message->sender);
        case contentColumn:
            return contentText(message->content);
        case dateColumn:
            return dateText(message->date);
        }
        return {};
    case Qt::ForegroundRole:
        // Only the sender cell is coloured; the other cells keep the palette's text colour.
        if (index.column() == senderColumn)
            return senderColor(message->sender);
        return {};
    }
    return {};
}

QVariant WebSocketMessageModel::headerData(int section, Qt::Orientation orientation,
                                           int role) const {
    // The table hides its header, but the column names are still given for horizontal display
    // requests.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case senderColumn:
        return tr("Sender");
    case contentColumn:
        return tr("Content");
    case dateColumn:
        return tr("Time");
    }
    return {};
}

QString WebSocketMessageModel::senderText(FlowWebSocket::Sender sender) {
    return sender == FlowWebSocket::Sender::server ? QStringLiteral("Server")
                                                   : QStringLiteral("Client");
}

QColor WebSocketMessageModel::senderColor(FlowWebSocket::Sender sender) {
    return sender == FlowWebSocket::Sender::server ? serverSenderColor() : clientSenderColor();
}

QString WebSocketMessageModel::contentText(const FlowWebSocket::Message::Content& content,
                                           qsizetype limit) {
    const QString* text = std::get_if<QString>(&content);
    if (!text)
        return QStringLiteral("[Binary Content]");
    // The text is cut before it is scanned, so the cost stays bounded by `limit` however long the
    // message is.
    qsizetype length = std::min(text->size(), limit);
    // Never half a surrogate pair.
    if (length > 0 && length < text->size() && text->at(length - 1).isHighSurrogate())
        --length;
    QString line = text->left(length);
    for (QChar& c : line)
        if (isNewline(c.unicode()))
            c = u' ';
    return line;
}

QString WebSocketMessageModel::dateText(const Date& date, const QDate& today) {
    const QLocale locale;
    // Both the time and the day compared with `today` are in local time, so a message just after
    // local midnight counts as the new day.
    const QDateTime local = date.toDateTime().toLocalTime();
    const QString time = locale.toString(local.time(), mediumTimeFormat(locale));
    if (local.date() == today)
        return time;
    return locale.toString(local.date(), QLocale::ShortFormat) + u' ' + time;
}

WebSocketMessageTableController::WebSocketMessageTableController(QObject* parent)
    : ViewController(parent) {}

WebSocketMessageTableController::~WebSocketMessageTableController() {
    // The table may already be gone, in which case the QPointer is null and there is nothing to
    // remove.
    if (m_table)
        m_table->removeEventFilter(this);
}

QTableView* WebSocketMessageTableController::messageTable() {
    // Builds the view on first use, so `m_table` is set when it is returned.
    view();
    return m_table;
}

QWidget* WebSocketMessageTableController::makeView() {
    auto* table = new QTableView;
    m_table = table;
    // The model is a member, so it outlives the table only as long as the controller does.
    table->setModel(&m_model);
    table->setItemDelegate(new MessageDelegate(table));
    table->setAccessibleName(tr("Messages"));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    table->setFrameShape(QFrame::NoFrame);
    table->setFont(controlFont(ControlSize::small));
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Fixed row heights and column widths: nothing is measured per row, whatever the count.
    const QFontMetrics metrics(table->font());
    QHeaderView* rows = table->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Six pixels over the font height give each row a little spacing, and a fixed height lets the
    // view compute positions without asking each row.
    rows->setDefaultSectionSize(metrics.height() + 6);
    QHeaderView* columns = table->horizontalHeader();
    columns->hide();
    columns->setSectionResizeMode(QHeaderView::Fixed);
    // The content column takes whatever width the sender and date columns leave.
    columns->setSectionResizeMode(WebSocketMessageModel::contentColumn, QHeaderView::Stretch);
    const int padding = 16;
    table->setColumnWidth(WebSocketMessageModel::senderColumn,
                          std::max(metrics.horizontalAdvance(QStringLiteral("Server")),
                                   metrics.horizontalAdvance(QStringLiteral("Client"))) +
                              padding);
    // The date column's widths are measured on one fixed sample moment: with its own day as today,
    // dateText gives the time alone; with the next day as today, it gives date and time.
    const QDate sampleDay(2026, 12, 28);
    const Date sample = Date::fromDateTime(QDateTime(sampleDay, QTime(23, 58, 58)));
    m_timeWidth =
        metrics.horizontalAdvance(WebSocketMessageModel::dateText(sample, sampleDay)) + padding;
    m_dateTimeWidth =
        metrics.horizontalAdvance(WebSocketMessageModel::dateText(sample, sampleDay.addDays(1))) +
        padding;
    // Needs the widths above, so it runs after them.
    fitDateColumn();

    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &WebSocketMessageTableController::selectionChanged);
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &WebSocketMessageTableController::listScrolled);
    // Show and Resize events reach `eventFilter`, which re-fits the date column and keeps the end
    // in view while sticking.
    table->installEventFilter(this);
    return table;
}

// Messages of today show their time alone: the column is no wider than that needs, and the
// message beside it gets the rest. Messages arrive in order, so the oldest decides.
void WebSocketMessageTableController::fitDateColumn() {
    if (!m_table)
        return;
    // An empty table counts as time only.
    const FlowWebSocket::Message* oldest = m_model.messageAt(0);
    const bool timeOnly =
        !oldest || oldest->date.toDateTime().toLocalTime().date() == QDate::currentDate();
    m_table->setColumnWidth(WebSocketMessageModel::dateColumn,
                            timeOnly ? m_timeWidth : m_dateTimeWidth);
}

bool WebSocketMessageTableController::eventFilter(QObject* watched, QEvent* event) {
    // Back on screen, perhaps on another day.
    if (watched == m_table && event->type() == QEvent::Show)
        fitDateColumn();
    // The scroll range is known only once the table is laid out on screen.
    if (watched == m_table && (event->type() == QEvent::Show || event->type() == QEvent::Resize) &&
        m_stickToNewest)
        scrollToEnd();
    return ViewController::eventFilter(watched, event);
}

void WebSocketMessageTableController::setWebSocket(std::shared_ptr<FlowWebSocket> webSocket) {
    // The reset can move the scroll bar; `m_resetting` makes `listScrolled` ignore those moves so
    // they do not switch sticking.
    m_resetting = true;
    m_model.setWebSocket(std::move(webSocket));
    m_resetting = false;
    // The new record's oldest message may lie on another day.
    fitDateColumn();
    // A reset clears the selection model without telling.
    if (m_selectedRow) {
        m_selectedRow.reset();
        Q_EMIT selectedMessageChanged();
    }
    if (m_stickToNewest)
        scrollToEnd();
}

void WebSocketMessageTableController::messagesAppended() {
    const int before = m_model.rowCount();
    m_model.messagesAppended();
    // The first rows bring an oldest message, which decides the date column's width.
    if (before == 0)
        fitDateColumn();
    if (m_model.rowCount() != before && m_stickToNewest)
        scrollToEnd();
}

const FlowWebSocket::Message* WebSocketMessageTableController::selectedMessage() const {
    return m_selectedRow ? m_model.messageAt(*m_selectedRow) : nullptr;
}

void WebSocketMessageTableController::setStickToNewest(bool stick) {
    // Scrolls even when sticking is already on. If the scroll reaches the end, `listScrolled` may
    // set the flag and signal first; the check below then keeps the signal from firing twice.
    if (stick)
        scrollToEnd();
    if (m_stickToNewest == stick)
        return;
    m_stickToNewest = stick;
    Q_EMIT stickToNewestChanged(stick);
}

void WebSocketMessageTableController::scrollToEnd() {
    // An empty table has nothing to scroll to.
    if (m_table && m_model.rowCount() > 0)
        m_table->scrollToBottom();
}

void WebSocketMessageTableController::listScrolled() {
    if (m_resetting)
        return;
    const QScrollBar* bar = m_table->verticalScrollBar();
    // An empty or short table has a maximum of 0 with the value 0, so it counts as at the end.
    const bool atEnd = bar->value() >= bar->maximum();
    if (atEnd == m_stickToNewest)
        return;
    m_stickToNewest = atEnd;
    Q_EMIT stickToNewestChanged(atEnd);
}

void WebSocketMessageTableController::selectionChanged() {
    std::optional<int> row;
    // Single selection of whole rows gives at most one selected row.
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    if (!selected.isEmpty())
        row = selected.first().row();
    // Unchanged rows send no signal.
    if (row == m_selectedRow)
        return;
    m_selectedRow = row;
    Q_EMIT selectedMessageChanged();
}

} // namespace wendax
