// Feeds arbitrary client bytes to the head detectors and the request parser, cut into
// pieces at positions taken from the input, and checks that piecewise parsing gives the
// same events as parsing in one go.
#include "proxy/HTTPParser.h"
#include "proxy/ProtocolHeadDetector.h"

#include <cstdint>
#include <cstdlib>

using namespace wendax;

namespace {

class Recorder final : public HttpRequestParserDelegate {
public:
    void onMessageBegin() override { events += "B"; }
    HeadersCompleteIndicator onRequestHeadersComplete(const HTTPRequestHead& head,
                                                      bool upgrade) override {
        events += "H" + head.method + ' ' + head.url + ' ' + head.headers.headerBytes();
        if (upgrade) {
            upgraded = true;
            return HeadersCompleteIndicator::NoBodyOrFurtherResponses;
        }
        return head.method == "HEAD" ? HeadersCompleteIndicator::NoBody
                                     : HeadersCompleteIndicator::Default;
    }
    void onBody(const QByteArray& data) override { body += data; }
    void onMessageComplete() override { events += "C"; }
    QByteArray events;
    QByteArray body;
    bool upgraded = false;
};

struct Run {
    QByteArray events;
    QByteArray body;
    bool failed = false;
    qsizetype consumed = 0;
};

Run parse(const QByteArray& input, qsizetype step) {
    auto recorder = std::make_shared<Recorder>();
    HTTPParser parser(recorder, HttpMessageType::Request);
    Run run;
    for (qsizetype at = 0; at < input.size(); at += step) {
        const QByteArray piece = input.mid(at, step);
        const auto result = parser.execute(piece);
        if (!result) {
            run.failed = true;
            break;
        }
        run.consumed += result.value();
        // After a CONNECT or upgrade head the rest belongs to another layer.
        if (result.value() < piece.size() || recorder->upgraded)
            break;
    }
    run.events = recorder->events;
    run.body = recorder->body;
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const qsizetype step = 1 + data[0] % 16;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    for (const auto* heads :
         {&ProtocolHeadDetector::httpMethodHeads(), &ProtocolHeadDetector::tlsRecordHeads()}) {
        ProtocolHeadDetector whole(*heads);
        const auto once = whole.feed(input);
        ProtocolHeadDetector pieces(*heads);
        auto last = pieces.feed({});
        for (qsizetype at = 0; at < input.size(); at += step)
            last = pieces.feed(input.mid(at, step));
        if (once != last)
            std::abort();
    }

    const Run once = parse(input, input.size() + 1);
    const Run split = parse(input, step);
    // Until the first failure both runs must have seen the same complete heads.
    if (!once.failed && !split.failed && once.events != split.events)
        std::abort();
    if (!once.failed && !split.failed && once.body != split.body)
        std::abort();
    return 0;
}
