// A rendered sweep fed to the depth map with its true poses (no tracking):
// from random inverse depths the keyframe's map converges to the scene's
// depth; the map carried into the next keyframe keeps it, at mean 1.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iomanip>
#include <sstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "slam/depth/DepthMapTestSupport.h"
#include "tools/scene/Trajectory.h"
#include "slam/depth/DepthMap.h"
#include "slam/frames/Frame.h"

namespace velan {
namespace {

using namespace depthmap_test;

struct Accuracy {
  int gradientPixels = 0;
  int withDepth = 0;
  float scale = 0;        // true inverse depth / estimate, median over the pixels with depth
  float medianError = 0;  // relative depth error after that scale
};

// Compares a frame's level-0 inverse depth with the true depth over the
// pixels with gradient, after one global scale fit.
Accuracy accuracyOf(Frame& frame, const cv::Mat& trueDepth) {
  const int width = frame.width(), height = frame.height();
  const float* maxGradients = frame.maxGradients(0);
  const float* idepth = frame.idepth(0);
  Accuracy a;
  std::vector<float> ratios, estimates, truths;
  for (int i = 0; i < width * height; ++i) {
    if (maxGradients[i] < minUseGrad) continue;
    ++a.gradientPixels;
    if (idepth == nullptr || !(idepth[i] > 0)) continue;
    const float trueIdepth = 1.0f / trueDepth.ptr<float>()[i];
    ratios.push_back(trueIdepth / idepth[i]);
    estimates.push_back(idepth[i]);
    truths.push_back(trueIdepth);
  }
  a.withDepth = static_cast<int>(ratios.size());
  if (ratios.empty()) return a;
  std::vector<float> sorted = ratios;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  a.scale = sorted[sorted.size() / 2];
  std::vector<float> errors;
  for (std::size_t k = 0; k < estimates.size(); ++k) {
    const float depth = 1.0f / (a.scale * estimates[k]);
    const float trueDepthK = 1.0f / truths[k];
    errors.push_back(std::fabs(depth - trueDepthK) / trueDepthK);
  }
  std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
  a.medianError = errors[errors.size() / 2];
  return a;
}

// FNV-1a over the state of every hypothesis (the float fields by their bits):
// equal digests mean bitwise equal maps.
std::uint64_t digestOf(const DepthMapPixelHypothesis* hypotheses, int count) {
  std::uint64_t hash = 1469598103934665603ull;
  const auto add = [&hash](std::uint32_t word) {
    for (int byte = 0; byte < 4; ++byte) {
      hash ^= (word >> (8 * byte)) & 0xffu;
      hash *= 1099511628211ull;
    }
  };
  const auto bits = [](float f) {
    std::uint32_t word;
    std::memcpy(&word, &f, sizeof word);
    return word;
  };
  for (int i = 0; i < count; ++i) {
    const DepthMapPixelHypothesis& h = hypotheses[i];
    add(h.valid ? 1u : 0u);
    add(static_cast<std::uint32_t>(h.blacklistCount));
    add(bits(h.stereoSkipUntilId));
    add(static_cast<std::uint32_t>(h.validityCount));
    if (!h.valid) continue;
    add(bits(h.idepth));
    add(bits(h.idepthVar));
    add(bits(h.smoothedIdepth));
    add(bits(h.smoothedIdepthVar));
  }
  return hash;
}

// A sideways sweep of 6 mm per frame, turning a little towards the scene
// centre. The images are rendered once; every test makes fresh frames.
class DepthMapSweepTest : public ::testing::Test {
 protected:
  static constexpr int kFrames = 41;

  static void SetUpTestSuite() {
    scene = std::make_unique<RenderedScene>();
    scene::TrajectorySettings trajectory;
    trajectory.frames = kFrames;
    trajectory.step = 0.006;
    trajectory.eye = Eigen::Vector3d(0.006 * (kFrames - 1) / 2, 0, 0);  // the sweep starts at the origin
    const scene::Trajectory poses = scene::makeTrajectory(trajectory);
    rendered = new std::vector<RenderedScene::View>();
    for (int i = 0; i < kFrames; ++i) rendered->push_back(scene->render(i + 1, poses[i]));
  }
  static void TearDownTestSuite() {
    delete rendered;
    scene.reset();
  }

