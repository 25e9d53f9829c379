// Feeds arbitrary bytes to the saved-predicate reader. Whatever it accepts must write back
// to bytes that read as the same predicate, and must evaluate against a flow without harm.
#include "Core/Flow.h"
#include "Core/Predicate.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Built once, on the first call, and shared by every run: a JSON POST request with a body and a
// 200 response with a body, so predicates on request and response parts both have something to
// match.
const std::shared_ptr<wendax::Flow>& sampleFlow() {
    static const std::shared_ptr<wendax::Flow> flow = [] {
        wendax::HttpHeaderCollection headers;
        headers.append("User-Agent", "Mozilla/5.0");
        headers.append("Content-Type", "application/json");
        auto made =
            wendax::Flow::make(1, wendax::Flow::HttpRequest::make("https://h.test/a/b?c=1", "POST",
                                                                  headers, "HTTP/1.1"));
        made->request()->setBody(
            wendax::Flow::HttpMessage::Body::make("{\"a\":1}", made->request().get()));
        made->setResponse(wendax::Flow::HttpResponse::make(200, headers, "OK", "HTTP/1.1"));
        made->response()->setBody(wendax::Flow::HttpMessage::Body::make(
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!", made->response().get()));
        return made;
    }();
    return flow;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = wendax::decodePredicateData(input);
    // Input the reader refuses simply ends the run; refusal is not a failure.
    if (!decoded)
        return 0;
    // The accepted predicate is written and read back; a failed reread or a different value
    // aborts, which the fuzzer records as a crash.
    const auto reread = wendax::decodePredicateData(wendax::encodePredicateData(decoded.value()));
    if (!reread || !(reread.value() == decoded.value()))
        std::abort();
    (void)wendax::CompiledPredicate(decoded.value()).evaluate(*sampleFlow());
    return 0;
}
