// Histogram bins and percentiles, including empty histograms and ranges.
#include <gtest/gtest.h>

#include <cmath>

#include "support/TempFolder.h"
#include "Texturing/src/Histogram.h"
#include "util/exception.h"

namespace {

// With 10000 bins on 0 to 1, a value falls in bin floor(value * 9999): 0.5 gives 4999.5, so bin
// 4999. Values outside the range count in the end bins and NaN in bin 0, so the total still
// includes them.
TEST(Histogram, BinsOfValues) {
  const struct {
    float value;
    std::size_t bin;
  } cases[] = {{1.0f, 9999}, {0.5f, 4999}, {2.0f, 9999}, {-1.0f, 0}, {0.0f, 0}, {NAN, 0}};
  for (const auto& c : cases) {
    Histogram h(0.0f, 1.0f, 10000);
    h.add_value(c.value);
    EXPECT_EQ(h.get_bins()[c.bin], 1u) << c.value;
    EXPECT_EQ(h.get_num_values(), 1u);
  }
}

TEST(Histogram, Percentiles) {
  Histogram h(0.0f, 1.0f, 10000);
  for (int i = 1; i <= 100; ++i) h.add_value(0.01f * static_cast<float>(i));
  // 0.995 * 100 = 99.5 reaches past 99 values, so the result comes from the 100th, 1.0, whose bin
  // 9999 starts at exactly 1.
  EXPECT_EQ(h.get_approx_percentile(0.995f), 1.0f);
  // The 51st value, 0.51, lies in the bin whose lower edge is the result.
  const float median = h.get_approx_percentile(0.5f);
  // 9999 * 0.51 = 5099.49, so bin 5099, whose lower edge is about 0.50995.
  const std::size_t bin = static_cast<std::size_t>(std::floor(9999.0f * 0.51f));
  EXPECT_FLOAT_EQ(median, static_cast<float>(bin) / 9999.0f);
  EXPECT_EQ(h.get_approx_percentile(-0.5f), 0.0f) << "a negative percentile gives min";
}

TEST(Histogram, EmptyHistogramsAndRanges) {
  const Histogram empty(0.0f, 3.0f, 16);
  // Without values the answer is max, even for -1, where a filled histogram gives min.
  for (float p : {-1.0f, 0.0f, 0.5f, 1.0f}) EXPECT_EQ(empty.get_approx_percentile(p), 3.0f) << p;

  Histogram flat(2.0f, 2.0f, 16);
  flat.add_value(2.0f);
  flat.add_value(5.0f);
  EXPECT_EQ(flat.get_bins()[0], 2u) << "an empty range counts in bin 0";
  EXPECT_EQ(flat.get_approx_percentile(0.5f), 2.0f);

  Histogram single(0.0f, 1.0f, 1);
  single.add_value(0.7f);
  EXPECT_EQ(single.get_bins()[0], 1u);
  EXPECT_EQ(single.get_approx_percentile(0.5f), 1.0f);
  EXPECT_THROW(Histogram(0.0f, 1.0f, 0), std::invalid_argument);
}

TEST(Histogram, SaveToFile) {
  kestor_test::TempFolder folder;
  Histogram h(0.0f, 1.0f, 3);
  // Scaled by 3 - 1 = 2, the values become 2, 1.8 and 0.2, so each bin gets one.
  h.add_value(1.0f);
  h.add_value(0.9f);
  h.add_value(0.1f);
  h.save_to_file(folder.file("h.csv"));
  EXPECT_EQ(folder.read("h.csv"), "Bin, Values\n0, 1\n1, 1\n2, 1\n");
  EXPECT_THROW(h.save_to_file(folder.file("no/h.csv")), util::FileException);
}

}  // namespace
