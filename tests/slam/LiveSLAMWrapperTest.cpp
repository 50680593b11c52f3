// The SLAM facade: size rule, frame preparation and initialisation, and the
// engine camera that follows frames stretched to the engine's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "slam/EngineTestSupport.h"
#include "slam/LiveSLAMWrapper.h"
#include "slam/Settings.h"

namespace {

using velan::LiveSLAMWrapper;

cv::Mat texture(int rows, int cols, int type) {
  cv::Mat small(rows / 8 + 1, cols / 8 + 1, type);
  cv::RNG(5).fill(small, cv::RNG::UNIFORM, 40, 220);
  cv::Mat frame;
  cv::resize(small, frame, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
  return frame;
}

const Eigen::Quaterniond kNoPrior(1, 0, 0, 0);

TEST(LiveSLAMWrapper, EngineSizeRule) {
  struct Case {
    int height, width, expectedWidth, expectedHeight;
  };
  const Case cases[] = {{240, 320, 320, 240}, {480, 650, 640, 480}, {0, 0, 640, 480},
                        {480, 640, 640, 480}, {96, 128, 128, 96},   {-16, 320, 640, 480},
                        {480, 0, 640, 480},   {0, 320, 640, 480}};
  for (const Case& c : cases) {
    LiveSLAMWrapper facade(nullptr, nullptr, c.height, c.width, false, false);
    EXPECT_EQ(facade.getWidth(), c.expectedWidth) << c.height << " x " << c.width;
    EXPECT_EQ(facade.getHeight(), c.expectedHeight) << c.height << " x " << c.width;
    EXPECT_FALSE(facade.isInitialized);
  }
}

TEST(LiveSLAMWrapper, FirstFrameInitialisesAndReportsNotTracked) {
  LiveSLAMWrapper facade(nullptr, nullptr, 240, 320, false, false);
  cv::Mat frame = texture(240, 320, CV_8UC3);
  EXPECT_FALSE(facade.Loop(frame, kNoPrior));
  EXPECT_TRUE(facade.isInitialized);
  EXPECT_EQ(facade.getFrameCounter(), 1);
}

TEST(LiveSLAMWrapper, RefusedFramesLeaveTheEngineUninitialised) {
  struct Case {
    const char* name;
    cv::Mat frame;
  };
  const Case cases[] = {{"16-bit grey", texture(240, 320, CV_16UC1)},
                        {"fewer pixels than the engine", texture(120, 160, CV_8UC3)},
                        {"empty", cv::Mat()}};
  for (const Case& c : cases) {
    LiveSLAMWrapper facade(nullptr, nullptr, 240, 320, false, false);
    cv::Mat frame = c.frame;
    EXPECT_FALSE(facade.Loop(frame, kNoPrior)) << c.name;
    EXPECT_FALSE(facade.isInitialized) << c.name;
    EXPECT_EQ(facade.getFrameCounter(), 1) << c.name << ": refused frames are counted too";
  }
}

TEST(LiveSLAMWrapper, GreyColourAndLargerFramesAllInitialise) {
  const int types[] = {CV_8UC1, CV_8UC3, CV_8UC4};
  for (int type : types) {
    for (cv::Size size : {cv::Size(320, 240), cv::Size(640, 480), cv::Size(400, 250)}) {
      LiveSLAMWrapper facade(nullptr, nullptr, 240, 320, false, false);
      cv::Mat frame = texture(size.height, size.width, type);
      facade.Loop(frame, kNoPrior);
      EXPECT_TRUE(facade.isInitialized) << "type " << type << " size " << size;
    }
  }
}

TEST(LiveSLAMWrapper, ZeroFocalLengthIsRefused) {
  LiveSLAMWrapper facade(nullptr, nullptr, 240, 320, false, false);
  facade.resetCamMatrix(0, 500, 160, 120, 1);
  cv::Mat frame = texture(240, 320, CV_8UC1);
  EXPECT_FALSE(facade.Loop(frame, kNoPrior));
  EXPECT_FALSE(facade.isInitialized);
}

TEST(LiveSLAMWrapper, RebuildsLeaveItUninitialisedAndKeepTheScannerFolder) {
  LiveSLAMWrapper facade(nullptr, nullptr, 240, 320, true, false);
  facade.setScannerPath("/tmp/scan-folder/");
  cv::Mat frame = texture(240, 320, CV_8UC3);
  facade.Loop(frame, kNoPrior);
  ASSERT_TRUE(facade.isInitialized);
  facade.resetCamMatrix(300, 300, 160, 120, 0);
  EXPECT_FALSE(facade.isInitialized);
  EXPECT_EQ(facade.getScaleTracking(), 1);
  EXPECT_EQ(facade.getScannerPath(), "/tmp/scan-folder/");
  facade.Loop(frame, kNoPrior);
  facade.enableSlam(velan::doSlam);
  EXPECT_FALSE(facade.isInitialized);
  EXPECT_EQ(facade.getFrameCounter(), 0);
  EXPECT_EQ(facade.getScannerPath(), "/tmp/scan-folder/");
}

// Frames on one thread, read-outs and a rebuild on others, as the
// coordinator's frame road, direct exports and reset task call the facade.
TEST(LiveSLAMWrapper, FramesReadOutsAndRebuildsFromSeveralThreads) {
  LiveSLAMWrapper facade(nullptr, nullptr, 240, 320, false, false);
  const kestor_test::RenderedSequence sequence =
      kestor_test::renderSequence(kestor_test::sidewaysSweep(30, 0.005), 320, 240);
  std::atomic<bool> framesDone{false};
  std::atomic<int> reads{0};
  std::thread frames([&] {
    for (const cv::Mat& frame : sequence.frames) {
      cv::Mat image = frame.clone();
      facade.Loop(image, kNoPrior);
    }
    framesDone = true;
  });
  std::thread reader([&] {
    Sophus::Sim3Group<float> pose;
    int vertices = 0, indices = 0, colours = 0;
    do {
      facade.getCurrentPose(pose);
      facade.getKeyFrameSize();
      facade.getMeshVerticesSize(vertices, indices, colours);
      EXPECT_EQ(facade.getWidth(), 320);
      EXPECT_EQ(facade.getScannerPath(), facade.getScannerFolder());
      static_cast<void>(facade.isInitialized.load());
      ++reads;
    } while (!framesDone);
  });
  std::thread rebuilder([&] { facade.resetAll(); });
  rebuilder.join();
  frames.join();
  reader.join();
  EXPECT_GT(reads, 0);
  // The engine left is whole: the next frame initialises it or tracks on it.
  cv::Mat next = sequence.frames.back().clone();
  facade.Loop(next, kNoPrior);
  EXPECT_TRUE(facade.isInitialized);
}

TEST(LiveSLAMWrapper, CurrentPoseStaysUnchangedWithoutATrackedFrame) {
  LiveSLAMWrapper facade(nullptr, nullptr, 240, 320, false, false);
  Sophus::Sim3Group<float> pose;
  pose.translation() = Eigen::Vector3f(1, 2, 3);
  facade.getCurrentPose(pose);
  EXPECT_EQ(pose.translation(), Eigen::Vector3f(1, 2, 3));
}

}  // namespace

namespace {

TEST(LiveSLAMWrapper, TheEngineCameraFollowsTheEngineSize) {
  struct Case {
    const char* name;
    int height, width;  // the engine's
    cv::Size2f imageSize;  // what the intrinsics describe (empty: the engine's size)
    float fx, fy, cx, cy;  // expected engine camera
  };
  // Intrinsics 400, 410, 159.5, 119.5 for the given image. A resize maps a
  // coordinate u to (u + 0.5) s - 0.5, as cv::resize samples.
  const Case cases[] = {
      {"same size", 240, 320, cv::Size2f(320, 240), 400, 410, 159.5f, 119.5f},
      {"no size given", 240, 320, cv::Size2f(), 400, 410, 159.5f, 119.5f},
      {"halved", 120 + 8, 160, cv::Size2f(320, 240), 200, 410 * 128.0f / 240, 79.5f, 120 * 128.0f / 240 - 0.5f},
      {"doubled", 480, 640, cv::Size2f(320, 240), 800, 820, 319.5f, 239.5f},
  };
  for (const Case& c : cases) {
    LiveSLAMWrapper facade(nullptr, nullptr, c.height, c.width, false, false);
    facade.resetCamMatrix(400, 410, 159.5f, 119.5f, 1, c.imageSize);
    const Eigen::Matrix3f K = facade.getEngineCamera();
    EXPECT_FLOAT_EQ(K(0, 0), c.fx) << c.name;
    EXPECT_FLOAT_EQ(K(1, 1), c.fy) << c.name;
    EXPECT_FLOAT_EQ(K(0, 2), c.cx) << c.name;
    EXPECT_FLOAT_EQ(K(1, 2), c.cy) << c.name;
    EXPECT_FLOAT_EQ(facade.getFy(), 410) << c.name << ": the intrinsics stay as given";
  }

  // The described image stays with the intrinsics: a later engine of another size gets them scaled anew.
  LiveSLAMWrapper facade(nullptr, nullptr, 240, 320, false, false);
  facade.resetCamMatrix(400, 410, 159.5f, 119.5f, 1);
  facade.setImageSize(160, 128);
  facade.resetSlamSystem(1, false);
  EXPECT_FLOAT_EQ(facade.getEngineCamera()(1, 1), 410 * 128.0f / 240);
}

// Intrinsics of a 640 x 480 calibration (principal point 319.5, 239.5) first
// stand for an image of twice the principal point; once a frame shows the
// image's real size, the engine's camera is the calibration itself.
TEST(LiveSLAMWrapper, AFramesSizeReplacesTheSizeDerivedFromThePrincipalPoint) {
  LiveSLAMWrapper facade(nullptr, nullptr, 480, 640, false, false);
  facade.resetCamMatrix(525, 525, 319.5f, 239.5f, 1, cv::Size2f(639, 479));
  EXPECT_GT(facade.getEngineCamera()(0, 0), 525.5f) << "scaled by 640 / 639 until a frame arrives";

  EXPECT_TRUE(facade.setCameraImageSize(cv::Size2f(640, 480))) << "a new size rebuilds the engine";
  const Eigen::Matrix3f K = facade.getEngineCamera();
  EXPECT_FLOAT_EQ(K(0, 0), 525);
  EXPECT_FLOAT_EQ(K(1, 1), 525);
  EXPECT_FLOAT_EQ(K(0, 2), 319.5f);
  EXPECT_FLOAT_EQ(K(1, 2), 239.5f);
  EXPECT_FALSE(facade.setCameraImageSize(cv::Size2f(640, 480))) << "the same size again changes nothing";
  EXPECT_FALSE(facade.setCameraImageSize(cv::Size2f())) << "an empty size is no size";
  EXPECT_FLOAT_EQ(facade.getEngineCamera()(0, 0), 525);
}

}  // namespace

namespace {

using namespace engine_test;

constexpr int kSequenceWidth = 320;
constexpr int kSequenceHeight = 240;
const cv::Size kStretchedSize(160, 128);  // what the plug-in makes of 320 x 240 halved

// A 320 x 240 sideways sweep with its frames stretched to 160 x 128 the way
// the facade brings a frame to its engine's size.
struct StretchedSequence {
  kestor_test::RenderedSequence original;
  std::vector<cv::Mat> stretched;
};

const StretchedSequence& stretchedSweep() {
  static const StretchedSequence sequence = [] {
    StretchedSequence s;
    s.original = kestor_test::renderSequence(kestor_test::sidewaysSweep(120, 0.01), kSequenceWidth, kSequenceHeight,
                                             scene::PixelFormat::Grey);
    for (const cv::Mat& frame : s.original.frames) {
      cv::Mat small;
      cv::resize(frame, small, kStretchedSize, 0, 0, cv::INTER_AREA);
      s.stretched.push_back(small);
    }
    return s;
  }();
  return sequence;
}

// The engine camera of a facade of the stretched size for the sequence's camera.
Eigen::Matrix3f facadeCamera(const scene::PinholeCamera& c) {
  LiveSLAMWrapper facade(nullptr, nullptr, kStretchedSize.height, kStretchedSize.width, false, false);
  facade.resetCamMatrix(static_cast<float>(c.fx), static_cast<float>(c.fy), static_cast<float>(c.cx),
                        static_cast<float>(c.cy), 1, cv::Size2f(kSequenceWidth, kSequenceHeight));
  return facade.getEngineCamera();
}

// The camera a plain halving gives, which ignores the vertical stretch.
Eigen::Matrix3f halvedCamera(const scene::PinholeCamera& c) {
  Eigen::Matrix3f K = cameraMatrixOf(c);
  K.topRows(2) *= 0.5f;
  return K;
}

// Median grey-level difference between points of the first original frame
// (placed in the world by the renderer's true depth and pose) and where the
// camera K sees them in the stretched frame `index`, seen from its true pose.
double medianPhotometricError(const StretchedSequence& s, std::size_t index, const Eigen::Matrix3f& K) {
  const scene::PinholeCamera& c = s.original.camera;
  const cv::Mat depth = firstViewDepth(s.original);
  const cv::Mat& first = s.original.frames.front();
  const cv::Mat& target = s.stretched[index];
  const Eigen::Isometry3d firstToTarget = s.original.truth[index].inverse() * s.original.truth.front();
  std::vector<double> errors;
  for (int v = 8; v < kSequenceHeight - 8; v += 3) {
    for (int u = 8; u < kSequenceWidth - 8; u += 3) {
      const double z = depth.at<float>(v, u);
      if (!(z > 0)) continue;
      const Eigen::Vector3d point = firstToTarget * Eigen::Vector3d((u - c.cx) / c.fx * z, (v - c.cy) / c.fy * z, z);
      const Eigen::Vector3d seen = K.cast<double>() * point;
      const cv::Point2f pixel(static_cast<float>(seen.x() / seen.z()), static_cast<float>(seen.y() / seen.z()));
      if (pixel.x < 1 || pixel.y < 1 || pixel.x > target.cols - 2 || pixel.y > target.rows - 2) continue;
      cv::Mat sample;
      cv::getRectSubPix(target, cv::Size(1, 1), pixel, sample, CV_32F);
      errors.push_back(std::abs(sample.at<float>(0, 0) - first.at<unsigned char>(v, u)));
    }
  }
  std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2), errors.end());
  return errors[errors.size() / 2];
}

