/*
 * Blocks need _aligned_free, not free; a zero size requests `alignment` bytes instead.
 */
#include <malloc.h>

#include "os/memory.h"

namespace os {

void* aligned_allocate(size_t alignment, size_t size) { return _aligned_malloc(size ? size : alignment, alignment); }

void aligned_free(void* block) { _aligned_free(block); }

}  // namespace os
