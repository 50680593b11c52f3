/*
 * Tests a frame from its construction to the release of its data. Image, gradient,
 * maximum-gradient and coarser depth levels are built on demand from level 0, so most tests fill
 * level 0 with a pattern whose results can be worked out by hand and then ask for derived data.
 * Depth enters through setDepth or setDepthFromGroundTruth, with -1 marking pixels without a
 * value. Other tests cover stereo transforms, data kept for reactivation, and the locks that stop
 * memory from being reclaimed while in use. Several compare exactly, or bit for bit, so a change
 * of arithmetic order can fail them.
 */
#include "slam/frames/Frame.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "slam/depth/DepthMapPixelHypothesis.h"
#include "slam/frames/FrameMemory.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/frames/FrameTestSupport.h"
#include "slam/tracking/TrackingReference.h"
#include "slam/util/IndexThreadReduce.h"
#include "slam/Settings.h"

namespace velan {
namespace {

using testing_support::cameraMatrix;
using testing_support::centredCamera;
using testing_support::randomBytes;

std::unique_ptr<Frame> greyFrame(const std::vector<unsigned char>& grey, int width, int height, int id = 0) {
  return std::make_unique<Frame>(id, width, height, centredCamera(width, height), 0.0, grey.data(), nullptr, 1);
}

// Selects the constructor for float pixels, for patterns that do not fit in a byte, such as a
// plane that reaches 3071.
std::unique_ptr<Frame> floatFrame(const std::vector<float>& grey, int width, int height) {
  return std::make_unique<Frame>(0, width, height, centredCamera(width, height), 0.0, grey.data());
}

// ---------------------------------------------------------------------------
// Sizes and intrinsics

TEST(FrameTest, LevelSizesAndIntrinsicsFollowTheHalvingRule) {
  struct Case {
    const char* name;
    int width, height;
    Eigen::Matrix3f K;
  };
  const Case cases[] = {
      {"VGA, centred", 640, 480, cameraMatrix(525, 525, 319.5f, 239.5f)},
      {"QVGA, off-centre", 320, 240, cameraMatrix(260, 270, 150.25f, 130.75f)},
      {"smallest whole pyramid", 16, 16, cameraMatrix(20, 20, 7.5f, 7.5f)},
      {"odd size", 100, 60, cameraMatrix(90, 80, 49, 29)},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> grey(static_cast<std::size_t>(c.width) * c.height, 7);
    const Frame frame(3, c.width, c.height, c.K, 1.5, grey.data(), nullptr, 1);
    for (int level = 0; level < PYRAMID_LEVELS; ++level) {
      SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
      // The shift rounds down at each level: 100x60 becomes 50x30, 25x15, 12x7 and 6x3.
      EXPECT_EQ(frame.width(level), c.width >> level);
      EXPECT_EQ(frame.height(level), c.height >> level);
      // The intrinsics shrink by the exact power of two, not by the ratio of the rounded sizes. At
      // level 3 a width of 100 becomes 12, yet fx = 90 becomes 90 / 8 = 11.25.
      const double shrink = std::pow(2.0, level);
      EXPECT_NEAR(frame.fx(level), c.K(0, 0) / shrink, 1e-4);
      EXPECT_NEAR(frame.fy(level), c.K(1, 1) / shrink, 1e-4);
      // Pixel centres lie at whole coordinates, so the image starts at -0.5 and the centre is
      // shifted by half a pixel around the scaling: 319.5 gives (319.5 + 0.5) / 2 - 0.5 = 159.5 at
      // level 1.
      EXPECT_NEAR(frame.cx(level), (c.K(0, 2) + 0.5) / shrink - 0.5, 1e-4);
      EXPECT_NEAR(frame.cy(level), (c.K(1, 2) + 0.5) / shrink - 0.5, 1e-4);
      EXPECT_TRUE((frame.K(level) * frame.KInv(level)).isIdentity(1e-5));
      EXPECT_FLOAT_EQ(frame.fxInv(level), 1.0f / frame.fx(level));
      // The inverse camera matrix has -cx / fx and -cy / fy in its last column, so these are
      // offsets to add after multiplying by fxInv or fyInv, not reciprocals of cx and cy.
      EXPECT_NEAR(frame.cxInv(level), -frame.cx(level) / frame.fx(level), 1e-5);
      EXPECT_NEAR(frame.cyInv(level), -frame.cy(level) / frame.fy(level), 1e-5);
    }
    EXPECT_EQ(frame.id(), 3);
    EXPECT_EQ(frame.timestamp(), 1.5);
  }
}

TEST(FrameTest, CentredPrincipalPointStaysCentredOnEveryLevel) {
  std::vector<unsigned char> grey(640 * 480, 0);
  const Frame frame(0, 640, 480, cameraMatrix(500, 500, 319.5f, 239.5f), 0.0, grey.data(), nullptr, 1);
  // The loop indexes this by level, so it needs an entry for every pyramid level.
  const int widths[] = {640, 320, 160, 80, 40};
  for (int level = 0; level < PYRAMID_LEVELS; ++level) {
    EXPECT_EQ(frame.width(level), widths[level]);
    // A 40 pixel wide level has its centre between pixels 19 and 20, at 40 / 2 - 0.5 = 19.5.
    EXPECT_FLOAT_EQ(frame.cx(level), widths[level] / 2.0f - 0.5f) << "level " << level;
  }
}

TEST(FrameTest, RejectsUnusableInput) {
  const std::vector<unsigned char> grey(32 * 32, 1);
  const std::vector<unsigned char> colour(32 * 32 * 4, 1);
  const Eigen::Matrix3f K = centredCamera(32, 32);
  EXPECT_THROW(Frame(0, 0, 32, K, 0.0, grey.data(), nullptr, 1), std::invalid_argument);
  EXPECT_THROW(Frame(0, 32, -16, K, 0.0, grey.data(), nullptr, 1), std::invalid_argument);
  // The cast picks the byte constructor; a bare nullptr would fit the float one's pixel pointer as
  // well.
  EXPECT_THROW(Frame(0, 32, 32, K, 0.0, static_cast<const unsigned char*>(nullptr), nullptr, 1),
               std::invalid_argument);
  // Colour with 2 or 5 channels is refused, while the colour copy test below accepts 1, 3 and 4.
  EXPECT_THROW(Frame(0, 32, 32, K, 0.0, grey.data(), colour.data(), 2), std::invalid_argument);
  EXPECT_THROW(Frame(0, 32, 32, K, 0.0, grey.data(), colour.data(), 5), std::invalid_argument);
}

TEST(FrameTest, LiveFrameCountFollowsConstructionAndDestruction) {
  // The counter is global, so it is compared with its value on entry.
  const int before = privateFrameAllocCount.load();
  {
    auto a = greyFrame(std::vector<unsigned char>(32 * 32), 32, 32);
    auto b = greyFrame(std::vector<unsigned char>(32 * 32), 32, 32);
    EXPECT_EQ(privateFrameAllocCount.load(), before + 2);
  }
  EXPECT_EQ(privateFrameAllocCount.load(), before);
}

// ---------------------------------------------------------------------------
// Colour copy and orientation prior

TEST(FrameTest, ColourCopyKeepsTheRealChannelCount) {
  const int w = 16, h = 16;
  const std::vector<unsigned char> grey = randomBytes(w * h, 1);
  const std::vector<unsigned char> colour = randomBytes(w * h * 4, 2);
  // The first case passes a channel count of 3 without colour data, and the frame must report 1
  // because it has grey alone.
  struct Case {
    const char* name;
    const unsigned char* rgb;
    int channels;
    int expectedChannels;
  };
  const Case cases[] = {
      {"grey only", nullptr, 3, 1},
      {"one channel", colour.data(), 1, 1},
      {"three channels", colour.data(), 3, 3},
      {"four channels", colour.data(), 4, 4},
  };
  for (const Case& c : cases) {
    Frame frame(0, w, h, centredCamera(w, h), 0.0, grey.data(), c.rgb, c.channels);
    EXPECT_EQ(frame.channels(), c.expectedChannels) << c.name;
    EXPECT_EQ(frame.imageRGB() == nullptr, c.rgb == nullptr) << c.name;
    for (int pixel : {0, 37, w * h - 1}) {
      const Eigen::Vector3f colourOfPixel = frame.colorOfPixel(pixel);
      Eigen::Vector3f expected;
      // Colour is interleaved, so pixel 37 of a four-channel image starts at byte 148, and the
      // fourth channel does not enter the colour. One channel, or the grey image when there is no
      // colour, fills all three components.
      if (c.rgb == nullptr)
        expected.setConstant(grey[pixel]);
      else if (c.channels == 1)
        expected.setConstant(c.rgb[pixel]);
      else
        expected << c.rgb[pixel * c.channels], c.rgb[pixel * c.channels + 1], c.rgb[pixel * c.channels + 2];
      EXPECT_EQ(colourOfPixel, expected) << c.name << ", pixel " << pixel;
      if (c.rgb != nullptr) {
        for (int k = 0; k < c.channels; ++k)
          EXPECT_EQ(frame.imageRGB()[pixel * c.channels + k], c.rgb[pixel * c.channels + k]) << c.name;
      }
    }
  }
}

TEST(FrameTest, OrientationPriorIsNormalisedOrIgnored) {
  const Eigen::Quaterniond unit(Eigen::AngleAxisd(1.1, Eigen::Vector3d(0, 1, 1).normalized()));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Eigen::Quaterniond prior;
    Eigen::Matrix3d expected;
  };
  // Eigen's four-number constructor takes w first, while coeffs() and the constructor from a
  // vector both use x, y, z, w, so the scaled cases keep their components in place. The last three
  // priors have no usable length to divide by and must give the identity.
  const Case cases[] = {
      {"unit", unit, unit.toRotationMatrix()},
      {"scaled by 3", Eigen::Quaterniond(unit.coeffs() * 3.0), unit.toRotationMatrix()},
      {"scaled by 0.01", Eigen::Quaterniond(unit.coeffs() * 0.01), unit.toRotationMatrix()},
      {"zero", Eigen::Quaterniond(0, 0, 0, 0), Eigen::Matrix3d::Identity()},
      {"not a number", Eigen::Quaterniond(nan, 0, 0, 0), Eigen::Matrix3d::Identity()},
      {"infinite", Eigen::Quaterniond(1, inf, 0, 0), Eigen::Matrix3d::Identity()},
  };
  const std::vector<unsigned char> grey(16 * 16, 0);
  for (const Case& c : cases) {
    const Frame frame(0, 16, 16, centredCamera(16, 16), 0.0, grey.data(), nullptr, c.prior, 1);
    const Sophus::Sim3Group<double> pose = frame.pose->getCamToWorld();
    EXPECT_TRUE(pose.rotationMatrix().isApprox(c.expected, 1e-12)) << c.name;
    // Sophus keeps the scale of a similarity in the length of its quaternion, so a prior that was
    // not normalised would show up here as a wrong scale.
    EXPECT_NEAR(pose.scale(), 1.0, 1e-12) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Pyramid contents

TEST(FrameTest, ImageLevelsAreTwoByTwoMeans) {
  // I(x, y) = x + 64 y: each level is the same plane sampled at block centres.
  const int w = 64, h = 48;
  // Floats are needed because the values reach 63 + 64 * 47 = 3071.
  std::vector<float> plane(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) plane[x + y * w] = x + 64.0f * y;
  auto frame = floatFrame(plane, w, h);
  for (int level = 1; level < PYRAMID_LEVELS; ++level) {
    const float* image = frame->image(level);
    const int lw = frame->width(level);
    const float shrink = static_cast<float>(1 << level);
    for (int y = 0; y < frame->height(level); ++y) {
      for (int x = 0; x < lw; ++x) {
        // The centre of a block in level-0 coordinates. Pixel (0, 0) of level 1 lies at (0.5,
        // 0.5), where the plane is 0.5 + 64 * 0.5 = 32.5, the mean of its sources 0, 1, 64 and 65.
        const float sourceX = (x + 0.5f) * shrink - 0.5f;
        const float sourceY = (y + 0.5f) * shrink - 0.5f;
        ASSERT_FLOAT_EQ(image[x + y * lw], sourceX + 64.0f * sourceY) << "level " << level << " (" << x << ", " << y
                                                                      << ")";
      }
    }
  }
}

TEST(FrameTest, GradientsAreCentralDifferencesWithRowMajorNeighbours) {
  const int w = 16, h = 16;
  const std::vector<unsigned char> grey = randomBytes(w * h, 4);
  auto frame = greyFrame(grey, w, h);
  const Eigen::Vector4f* g = frame->gradients(0);
  auto I = [&](int i) { return static_cast<float>(grey[i]); };
  for (int i = 0; i < w * h; ++i) {
    const int y = i / w;
    // The first and last rows lack a neighbour above or below, and their gradients are expected to
    // be zero. The left and right columns get no such treatment.
    if (y == 0 || y == h - 1) {
      EXPECT_TRUE(g[i].isZero()) << "border row, pixel " << i;
      continue;
    }
    // Neighbours are taken by index, so they wrap around at the sides: pixel 16, at the start of
    // row 1, uses pixels 15 and 17. Halved byte differences are exact in float, which allows an
    // exact comparison.
    EXPECT_EQ(g[i][0], 0.5f * (I(i + 1) - I(i - 1))) << "pixel " << i;
    EXPECT_EQ(g[i][1], 0.5f * (I(i + w) - I(i - w))) << "pixel " << i;
    // The third component carries the intensity itself along with the two derivatives.
    EXPECT_EQ(g[i][2], I(i)) << "pixel " << i;
  }
}

TEST(FrameTest, MaximumGradientsDilateOverThreeByThreeAndCountMappablePixels) {
  // One bright pixel at (5, 5): magnitude 4 at its four neighbours, dilated
  // to the union of their 3x3 neighbourhoods, 21 pixels.
  const int w = 16, h = 16;
  std::vector<unsigned char> grey(w * h, 0);
  // The central difference at (4, 5) is 0.5 * (8 - 0) = 4. The bright pixel itself has equal
  // neighbours on both sides, so its own gradient is 0 and it is lit by dilation alone.
  grey[5 + 5 * w] = 8;
  auto frame = greyFrame(grey, w, h);
  // -1 means not yet counted; the count becomes available once the maximum gradients of level 0
  // are built.
  EXPECT_EQ(frame->mappablePixelCount(), -1);
  const float* maxGradient = frame->maxGradients(0);
  int lit = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The left and right neighbours dilate to a 5x3 block and the upper and lower ones to a 3x5
      // block. These share 3x3 pixels, so 15 + 15 - 9 = 21 are lit.
      const bool nearHorizontalPair = std::abs(y - 5) <= 1 && x >= 3 && x <= 7;
      const bool nearVerticalPair = std::abs(x - 5) <= 1 && y >= 3 && y <= 7;
      const float expected = nearHorizontalPair || nearVerticalPair ? 4.0f : 0.0f;
      EXPECT_EQ(maxGradient[x + y * w], expected) << "(" << x << ", " << y << ")";
      lit += expected > 0;
    }
  }
  EXPECT_EQ(lit, 21);
  EXPECT_EQ(frame->mappablePixelCount(), 21);
}

TEST(FrameTest, ConcurrentRequestsBuildEachDatumOnceAndAgreeWithASerialBuild) {
  const int w = 320, h = 240;
  const std::vector<unsigned char> grey = randomBytes(w * h, 8);
  auto serial = greyFrame(grey, w, h);
  for (int level = 0; level < PYRAMID_LEVELS; ++level)
    serial->require(Frame::IMAGE | Frame::GRADIENTS | Frame::MAX_GRADIENTS, level);

  // Each round needs a new frame, since data that has been built once would leave nothing to race
  // for.
  for (int round = 0; round < 3; ++round) {
    auto shared = greyFrame(grey, w, h);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        // The threads spin until all six have arrived, so that their first requests fall close
        // together.
        ++ready;
        while (ready.load() < 6) std::this_thread::yield();
        // Threads ask from different ends of the pyramid and through both ways in.
        for (int k = 0; k < PYRAMID_LEVELS; ++k) {
          const int level = t % 2 == 0 ? PYRAMID_LEVELS - 1 - k : k;
          // Threads 0 and 3 go through require and the others through the getter. Thread 0 starts
          // at the coarsest level and thread 3 at the finest, so both directions are tried with
          // require too.
          if (t % 3 == 0)
            shared->require(Frame::MAX_GRADIENTS, level);
          else
            shared->maxGradients(level);
          shared->gradients(level);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (int level = 0; level < PYRAMID_LEVELS; ++level) {
      const int n = shared->width(level) * shared->height(level);
      const float* a = shared->image(level);
      const float* b = serial->image(level);
      const float* ma = shared->maxGradients(level);
      const float* mb = serial->maxGradients(level);
      const Eigen::Vector4f* ga = shared->gradients(level);
      const Eigen::Vector4f* gb = serial->gradients(level);
      for (int i = 0; i < n; ++i) {
        // Serial and concurrent builds do the same arithmetic, so the values must be equal and not
        // just close.
        ASSERT_EQ(a[i], b[i]) << "image, round " << round << ", level " << level << ", pixel " << i;
        ASSERT_EQ(ma[i], mb[i]) << "max gradients, level " << level << ", pixel " << i;
        ASSERT_EQ(ga[i], gb[i]) << "gradients, level " << level << ", pixel " << i;
      }
    }
    EXPECT_EQ(shared->mappablePixelCount(), serial->mappablePixelCount());
  }
}

// ---------------------------------------------------------------------------
// Depth

std::vector<DepthMapPixelHypothesis> invalidHypotheses(int count) {
  // The tests rely on a default-constructed hypothesis being invalid.
  return std::vector<DepthMapPixelHypothesis>(count);
}

// Raw and smoothed values are set alike. What tells the two apart is the three-argument
// constructor, used below for hypotheses that were never regularised.
DepthMapPixelHypothesis smoothed(float idepth, float variance) {
  return DepthMapPixelHypothesis(idepth, idepth, variance, variance, 5);
}

TEST(FrameTest, DepthIsAbsentUntilSet) {
  auto frame = greyFrame(std::vector<unsigned char>(32 * 32), 32, 32);
  EXPECT_FALSE(frame->hasIDepthBeenSet());
  EXPECT_EQ(frame->idepth(0), nullptr);
  EXPECT_EQ(frame->idepthVar(2), nullptr);
  // Asking for depth before any was set must neither fail nor invent data.
  frame->require(Frame::IDEPTH, 3);  // does nothing without depth
  EXPECT_EQ(frame->idepth(3), nullptr);
  EXPECT_EQ(frame->averageIdepth(), 1.0f);
  EXPECT_EQ(frame->validIdepthCount(), 0);
}

TEST(FrameTest, SetDepthCopiesAcceptableSmoothedHypotheses) {
  struct Case {
    const char* name;
    DepthMapPixelHypothesis hypothesis;
    float expectedIdepth, expectedVar;
  };
  DepthMapPixelHypothesis invalidButSmoothed = smoothed(0.5f, 0.1f);
  // Its smoothed values would be acceptable, so the valid flag alone has to reject it.
  invalidButSmoothed.valid = false;
  // The limit itself is accepted: -0.05 is copied and -0.06 is not. A rejected pixel gets -1 in
  // both the inverse depth and the variance.
  const Case cases[] = {
      {"positive", smoothed(2.0f, 0.25f), 2.0f, 0.25f},
      {"at the negative limit", smoothed(-0.05f, 0.5f), -0.05f, 0.5f},
      {"below the negative limit", smoothed(-0.06f, 0.5f), -1.0f, -1.0f},
      {"invalid", invalidButSmoothed, -1.0f, -1.0f},
      {"valid, never regularised", DepthMapPixelHypothesis(0.7f, 0.1f, 3), -1.0f, -1.0f},
  };
  const int w = 16, h = 16;
  for (const Case& c : cases) {
    auto frame = greyFrame(std::vector<unsigned char>(w * h), w, h);
    std::vector<DepthMapPixelHypothesis> depth = invalidHypotheses(w * h);
    depth[17] = c.hypothesis;
    frame->setDepth(depth.data());
    EXPECT_TRUE(frame->hasIDepthBeenSet()) << c.name;
    EXPECT_TRUE(frame->depthUpdated) << c.name;
    EXPECT_EQ(frame->idepth(0)[17], c.expectedIdepth) << c.name;
    EXPECT_EQ(frame->idepthVar(0)[17], c.expectedVar) << c.name;
    EXPECT_EQ(frame->idepth(0)[18], -1.0f) << c.name;
    // The variance decides, because an accepted inverse depth may itself be negative, as in the
    // -0.05 case.
    const bool copied = c.expectedVar != -1.0f;
    EXPECT_EQ(frame->validIdepthCount(), copied ? 1 : 0) << c.name;
    EXPECT_FLOAT_EQ(frame->averageIdepth(), copied ? c.expectedIdepth : 1.0f) << c.name;
  }
}

TEST(FrameTest, MeanInverseDepthKeepsItsValueWhenNoPixelIsValid) {
  const int w = 16, h = 16;
  auto frame = greyFrame(std::vector<unsigned char>(w * h), w, h);
  std::vector<DepthMapPixelHypothesis> depth = invalidHypotheses(w * h);
  depth[20] = smoothed(3.0f, 0.1f);
  depth[21] = smoothed(1.0f, 0.1f);
  frame->setDepth(depth.data());
  EXPECT_FLOAT_EQ(frame->averageIdepth(), 2.0f);

  // With no valid pixel the mean would be 0 / 0, so the frame keeps the earlier mean of (3 + 1) /
  // 2 = 2 while its count drops to 0.
  frame->setDepth(invalidHypotheses(w * h).data());
  EXPECT_EQ(frame->validIdepthCount(), 0);
  EXPECT_FLOAT_EQ(frame->averageIdepth(), 2.0f);
  EXPECT_TRUE(std::isfinite(frame->averageIdepth()));
}

// On the row workers or on the caller, the frame gets what one pass in pixel
// order gives, to the bit: the kept values, their count and their mean,
// whose sum only adds in parts where no part can round.
TEST(FrameTest, DepthOnWorkersAndOnTheCallerIsThatOfOnePassInPixelOrder) {
  struct Case {
    const char* name;
    int width, height;
    float validShare;
    float smallestMagnitude, largestMagnitude;  // idepth magnitudes, log-uniform between
    bool withEdgeValues;                        // zeros, -0, the -0.05 limit, +infinity
  };
  const Case cases[] = {
      {"scan-like, 640x480", 640, 480, 0.95f, 0.2f, 2.0f, false},
      {"sparse, odd size", 37, 29, 0.3f, 0.05f, 20.0f, false},
      {"magnitudes from 1e-10 to 1e6", 160, 120, 0.9f, 1e-10f, 1e6f, false},
      {"zeros, signs and infinity", 64, 48, 0.8f, 0.1f, 1.0f, true},
      {"nothing valid", 48, 32, 0.0f, 1.0f, 1.0f, false},
  };
  IndexThreadReduce workers;
  // multiThreading is a global setting that the runs below change, so it is put back at the end
  // for the tests that follow.
  const bool savedThreading = multiThreading;
  for (const Case& c : cases) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float logSmallest = std::log(c.smallestMagnitude), logLargest = std::log(c.largestMagnitude);
    std::vector<DepthMapPixelHypothesis> depth = invalidHypotheses(c.width * c.height);
    for (DepthMapPixelHypothesis& h : depth) {
      if (unit(random) >= c.validShare) continue;
      // Interpolating between the logarithms spreads the values evenly over the orders of
      // magnitude, so sums mix very small and very large terms.
      float idepth = std::exp(logSmallest + (logLargest - logSmallest) * unit(random));
      // The cap puts negative values on both sides of the limit: 1.0 turns into -0.06 and is
      // rejected, 0.03 turns into -0.03 and is kept.
      if (unit(random) < 0.1f) idepth = -std::min(idepth, 0.06f);  // some beyond the negative limit
      h = smoothed(idepth, 0.01f + unit(random));
    }
    if (c.withEdgeValues) {
      const float edges[] = {0.0f, -0.0f, -0.05f, std::numeric_limits<float>::infinity()};
      // Overwrites pixels 5, 102, 199 and 296, so the special values are spread over several rows
      // of the 64 pixel wide image.
      for (int k = 0; k < 4; ++k) depth[5 + 97 * k] = smoothed(edges[k], 0.5f);
    }

    // One pass in pixel order, as the depth map's single-threaded code had it.
    std::vector<float> expectedIdepth(depth.size(), -1.0f), expectedVar(depth.size(), -1.0f);
    double expectedSum = 0;
    int expectedCount = 0;
    for (size_t i = 0; i < depth.size(); ++i) {
      // Zero, minus zero and the limit itself pass this test, and so does infinity, which then
      // makes the expected mean infinite.
      if (!depth[i].valid || !(depth[i].smoothedIdepth >= -0.05f)) continue;
      expectedIdepth[i] = depth[i].smoothedIdepth;
      expectedVar[i] = depth[i].smoothedIdepthVar;
      // Summed in double and rounded to float once, after the division. The frame's mean has to
      // match this to the last bit.
      expectedSum += depth[i].smoothedIdepth;
      ++expectedCount;
    }
    // A new frame starts with a mean of 1, which stays when no pixel is valid.
    const float expectedMean = expectedCount > 0 ? static_cast<float>(expectedSum / expectedCount) : 1.0f;

    struct Run {
      const char* how;
      bool withWorkers, threaded;
    };
    // The second run passes workers with threading switched off, and the third uses the overload
    // without workers while threading is on, so each condition is tried on its own.
    for (const Run& run : {Run{"on the workers", true, true}, Run{"on the caller, threading off", true, false},
                           Run{"without workers", false, true}}) {
      multiThreading = run.threaded;
      // A new frame for each run, because an earlier mean would survive when nothing is valid.
      auto frame = greyFrame(std::vector<unsigned char>(c.width * c.height), c.width, c.height);
      if (run.withWorkers)
        frame->setDepth(depth.data(), workers);
      else
        frame->setDepth(depth.data());
      const std::string name = std::string(c.name) + ", " + run.how;
      const size_t bytes = depth.size() * sizeof(float);
      // Comparing bytes tells -0 from 0, which == would treat as equal.
      EXPECT_EQ(std::memcmp(frame->idepth(0), expectedIdepth.data(), bytes), 0) << name;
      EXPECT_EQ(std::memcmp(frame->idepthVar(0), expectedVar.data(), bytes), 0) << name;
      EXPECT_EQ(frame->validIdepthCount(), expectedCount) << name;
      const float mean = frame->averageIdepth();
      EXPECT_EQ(std::memcmp(&mean, &expectedMean, sizeof mean), 0)
          << name << ": " << mean << " against " << expectedMean;
      EXPECT_TRUE(frame->depthUpdated) << name;
    }
  }
  multiThreading = savedThreading;
}

TEST(FrameTest, CoarserDepthIsTheInverseVarianceWeightedMean) {
  struct Case {
    const char* name;
    float idepth[4];
    float var[4];
    float expectedIdepth, expectedVar;
  };
  // Each weight is 1 / variance, and the new variance is the number of contributors over the sum
  // of weights. In the weighted case the weights are 1 and 2, so the inverse depth is (1 * 1 + 2 *
  // 2) / 3 = 5/3 and the variance 2/3.
  const Case cases[] = {
      {"two contributors", {1, 3, 9, 9}, {1, 1, -1, -1}, 2.0f, 1.0f},
      {"weighted", {1, 2, 0, 0}, {1, 0.5f, -1, -1}, 5.0f / 3.0f, 2.0f / 3.0f},
      {"single contributor", {4, 0, 0, 0}, {0.5f, -1, -1, -1}, 4.0f, 0.5f},
      {"no contributor", {1, 1, 1, 1}, {-1, -1, -1, -1}, -1.0f, -1.0f},
  };
  const int w = 16, h = 16;
  for (const Case& c : cases) {
    auto frame = greyFrame(std::vector<unsigned char>(w * h), w, h);
    std::vector<DepthMapPixelHypothesis> depth = invalidHypotheses(w * h);
    // The 2x2 block of level-1 pixel (3, 2): level-0 pixels (6..7, 4..5).
    const int block[4] = {6 + 4 * w, 7 + 4 * w, 6 + 5 * w, 7 + 5 * w};
    // A variance of -1 leaves the pixel invalid, so the inverse depth listed beside it, such as
    // the 9s, must not affect the result.
    for (int k = 0; k < 4; ++k)
      if (c.var[k] > 0) depth[block[k]] = smoothed(c.idepth[k], c.var[k]);
    frame->setDepth(depth.data());
    // Level 1 is 8 pixels wide, so pixel (3, 2) has index 3 + 2 * 8 = 19.
    const int target = 3 + 2 * frame->width(1);
    EXPECT_FLOAT_EQ(frame->idepth(1)[target], c.expectedIdepth) << c.name;
    EXPECT_FLOAT_EQ(frame->idepthVar(1)[target], c.expectedVar) << c.name;
  }
}

TEST(FrameTest, NewDepthInvalidatesTheCoarserLevels) {
  const int w = 16, h = 16;
  auto frame = greyFrame(std::vector<unsigned char>(w * h), w, h);
  std::vector<DepthMapPixelHypothesis> depth(w * h, smoothed(1.0f, 1.0f));
  frame->setDepth(depth.data());
  // This read builds the coarser levels. Without it, the second read would build them for the
  // first time and could not expose stale data. Level 4 of a 16x16 frame is a single pixel.
  EXPECT_FLOAT_EQ(frame->idepth(4)[0], 1.0f);
  std::fill(depth.begin(), depth.end(), smoothed(0.25f, 1.0f));
  frame->setDepth(depth.data());
  EXPECT_FLOAT_EQ(frame->idepth(4)[0], 0.25f);
  EXPECT_FLOAT_EQ(frame->averageIdepth(), 0.25f);
}

TEST(FrameTest, GroundTruthDepthIsKeptWhereTheGradientAllowsIt) {
  // A bright vertical stripe over x = 12..19: gradient magnitude 100 in the
  // columns 11, 12, 19 and 20, dilated to the columns 10..13 and 18..21.
  const int w = 32, h = 32;
  std::vector<unsigned char> grey(w * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 12; x < 20; ++x) grey[x + y * w] = 200;
  auto frame = greyFrame(grey, w, h);
  std::vector<float> depth(w * h, 2.0f);
  // Both unusable depths lie in columns where the gradient is high enough, so they are dropped for
  // their value and not for lack of gradient.
  depth[12 + 10 * w] = -1.0f;
  depth[19 + 11 * w] = std::numeric_limits<float>::quiet_NaN();
  // The second argument scales the variance: a factor of 2 gives the 2 * 0.0001 expected below.
  // The depth of 2 becomes an inverse depth of 0.5.
  frame->setDepthFromGroundTruth(depth.data(), 2.0f);
  const float* idepth = frame->idepth(0);
  const float* var = frame->idepthVar(0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int i = x + y * w;
      const bool border = y == 0 || y == h - 1;
      const bool nearEdge = (x >= 10 && x <= 13) || (x >= 18 && x <= 21);
      // A NaN depth fails the comparison with 0, so it needs no separate check.
      const bool usable = !border && nearEdge && depth[i] > 0;
      EXPECT_EQ(idepth[i], usable ? 0.5f : -1.0f) << "(" << x << ", " << y << ")";
      EXPECT_FLOAT_EQ(var[i], usable ? 2.0f * 0.0001f : -1.0f) << "(" << x << ", " << y << ")";
    }
  }
  // Eight columns over the 30 inner rows make 240 pixels, less the two unusable depths: 238.
  EXPECT_EQ(frame->validIdepthCount(), 8 * (h - 2) - 2);
  EXPECT_FLOAT_EQ(frame->averageIdepth(), 0.5f);
}

