#pragma once

#include "Core/Flow.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>

#include <memory>

// Messages for content-viewer tests, built from the model as the proxy builds them: a flow
// holds its request and response, so a message's flow() and its request URL resolve.
namespace wendax::test {

struct ViewerFlow {
    std::shared_ptr<Flow> flow;
    std::shared_ptr<FlowHttpRequest> request;
    std::shared_ptr<FlowHttpResponse> response;
};

inline ViewerFlow makeViewerFlow(const QString& url, HttpHeaderCollection requestHeaders = {},
                                 const QString& method = QStringLiteral("GET")) {
    ViewerFlow made;
    made.request = FlowHttpRequest::make(url, method, requestHeaders, QStringLiteral("HTTP/1.1"));
    made.flow = Flow::make(1, made.request);
    return made;
}

inline std::shared_ptr<FlowHttpResponse>
addResponse(ViewerFlow& flow, HttpHeaderCollection headers = {}, quint32 status = 200) {
    flow.response =
        FlowHttpResponse::make(status, headers, QStringLiteral("OK"), QStringLiteral("HTTP/1.1"));
    flow.flow->setResponse(flow.response);
    return flow.response;
}

inline void setBody(const std::shared_ptr<FlowHttpMessage>& message, const QByteArray& data) {
    message->setBody(FlowBody::make(data, message.get()));
}

// A shown main window (with the given central widget) that focus and the window's edit
// actions work in.
inline bool showInWindow(QMainWindow& window, QWidget* central) {
    window.setCentralWidget(central);
    window.resize(900, 600);
    window.show();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowExposed(&window);
}

} // namespace wendax::test
