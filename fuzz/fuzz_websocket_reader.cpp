// Hostile WebSocket bytes, as a client or a server sends them: the message reader must never
// crash and reads the same messages however the bytes are cut.
#include "proxy/websocket/WebSocketMessageReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wendax;

namespace {

struct Outcome {
    int events = 0;
    qint64 bytes = 0;
    bool error = false;
};

void collect(Outcome& out, const WebSocketMessageReader::Result& result) {
    for (const auto& event : result.events) {
        ++out.events;
        out.bytes += event.data.size() + event.text.size();
    }
    out.error = out.error || result.error.has_value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const bool masked = data[0] & 1;
    const qsizetype cut = data[1];
    const QByteArray wire(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    Outcome whole;
    {
        WebSocketMessageReader reader(masked, 1 << 16);
        collect(whole, reader.feed(wire));
    }
    Outcome split;
    {
        WebSocketMessageReader reader(masked, 1 << 16);
        const qsizetype at = std::min(cut, wire.size());
        collect(split, reader.feed(QByteArrayView(wire).first(at)));
        collect(split, reader.feed(QByteArrayView(wire).sliced(at)));
    }
    if (whole.events != split.events || whole.bytes != split.bytes || whole.error != split.error)
        std::abort();
    return 0;
}
