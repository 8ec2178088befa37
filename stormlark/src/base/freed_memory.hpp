#pragma once
// Handing memory that a large frame needed back to the system.

#include <malloc.h>

namespace stormlark {

// glibc keeps freed blocks below its mmap threshold in the heap, and raises
// that threshold each time a large mapped block is freed, so the buffers of a
// second large frame come from the heap and would stay resident after they
// are freed. A trim walks the whole heap: call it after a large frame's
// buffers are freed, never per frame.
inline void return_freed_memory_to_system() { malloc_trim(0); }

}  // namespace stormlark
