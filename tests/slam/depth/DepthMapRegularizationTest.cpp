// Smoothing, outlier and occlusion removal, hole filling and the validity
// integral image of the depth map.
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slam/depth/DepthMapTestSupport.h"
#include "slam/depth/DepthMap.h"
#include "slam/frames/Frame.h"

namespace velan {
namespace {

using namespace depthmap_test;

// Each test plants hypotheses in a depth map, runs one smoothing or filling pass and compares the
// outcome with values worked out by hand or known from the scene. The first fixture uses a small
// random-grey keyframe on which single windows can be traced; the second uses a rendered scene and
// mostly checks what share of pixels ends within one standard deviation of the truth. Both
// fixtures create the keyframe first, hand the map a raw pointer to it and only then overwrite
// hypotheses. Smoothing writes its result beside the raw estimate, while filling creates
// hypotheses of validity 0, which is how the tests tell new pixels from old ones.
constexpr int kWidth = 48, kHeight = 32;

// A depth map whose mapped keyframe has gradient everywhere except in a flat
// patch around (kFlatX, kFlatY); hypotheses are set by hand.
class DepthMapSmoothingTest : public ::testing::Test {
 protected:
  // The flat patch covers columns 33 to 39 and rows 13 to 19, well away from the windows around
  // (10, 10) that most tests use.
  static constexpr int kFlatX = 36, kFlatY = 16;

  void SetUp() override {
    K << 40, 0, kWidth / 2.0f, 0, 40, kHeight / 2.0f, 0, 0, 1;
    // The fixed seed gives every test the same image, so whether a pixel has gradient does not
    // vary between runs.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> grey(0, 255);
    cv::Mat image(kHeight, kWidth, CV_32F);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) image.at<float>(y, x) = grey(rng);
    image(cv::Rect(kFlatX - 3, kFlatY - 3, 7, 7)).setTo(cv::Scalar(90));
    keyframe = frameFromFloat(1, image, K);
    map = std::make_unique<DepthMap>(kWidth, kHeight, K);
    map->initializeFromGTDepth(keyframe.get());  // no depth yet: every hypothesis invalid
  }

  // Replaces the whole hypothesis, so nothing from an earlier one survives. The smoothed values
  // are left for the pass to write, which lets a test recognise a pixel the pass skipped by its
  // smoothed inverse depth of -1.
  void set(int x, int y, float idepth, float variance, int validity, int blacklist = 0) {
    DepthMapPixelHypothesis h(idepth, variance, validity);
    h.blacklistCount = blacklist;
    map->hypothesisAt(x, y) = h;
  }
  const DepthMapPixelHypothesis& at(int x, int y) const { return map->hypothesisAt(x, y); }

