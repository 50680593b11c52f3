/*
 * Packs rectangles by keeping a list of free areas that starts as the whole bin. Each insertion
 * takes one area off the list and puts back up to two strips, so the free areas never overlap each
 * other or a placed rectangle.
 */
#include "Texturing/src/atlas/RectangularBin.h"

#include <cmath>
#include <cstdint>

RectangularBin::RectangularBin(unsigned int width, unsigned int height) : width(width), height(height) {
  free_rects.emplace_back(0, 0, static_cast<int>(width), static_cast<int>(height));
}

namespace {

// Ratio of the two parts' areas; 1 when either is empty.
float area_ratio(const Rect<int>& a, const Rect<int>& b) {
  if (a.size() == 0 || b.size() == 0) return 1.0f;
  return static_cast<float>(a.size()) / static_cast<float>(b.size());
}

}  // namespace

bool RectangularBin::insert(Rect<int>* rect) {
  auto best = free_rects.end();
  std::uint64_t best_waste = static_cast<std::uint64_t>(width) * height;
  for (auto f = free_rects.begin(); f != free_rects.end(); ++f) {
    if (rect->width() > f->width() || rect->height() > f->height()) continue;
    const std::uint64_t waste = static_cast<std::uint64_t>(f->size()) - static_cast<std::uint64_t>(rect->size());
    // The strict comparison keeps the earlier area on a tie, so the order of the list affects the
    // layout.
    if (waste < best_waste) {
      best = f;
      best_waste = waste;
    }
  }
  if (best == free_rects.end()) return false;

  // Copied because erasing the list node ends the life of what best points to.
  const Rect<int> space = *best;
  free_rects.erase(best);
  const int w = rect->width(), h = rect->height();
  *rect = Rect<int>(space.min_x, space.min_y, space.min_x + w, space.min_y + h);
  const int rx1 = rect->max_x, ry1 = rect->max_y;

  // A: full-width strip below, strip right as high as the rect.
  // B: strip below as wide as the rect, full-height strip right.
  const Rect<int> a1(space.min_x, ry1, space.max_x, space.max_y), a2(rx1, space.min_y, space.max_x, ry1);
  const Rect<int> b1(space.min_x, ry1, rx1, space.max_y), b2(rx1, space.min_y, space.max_x, space.max_y);
  const float ra = area_ratio(a1, a2), rb = area_ratio(b1, b2);
  // A 100x50 rectangle in a 256x256 space gives ra = 52736/7800 = 6.76 and rb = 20600/39936 =
  // 0.52; 5.76 exceeds 0.48, so split A is used.
  const bool use_b = std::abs(1.0f - rb) > std::abs(1.0f - ra);
  const Rect<int>& first = use_b ? b1 : a1;
  const Rect<int>& second = use_b ? b2 : a2;
  if (first.size() != 0) free_rects.push_back(first);
  if (second.size() != 0) free_rects.push_back(second);
  return true;
}
