// Feeds arbitrary bytes to the session reader. Whatever it accepts must write back and read
// again to the same document, and writing that again must give the same bytes.
#include "Core/SessionJSONDecoder.h"
#include "Core/SessionJSONEncoder.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = wendax::sessionJSONDecoder().decode(input);
    if (!decoded) {
        if (decoded.error().description.isEmpty())
            std::abort();
        return 0;
    }
    const auto written = wendax::sessionJSONEncoder().encode(decoded.value());
    if (!written)
        std::abort(); // nothing read from JSON can be unwritable
    const auto reread = wendax::sessionJSONDecoder().decode(written.value());
    if (!reread || !(reread.value() == decoded.value()))
        std::abort();
    const auto rewritten = wendax::sessionJSONEncoder().encode(reread.value());
    if (!rewritten || rewritten.value() != written.value())
        std::abort();
    return 0;
}