  Eigen::Matrix3f K;
  std::shared_ptr<Frame> keyframe;
  // Declared after the keyframe and therefore destroyed before it: the map was given only a raw
  // pointer, so the keyframe has to outlive it.
  std::unique_ptr<DepthMap> map;
};

// A hypothesis placed relative to the pixel under test. The variance is missing because each test
// chooses its own.
struct Neighbour {
  int dx, dy;
  float idepth;
  int validity;
};

// Two separate rules can drop a pixel. Too little validity among consistent pixels also lowers its
// blacklist count by one; being outnumbered by occluders leaves the count alone.
TEST_F(DepthMapSmoothingTest, SmoothingKeepsOrDropsThePixelByItsNeighbourhood) {
  struct Case {
    const char* name;
    int centreValidity;
    std::vector<Neighbour> neighbours;  // each with variance 0.01
    bool removeOcclusions;
    bool staysValid;
    int blacklistAfter;
  };
  // Adds 20 to the centre's validity, so a centre of 4 just reaches the threshold of 24 and a
  // centre of 3 misses it. The last two lie on the window's edge, two pixels out.
  const std::vector<Neighbour> four5 = {{1, 0, 1.0f, 5}, {-1, 0, 1.0f, 5}, {0, 2, 1.0f, 5}, {-2, -2, 1.0f, 5}};
  // The consistent pixels sum to 8 + 8 + 8 = 24 with the centre, so validity alone would keep it.
  // Only the count of 4 nearer pixels against 3 consistent ones can remove it.
  const std::vector<Neighbour> occluders = {{1, 0, 8, 5},     {0, 1, 1.0f, 8}, {-1, 0, 8, 5},
                                            {0, -1, 1.0f, 8}, {2, 2, 8, 5},    {-2, 2, 8, 5}};
  // The same layout with the four inconsistent pixels farther away (0.2 against 1.0): being in
  // front of others is no reason for removal.
  const std::vector<Neighbour> behind = {{1, 0, 0.2f, 5},  {0, 1, 1.0f, 8}, {-1, 0, 0.2f, 5},
                                         {0, -1, 1.0f, 8}, {2, 2, 0.2f, 5}, {-2, 2, 0.2f, 5}};
  const Case cases[] = {
      {"validity sum 24, the pixel included", 4, four5, false, true, 0},
      {"validity sum 23", 3, four5, false, false, -1},
      {"alone with validity 30", 30, {}, false, true, 0},
      {"inconsistent neighbours do not count", 4, {{1, 0, 3, 50}, {0, 1, 1.0f, 19}}, false, false, -1},
      {"outside the window does not count", 4, {{3, 0, 1.0f, 50}}, false, false, -1},
      {"4 in front, 3 consistent, occlusions removed", 8, occluders, true, false, 0},
      {"4 in front, 3 consistent, occlusions kept", 8, occluders, false, true, 0},
      {"4 behind, 3 consistent, occlusions removed", 8, behind, true, true, 0},
  };
  const int cx = 10, cy = 10;
  for (const Case& c : cases) {
    // Clears the previous case's hypotheses and blacklist counts. The mapped keyframe stays, so
    // the map can be used again at once.
    map->reset();
    set(cx, cy, 1.0f, 0.01f, c.centreValidity);
    for (const Neighbour& n : c.neighbours) set(cx + n.dx, cy + n.dy, n.idepth, 0.01f, n.validity);
    map->regularizeDepthMap(c.removeOcclusions, 24);
    EXPECT_EQ(at(cx, cy).valid, c.staysValid) << c.name;
    EXPECT_EQ(at(cx, cy).blacklistCount, c.blacklistAfter) << c.name;
    if (c.staysValid) {
      EXPECT_NEAR(at(cx, cy).smoothedIdepth, 1.0f, 1e-5f) << c.name << ": only consistent neighbours are averaged";
      EXPECT_EQ(at(cx, cy).idepth, 1.0f) << c.name << ": the raw estimate stays";
    }
  }
}

// Inverse-variance weights, each neighbour's variance widened by its
// squared distance times 0.005625.
TEST_F(DepthMapSmoothingTest, SmoothedValueIsTheDistanceWeightedMeanOfConsistentNeighbours) {
  set(10, 10, 1.0f, 0.01f, 12);
  set(11, 10, 1.1f, 0.01f, 12);  // distance 1: variance 0.015625
  set(12, 12, 0.95f, 0.02f, 0);  // distance^2 8: variance 0.065
  // The third pixel has validity 0, so the sum is 12 + 12 + 0 = 24 and just passes. It still
  // enters the mean, because the weights come from variance and distance and not from validity.
  map->regularizeDepthMap(false, 24);
  const double w0 = 1 / 0.01, w1 = 1 / 0.015625, w2 = 1 / 0.065;
  // With weights 100, 64 and about 15.4 the mean is about 1.0314 and the variance about 0.00557.
  EXPECT_NEAR(at(10, 10).smoothedIdepth, (w0 * 1.0 + w1 * 1.1 + w2 * 0.95) / (w0 + w1 + w2), 1e-6);
  EXPECT_NEAR(at(10, 10).smoothedIdepthVar, 1 / (w0 + w1 + w2), 1e-8);
}

TEST_F(DepthMapSmoothingTest, UniformMapKeepsItsInverseDepthWithSmallerVariance) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) set(x, y, 0.5f, 0.01f, 5);
  // Every tested pixel has a full window with validity 25 * 5 = 125, and with equal depths nothing
  // can occlude, so none may be lost even with occlusion removal on.
  map->regularizeDepthMap(true, 24);
  for (int y = 2; y < kHeight - 2; ++y) {
    for (int x = 2; x < kWidth - 2; ++x) {
      ASSERT_TRUE(at(x, y).valid) << x << ", " << y;
      ASSERT_NEAR(at(x, y).smoothedIdepth, 0.5f, 1e-6f) << x << ", " << y;
      ASSERT_LT(at(x, y).smoothedIdepthVar, 0.01f) << x << ", " << y;
    }
  }
  EXPECT_EQ(at(1, 1).smoothedIdepth, -1.0f) << "the two border rings are not smoothed";
}

