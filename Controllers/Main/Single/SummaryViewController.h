#pragma once

#include "Controllers/Main/Single/FormattedLineView.h"
#include "Core/Flow.h"
#include "app/window/ViewController.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QTextLayout>
#include <QToolButton>

#include <memory>
#include <optional>
#include <variant>

namespace wendax {

// The framed box around the status text; its border takes the status colour.
class StatusBox : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setBorderColor(const QColor& color);
    const QColor& borderColor() const { return m_borderColor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_borderColor = Qt::transparent;
};

// The strip above a selected flow's request and response: the URL coloured by component and
// a status box that follows the exchange live.
class SummaryViewController : public ViewController {
    Q_OBJECT
public:
    struct Status {
        struct StatusCode {
            quint32 code = 0;
            QString reason;
            friend bool operator==(const StatusCode&, const StatusCode&) = default;
        };
        struct Requesting {
            friend bool operator==(const Requesting&, const Requesting&) = default;
        };
        struct Responding {
            friend bool operator==(const Responding&, const Responding&) = default;
        };
        struct Error {
            friend bool operator==(const Error&, const Error&) = default;
        };
        std::variant<StatusCode, Requesting, Responding, Error> value;
        friend bool operator==(const Status&, const Status&) = default;
    };

    explicit SummaryViewController(QObject* parent = nullptr);
    ~SummaryViewController() override;

    const std::shared_ptr<Flow>& flow() const { return m_flow; }
    // Shows `flow`; none clears the bar (the flow left the store).
    void setFlow(std::shared_ptr<Flow> flow);
    // What the store announced for the shown flow.
    void flowUpdated(FlowChanges changes);

    const std::optional<Status>& status() const { return m_status; }
    static Status statusOf(const Flow& flow);

    static QFont urlFont();
    // The request's URL text coloured by component; separators, user, password and fragment
    // keep the base colour.
    static QList<QTextLayout::FormatRange> urlFormats(const FlowHttpRequest& request);
    // Status colour toward white, as the status box draws it.
    static QColor lightened(const QColor& color);

    // Parts of the view (made with it).
    FormattedLineView* urlTextField() const { return m_urlTextField; }
    QToolButton* protocolTextButton() const { return m_protocolTextButton; }
    StatusBox* statusBox() const { return m_statusBox; }
    QLabel* statusTextField() const { return m_statusTextField; }

protected:
    QWidget* makeView() override;

private:
    void updateStatus();
    void updateURL();
    void setStatus(std::optional<Status> status);
    void showStatus();

    std::shared_ptr<Flow> m_flow;
    std::optional<Status> m_status;
    QPointer<FormattedLineView> m_urlTextField;
    QPointer<QToolButton> m_protocolTextButton;
    QPointer<StatusBox> m_statusBox;
    QPointer<QLabel> m_statusTextField;
};

} // namespace wendax
