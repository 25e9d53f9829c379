// Feeds arbitrary bytes to the session reader. Whatever it accepts must write back and read
// again to the same document, writing that again must give the same bytes, and its flows
// must rebuild (or be refused) without harm; records made from rebuilt flows are stable.
#include "Core/SessionConversion.h"
#include "Core/SessionJSONDecoder.h"
#include "Core/SessionJSONEncoder.h"

#include <cstdint>
#include <cstdlib>

using namespace wendax;

namespace {

void checkFlows(const WendaxSession& session) {
    const auto flows = flowsFromSession(session);
    if (!flows)
        return;
    for (const auto& flow : flows.value()) {
        // The first pass may normalise (marker bytes dropped, header text made UTF-8 clean);
        // after that, records and flows must agree.
        const WendaxSession::Flow once = sessionFlowFromFlow(*flow);
        const auto again = flowFromSessionFlow(once);
        if (!again || !(sessionFlowFromFlow(*again.value()) == once))
            std::abort();
        if (again.value()->status() != flow->status())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = sessionJSONDecoder().decode(input);
    if (!decoded) {
        if (decoded.error().description.isEmpty())
            std::abort();
        return 0;
    }
    const auto written = sessionJSONEncoder().encode(decoded.value());
    if (!written)
        std::abort(); // nothing read from JSON can be unwritable
    const auto reread = sessionJSONDecoder().decode(written.value());
    if (!reread || !(reread.value() == decoded.value()))
        std::abort();
    const auto rewritten = sessionJSONEncoder().encode(reread.value());
    if (!rewritten || rewritten.value() != written.value())
        std::abort();
    checkFlows(decoded.value());
    return 0;
}
