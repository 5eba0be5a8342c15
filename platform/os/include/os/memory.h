// Aligned allocation; blocks from aligned_allocate go back through aligned_free.
#pragma once
#include <cstddef>

namespace os {

// `alignment` a power of two; null on failure.
void* aligned_allocate(size_t alignment, size_t size);
void aligned_free(void* block);

}  // namespace os
