#pragma once

#include "Core/HTTPHead.h"
#include "proxy/upstream/HTTPRequestError.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace wendax {

class HTTPRequest;

// Progress of one upstream transfer, on the engine thread, in this order: upload
// progress, the response head, then per body piece the bytes received so far and the
// piece, and last the completion. Held weakly.
class HTTPRequestDelegate {
public:
    virtual ~HTTPRequestDelegate() = default;

    virtual void requestDidSendBody(HTTPRequest& request, qint64 sent, qint64 expected) = 0;
    // `expected` is -1 when the response announces no length.
    virtual void requestDidReceiveBytes(HTTPRequest& request, qint64 received, qint64 expected) = 0;
    virtual void requestDidReceiveResponse(HTTPRequest& request, const HTTPResponseHead& head) = 0;
    virtual void requestDidReceiveData(HTTPRequest& request, const QByteArray& data) = 0;
    // Success when no error is given.
    virtual void requestDidComplete(HTTPRequest& request,
                                    const std::optional<HTTPRequestError>& error) = 0;
};

} // namespace wendax
