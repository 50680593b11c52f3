/*
 * Checks which descriptor pairs the two matchers accept, in what order they return them, and how
 * geometric pruning thins them. Descriptors are made by hand as one-column float rows or short bit
 * strings, so each expected distance and ratio can be worked out on paper. The acceptance table
 * runs one fresh matcher per case through either the keypoint form or the frame-record form of
 * match, then compares index pairs including their order. The pruning test projects random scene
 * points into two views and feeds trivially matching descriptors, so that geometry alone decides
 * which pairs remain.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "vision/com/FrameInfo.h"
#include "vision/match/AkazeMatcher.h"
#include "vision/match/SLAMTrackerMatcher.h"

namespace {

using ormo::com::FrameInfo;
using ormo::match::AkazeMatcher;
using ormo::match::SLAMTrackerMatcher;
using Pairs = std::vector<std::pair<int, int>>;

// One float per row: the L2 distance between rows is the difference of the values.
cv::Mat rows(const std::vector<float>& values) {
  // An empty list gives a matrix with no rows, which is how the empty query and empty train cases
  // are built.
  cv::Mat m(static_cast<int>(values.size()), 1, CV_32F);
  for (std::size_t i = 0; i < values.size(); ++i) m.at<float>(static_cast<int>(i)) = values[i];
  return m;
}

// Keeps the order of the matches, so comparing with an expected list also checks sorting.
Pairs pairsOf(const std::vector<cv::DMatch>& matches) {
  Pairs p;
  for (const cv::DMatch& m : matches) p.emplace_back(m.queryIdx, m.trainIdx);
  return p;
}

enum class Overload { Keypoints, FrameRecords };

// The AKAZE matcher's bounds: best distance below 0.3, ratio below 0.963736
// (keypoint form) or 0.8 (frame-record form).
const float kAtRatioBound = 0.963736f * 0.25f;  // exact: 0.25 is a power of two

// A pair needs a best distance strictly below the maximum and a best-to-second ratio strictly
// below the bound, so a query with fewer than two neighbours yields nothing. Two exact duplicates
// are rejected as well, since the best does not beat the second.
TEST(DescriptorMatchingTest, AcceptanceRulesOnHandMadeRows) {
  struct Case {
    const char* name;
    std::vector<float> query, train;
    // With this set, a pair survives only if the search from the train row back to the query rows
    // passes the same rules and returns the same query.
    bool crossCheck;
    Overload overload;
    Pairs expected;
  };
  const Overload K = Overload::Keypoints, F = Overload::FrameRecords;
  // The same rows can differ by form: 0.17 / 0.2 = 0.85 passes 0.963736 but fails 0.8. In the
  // sorting case the best distances are 0.1, 0 and about 0.05 for queries 0, 1 and 2, so the
  // frame-record form returns queries 1, 2, 0.
  const Case cases[] = {
      {"clear best neighbour", {0}, {0.5f, 0.1f}, false, K, {{0, 1}}},
      {"best exactly at the maximum distance", {0}, {0.3f, 1.0f}, false, K, {}},
      {"best just below the maximum distance", {0}, {0.29f, 1.0f}, false, K, {{0, 0}}},
      {"ratio exactly at the bound", {0}, {kAtRatioBound, 0.25f}, false, K, {}},
      {"ratio just below the bound", {0}, {0.24f, 0.25f}, false, K, {{0, 0}}},
      {"two equal nearest rows", {0}, {0.1f, 0.1f}, false, K, {}},
      {"two duplicates of the query", {0.5f}, {0.5f, 0.5f}, false, K, {}},
      {"exact duplicate and a distinct second", {0.5f}, {0.5f, 0.7f}, false, K, {{0, 0}}},
      {"single train row", {0}, {0.05f}, false, K, {}},
      {"empty query", {}, {0, 1}, false, K, {}},
      {"empty train", {0}, {}, false, K, {}},
      {"query order, unsorted", {0.1f, 0}, {0, 1}, false, K, {{0, 0}, {1, 0}}},
      {"frame records: ratio 0.85 fails the fixed 0.8", {0}, {0.17f, 0.2f}, false, F, {}},
      {"frame records: ratio exactly 0.8 fails", {0}, {0.2f, 0.25f}, false, F, {}},
      {"frame records: ratio 0.5 passes", {0}, {0.1f, 0.2f}, false, F, {{0, 0}}},
      {"frame records: sorted by distance", {0.1f, 0, 0.95f}, {0, 1}, false, F, {{1, 0}, {2, 1}, {0, 0}}},
      {"frame records: maximum distance still applies", {0}, {0.3f, 1.0f}, false, F, {}},
      {"keypoint form accepts the 0.85 ratio", {0}, {0.17f, 0.2f}, false, K, {{0, 0}}},
      // Both queries have train row 0 as best; row 0's own best is query 1.
      {"without cross-check both share a train row", {0.1f, 0.02f}, {0, 1}, false, K, {{0, 0}, {1, 0}}},
      {"cross-check keeps only the mutual best", {0.1f, 0.02f}, {0, 1}, true, K, {{1, 0}}},
      {"cross-check on frame records", {0.1f, 0.02f}, {0, 1}, true, F, {{1, 0}}},
      // The backward list of train row 0 has ratio 0.1 / 0.101, above the bound.
      {"cross-check needs the backward ratio", {0.1f, 0.101f}, {0, 1}, true, K, {}},
      {"cross-check with one query row has no second neighbour", {0}, {0.05f, 1}, true, K, {}},
      {"mutual pairs pass the cross-check", {0, 1}, {0.01f, 0.99f}, true, K, {{0, 0}, {1, 1}}},
  };
  for (const Case& c : cases) {
    // A new matcher for each case keeps the cross-check setting from carrying over.
    AkazeMatcher matcher;
    matcher.m_crossCheck = c.crossCheck;
    std::vector<cv::DMatch> matches = {cv::DMatch(7, 7, 0.f)};  // stale content must go
    if (c.overload == Overload::Keypoints) {
      // Both keypoint lists are empty, so the outcome rests on the descriptors alone.
      matcher.match({}, rows(c.query), rows(c.train), {}, matches);
    } else {
      // Just the descriptors are filled in; the records carry no image or keypoints.
      FrameInfo query, train;
      query.descriptors = rows(c.query);
      train.descriptors = rows(c.train);
      matcher.match(query, train, matches);
    }
    EXPECT_EQ(pairsOf(matches), c.expected) << c.name;
  }
}

TEST(DescriptorMatchingTest, MatchesCarryTheSearchDistance) {
  AkazeMatcher matcher;
  std::vector<cv::DMatch> matches;
  // Query 0 is 0.125 from train 0 and query 2.0 is 0.0625 from train 2; the second neighbours are
  // both 1.0 away, so the two ratios pass easily.
  matcher.match({}, rows({0.0f, 2.0f}), rows({0.125f, 1.0f, 2.0625f}), {}, matches);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_FLOAT_EQ(matches[0].distance, 0.125f);
  EXPECT_FLOAT_EQ(matches[1].distance, 0.0625f);
  // Sorting puts the pair at 0.0625 ahead of the one at 0.125, which reverses the query order seen
  // above.
  matcher.matchMats(rows({0.0f, 2.0f}), rows({0.125f, 1.0f, 2.0625f}), matches);
  EXPECT_EQ(pairsOf(matches), Pairs({{1, 2}, {0, 0}}));  // frame-record form, sorted
}

TEST(DescriptorMatchingTest, HammingMatcherAcceptsOnlyDistancesBelowOne) {
  SLAMTrackerMatcher matcher;
  matcher.initDescriptorMatcher();
  // Each row is a 256-bit descriptor, and the distance is the number of differing bits.
  cv::Mat query = cv::Mat::zeros(2, 32, CV_8U);
  query.at<uchar>(1, 0) = 0xFF;
  cv::Mat train = cv::Mat::zeros(2, 32, CV_8U);
  // Train 1 has 5 bits set here and 4 in byte 5, so it is 9 from the all-zero query. Against 0xFF
  // it differs in 3 + 4 = 7 bits.
  train.at<uchar>(1, 0) = 0x1F;
  train.at<uchar>(1, 5) = 0x0F;
  std::vector<cv::DMatch> matches;
  matcher.match({}, query, train, {}, matches);
  // Query 0 equals train 0 (distances 0 and 9); query 1's best is train 1 at
  // 7 bits (second 8), which the maximum distance of 1 rejects.
  EXPECT_EQ(pairsOf(matches), Pairs({{0, 0}}));
}

// Flipping swaps the query and train indices and leaves the image index and distance as they were.
// An empty list flips to an empty list.
TEST(DescriptorMatchingTest, FlipAndEmptyFlip) {
  AkazeMatcher matcher;
  EXPECT_TRUE(matcher.FlipMatches({}).empty());
  const std::vector<cv::DMatch> flipped = matcher.FlipMatches({cv::DMatch(1, 4, 2, 0.5f)});
  EXPECT_EQ(flipped[0].queryIdx, 4);
  EXPECT_EQ(flipped[0].trainIdx, 1);
  EXPECT_EQ(flipped[0].imgIdx, 2);
  EXPECT_EQ(flipped[0].distance, 0.5f);
}

// Keypoints of random scene points in two views; the last `outliers` moved
// 40 pixels across the roughly horizontal epipolar lines.
void twoViews(int n, int outliers, std::vector<cv::KeyPoint>& k1, std::vector<cv::KeyPoint>& k2) {
  const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
  cv::Matx33d R;
  cv::Rodrigues(cv::Vec3d(0.02, -0.15, 0.01), R);
  const cv::Vec3d t(-1, 0.05, 0.1);
  // The fixed seed gives the same points on every run, so the expected counts are stable.
  cv::RNG rng(5);
  for (int i = 0; i < n; ++i) {
    // Depths of 4 to 9 keep the points in front of both cameras, so the divisions by the third
    // coordinate below are well defined.
    const cv::Vec3d X(rng.uniform(-2.0, 2.0), rng.uniform(-1.5, 1.5), rng.uniform(4.0, 9.0));
    const cv::Vec3d a = K * X, b = K * (R * X + t);
    k1.emplace_back(static_cast<float>(a[0] / a[2]), static_cast<float>(a[1] / a[2]), 5.f);
    // With n = 40 and 8 outliers, the shift applies to indices 32 to 39.
    k2.emplace_back(static_cast<float>(b[0] / b[2]), static_cast<float>(b[1] / b[2]) + (i >= n - outliers ? 40.f : 0.f),
                    5.f);
  }
}

TEST(DescriptorMatchingTest, FundamentalPruningRemovesOffEpipolarMatches) {
  struct Case {
    const char* name;
    int points, outliers;
    std::size_t expected;  // matches kept: the first `expected` query rows
  };
  // The second case has just 7 matches, and its two shifted points must survive along with the
  // rest.
  const Case cases[] = {
      {"outliers removed", 40, 8, 32},
      {"too few matches for an estimate: unchanged", 7, 2, 7},
  };
  for (const Case& c : cases) {
    std::vector<cv::KeyPoint> k1, k2;
    twoViews(c.points, c.outliers, k1, k2);
    std::vector<float> values;
    // Distinct integers make row i match row i at distance 0 with the second neighbour 1 away, so
    // the distance and ratio rules drop nothing and any loss comes from the pruning.
    for (int i = 0; i < c.points; ++i) values.push_back(static_cast<float>(i));
    AkazeMatcher matcher;
    matcher.m_pruneWithF = true;
    std::vector<cv::DMatch> matches;
    matcher.match(k1, rows(values), rows(values), k2, matches);  // identity pairing
    EXPECT_EQ(matches.size(), c.expected) << c.name;
    // The count alone would also be met by dropping the wrong pairs; the index check shows that
    // the removed ones are the shifted points at the end.
    for (const cv::DMatch& m : matches) EXPECT_LT(m.queryIdx, static_cast<int>(c.expected)) << c.name;
  }
}

}  // namespace