TEST(LiveSLAMWrapper, TheEngineCameraSeesTheStretchedFramesWhereTheTruthPutsThem) {
  const StretchedSequence& s = stretchedSweep();
  const Eigen::Matrix3f followed = facadeCamera(s.original.camera);
  const Eigen::Matrix3f halved = halvedCamera(s.original.camera);
  for (std::size_t index : {std::size_t{0}, std::size_t{10}, std::size_t{40}}) {
    // What resampling leaves is about 3.3 grey levels; the guard sits just above.
    EXPECT_LT(medianPhotometricError(s, index, followed), 4.0) << "frame " << index;
    // A camera that ignores the stretch misses by several pixels (about 19 levels).
    EXPECT_GT(medianPhotometricError(s, index, halved), 12.0) << "frame " << index;
  }
}

// Started from true depth, the engine tracks the stretched sweep through the
// facade's camera as well as it tracks frames that need no stretch.
TEST(LiveSLAMWrapper, AStretchedSequenceTracksThroughTheFacadeCamera) {
  const StretchedSequence& s = stretchedSweep();
  cv::Mat depth;
  cv::resize(firstViewDepth(s.original), depth, kStretchedSize, 0, 0, cv::INTER_AREA);
  std::srand(1);
  velan::SlamSystem engine(kStretchedSize.width, kStretchedSize.height, facadeCamera(s.original.camera), false, 1,
                           false);
  const Eigen::Quaterniond noPrior(1, 0, 0, 0);
  engine.gtDepthInit(s.stretched[0].data, depth.ptr<float>(), 0.0, 1);
  EngineRun run;
  run.frames.push_back(FrameRecord{});
  for (std::size_t i = 1; i < s.stretched.size(); ++i) {
    FrameRecord record;
    const cv::Mat& image = s.stretched[i];
    const unsigned id = static_cast<unsigned>(i + 1);
    record.tracked = engine.trackFrame(image.data, image.data, id, true, i / 30.0, 1, noPrior);
    engine.getCurrentPose(record.pose);
    run.frames.push_back(record);
    ASSERT_TRUE(record.tracked) << "frame " << i;
  }
  const kestor_test::TrajectoryError error = kestor_test::trajectoryError(posePairs(run, s.original, 30));
  // Guards of the level reached (1.6 % of the path, 0.23 degrees).
  EXPECT_LT(error.ateRmse, 0.019 * error.pathLength);
  EXPECT_LT(error.rotationRmsDegrees, 0.3);
}

}  // namespace