TEST_F(DepthMapSmoothingTest, SmoothedInverseDepthKeepsAwayFromZero) {
  // The centre is positive and its eight neighbours negative. They outweigh it, so the mean is
  // about -6e-13, and the expected sign differs from the centre's own.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) set(10 + dx, 10 + dy, dx == 0 && dy == 0 ? 1e-12f : -1e-12f, 0.01f, 5);
  map->regularizeDepthMap(false, 24);
  ASSERT_TRUE(at(10, 10).valid);
  EXPECT_EQ(at(10, 10).smoothedIdepth, -1e-10f) << "the sign of the mean is kept";
}

TEST_F(DepthMapSmoothingTest, HoleFillingNeedsAConfidentNeighbourhoodAndGradient) {
  struct Case {
    const char* name;
    int x, y;
    int holeBlacklist;
    std::vector<Neighbour> neighbours;  // variance 0.01, except the first (0.04)
    bool filled;
  };
  // The neighbours sit at different distances, 1 and the square root of 5, yet the expected mean
  // uses their plain variances. Widening by distance, as smoothing does, would give about 0.76
  // instead of 0.84.
  const auto ring = [](int first, int second) {
    return std::vector<Neighbour>{{-1, 0, 0.6f, first}, {2, 1, 0.9f, second}};
  };
  // The sum has to exceed the threshold, not just reach it: 30 normally, and 100 once the
  // blacklist count is down to -2.
  const Case cases[] = {
      {"validity sum 31", 10, 10, 0, ring(16, 15), true},
      {"validity sum 30", 10, 10, 0, ring(15, 15), false},
      {"blacklisted once: still the normal threshold", 10, 10, -1, ring(16, 15), true},
      {"blacklisted twice, sum 100", 10, 10, -2, ring(50, 50), false},
      {"blacklisted twice, sum 101", 10, 10, -2, ring(51, 50), true},
      {"no gradient at the hole", kFlatX, kFlatY, 0, ring(100, 100), false},
      {"neighbours outside the 5x5 window", 10, 10, 0, {{3, 0, 0.6f, 100}, {0, -3, 0.6f, 100}}, false},
  };
  for (const Case& c : cases) {
    map->reset();
    // Has to follow the reset, which would wipe the count. The hypothesis itself stays invalid, so
    // the pixel is still a hole.
    map->hypothesisAt(c.x, c.y).blacklistCount = c.holeBlacklist;
    for (std::size_t i = 0; i < c.neighbours.size(); ++i) {
      const Neighbour& n = c.neighbours[i];
      set(c.x + n.dx, c.y + n.dy, n.idepth, i == 0 ? 0.04f : 0.01f, n.validity);
    }
    map->regularizeDepthMapFillHoles();
    const DepthMapPixelHypothesis& hole = at(c.x, c.y);
    ASSERT_EQ(hole.valid, c.filled) << c.name;
    if (!c.filled) continue;
    // Inverse-variance mean of the neighbours: (0.6 / 0.04 + 0.9 / 0.01) / (1 / 0.04 + 1 / 0.01).
    EXPECT_NEAR(hole.idepth, (0.6 * 25 + 0.9 * 100) / 125, 1e-6) << c.name;
    // A filled hole gets this fixed variance however certain its neighbours are; 0.125 is exact in
    // binary, so equality can be tested.
    EXPECT_EQ(hole.idepthVar, 0.125f) << c.name;
    EXPECT_EQ(hole.validityCount, 0) << c.name;
    // Filling also clears the count of a pixel that had been blacklisted twice.
    EXPECT_EQ(hole.blacklistCount, 0) << c.name;
    EXPECT_EQ(hole.smoothedIdepth, -1.0f) << c.name;
  }
}

