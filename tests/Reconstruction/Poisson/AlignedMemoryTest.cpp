// Aligned blocks: the address is a multiple of the alignment, the whole block
// is usable, and aligned_free releases exactly what aligned_malloc took (the
// sanitizer builds report any overrun or leak).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Reconstruction/src/Poisson/AlignedMemory.h"

namespace {

using poisson::aligned_free;
using poisson::aligned_malloc;

TEST(AlignedMemory, BlocksAreAlignedAndHoldTheirBytes) {
  struct Case {
    size_t size, alignment;
  };
  const Case cases[] = {{1, 1}, {3, 2}, {100, 8}, {0, 16}, {1000, 32}, {17, 64}, {5000, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", alignment " + std::to_string(c.alignment));
    // Several blocks at once, so that they cannot share their bookkeeping.
    unsigned char* blocks[4];
    for (int b = 0; b < 4; b++) {
      blocks[b] = static_cast<unsigned char*>(aligned_malloc(c.size, c.alignment));
      ASSERT_NE(blocks[b], nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[b]) % c.alignment, 0u);
      std::memset(blocks[b], 0xA0 + b, c.size);
    }
    for (int b = 0; b < 4; b++) {
      for (size_t i = 0; i < c.size; i++)
        if (blocks[b][i] != 0xA0 + b) FAIL() << "block " << b << " byte " << i << " was overwritten";
      aligned_free(blocks[b]);
    }
  }
}

TEST(AlignedMemory, RefusesAnAlignmentThatIsNoPowerOfTwo) {
  for (size_t alignment : {size_t(0), size_t(3), size_t(24), size_t(100)})
    EXPECT_EQ(aligned_malloc(64, alignment), nullptr) << "alignment " << alignment;
  EXPECT_EQ(aligned_malloc(SIZE_MAX - 4, 16), nullptr) << "a size that overflows with the padding";
  aligned_free(nullptr);
}

}  // namespace
