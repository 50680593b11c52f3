// The marker pose in odometry space by the affine fit of the marker's matched
// points to the last keyframe's depth, through the exports, over the photo
// marker seen from a wide arch (MarkerArchScene.h) at 640 x 480.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <vector>

#include <Eigen/Eigenvalues>

#include "EngineSequenceRun.h"
#include "LastKeyframe.h"
#include "MarkerArchScene.h"

namespace {

using namespace kestor_test;
namespace ev = kestor::event;

constexpr int kFrames = 240;
constexpr int kMarkerPoseAffine = 1;

// The marker pose record as native_getMarkerTrackerPose reports it.
struct MarkerPoseRecord {
  std::array<float, 3> searchedPosition{};  // odometry position of the searched frame
  std::array<float, 3> position{};
  std::array<float, 4> quaternion{};  // x, y, z, w
  float scale = 0;

  bool operator==(const MarkerPoseRecord& o) const {
    return position == o.position && quaternion == o.quaternion && scale == o.scale;
  }
};

MarkerPoseRecord markerPoseRecord() {
  MarkerPoseRecord r;
  float odometryQuaternion[4];
  KESTOR_EXPORT_FN(native_getMarkerTrackerPose)(odometryQuaternion, r.searchedPosition.data(), r.quaternion.data(),
                                                r.position.data(), &r.scale);
  return r;
}

// What the exports reported after one frame.
struct AffineFrame {
  FrameOutcome outcome;
  int keyframes = 0;
  MarkerPoseRecord record;
  KeyframePose lastKeyframe;
  std::vector<Eigen::Vector3d> keyframePoints;  // read on the fitted frames only
};

// The paced plug-in: a search started with a frame ends before that frame
// returns and is collected by the next one, on any machine.
class AffineMarkerPose : public ::testing::Test {
 protected:
  PacedPlugin paced;
  void SetUp() override {
    picture = marker_test::samplePicture("graf1.png", 480);
    ASSERT_FALSE(picture.empty()) << "samples in " << marker_test::kSamples;
    sequence = renderMarkerSequence(picture, 640, 480, kFrames, 1.2, 0.5);
  }
  void TearDown() override { endPluginRun(); }
  cv::Mat picture;
  RenderedSequence sequence;
};

// Where the fit puts a marker point, by the keyframe's own depth: the fit
// looks the searched frame's pixel of the point up in the last keyframe's
// depth map and back-projects it through the keyframe's pose. Here the pixel
// comes from the true pose of the searched frame, and the depth from the
// plane through the exported keyframe points seen on the middle of the
// picture (within 40 pixels of its centre); the result is in the keyframe's
// camera, in its units.
class KeyframeDepthReference {
 public:
  KeyframeDepthReference(const std::vector<Eigen::Vector3d>& keyframePoints, const KeyframePose& keyframe,
                         const scene::PinholeCamera& lens, const Eigen::Isometry3d& searched)
      : lens(lens), searched(searched) {
    Eigen::Vector2d centrePixel;
    pixelOf(Eigen::Vector3d::Zero(), centrePixel);
    std::vector<Eigen::Vector3d> onPicture;
    for (const Eigen::Vector3d& p : keyframePoints) {
      const Eigen::Vector3d c = keyframe.toCamera(p);
      if (c.z() > 0 && (lens.project(c) - centrePixel).norm() < 40) onPicture.push_back(c);
    }
    count = onPicture.size();
    if (count < 3) return;
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& c : onPicture) mean += c / static_cast<double>(count);
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (const Eigen::Vector3d& c : onPicture) scatter += (c - mean) * (c - mean).transpose();
    normal = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(scatter).eigenvectors().col(0);
    offset = normal.dot(mean);
  }

  std::size_t pointsOnPicture() const { return count; }

  bool place(const Eigen::Vector3d& markerPoint, Eigen::Vector3d& inKeyframe) const {
    Eigen::Vector2d pixel;
    if (count < 3 || !pixelOf(markerPoint, pixel)) return false;
    const Eigen::Vector3d ray = lens.ray(pixel.x(), pixel.y());
    inKeyframe = ray * (offset / normal.dot(ray));
    return true;
  }

 private:
  bool pixelOf(const Eigen::Vector3d& markerPoint, Eigen::Vector2d& pixel) const {
    const Eigen::Vector3d c = searched.inverse() * (markerToWorld() * (kMarkerSide * markerPoint));
    if (c.z() <= 0) return false;
    pixel = lens.project(c);
    return true;
  }

  const scene::PinholeCamera& lens;
  Eigen::Isometry3d searched;
  std::size_t count = 0;
  Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
  double offset = 0;
};

double angleDegrees(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return a.angularDistance(b) * 180.0 / M_PI;
}

