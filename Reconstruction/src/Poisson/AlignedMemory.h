// Blocks of memory at a chosen alignment for the solver's vector kernels.
//
// aligned_malloc over-allocates, places the block at the next multiple of the
// alignment and keeps the address of the underlying allocation in the 8 bytes
// just before the block, which is where aligned_free finds it again.
#pragma once

#include <cstddef>

namespace poisson {

// size bytes at an address that is a multiple of alignment (a power of two);
// null when alignment is not a power of two or the allocation fails.
void* aligned_malloc(size_t size, size_t alignment);
// Releases a block of aligned_malloc; null is ignored.
void aligned_free(void* block);

}  // namespace poisson
