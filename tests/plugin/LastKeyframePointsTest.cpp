// The last keyframe's points through the exports, after a rendered orbit
// that made more than five keyframes: the read-out against the scene's known
// geometry, in the keyframe's own camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "EngineSequenceRun.h"
#include "LastKeyframe.h"
#include "tools/scene/DefaultScene.h"
#include "tools/scene/Renderer.h"

namespace {

using namespace kestor_test;
namespace ev = kestor::event;

constexpr int kCols = 320, kRows = 240;

double medianOf(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// SLAM on: only the pose graph lists the keyframes the read-out copies from.
class LastKeyframePoints : public ::testing::Test {
 protected:
  PacedPlugin paced;
  void TearDown() override { endPluginRun(); }
};

// Every exported point is the back-projection of a keyframe pixel with its
// depth: in the keyframe's camera it falls on a pixel centre inside the
// image, at positive depth. Scaled by the one factor from odometry units to
// metres, each lies on the rendered surface seen through that pixel, and its
// colour bytes are the keyframe frame's colour at that pixel.
TEST_F(LastKeyframePoints, LieOnTheRenderedSurfacesInTheKeyframesCamera) {
  scene::TrajectorySettings motion;
  motion.motion = scene::Motion::Orbit;
  motion.orbitDegrees = 45;
  motion.frames = 300;
  const RenderedSequence sequence = renderSequence(scene::makeTrajectory(motion), kCols, kRows);
  const scene::PinholeCamera& lens = sequence.camera;

  configureOdometry(lens, true);
  std::vector<FrameOutcome> outcomes;
  int keyframes = 0;
  // On to the eighth keyframe: the copy is refreshed with every keyframe from the sixth on.
  for (std::size_t i = 0; i < sequence.frames.size() && keyframes < 8; ++i) {
    outcomes.push_back(sendFrame(sequence.frames[i]));
    keyframes = KESTOR_EXPORT_FN(native_getKFSize)();
  }
  ASSERT_GE(keyframes, 8) << "the orbit ended first";

  const int count = KESTOR_EXPORT_FN(native_getPointCloudSize)();
  ASSERT_GT(count, kCols * kRows / 20) << "a semi-dense map of the textured room";
  constexpr std::size_t kGuard = 16;
  std::vector<float> points(3 * count + kGuard, -7.0f);
  std::vector<unsigned char> colours(3 * count + kGuard, 0xA5);
  KESTOR_EXPORT_FN(native_getDepthMapInVectors)(points.data(), colours.data());
  EXPECT_TRUE(std::all_of(points.end() - kGuard, points.end(), [](float v) { return v == -7.0f; }));
  EXPECT_TRUE(std::all_of(colours.end() - kGuard, colours.end(), [](unsigned char v) { return v == 0xA5; }));

  const KeyframePose keyframe = lastKeyframePose();
  // The keyframe's frame: the tracked frame nearest to it (the pose graph
  // moves keyframes a little); the colour bytes below confirm it.
  const long frame = frameOfKeyframe(outcomes, keyframe, std::numeric_limits<double>::infinity());
  ASSERT_GE(frame, 0);
  const Eigen::Isometry3d& truePose = sequence.truth[static_cast<std::size_t>(frame)];
  const scene::Scene world = scene::defaultScene(1);
  const cv::Mat trueDepth = scene::renderGeometry(world, lens, truePose).depth;
  const cv::Mat& keyframeImage = sequence.frames[static_cast<std::size_t>(frame)];

  // Camera-frame points, their pixels, and the depth ratio truth / estimate.
  std::vector<Eigen::Vector3d> inCamera;
  std::vector<cv::Point> pixels;
  std::vector<double> ratios;
  int offPixelCentre = 0, notFinite = 0, colourMismatches = 0;
  for (int i = 0; i < count; ++i) {
    const Eigen::Vector3d p(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
    if (!p.allFinite()) {
      ++notFinite;
      continue;
    }
    const Eigen::Vector3d c = keyframe.toCamera(p);
    const Eigen::Vector2d uv = lens.project(c);
    const cv::Point pixel(static_cast<int>(std::lround(uv.x())), static_cast<int>(std::lround(uv.y())));
    // Float odometry coordinates some metres from the origin: a few
    // thousandths of a pixel of rounding.
    if (c.z() <= 0 || (uv - Eigen::Vector2d(pixel.x, pixel.y)).norm() > 0.02 || pixel.x < 0 || pixel.y < 0 ||
        pixel.x >= kCols || pixel.y >= kRows) {
      ++offPixelCentre;
      continue;
    }
    const cv::Vec3b rgb = keyframeImage.at<cv::Vec3b>(pixel);
    for (int k = 0; k < 3; ++k) colourMismatches += colours[3 * i + k] != rgb[k] ? 1 : 0;
    const double truth = trueDepth.at<float>(pixel);
    if (truth <= 0) continue;
    inCamera.push_back(c);
    pixels.push_back(pixel);
    ratios.push_back(truth / c.z());
  }
  EXPECT_EQ(notFinite, 0);
  EXPECT_EQ(offPixelCentre, 0) << "of " << count << " points";
  EXPECT_EQ(colourMismatches, 0) << "colour bytes of the keyframe frame's pixel, in the frame's channel order";
  ASSERT_GT(ratios.size(), static_cast<std::size_t>(count) / 2);

  // The map's unknown scale: metres per keyframe-camera unit.
  const double scale = medianOf(ratios);
  std::vector<double> relativeGaps;
  for (std::size_t i = 0; i < inCamera.size(); ++i) {
    const Eigen::Vector3d metres = truePose * (scale * inCamera[i]);
    relativeGaps.push_back(world.distance(metres) / (scale * inCamera[i].z()));
  }
  std::vector<double> sorted = relativeGaps;
  std::sort(sorted.begin(), sorted.end());
  const double medianGap = sorted[sorted.size() / 2];
  const double gap90 = sorted[sorted.size() * 9 / 10];
  std::cout << count << " points after " << keyframes << " keyframes (frame " << frame << "), " << scale
            << " m per unit; distance to the surfaces over the depth: median " << 100 * medianGap << " %, 90th "
            << 100 * gap90 << " %" << std::endl;
  // Accuracy guards above the paced Release runs' 2.3 % and 12.8 % (the
  // tail: pixels at depth edges and in weakly textured patches).
  EXPECT_LT(medianGap, 0.04) << "accuracy guard";
  EXPECT_LT(gap90, 0.2) << "accuracy guard";
}

}  // namespace