TEST_F(DepthMapSmoothingTest, HoleFillingReadsTheMapAsItWasBeforeThePass) {
  // Holes filled earlier in the pass must not enter the mean of later ones:
  // between two confident pixels the mean is theirs alone.
  set(10, 10, 0.5f, 0.01f, 31);
  set(14, 10, 1.0f, 0.01f, 31);
  // The hole at column 11 sees only the pixel at column 10, whose validity of 31 just suffices;
  // column 12 sees both. Had the hole filled at column 11 entered with its variance of 0.125,
  // column 12 would get about 0.740 instead of 0.75. A filled hole has validity 0, so only the
  // mean can reveal such a mistake, not the validity sum.
  map->regularizeDepthMapFillHoles();
  ASSERT_TRUE(at(11, 10).valid);
  EXPECT_FLOAT_EQ(at(11, 10).idepth, 0.5f);
  ASSERT_TRUE(at(12, 10).valid);
  EXPECT_FLOAT_EQ(at(12, 10).idepth, 0.75f);
  EXPECT_FALSE(at(17, 10).valid) << "three columns away: outside the window";
}

TEST_F(DepthMapSmoothingTest, ValidityIntegralGivesTheWindowSums) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> validity(0, 60);
  std::bernoulli_distribution valid(0.6);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      set(x, y, 1.0f, 0.01f, validity(rng));
      // Invalid pixels keep their random validity count, so a sum that ignored the valid flag
      // would come out too large.
      map->hypothesisAt(x, y).valid = valid(rng);
    }
  map->buildRegIntegralBuffer();
  // A window sum from an integral image subtracts the entries just before the window, at x - 3 and
  // y - 3. The loops therefore start at 3, although the window itself would fit from 2.
  for (int y = 3; y < kHeight - 2; ++y) {
    for (int x = 3; x < kWidth - 2; ++x) {
      int sum = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          if (at(x + dx, y + dy).valid) sum += at(x + dx, y + dy).validityCount;
      ASSERT_EQ(map->validitySum5x5(x, y), sum) << x << ", " << y;
    }
  }
}

TEST_F(DepthMapSmoothingTest, HoleFillingWithoutAMappedKeyframeDoesNothing) {
  // The neighbour planted next has validity 100, far above the threshold, so missing support
  // cannot be what leaves the hole empty.
  map->invalidate();
  set(11, 10, 0.5f, 0.01f, 100);
  map->regularizeDepthMapFillHoles();
  EXPECT_FALSE(at(10, 10).valid);
}

// --- On a rendered keyframe with its true depth ----------------------------

// Every mappable pixel of a rendered keyframe starts at its true inverse
// depth with a 2 % standard deviation; a fifth are then removed (holes) and,
// where a test asks, isolated pixels (at most one per 6x6 block) replaced by
// gross outliers at twice the inverse depth.
class DepthMapRenderedRegularizationTest : public ::testing::Test {
 protected:
  // To be called once per test: the list of outliers is only appended to.
  void prepare(bool withOutliers) {
    view = scene.render(1, startView());
    view.frame->setDepthFromGroundTruth(view.depth.ptr<float>());
    map = std::make_unique<DepthMap>(scene.width(), scene.height(), scene.K());
    map->initializeFromGTDepth(view.frame.get());
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> kind(0, 99);
    for (int y = 0; y < scene.height(); ++y) {
      for (int x = 0; x < scene.width(); ++x) {
        DepthMapPixelHypothesis& h = map->hypothesisAt(x, y);
        if (!h.valid) continue;
        const float idepth = trueIdepth(x, y);
        // Drawn for every valid pixel before the cases are told apart, so the same holes appear
        // with and without outliers.
        const int k = kind(rng);
        if (k < 20) {
          h = DepthMapPixelHypothesis();  // a hole
        } else if (withOutliers && x % 6 == 3 && y % 6 == 3 && k < 50) {
          // Twice the inverse depth is 50 standard deviations off. Outliers are at least 6 pixels
          // apart, so no 5x5 window around one contains another that could support it.
          h = DepthMapPixelHypothesis(2.0f * idepth, sigma(idepth) * sigma(idepth), 20);
          outliers.emplace_back(x, y);
        } else {
          h = DepthMapPixelHypothesis(idepth, sigma(idepth) * sigma(idepth), 20);
        }
      }
    }
  }