TEST(FrameTest, ReactivationDataKeepsValidHypothesesAndMarksBlacklistedOnes) {
  const int w = 16, h = 16;
  auto frame = greyFrame(std::vector<unsigned char>(w * h), w, h);
  std::vector<DepthMapPixelHypothesis> depth = invalidHypotheses(w * h);
  depth[0] = DepthMapPixelHypothesis(0.5f, 0.02f, 7);
  depth[1] = DepthMapPixelHypothesis(0.5f, 0.02f, 400);  // counter above a byte
  // The pair tests the boundary: a count of -2 is recorded as blacklisted, while -1 is still
  // treated as merely invalid.
  depth[2].blacklistCount = -2;
  depth[3].blacklistCount = -1;
  EXPECT_FALSE(frame->hasReActivationData());
  frame->takeReActivationData(depth.data());
  ASSERT_TRUE(frame->hasReActivationData());
  EXPECT_EQ(frame->reActivationIdepth()[0], 0.5f);
  EXPECT_EQ(frame->reActivationIdepthVar()[0], 0.02f);
  EXPECT_EQ(frame->reActivationValidity()[0], 7);
  // The validity is stored in a byte, so 400 has to saturate at 255; plain truncation would leave
  // 144.
  EXPECT_EQ(frame->reActivationValidity()[1], 255);
  // The variance doubles as a state: a valid pixel has its real variance, -1 stands for invalid
  // and -2 for blacklisted.
  EXPECT_EQ(frame->reActivationIdepthVar()[2], -2.0f) << "blacklisted";
  EXPECT_EQ(frame->reActivationIdepthVar()[3], -1.0f) << "invalid, not blacklisted";
  EXPECT_EQ(frame->reActivationIdepthVar()[4], -1.0f);
}

