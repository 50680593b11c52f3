// A fixed-range histogram of float values with an approximate percentile.
// Bin i of n covers the values v with floor((n − 1)·(v − min)/(max − min))
// = i, so the last bin receives only max (and what is clamped to it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Histogram {
 public:
  // std::invalid_argument for no bins.
  Histogram(float min, float max, std::size_t num_bins);

  // Adds one value, clamped into [min, max]. With an empty range (max not
  // above min) every value goes to bin 0.
  void add_value(float value);

  // The lower edge of the first bin at which the fraction of values in it
  // and the bins below exceeds the percentile; max when that happens only
  // at the last bin, never, or when no value was added.
  float get_approx_percentile(float percentile) const;

  // Writes "Bin, Values" and one "bin, count" line per bin; util::FileException on failure.
  void save_to_file(const std::string& filename) const;

  const std::vector<std::uint32_t>& get_bins() const { return bins; }
  std::uint32_t get_num_values() const { return num_values; }

 private:
  std::vector<std::uint32_t> bins;
  float min;
  float max;
  std::uint32_t num_values = 0;
};
