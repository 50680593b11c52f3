#include "Reconstruction/src/Poisson/AlignedMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace poisson {

namespace {

// The underlying address is kept in a fixed 8-byte slot, so every block has
// at least that much room before it whatever the alignment.
constexpr size_t kSlot = 8;
static_assert(sizeof(void*) <= kSlot, "the slot holds an address");

}  // namespace

void* aligned_malloc(size_t size, size_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  const size_t extra = alignment - 1 + kSlot;
  if (size > SIZE_MAX - extra) return nullptr;
  void* raw = std::malloc(size + extra);
  if (!raw) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + kSlot;
  const uintptr_t aligned = (first + alignment - 1) & ~uintptr_t(alignment - 1);
  char* block = reinterpret_cast<char*>(aligned);
  std::memcpy(block - kSlot, &raw, sizeof raw);
  return block;
}

void aligned_free(void* block) {
  if (!block) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<char*>(block) - kSlot, sizeof raw);
  std::free(raw);
}

}  // namespace poisson
