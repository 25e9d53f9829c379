#pragma once

namespace wendax {

// Hands memory freed by the program back to the system. The C library keeps freed small
// blocks in its heaps for reuse, so after a large structure of many small pieces (a JSON
// tree, a laid-out document) is freed, the process would otherwise stay as large as it was.
// Call it after such a free, off the interface thread: it walks every heap.
void trimFreedMemory();

} // namespace wendax
