// Element-wise helpers used by the vector types and the mesh library.
#pragma once

#include <cstddef>
#include <vector>

namespace math {
namespace algo {

// Accumulation step of a sum of squares: sum + value².
template <typename T>
T accum_squared_sum(const T& sum, const T& value) {
  return sum + value * value;
}

// Negates one value in place.
template <typename T>
void foreach_negate_value(T& value) {
  value = -value;
}

// Divides each visited value by a stored constant.
template <typename T>
struct foreach_divide_by_const {
  T div;
  explicit foreach_divide_by_const(const T& divisor) : div(divisor) {}
  void operator()(T& value) const { value /= div; }
};

// Removes from list every element whose flag is set, keeping the order of
// the rest. The walk stops at the end of the list or of the flags; the list
// is then cut after the last kept element, so elements beyond the flags go.
template <typename T>
void vector_clean(const std::vector<bool>& delete_list, std::vector<T>* list) {
  std::size_t kept = 0;
  const std::size_t walk = delete_list.size() < list->size() ? delete_list.size() : list->size();
  for (std::size_t i = 0; i < walk; ++i) {
    if (delete_list[i]) continue;
    if (kept != i) (*list)[kept] = (*list)[i];
    ++kept;
  }
  list->resize(kept);
}

}  // namespace algo
}  // namespace math
