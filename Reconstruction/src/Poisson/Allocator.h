// Block allocator of octree nodes: hands out consecutive runs of elements from
// blocks of blockSize default-constructed elements and frees only whole blocks.
#pragma once

#include <cstdio>
#include <vector>

namespace poisson {

template <class T>
class Allocator {
 public:
  int blockSize = 0;
  int index = -1;
  int remains = 0;
  std::vector<T*> memory;

  Allocator() = default;
  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;
  ~Allocator() { reset(); }

  // Destroys every element and frees every block.
  void reset() {
    for (T* block : memory) delete[] block;
    memory.clear();
    blockSize = index = remains = 0;
  }

  void set(int size) {
    reset();
    blockSize = size;
    index = -1;
    remains = 0;
  }

  // elements consecutive default-constructed elements, or null when the
  // request is larger than a block.
  T* newElements(int elements) {
    if (elements > blockSize) {
      std::fprintf(stderr, "Allocator Error, elements bigger than block-size: %d>%d\n", elements, blockSize);
      return nullptr;
    }
    if (remains < elements) {
      if (index == int(memory.size()) - 1) memory.push_back(new T[blockSize]);
      index++;
      remains = blockSize;
    }
    T* mem = &memory[index][blockSize - remains];
    remains -= elements;
    return mem;
  }

  size_t elementsAllocated() const { return memory.size() * size_t(blockSize); }
};

}  // namespace poisson