// ---------------------------------------------------------------------------
// Stereo preparation

TEST(FrameTest, StereoTransformsMapKeyframePointsIntoTheFrame) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto keyframe = greyFrame(std::vector<unsigned char>(32 * 32), 32, 32, 42);
  auto frame = greyFrame(std::vector<unsigned char>(32 * 32), 32, 32, 43);
  const Eigen::Matrix3f K = cameraMatrix(300, 310, 160, 120);
  for (int trial = 0; trial < 5; ++trial) {
    Sophus::Sim3Group<double>::Tangent xi;
    for (int i = 0; i < 7; ++i) xi[i] = u(rng);
    const Sophus::Sim3Group<double> thisToKeyframe = Sophus::Sim3Group<double>::exp(xi);
    frame->prepareForStereoWith(keyframe.get(), thisToKeyframe, K, 2);
    // The third coordinate stays between 2 and 4, away from zero.
    const Eigen::Vector3d p(u(rng), u(rng), 3 + u(rng));

    // The transform passed in maps frame to keyframe, so the keyframe-to-frame members must match
    // its inverse.
    const Eigen::Vector3d inFrame = thisToKeyframe.inverse() * p;
    const Eigen::Vector3f projected = frame->kfToFrameKR * p.cast<float>() + frame->kfToFrameKt;
    // kfToFrameKR and kfToFrameKt already contain the camera matrix, so the result is compared
    // before any division by depth.
    EXPECT_TRUE(projected.isApprox((K.cast<double>() * inFrame).cast<float>(), 1e-5f)) << "trial " << trial;
    EXPECT_TRUE((frame->kfToFrameKt - K * frame->kfToFrameT).isZero(1e-4f));

    const Eigen::Vector3d inKeyframe = thisToKeyframe * p;
    EXPECT_TRUE((frame->frameToKfSR * p.cast<float>() + frame->frameToKfT).isApprox(inKeyframe.cast<float>(), 1e-5f));
    EXPECT_TRUE((frame->frameToKfKt - K * frame->frameToKfT).isZero(1e-4f));
    // A column of frameToKfSR is a row of its transpose, which points the way from keyframe to
    // frame. The stored rows therefore keep the frame-to-keyframe scale, unlike kfToFrameKR, which
    // has the inverse scale.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame->kfToFrameRows[i], frame->frameToKfSR.col(i).eval());

    // The translation of the inverse is the keyframe's camera centre in frame coordinates, so the
    // squared distance is in the frame's own scale.
    EXPECT_NEAR(frame->stereoDistSquared, thisToKeyframe.inverse().translation().squaredNorm(), 1e-5);
    EXPECT_EQ(frame->stereoRefId, 42);
    EXPECT_EQ(frame->stereoRefLevel, 2);
  }
}

