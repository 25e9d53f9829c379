/*
 * Holds one transfer for its requester: destroying the holder cancels the transfer, and pausing is
 * passed straight through; both do nothing when no transfer is held.
 */
#include "proxy/upstream/HTTPRequest.h"

#include "proxy/upstream/UpstreamTransfer.h"

namespace wendax {

HTTPRequest::HTTPRequest(std::weak_ptr<HTTPRequestDelegate> delegate,
                         std::shared_ptr<UpstreamTransfer> transfer)
    : m_delegate(std::move(delegate)), m_transfer(std::move(transfer)) {}

HTTPRequest::~HTTPRequest() {
    if (m_transfer)
        m_transfer->cancel();
}

void HTTPRequest::setReadingPaused(bool paused) {
    if (m_transfer)
        m_transfer->setReadingPaused(paused);
}

} // namespace wendax
