/*
 * Counts clamped values into evenly spaced bins, estimates percentiles from the running sum of
 * those counts and writes the counts as text.
 */
#include "Texturing/src/Histogram.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "util/exception.h"

Histogram::Histogram(float min, float max, std::size_t num_bins) : bins(num_bins, 0), min(min), max(max) {
  if (num_bins == 0) throw std::invalid_argument("Histogram needs at least one bin");
}

void Histogram::add_value(float value) {
  const float clamped = std::max(std::min(value, max), min);
  const float last = static_cast<float>(bins.size() - 1);
  double index = 0.0;
  // With 11 bins over 0 to 10, last is 10: 2.7 falls into bin 2, and 12 is clamped to 10 and falls
  // into bin 10.
  if (max > min) index = std::floor(static_cast<double>(last * ((clamped - min) / (max - min))));
  // A NaN value (or range) lands in bin 0; nothing is written outside the bins.
  if (!(index >= 0.0)) index = 0.0;
  if (index > last) index = last;
  bins[static_cast<std::size_t>(index)] += 1;
  num_values += 1;
}

float Histogram::get_approx_percentile(float percentile) const {
  if (num_values == 0) return max;
  const float last = static_cast<float>(bins.size() - 1);
  float result = min;
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    // Tested before bin i is added, so result is still the edge of bin i - 1, which pushed the sum
    // over. With counts 5, 3, 2 in bins 0 to 2 of that range and percentile 0.7, the sum 8 of 10
    // is seen at i = 2 and 1 is returned.
    if (static_cast<float>(sum) / static_cast<float>(num_values) > percentile) return result;
    sum += static_cast<std::int32_t>(bins[i]);
    if (last > 0.0f) result = min + (static_cast<float>(i) / last) * (max - min);
  }
  return max;
}

void Histogram::save_to_file(const std::string& filename) const {
  std::ofstream out(filename.c_str(), std::ios::out | std::ios::trunc);
  if (!out.good()) throw util::FileException(filename, std::strerror(errno));
  out << "Bin, Values\n";
  for (std::size_t i = 0; i < bins.size(); ++i) out << i << ", " << bins[i] << "\n";
  // Closing flushes the buffer, so the test below also catches a late write error.
  out.close();
  if (!out) throw util::FileException(filename, std::strerror(errno));
}
