#include "Core/MemoryTrim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace wendax {

void trimFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace wendax