// ---------------------------------------------------------------------------
// Release and minimisation

TEST(FrameTest, ReleaseReturnsBuildableDataButKeepsLevelZero) {
  const int w = 64, h = 48;
  const std::vector<unsigned char> grey = randomBytes(w * h, 12);
  const std::vector<unsigned char> colour = randomBytes(w * h * 3, 13);
  Frame frame(0, w, h, centredCamera(w, h), 0.0, grey.data(), colour.data(), 3);
  const float* level0 = frame.image(0);
  // The values are copied because the release gives up the level-2 buffer and a pointer into it
  // could no longer be used.
  const std::vector<float> level2Before(frame.image(2), frame.image(2) + frame.width(2) * frame.height(2));

  frame.release(Frame::IMAGE, true, false);
  EXPECT_EQ(frame.image(0), level0) << "level 0 stays";
  EXPECT_EQ(frame.imageRGB(), nullptr) << "the colour copy goes with the image flag";
  EXPECT_EQ(frame.colorOfPixel(5), Eigen::Vector3f::Constant(grey[5])) << "grey stands in for the colour";
  const float* level2 = frame.image(2);  // rebuilt on demand
  // The rebuilt level must have the same values as before; its address may differ.
  for (std::size_t i = 0; i < level2Before.size(); ++i) ASSERT_EQ(level2[i], level2Before[i]);
}

