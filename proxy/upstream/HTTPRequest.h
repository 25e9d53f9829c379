#pragma once

#include <memory>

namespace wendax {

class HTTPRequestDelegate;
class UpstreamTransfer;

// One upstream transfer, owned by whoever asked for it. Releasing it cancels the
// transfer; after that nothing more reaches its delegate.
class HTTPRequest {
public:
    HTTPRequest(std::weak_ptr<HTTPRequestDelegate> delegate,
                std::shared_ptr<UpstreamTransfer> transfer);
    ~HTTPRequest();
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    const std::weak_ptr<HTTPRequestDelegate>& delegate() const { return m_delegate; }
    // Stops taking the response from the server (which then stalls), or resumes; a delegate
    // that cannot pass bytes on as fast as they come uses it.
    void setReadingPaused(bool paused);

private:
    std::weak_ptr<HTTPRequestDelegate> m_delegate;
    std::shared_ptr<UpstreamTransfer> m_transfer;
};

} // namespace wendax
