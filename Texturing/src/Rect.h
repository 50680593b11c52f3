// An axis-aligned rectangle: minimum corner inclusive, maximum exclusive.
#pragma once

// Corners are kept as given, without an order check. Corners (2, 3) and (5, 7) give width 3,
// height 4 and size 12.
template <typename T>
struct Rect {
  T min_x = T(0);
  T min_y = T(0);
  T max_x = T(0);
  T max_y = T(0);

  Rect() = default;
  Rect(T min_x, T min_y, T max_x, T max_y) : min_x(min_x), min_y(min_y), max_x(max_x), max_y(max_y) {}

  T width() const { return max_x - min_x; }
  T height() const { return max_y - min_y; }
  T size() const { return width() * height(); }
};