TEST(FrameTest, MinimisingGivesUpWhileTheDataIsInUse) {
  const int w = 64, h = 48;
  auto frame = greyFrame(randomBytes(w * h, 14), w, h);
  // Builds something beyond level 0, so that there is data a wrongly successful minimisation would
  // release.
  frame->require(Frame::MAX_GRADIENTS, 2);
  const float* maxGradientsBefore = frame->maxGradients(2);

  std::promise<void> holding, finished;
  std::thread user([&] {
    // Held on a second thread, so the attempt below meets a lock owned by someone else.
    auto lock = frame->getActiveLock();
    holding.set_value();
    finished.get_future().wait();
  });
  holding.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(frame->minimizeInMemory());
  // minimizeInMemory waits briefly for the lock before giving up. The lower bound shows that it
  // did wait and did not return at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(900));
  EXPECT_EQ(frame->maxGradients(2), maxGradientsBefore) << "nothing was released";
  finished.set_value();
  user.join();

  // With the user thread joined the lock is free and minimising succeeds, while the level-0 image
  // must stay available.
  EXPECT_TRUE(frame->minimizeInMemory());
  EXPECT_NE(frame->image(0), nullptr);
}

TEST(FrameTest, TrackedPixelMaskIsCreatedOnceAllTrackedAndReturned) {
  const int w = 64, h = 48;
  auto frame = greyFrame(std::vector<unsigned char>(w * h), w, h);
  EXPECT_EQ(frame->trackedPixelMask(), nullptr);
  unsigned char* mask = frame->getOrCreateTrackedPixelMask();
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(frame->getOrCreateTrackedPixelMask(), mask);
  // The mask has the size of level 3, 8x6 = 48 bytes here, and starts at 255, meaning tracked, for
  // every pixel.
  for (int i = 0; i < frame->width(3) * frame->height(3); ++i) EXPECT_EQ(mask[i], 255);
  const unsigned int bytes = frame->width(3) * frame->height(3);
  const std::size_t freeBefore = FrameMemory::getInstance().freeBufferCount(bytes);
  frame->releaseTrackedPixelMask();
  EXPECT_EQ(frame->trackedPixelMask(), nullptr);
  // Buffers are listed by exact size, so the mask shows up as one more free buffer of 48 bytes.
  EXPECT_EQ(FrameMemory::getInstance().freeBufferCount(bytes), freeBefore + 1);
}

