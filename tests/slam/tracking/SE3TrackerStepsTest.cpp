// The steps of SE(3) tracking on their own: the warped-point bounds that end a
// call as diverged, the strict image bounds of the warp, and the four-wide
// weights and normal equations against the one-at-a-time forms.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slam/frames/FrameTestSupport.h"
#include "slam/tracking/SE3TrackerTestSupport.h"
#include "slam/frames/Frame.h"
#include "slam/tracking/LGS.h"
#include "slam/tracking/SE3Tracker.h"
#include "slam/tracking/TrackingReference.h"

namespace velan {
namespace {

using namespace se3_testing;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

const Eigen::Matrix3f& camera() {
  static const Eigen::Matrix3f K = cameraMatrixOf(scene::PinholeCamera::forSize(kWidth, kHeight));
  return K;
}

// A random-texture image; its gradient lets ground-truth depth stick to any pixel.
const std::vector<unsigned char>& textureBytes() {
  static const std::vector<unsigned char> bytes = testing_support::randomBytes(kWidth * kHeight, 11);
  return bytes;
}

std::unique_ptr<Frame> texturedFrame(int id) {
  return std::make_unique<Frame>(id, kWidth, kHeight, camera(), 0.0, textureBytes().data(), nullptr, 1);
}

// A keyframe whose depth (2 m) sits on one level-0 pixel in each chosen level-3
// cell: fineCells[i] cells inside level-4 cell coarseCells[i]. Each such
// level-3 cell is one level-3 point, each coarse cell one level-4 point.
std::unique_ptr<Frame> sparseKeyframe(const std::vector<Eigen::Vector2i>& coarseCells, const std::vector<int>& finePerCoarse) {
  std::unique_ptr<Frame> keyframe = texturedFrame(1);
  std::vector<float> depth(kWidth * kHeight, 0.0f);
  int pixels = 0;
  for (std::size_t c = 0; c < coarseCells.size(); ++c) {
    for (int f = 0; f < finePerCoarse[c]; ++f) {
      const int cellX = 2 * coarseCells[c].x() + f % 2;
      const int cellY = 2 * coarseCells[c].y() + f / 2;
      depth[(8 * cellX + 3) + (8 * cellY + 3) * kWidth] = 2.0f;
      ++pixels;
    }
  }
  keyframe->setDepthFromGroundTruth(depth.data());
  EXPECT_EQ(keyframe->validIdepthCount(), pixels) << "every chosen pixel keeps its depth";
  return keyframe;
}

// With 320 x 240 frames the bounds are 0.01 x 20 x 15 (just below 3) warped
// points on level 4 and 0.01 x 40 x 30 (just below 12) on level 3. Three
// warped points pass the bound, but the four-wide weights and normal
// equations take no group of four from them: the step is not a number and
// the call diverges as soon as the level iterates.
TEST(SE3TrackerStepsTest, FewWarpedPointsDiverge) {
  enum class Call { EngineSchedule, DefaultSchedule, PermanentReference };
  struct Case {
    const char* name;
    std::vector<int> finePerCoarse;  // level-3 points in each level-4 cell
    Call call;
    bool diverges;
    int warped;  // warpedCount of the last evaluation
  };
  const Case cases[] = {
      {"2 coarse points", {4, 4}, Call::EngineSchedule, true, 2},
      {"3 coarse, 11 fine points", {4, 4, 3}, Call::EngineSchedule, true, 11},
      {"3 coarse, 12 fine points", {4, 4, 4}, Call::EngineSchedule, false, 12},
      {"3 coarse points, level 4 iterating", {4, 4, 4}, Call::DefaultSchedule, true, 3},
      {"2 stored points", {1, 1}, Call::PermanentReference, true, 2},
      {"3 stored points", {1, 1, 1}, Call::PermanentReference, true, 3},
  };
  const std::vector<Eigen::Vector2i> coarseCells = {{3, 3}, {9, 6}, {15, 11}};

  for (const Case& c : cases) {
    const std::vector<Eigen::Vector2i> cells(coarseCells.begin(), coarseCells.begin() + c.finePerCoarse.size());
    const std::unique_ptr<Frame> keyframe = sparseKeyframe(cells, c.finePerCoarse);
    const std::unique_ptr<Frame> frame = texturedFrame(2);
    TrackingReference reference;
    reference.importFrame(keyframe.get());
    SE3Tracker tracker(kWidth, kHeight, camera());
    SE3 result;
    if (c.call == Call::PermanentReference) {
      keyframe->setPermaRef(&reference);
      result = tracker.trackFrameOnPermaref(keyframe.get(), frame.get(), SE3());
    } else {
      if (c.call == Call::EngineSchedule) tracker.settings.iterationLimit[4] = 0;
      result = tracker.trackFrame(&reference, frame.get(), SE3());
    }
    EXPECT_EQ(tracker.hasDiverged, c.diverges) << c.name;
    EXPECT_EQ(tracker.warpedCount, c.warped) << c.name;
    if (c.diverges) {
      EXPECT_FALSE(tracker.trackingOk) << c.name;
      EXPECT_EQ(result.log().norm(), 0.0) << c.name << ": identity";
    }
  }
}

TEST(SE3TrackerStepsTest, StartsThatAreNotANumberAndFramesOfAnotherSizeDiverge) {
  const std::unique_ptr<Frame> keyframe = sparseKeyframe({{3, 3}, {9, 6}, {15, 11}}, {4, 4, 4});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const SE3 notANumber(Eigen::Quaterniond(nan, nan, nan, nan), Eigen::Vector3d(nan, nan, nan));
  const std::unique_ptr<Frame> frame = texturedFrame(2);
  const std::unique_ptr<Frame> larger = flatFrame(3, 2 * kWidth, 2 * kHeight, camera(), 100);

  TrackingReference reference;
  reference.importFrame(keyframe.get());
  keyframe->setPermaRef(&reference);
  SE3Tracker tracker(kWidth, kHeight, camera());
  tracker.trackFrame(&reference, frame.get(), notANumber);
  EXPECT_TRUE(tracker.hasDiverged) << "frame tracking from a start that is not a number";
  tracker.trackFrameOnPermaref(keyframe.get(), frame.get(), notANumber);
  EXPECT_TRUE(tracker.hasDiverged) << "test tracking from a start that is not a number";
  tracker.trackFrame(&reference, larger.get(), SE3());
  EXPECT_TRUE(tracker.hasDiverged) << "frame larger than the tracker";
}

// A point is warped only when 1 < u < w - 2 and 1 < v < h - 2. On level 3 of
// the 320 x 240 camera (fx = fy = 32, cx = 19.5625, cy = 14.5625, 40 x 30
// pixels) a point at depth 1 lands exactly on the pixel chosen here.
TEST(SE3TrackerStepsTest, WarpBoundsAreStrict) {
  const float fx3 = 32.0f, cx3 = 19.5625f, cy3 = 14.5625f;
  auto pointAt = [&](float u, float v) { return Eigen::Vector3f((u - cx3) / fx3, (v - cy3) / fx3, 1.0f); };
  const float step = 1.0f / 64;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Eigen::Vector3f point;
    bool warped;
  };
  const Case cases[] = {
      {"u = 1", pointAt(1, 14), false},
      {"u just above 1", pointAt(1 + step, 14), true},
      {"u = w - 2", pointAt(38, 14), false},
      {"u just below w - 2", pointAt(38 - step, 14), true},
      {"v = 1", pointAt(20, 1), false},
      {"v just above 1", pointAt(20, 1 + step), true},
      {"v = h - 2", pointAt(20, 28), false},
      {"v just below h - 2", pointAt(20, 28 - step), true},
      {"not a number", Eigen::Vector3f(nan, 0, 1), false},
  };
  const std::unique_ptr<Frame> frame = texturedFrame(2);
  ASSERT_EQ(frame->fx(3), fx3);
  ASSERT_EQ(frame->cx(3), cx3);
  ASSERT_EQ(frame->cy(3), cy3);
  SE3Tracker tracker(kWidth, kHeight, camera());
  const Eigen::Vector2f colourAndVariance(100.0f, 0.01f);
  const int pixelIndex = 7;
  for (const Case& c : cases) {
    unsigned char* mask = frame->getOrCreateTrackedPixelMask();
    mask[pixelIndex] = 200;
    tracker.calcResidualAndBuffers(&c.point, &colourAndVariance, &pixelIndex, 1, frame.get(), Sophus::SE3f(), 3);
    EXPECT_EQ(tracker.warpedCount, c.warped ? 1 : 0) << c.name;
    if (c.warped)
      EXPECT_LE(mask[pixelIndex], 1) << c.name << ": good or bad";
    else
      EXPECT_EQ(mask[pixelIndex], 0) << c.name << ": outside";
  }
}

// Relative distance of two matrices.
template <class M>
double relativeDifference(const M& a, const M& b) {
  return (a - b).template cast<double>().norm() / b.template cast<double>().norm();
}

// The four-wide weights and normal equations use the approximate reciprocal
// and only whole groups of four entries; the remainder takes no part.
TEST(SE3TrackerStepsTest, FourWidePathsUseWholeGroupsOfFour) {
  const RenderedPair& pair = defaultScenePair320();
  const std::unique_ptr<Frame> keyframe = pair.keyframe();
  const std::unique_ptr<Frame> frame = pair.frameAt(motionOf({0.03, -0.01, 0.02}, {0.5, 1, 0}));
  TrackingReference reference;
  reference.importFrame(keyframe.get());
  reference.makePointCloud(3);

  // The points that land well inside the frame under this motion, so that
  // every point given is warped.
  const Sophus::SE3f motion = motionOf({0.01, 0.02, -0.01}, {0.3, -0.4, 0.2}).cast<float>();
  std::vector<Eigen::Vector3f> points;
  std::vector<Eigen::Vector2f> colourAndVariance;
  for (int k = 0; k < reference.pointCount[3]; ++k) {
    const Eigen::Vector3f W = motion * reference.pointPositions[3][k];
    const float u = W.x() / W.z() * frame->fx(3) + frame->cx(3);
    const float v = W.y() / W.z() * frame->fy(3) + frame->cy(3);
    if (u < 2 || v < 2 || u > frame->width(3) - 3 || v > frame->height(3) - 3) continue;
    points.push_back(reference.pointPositions[3][k]);
    colourAndVariance.push_back(reference.pointColourAndVariance[3][k]);
  }
  ASSERT_GT(points.size(), 400u);

  SE3Tracker tracker(kWidth, kHeight, pair.K());
  struct Sums {
    float sseMean, scalarMean;
    LGS6 sse, scalar;
  };
  auto evaluate = [&](int count) {
    Sums s;
    tracker.calcResidualAndBuffers(points.data(), colourAndVariance.data(), nullptr, count, frame.get(), motion, 3);
    EXPECT_EQ(tracker.warpedCount, count);
    s.sseMean = tracker.calcWeightsAndResidualSSE(motion);
    tracker.calculateWarpUpdateSSE(s.sse);
    s.scalarMean = tracker.calcWeightsAndResidual(motion);
    tracker.calculateWarpUpdate(s.scalar);
    return s;
  };

  const int wholeGroups = static_cast<int>(points.size()) / 4 * 4;
  for (const int count : {3, 7, wholeGroups - 1}) {
    const std::string name = std::to_string(count) + " entries";
    const Sums all = evaluate(count);
    const int used = count / 4 * 4;
    if (used == 0) {
      EXPECT_TRUE(std::isnan(all.sseMean)) << name;
      EXPECT_EQ(all.sse.termCount, 0u) << name;
      EXPECT_FALSE(all.sse.A.allFinite()) << name;
      EXPECT_TRUE(std::isfinite(all.scalarMean)) << name << ": the one-at-a-time form uses every entry";
      continue;
    }
    const Sums groups = evaluate(used);
    EXPECT_EQ(all.sseMean, groups.sseMean) << name << ": the remainder takes no part";
    EXPECT_EQ(all.sse.termCount, static_cast<std::uint64_t>(used)) << name;
    EXPECT_EQ(all.sse.A, groups.sse.A) << name;
    EXPECT_EQ(all.sse.b, groups.sse.b) << name;
    // Over whole groups both forms agree up to the approximate reciprocal.
    EXPECT_NEAR(groups.sseMean, groups.scalarMean, 3e-3 * groups.scalarMean) << name;
    EXPECT_LT(relativeDifference(groups.sse.A, groups.scalar.A), 3e-3) << name;
    EXPECT_LT(relativeDifference(groups.sse.b, groups.scalar.b), 3e-3) << name;
    EXPECT_NEAR(groups.sse.error, groups.scalar.error, 3e-3 * groups.scalar.error) << name;
  }
}

}  // namespace
}  // namespace velan
