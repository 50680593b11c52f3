// A weighted sum: the sum of weighted values and the sum of weights.
#pragma once

namespace math {

template <typename T>
class Accum {
 public:
  Accum() : v(), w(0.0f) {}
  explicit Accum(const T& init) : v(init), w(0.0f) {}

  void add(const T& value, float weight) {
    v += value * weight;
    w += weight;
  }

  T v;
  float w;
};

}  // namespace math
