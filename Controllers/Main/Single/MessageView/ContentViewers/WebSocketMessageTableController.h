#pragma once

#include "Core/Flow.h"
#include "app/window/ViewController.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDate>
#include <QPointer>

#include <memory>
#include <optional>

class QTableView;

namespace wendax {

// The messages of one WebSocket record, newest last, as table rows. The record only grows
// at its end: new messages become one row insert per store update, never a reset. Cell
// texts are made when a cell is drawn; a long message shows a one-line preview of its start.
class WebSocketMessageModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { senderColumn, contentColumn, dateColumn, numberOfColumns };
    // Characters of a text message that its cell shows, at most.
    static constexpr qsizetype previewLength = 512;

    using QAbstractTableModel::QAbstractTableModel;

    const std::shared_ptr<FlowWebSocket>& webSocket() const { return m_webSocket; }
    // Another record: the rows are replaced.
    void setWebSocket(std::shared_ptr<FlowWebSocket> webSocket);
    // Announces the record's messages added since the last call.
    void messagesAppended();
    // The message of a row (valid until the record goes).
    const FlowWebSocket::Message* messageAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    static QString senderText(FlowWebSocket::Sender sender);
    static QColor senderColor(FlowWebSocket::Sender sender);
    // "[Binary Content]", or the text on one line: every newline character (line feed,
    // carriage return, and the other line and paragraph separators) becomes one space.
    // Only the first `limit` characters are looked at.
    static QString contentText(const FlowWebSocket::Message::Content& content,
                               qsizetype limit = previewLength);
    // The time alone for a message of `today`, else short date and time (with seconds),
    // in the user's locale.
    static QString dateText(const Date& date, const QDate& today = QDate::currentDate());

private:
    std::shared_ptr<FlowWebSocket> m_webSocket;
    int m_rows = 0;
};

// The message table: selection, and sticking to the newest message while messages arrive.
// Sticking follows the user's scrolling: at the end it is on, scrolled away it is off.
class WebSocketMessageTableController : public ViewController {
    Q_OBJECT
public:
    explicit WebSocketMessageTableController(QObject* parent = nullptr);
    ~WebSocketMessageTableController() override;

    WebSocketMessageModel& model() { return m_model; }
    QTableView* messageTable();

    const std::shared_ptr<FlowWebSocket>& webSocket() const { return m_model.webSocket(); }
    // Another record (or none): the selection is cleared.
    void setWebSocket(std::shared_ptr<FlowWebSocket> webSocket);
    // New messages of the current record.
    void messagesAppended();

    // The selected message's row, or none.
    std::optional<int> selectedRow() const { return m_selectedRow; }
    const FlowWebSocket::Message* selectedMessage() const;

    bool stickToNewest() const { return m_stickToNewest; }
    // True also scrolls to the end.
    void setStickToNewest(bool stick);

Q_SIGNALS:
    void selectedMessageChanged();
    void stickToNewestChanged(bool stick);

protected:
    QWidget* makeView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void listScrolled();
    void selectionChanged();
    void scrollToEnd();
    void fitDateColumn();

    WebSocketMessageModel m_model;
    QPointer<QTableView> m_table;
    std::optional<int> m_selectedRow;
    bool m_stickToNewest = true;
    // The date column's width for a time alone, and for a date and time.
    int m_timeWidth = 0;
    int m_dateTimeWidth = 0;
    // Scroll moves while the rows are replaced are not the user's.
    bool m_resetting = false;
};

} // namespace wendax
