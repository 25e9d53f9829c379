#include "formats/HARCoding.h"

#include <cstddef>
#include <cstdint>

// The script engine keeps process-lifetime allocations that the leak checker would report.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

// Any bytes: a document or an error, never a crash; what decodes must encode again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto archive = wendax::harJSONDecoder().decode(bytes);
    if (archive) {
        const auto encoded = wendax::harJSONEncoder().encode(*archive);
        if (!encoded)
            __builtin_trap();
    }
    return 0;
}
