// Hostile upstream bytes: the response reader and the body inflater must never crash,
// and the reader gives the same result however the bytes are cut.
#include "proxy/upstream/ResponseParser.h"
#include "proxy/upstream/StreamInflater.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wendax;

namespace {

// Sums up one parse: how many heads were seen, all body bytes joined in order, whether a
// completion event came, and whether any result carried an error.
struct Outcome {
    int heads = 0;
    QByteArray body;
    bool complete = false;
    bool error = false;
};

// Any event that is neither Head nor Body counts as completion. The error flag only ever turns on,
// so a later clean result cannot clear an earlier error.
void collect(Outcome& out, const ResponseParser::Result& result) {
    for (const auto& event : result.events) {
        if (event.kind == ResponseParser::Event::Kind::Head)
            ++out.heads;
        else if (event.kind == ResponseParser::Event::Kind::Body)
            out.body += event.body.toByteArray();
        else
            out.complete = true;
    }
    out.error = out.error || result.error.has_value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The low bit of the first byte picks the parser's flag, and the remaining bytes are the wire
    // input.
    const bool head = data[0] & 1;
    const QByteArray wire(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    Outcome whole;
    {
        ResponseParser parser(head);
        collect(whole, parser.feed(wire));
        collect(whole, parser.finish());
    }
    Outcome split;
    {
        ResponseParser parser(head);
        // Half, rounded down: with 7 wire bytes the first feed gets 3 and the second gets 4.
        const qsizetype cut = wire.size() / 2;
        collect(split, parser.feed(QByteArrayView(wire).first(cut)));
        collect(split, parser.feed(QByteArrayView(wire).sliced(cut)));
        collect(split, parser.finish());
    }
    if (whole.complete != split.complete || whole.body != split.body || whole.heads != split.heads)
        std::abort();

    for (const auto format : {StreamInflater::Format::Gzip, StreamInflater::Format::Deflate}) {
        // The limit is 1 << 20 = 1048576 bytes, and the check below aborts if the callback ever
        // receives more than that.
        StreamInflater inflater(format, 1 << 20);
        qint64 produced = 0;
        // Only the sizes of the pieces handed out are counted; the bytes themselves are not kept.
        const auto count = [&](QByteArray piece) { produced += piece.size(); };
        if (!inflater.feed(wire, count))
            (void)inflater.finish(count);
        if (produced > (1 << 20))
            std::abort();
    }
    return 0;
}