double medianOf(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Feeds the sequence with the picture as the marker and the affine marker
// pose chosen, and collects what the exports report after every frame.
std::vector<AffineFrame> runAffineFits(const RenderedSequence& sequence, const cv::Mat& picture, bool slam) {
  configureOdometry(sequence.camera, slam);
  KESTOR_EXPORT_FN(native_setMarkerPoseType)(kMarkerPoseAffine);
  const cv::Mat rgbPicture = marker_test::rgbOf(picture);
  KESTOR_EXPORT_FN(native_addMarker)(rgbPicture.data, rgbPicture.rows, rgbPicture.cols, 3, false, false, false);
  std::vector<AffineFrame> frames;
  for (const cv::Mat& image : sequence.frames) {
    AffineFrame f;
    f.outcome = sendFrame(image);
    f.keyframes = KESTOR_EXPORT_FN(native_getKFSize)();
    f.record = markerPoseRecord();
    f.lastKeyframe = lastKeyframePose();
    if (countOf(f.outcome.events, ev::AffinePose) > 0) f.keyframePoints = lastKeyframePoints();
    frames.push_back(f);
  }
  return frames;
}

// SLAM on (the keyframe depth the fit uses is copied from the pose graph's
// keyframes). Event 9 comes exactly with the tracked frames that see the
// marker once more than five keyframes exist, and only then is the record
// rewritten: with the marker tracker's rotation of the searched frame, a
// scale that is the fitted one (not one of the failure codes -1.0, -1.1,
// -1.2: the marker's points and the keyframe's depth are there), and, in the
// last keyframe's camera, the marker centre and unit length where the
// keyframe's depth puts them.
TEST_F(AffineMarkerPose, FitsTheMarkerToTheLastKeyframesDepthOnceSixKeyframesExist) {
  const std::vector<AffineFrame> frames = runAffineFits(sequence, picture, true);
  const Eigen::Isometry3d marker = markerToWorld();
  int seenBeforeSixKeyframes = 0, fitted = 0;
  std::vector<double> rotationErrors, positionErrors, scaleErrors;
  MarkerPoseRecord previous = frames.front().record;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const AffineFrame& f = frames[i];
    const bool found = countOf(f.outcome.events, ev::MarkerFound) > 0;
    const bool seen = f.outcome.tracked && found;
    const bool fit = seen && f.keyframes > 5;
    ASSERT_EQ(countOf(f.outcome.events, ev::AffinePose), fit ? 1 : 0)
        << "frame " << i << ": " << f.keyframes << " keyframes, marker " << (seen ? "seen" : "not seen");
    if (!fit) {
      // A lost frame that collects a sighting records the marker's pose relative to the camera instead.
      if (found && !f.outcome.tracked) {
        previous = f.record;
        continue;
      }
      EXPECT_TRUE(f.record == previous) << "frame " << i << ": the record changes only with a fit";
      seenBeforeSixKeyframes += seen ? 1 : 0;
      continue;
    }
    previous = f.record;
    ++fitted;

    // The search ran on the frame before.
    const PoseRecord& searched = frames[i - 1].outcome.pose;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f.record.searchedPosition[k], searched[k]) << "frame " << i;

    EXPECT_GT(f.record.scale, 0.0f) << "frame " << i << ": a fitted scale, no failure code";
    const Eigen::Quaterniond q(f.record.quaternion[3], f.record.quaternion[0], f.record.quaternion[1],
                               f.record.quaternion[2]);
    EXPECT_NEAR(q.norm(), 1.0, 1e-5) << "frame " << i;
    const Eigen::Isometry3d& searchedTruth = sequence.truth[i - 1];
    const Eigen::Quaterniond markerToCamera(searchedTruth.linear().transpose() * marker.linear());
    rotationErrors.push_back(angleDegrees(q.normalized(), markerToCamera));

    const KeyframeDepthReference reference(f.keyframePoints, f.lastKeyframe, sequence.camera, searchedTruth);
    Eigen::Vector3d centre, left, right;
    ASSERT_GE(reference.pointsOnPicture(), 20u) << "frame " << i << ": the keyframe has depth where the marker is";
    ASSERT_TRUE(reference.place(Eigen::Vector3d::Zero(), centre) && reference.place({-0.25, 0, 0}, left) &&
                reference.place({0.25, 0, 0}, right));
    const Eigen::Vector3d position(f.record.position[0], f.record.position[1], f.record.position[2]);
    positionErrors.push_back((f.lastKeyframe.toCamera(position) - centre).norm() / centre.norm());
    const double unitLength = (right - left).norm() / 0.5;  // keyframe units per marker unit
    scaleErrors.push_back(std::abs(f.record.scale / f.lastKeyframe.scale / unitLength - 1));
  }
  ASSERT_GT(seenBeforeSixKeyframes, 0) << "the marker is seen before the sixth keyframe: no fit then";
  ASSERT_GE(fitted, 20) << "the marker is seen on many frames after the sixth keyframe";

  const auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::cout << fitted << " fits (" << seenBeforeSixKeyframes << " sightings before the sixth keyframe); rotation "
            << "error median " << medianOf(rotationErrors) << ", worst " << worst(rotationErrors)
            << " deg; centre error over its distance: median " << 100 * medianOf(positionErrors) << " %, worst "
            << 100 * worst(positionErrors) << " %; scale error: median " << 100 * medianOf(scaleErrors)
            << " %, worst " << 100 * worst(scaleErrors) << " %" << std::endl;
  // Accuracy guards above the paced Release runs: rotation 1.3 degrees
  // median, 2.3 worst; centre 0.8 % median, 3.0 % worst; scale 6.4 % median,
  // 29.7 % worst (a fit to noisy depth of a plane seen from 2.7 m, which
  // leaves the length along the picture the least certain).
  EXPECT_LT(worst(rotationErrors), 5.0) << "accuracy guard";
  EXPECT_LT(medianOf(positionErrors), 0.03) << "accuracy guard";
  EXPECT_LT(worst(positionErrors), 0.08) << "accuracy guard";
  EXPECT_LT(medianOf(scaleErrors), 0.15) << "accuracy guard";
  EXPECT_LT(worst(scaleErrors), 0.45) << "accuracy guard";
}