// ---------------------------------------------------------------------------
// Permanent reference

TEST(FrameTest, PermanentReferenceCopiesTheCoarsestCloud) {
  const int w = 128, h = 96;
  auto frame = greyFrame(randomBytes(w * h, 21), w, h);
  // Every pixel gets a valid depth, so the size of the cloud depends on the image size alone.
  std::vector<DepthMapPixelHypothesis> depth(w * h, smoothed(0.5f, 0.01f));
  frame->setDepth(depth.data());
  TrackingReference reference;
  reference.importFrame(frame.get());
  frame->setPermaRef(&reference);
  const int level = PYRAMID_LEVELS - 1;
  // The border pixels are left out: level 4 of a 128x96 frame is 8x6, which leaves 6 * 4 = 24
  // points.
  ASSERT_EQ(frame->permaRefCount, (frame->width(level) - 2) * (frame->height(level) - 2));
  ASSERT_EQ(static_cast<int>(frame->permaRefPositions.size()), frame->permaRefCount);
  for (int i = 0; i < frame->permaRefCount; ++i) {
    // The frame's copies must keep the order of the reference's cloud, since a position and its
    // colour entry belong together by index.
    EXPECT_EQ(frame->permaRefPositions[i], reference.pointPositions[level][i]);
    EXPECT_EQ(frame->permaRefColorVar[i], reference.pointColourAndVariance[level][i]);
  }
  reference.invalidate();
}

}  // namespace
}  // namespace velan