  void SetUp() override {
    for (const RenderedScene::View& r : *rendered) {
      RenderedScene::View v = r;
      v.frame =
          std::make_shared<Frame>(r.frame->id(), scene->width(), scene->height(), scene->K(), 0.0, r.frame->image(0));
      views.push_back(v);
    }
    map = std::make_unique<DepthMap>(scene->width(), scene->height(), scene->K());
  }
  void TearDown() override { map.reset(); }

  // One update per frame after the keyframe up to last (inclusive), each
  // frame attached to the keyframe by its true pose in units of unit metres.
  void mapFrames(int keyframe, int last, double unit) {
    Frame& kf = *views[keyframe].frame;
    for (int i = keyframe + 1; i <= last; ++i) {
      attachTo(*views[i].frame, views[i].pose, kf, views[keyframe].pose, unit);
      kf.depthUpdated = false;  // as the frame thread does once it tracks on the new depth
      map->updateKeyframe({views[i].frame});
    }
  }

  // Metres per map unit for which the true inverse depths of a view average
  // 1, the mean of the random start: the scale that tracking against a
  // randomly initialised keyframe settles on.
  double meanDepthUnit(int view) const {
    double sum = 0;
    const cv::Mat& depth = views[view].depth;
    for (int i = 0; i < depth.rows * depth.cols; ++i) sum += 1.0 / depth.ptr<float>()[i];
    return depth.rows * depth.cols / sum;
  }

  double meanSmoothedIdepth() const {
    double sum = 0;
    int count = 0;
    for (int i = 0; i < scene->width() * scene->height(); ++i) {
      const DepthMapPixelHypothesis& h = map->currentHypotheses()[i];
      if (!h.valid) continue;
      sum += h.smoothedIdepth;
      ++count;
    }
    return sum / count;
  }

