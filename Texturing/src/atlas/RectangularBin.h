// A free-rectangle packer for one square texture atlas: a rectangle goes
// into the free rectangle it leaves least of, and the rest of that free
// rectangle is split in two along the way whose areas differ most.
#pragma once

#include <list>
#include <memory>

#include "Texturing/src/Rect.h"

class RectangularBin {
 public:
  using Ptr = std::shared_ptr<RectangularBin>;

  RectangularBin(unsigned int width, unsigned int height);

  // Moves rect (keeping its size) to the place found for it; false, with
  // rect unchanged, when it fits nowhere.
  bool insert(Rect<int>* rect);

  const std::list<Rect<int>>& get_free_rects() const { return free_rects; }

 private:
  unsigned int width;
  unsigned int height;
  std::list<Rect<int>> free_rects;
};
