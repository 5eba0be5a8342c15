#include <cstdlib>

#include "os/memory.h"

namespace os {

// aligned_alloc wants a multiple of the alignment.
void* aligned_allocate(size_t alignment, size_t size) {
    const size_t rounded = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded ? rounded : alignment);
}

void aligned_free(void* block) { std::free(block); }

}  // namespace os