  static std::unique_ptr<RenderedScene> scene;
  static std::vector<RenderedScene::View>* rendered;
  SettingsGuard settings;
  std::vector<RenderedScene::View> views;
  std::unique_ptr<DepthMap> map;
};
std::unique_ptr<RenderedScene> DepthMapSweepTest::scene;
std::vector<RenderedScene::View>* DepthMapSweepTest::rendered = nullptr;

TEST_F(DepthMapSweepTest, KeyframeDepthConvergesFromRandomStart) {
  std::srand(1);
  map->initializeRandomly(views[0].frame.get());
  const Accuracy start = accuracyOf(*views[0].frame, views[0].depth);
  mapFrames(0, 30, meanDepthUnit(0));
  const Accuracy end = accuracyOf(*views[0].frame, views[0].depth);

  EXPECT_GT(start.medianError, 0.2f) << "random depths are far off";
  EXPECT_GT(end.withDepth, 0.3 * end.gradientPixels) << end.withDepth << " of " << end.gradientPixels;
  // Guards of the level reached: median error 1.46 %, unit within 0.3 %.
  EXPECT_LT(end.medianError, 0.017f) << "scale " << end.scale;
  EXPECT_NEAR(end.scale * meanDepthUnit(0), 1.0, 0.01) << "the map takes the poses' unit";
  EXPECT_EQ(views[0].frame->depthUpdatesTotal.load(), 30);
}

// The engine's order: finish the keyframe, make the next one from the
// latest frame, go on mapping with frames tracked on the new keyframe.
TEST_F(DepthMapSweepTest, NextKeyframeStartsFromTheCarriedDepthAtMeanOne) {
  std::srand(1);
  const double unit = meanDepthUnit(0);
  map->initializeRandomly(views[0].frame.get());
  mapFrames(0, 25, unit);
  map->finalizeKeyFrame();
  EXPECT_TRUE(views[0].frame->hasReActivationData());

  map->createKeyFrame(views[25].frame.get());
  EXPECT_NEAR(meanSmoothedIdepth(), 1.0, 1e-4);
  const double factor = views[25].frame->pose->toParent.scale();
  const Accuracy carried = accuracyOf(*views[25].frame, views[25].depth);
  EXPECT_GT(carried.withDepth, 0.3 * carried.gradientPixels);
  // Guards of the level reached: 1.49 % and 0.7 %.
  EXPECT_LT(carried.medianError, 0.017f);
  EXPECT_NEAR(carried.scale * unit * factor, 1.0, 0.01) << "the factor is the new keyframe's unit change";

  mapFrames(25, kFrames - 1, unit * factor);
  const Accuracy refined = accuracyOf(*views[25].frame, views[25].depth);
  EXPECT_GT(refined.withDepth, 0.3 * refined.gradientPixels);
  EXPECT_LT(refined.medianError, 0.013f) << "guard of the 1.13 % reached";
}

// The four workers write disjoint rows and read frozen data: the same
// updates give the same map as a run on the caller's thread alone.
TEST_F(DepthMapSweepTest, WorkersGiveTheSameMapAsOneThread) {
  const auto run = [this](bool threaded) {
    multiThreading = threaded;
    views[0].frame->depthUpdatesCount = 0;
    std::srand(2);
    map->initializeRandomly(views[0].frame.get());
    mapFrames(0, 8, meanDepthUnit(0));
    return std::vector<DepthMapPixelHypothesis>(map->currentHypotheses(),
                                                map->currentHypotheses() + scene->width() * scene->height());
  };
  const std::vector<DepthMapPixelHypothesis> alone = run(false);
  const std::vector<DepthMapPixelHypothesis> workers = run(true);
  int differences = 0;
  for (std::size_t i = 0; i < alone.size(); ++i) {
    const DepthMapPixelHypothesis &a = alone[i], &b = workers[i];
    if (a.valid != b.valid || a.blacklistCount != b.blacklistCount || a.stereoSkipUntilId != b.stereoSkipUntilId ||
        a.validityCount != b.validityCount ||
        (a.valid && (a.idepth != b.idepth || a.idepthVar != b.idepthVar || a.smoothedIdepth != b.smoothedIdepth)))
      ++differences;
  }
  EXPECT_EQ(differences, 0);
}

// A fixed run (random start, twelve updates, the next keyframe carried over
// and six more updates) reproduces the map recorded for it bit by bit, with
// the workers and on one thread. The figures hold for every build: the code
// is compiled without fused multiply-adds or reordered float arithmetic.
TEST_F(DepthMapSweepTest, FixedRunReproducesTheRecordedMap) {
  struct Recorded {
    std::uint64_t firstKeyframe, nextKeyframe;
  };
  const Recorded recorded = {0xe02291632f2f3070ull, 0xbf6df56a81fa0553ull};
  const int pixels = scene->width() * scene->height();
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "four workers" : "one thread");
    multiThreading = threaded;
    map.reset();  // fresh frames and a fresh map for each run
    views.clear();
    SetUp();
    const double unit = meanDepthUnit(0);
    std::srand(3);
    map->initializeRandomly(views[0].frame.get());
    mapFrames(0, 12, unit);
    const std::uint64_t first = digestOf(map->currentHypotheses(), pixels);
    map->finalizeKeyFrame();
    map->createKeyFrame(views[12].frame.get());
    mapFrames(12, 18, unit * views[12].frame->pose->toParent.scale());
    const std::uint64_t next = digestOf(map->currentHypotheses(), pixels);
    const auto hex = [](std::uint64_t v) {
      std::ostringstream out;
      out << "0x" << std::hex << std::setw(16) << std::setfill('0') << v;
      return out.str();
    };
    EXPECT_EQ(first, recorded.firstKeyframe) << "first keyframe's map: " << hex(first);
    EXPECT_EQ(next, recorded.nextKeyframe) << "next keyframe's map: " << hex(next);
  }
}

}  // namespace
}  // namespace velan
