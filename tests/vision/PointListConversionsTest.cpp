/*
 * Covers conversions between point lists and the life of a tracked point: created with or without
 * a 3D partner, moved or dropped by each optical flow result, and selected again by its 2D
 * position. Parallel lists are paired by index, so an entry dropped from one has to go from the
 * other too. The flow test is one sequence in which each step works on the list the previous step
 * left.
 */
#include <gtest/gtest.h>

#include "support/ConsoleCapture.h"
#include "vision/com/PointListConversions.h"
#include "vision/com/TrackedPointLists.h"

namespace {

using namespace ormo::com;

TEST(PointListConversionsTest, PrecisionConversionsKeepOrderAndNearestValues) {
  const std::vector<cv::Point3_<double>> d3 = {{0.1, 0.2, 0.3}, {-1e6, 2.5, 0}};
  const std::vector<cv::Point3_<float>> f3 = point3dTopoint3f(d3);
  ASSERT_EQ(f3.size(), 2u);
  EXPECT_EQ(f3[0], cv::Point3_<float>(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(f3[1], cv::Point3_<float>(-1e6f, 2.5f, 0.f));
  EXPECT_EQ(point3fTopoint3d(f3)[1], cv::Point3_<double>(-1e6, 2.5, 0));
  const std::vector<cv::Point_<double>> d2 = {{1.25, -3.5}, {0.1, 7}};
  EXPECT_EQ(point2dToPoint2f(d2)[1], cv::Point_<float>(0.1f, 7.f));
  // Exact equality after the round trip holds because 1.25 and -3.5 fit a float without rounding;
  // 0.1 would come back as a different double.
  EXPECT_EQ(point2fToPoint2d(point2dToPoint2f(d2))[0], d2[0]);
  EXPECT_TRUE(point2dToPoint2f({}).empty());
}

TEST(PointListConversionsTest, FilterInliersKeepsIndexedEntriesInIndexOrder) {
  struct Case {
    const char* name;
    std::vector<int> indices;
    std::vector<float> kept;  // x of the kept entries
  };
  // Entry k of the result is the input entry at indices[k], so {2, 0} turns 10, 20, 30 into 30,
  // 10, and a repeated index copies its entry twice. With three entries, only index 1 of {-1, 3,
  // 1, 100} is in range.
  const Case cases[] = {
      {"reordered", {2, 0}, {30, 10}},
      {"repeated", {1, 1}, {20, 20}},
      {"empty index list", {}, {}},
      {"out of range skipped", {-1, 3, 1, 100}, {20}},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case because filterInliers changes both lists in place.
    std::vector<cv::Point3_<float>> p3 = {{10, 0, 1}, {20, 0, 2}, {30, 0, 3}};
    std::vector<cv::Point_<float>> p2 = {{10, 1}, {20, 2}, {30, 3}};
    std::vector<int> indices = c.indices;
    filterInliers(indices, p3, p2);
    ASSERT_EQ(p3.size(), c.kept.size()) << c.name;
    ASSERT_EQ(p2.size(), c.kept.size()) << c.name;
    for (std::size_t k = 0; k < c.kept.size(); ++k) {
      EXPECT_EQ(p3[k].x, c.kept[k]) << c.name;
      EXPECT_EQ(p2[k].x, c.kept[k]) << c.name;
    }
  }
}

TEST(PointListConversionsTest, FilterInliersUsesOnlyIndicesValidInBothLists) {
  std::vector<cv::Point3_<float>> p3 = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  std::vector<cv::Point_<float>> p2 = {{1, 0}, {2, 0}};
  // Index 2 exists in p3 but not in the shorter p2, so it is dropped from both and the pairs stay
  // aligned.
  std::vector<int> indices = {2, 1};
  filterInliers(indices, p3, p2);
  ASSERT_EQ(p3.size(), 1u);
  EXPECT_EQ(p3[0].x, 2.f);
  EXPECT_EQ(p2[0].x, 2.f);
}

TEST(PointListConversionsTest, OpticalFlowStepMovesKeepsAndDrops) {
  std::vector<TrackedPoint> tracked;
  pointsToTrackedPoints(tracked, {{1, 1, 1}, {2, 2, 2}}, {{10, 10}, {20, 20}});
  // Appends behind the two points that have 3D partners, so index 2 is the one without.
  keyPointsToTrackedPoints({{30, 30}}, tracked);
  ASSERT_EQ(tracked.size(), 3u);
  EXPECT_TRUE(tracked[0].has3d);
  EXPECT_FALSE(tracked[2].has3d);

  std::vector<cv::Point3_<double>> out3d;
  std::vector<cv::Point_<double>> out2d;
  // Point 0 moves; point 1 has an error of exactly 20 and is lost; point 2 moves (no 3D point).
  filteringTrackedPointsTo2d3dPoints({1, 1, 1}, {0.5f, 20.0f, 19.9f}, {{11, 12}, {21, 21}, {31, 29}}, tracked,
                                     out3d, out2d);
  // The survivors close up, so old point 2 now sits at index 1. Having no 3D partner, it is left
  // out of out3d, which holds point 0 alone.
  ASSERT_EQ(tracked.size(), 2u);
  // A step moves the old current position into prevPoint, while refPoint stays where the point was
  // first seen.
  EXPECT_EQ(tracked[0].prevPoint, cv::Point_<double>(10, 10));
  EXPECT_EQ(tracked[0].currPoint, cv::Point_<double>(11, 12));
  EXPECT_EQ(tracked[0].refPoint, cv::Point_<double>(10, 10));
  EXPECT_EQ(tracked[0].flowError, 0.5f);
  EXPECT_EQ(tracked[1].currPoint, cv::Point_<double>(31, 29));
  ASSERT_EQ(out3d.size(), 1u);
  EXPECT_EQ(out3d[0], cv::Point3_<double>(1, 1, 1));
  EXPECT_EQ(out2d[0], cv::Point_<double>(11, 12));

  // A zero status drops the point as well.
  filteringTrackedPointsTo2d3dPoints({0, 1}, {0.f, 0.f}, {{0, 0}, {32, 30}}, tracked, out3d, out2d);
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0].refPoint, cv::Point_<double>(30, 30));

  std::vector<cv::Point_<float>> current;
  trackedPointsToPoints(current, tracked);
  EXPECT_EQ(current, std::vector<cv::Point_<float>>({{32, 30}}));
  trackedPointsTo3d2d(tracked, out3d, out2d);
  // Yields (31, 29), the position before the last step, where trackedPointsToPoints gave the
  // current (32, 30). The point is listed although it has no 3D partner.
  EXPECT_EQ(out2d, std::vector<cv::Point_<double>>({{31, 29}}));
}

TEST(PointListConversionsTest, OpticalFlowResultOfWrongLengthChangesNothing) {
  std::vector<TrackedPoint> tracked;
  keyPointsToTrackedPoints({{1, 1}, {2, 2}}, tracked);
  std::vector<cv::Point3_<double>> out3d;
  std::vector<cv::Point_<double>> out2d;
  kestor_test::ConsoleCapture capture;
  filteringTrackedPointsTo2d3dPoints({1}, {0.f}, {{5, 5}}, tracked, out3d, out2d);
  // Here the status list fits the two tracked points but the other lists do not; the result is
  // still refused as a whole, with its own message.
  filteringTrackedPointsTo2d3dPoints({1, 1}, {0.f}, {{5, 5}}, tracked, out3d, out2d);
  EXPECT_EQ(capture.text(),
            "ERR: Something wrong with optical flow result!!!!\nERR: Something wrong with optical flow result!!!!\n");
  ASSERT_EQ(tracked.size(), 2u);
  EXPECT_EQ(tracked[0].currPoint, cv::Point_<double>(1, 1));
}

TEST(PointListConversionsTest, FilterBy2dPointsAttachesInTheOrderOfThe2dList) {
  std::vector<TrackedPoint> tracked;
  keyPointsToTrackedPoints({{1, 1}, {2, 2}, {3, 3}}, tracked);
  // The output follows the 2D list: (3, 3) with 30, nothing for the unmatched (9, 9), (1, 1) with
  // 10, then (3, 3) again with 31. The tracked point (2, 2) is not in that list and disappears.
  filteringTrackedPointsBy2dPoints(tracked, {{3, 3}, {9, 9}, {1, 1}, {3, 3}}, {{30, 0, 0}, {90, 0, 0}, {10, 0, 0}, {31, 0, 0}});
  ASSERT_EQ(tracked.size(), 3u);
  EXPECT_EQ(tracked[0].refPoint, cv::Point_<double>(3, 3));
  EXPECT_EQ(tracked[0].point3d.x, 30.0);
  EXPECT_EQ(tracked[1].refPoint, cv::Point_<double>(1, 1));
  EXPECT_EQ(tracked[2].point3d.x, 31.0);  // matched twice, copied twice
  EXPECT_TRUE(tracked[2].has3d);

  std::vector<TrackedPoint> input;
  keyPointsToTrackedPoints({{1, 1}, {2, 2}}, input);
  input[1].draw = true;
  std::vector<TrackedPoint> drawn;
  cv::Mat image;
  // Points whose draw flag is set are copied to drawn, even though the image is empty.
  drawAndFilterTrackedPoints(drawn, image, input);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].currPoint, cv::Point_<double>(2, 2));
}

}  // namespace