// SLAM off: the pose graph lists no keyframes, so no keyframe depth is ever
// copied. Once more than five keyframes exist, every tracked frame that sees
// the marker raises event 9, refreshes the rotation and reports the scale
// code -1.1 (no keyframe depth map), leaving the position as it was.
TEST_F(AffineMarkerPose, WithoutKeyframeDepthReportsTheNoDepthCode) {
  const std::vector<AffineFrame> frames = runAffineFits(sequence, picture, false);
  const Eigen::Isometry3d marker = markerToWorld();
  int fitted = 0;
  double worstRotation = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const AffineFrame& f = frames[i];
    const bool fit = f.outcome.tracked && countOf(f.outcome.events, ev::MarkerFound) > 0 && f.keyframes > 5;
    ASSERT_EQ(countOf(f.outcome.events, ev::AffinePose), fit ? 1 : 0) << "frame " << i;
    if (!fit) continue;
    ++fitted;
    EXPECT_EQ(f.record.scale, -1.1f) << "frame " << i;
    EXPECT_EQ(f.record.position, frames[i - 1].record.position) << "frame " << i;
    const Eigen::Quaterniond q(f.record.quaternion[3], f.record.quaternion[0], f.record.quaternion[1],
                               f.record.quaternion[2]);
    EXPECT_NEAR(q.norm(), 1.0, 1e-5) << "frame " << i;
    const Eigen::Quaterniond markerToCamera(sequence.truth[i - 1].linear().transpose() * marker.linear());
    worstRotation = std::max(worstRotation, angleDegrees(q.normalized(), markerToCamera));
  }
  std::cout << fitted << " fits without keyframe depth; rotation error worst " << worstRotation << " deg"
            << std::endl;
  EXPECT_GE(fitted, 5) << "the marker is seen after the sixth keyframe";
  // The searched frame's rotation (worst 6.2 degrees on these frames, where
  // the camera sees the picture at up to 40 degrees), not an old one.
  EXPECT_LT(worstRotation, 10.0) << "accuracy guard";
}

}  // namespace

namespace {

// The shipped plug-in, at whatever speed its threads run: a search started by
// a frame is usually still running when that frame's affine fit asks for the
// marker's points. The points of the sighting the frame collected are the
// frame thread's own by then, so every fit has them: no fit reports -1.0 (no
// marker points). The arch is run forth and back until fits have come, for
// at most 40 passes.
TEST(AffineMarkerPoseRealTime, EveryFitHasTheSightingsPoints) {
  const cv::Mat picture = marker_test::samplePicture("graf1.png", 480);
  ASSERT_FALSE(picture.empty()) << "samples in " << marker_test::kSamples;
  const RenderedSequence sequence = renderMarkerSequence(picture, 640, 480, kFrames, 1.2, 0.5);
  configureOdometry(sequence.camera, true);
  KESTOR_EXPORT_FN(native_setMarkerPoseType)(kMarkerPoseAffine);
  const cv::Mat rgbPicture = marker_test::rgbOf(picture);
  KESTOR_EXPORT_FN(native_addMarker)(rgbPicture.data, rgbPicture.rows, rgbPicture.cols, 3, false, false, false);

  int fits = 0, withoutPoints = 0;
  for (int pass = 0; pass < 40 && fits < 10; ++pass) {
    for (std::size_t k = 0; k < sequence.frames.size(); ++k) {
      const std::size_t i = pass % 2 == 0 ? k : sequence.frames.size() - 1 - k;
      const FrameOutcome outcome = sendFrame(sequence.frames[i]);
      if (countOf(outcome.events, ev::AffinePose) == 0) continue;
      ++fits;
      withoutPoints += markerPoseRecord().scale == -1.0f ? 1 : 0;
    }
  }
  endPluginRun();
  std::cout << fits << " fits, " << withoutPoints << " without marker points" << std::endl;
  // How many fits come depends on the machine's speed (the real-time engine
  // may drop frames or lose its map); what every fit must have does not.
  if (fits == 0) GTEST_SKIP() << "no affine fit came at this machine's speed";
  EXPECT_EQ(withoutPoints, 0);
}

}  // namespace