  float trueIdepth(int x, int y) const { return 1.0f / view.depth.at<float>(y, x); }
  static float sigma(float idepth) { return 0.02f * idepth; }
  // Pixels whose 5x5 window lies on one smooth surface.
  bool awayFromEdges(int x, int y) const {
    const float centre = view.depth.at<float>(y, x);
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        if (std::fabs(view.depth.at<float>(y + dy, x + dx) - centre) > 0.03f * centre) return false;
    return true;
  }

  SettingsGuard settings;
  RenderedScene scene;
  RenderedScene::View view;
  std::unique_ptr<DepthMap> map;
  std::vector<std::pair<int, int>> outliers;
};

TEST_F(DepthMapRenderedRegularizationTest, SmoothingRemovesOutliersAndKeepsCorrectDepthsWithinTheirDeviation) {
  prepare(true);
  ASSERT_GT(outliers.size(), 300u);
  map->regularizeDepthMap(false, 24);
  int smoothed = 0, withinSigma = 0;
  for (int y = 2; y < scene.height() - 2; ++y) {
    for (int x = 2; x < scene.width() - 2; ++x) {
      const DepthMapPixelHypothesis& h = map->hypothesisAt(x, y);
      // Smoothing leaves the raw estimate alone, so comparing it with the truth still singles out
      // the pixels planted correctly.
      if (!h.valid || std::fabs(h.idepth - trueIdepth(x, y)) > 1e-6f * trueIdepth(x, y)) continue;
      ++smoothed;
      if (std::fabs(h.smoothedIdepth - trueIdepth(x, y)) <= sigma(trueIdepth(x, y))) ++withinSigma;
      // A planted pixel's own validity of 20 is below 24, so each survivor had a consistent
      // neighbour, whose added weight must lower the variance.
      ASSERT_LT(h.smoothedIdepthVar, h.idepthVar) << x << ", " << y;
    }
  }
  ASSERT_GT(smoothed, 20000);
  EXPECT_GT(withinSigma, 0.995 * smoothed) << withinSigma << " of " << smoothed;
  // On one smooth surface an outlier has no consistent support (at an edge
  // the other surface may happen to agree with it).
  int onSurface = 0, removed = 0;
  for (const auto& p : outliers) {
    if (!awayFromEdges(p.first, p.second)) continue;
    ++onSurface;
    removed += map->hypothesisAt(p.first, p.second).valid ? 0 : 1;
  }
  ASSERT_GT(onSurface, 300);
  EXPECT_EQ(removed, onSurface);
}

TEST_F(DepthMapRenderedRegularizationTest, FilledHolesOnSmoothSurfacesLieWithinTheNeighboursDeviation) {
  prepare(false);
  // One neighbour of validity 20 is not enough to fill a hole, but two give 40 and pass the
  // threshold of 30.
  map->regularizeDepthMapFillHoles();
  int filled = 0, withinSigma = 0, correctMoved = 0;
  for (int y = 3; y < scene.height() - 3; ++y) {
    for (int x = 3; x < scene.width() - 3; ++x) {
      const DepthMapPixelHypothesis& h = map->hypothesisAt(x, y);
      if (!h.valid) continue;
      // Planted hypotheses have validity 20 and filled ones 0, so this separates the two.
      if (h.validityCount > 0) {
        // A hypothesis that was there keeps its value.
        if (std::fabs(h.idepth - trueIdepth(x, y)) > 1e-6f * trueIdepth(x, y)) ++correctMoved;
        continue;
      }
      if (!awayFromEdges(x, y)) continue;
      ++filled;
      if (std::fabs(h.idepth - trueIdepth(x, y)) <= sigma(trueIdepth(x, y))) ++withinSigma;
    }
  }
  EXPECT_EQ(correctMoved, 0);
  // Guards the share checked next, which would mean little if few holes had been filled.
  ASSERT_GT(filled, 5000);
  EXPECT_GT(withinSigma, 0.97 * filled) << withinSigma << " of " << filled;
}

}  // namespace
}  // namespace velan
