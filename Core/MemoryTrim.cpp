#include "Core/MemoryTrim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define WENDAX_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WENDAX_OWN_ALLOCATOR 0
#endif
#endif
#ifndef WENDAX_OWN_ALLOCATOR
#define WENDAX_OWN_ALLOCATOR 1
#endif

namespace wendax {

void trimFreedMemory() {
    // Under AddressSanitizer the C library's heaps hold nothing of ours (the sanitizer has its
    // own allocator), and trimming them from a worker while the process exits can crash.
#if defined(__GLIBC__) && WENDAX_OWN_ALLOCATOR
    malloc_trim(0);
#endif
}

} // namespace wendax
