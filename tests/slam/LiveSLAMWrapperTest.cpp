// The SLAM facade: size rule, frame preparation and initialisation.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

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
                        {480, 640, 640, 480}, {96, 128, 128, 96},   {-16, 320, 640, 480}};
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

TEST(LiveSLAMWrapper, CurrentPoseStaysUnchangedWithoutATrackedFrame) {
  LiveSLAMWrapper facade(nullptr, nullptr, 240, 320, false, false);
  Sophus::Sim3Group<float> pose;
  pose.translation() = Eigen::Vector3f(1, 2, 3);
  facade.getCurrentPose(pose);
  EXPECT_EQ(pose.translation(), Eigen::Vector3f(1, 2, 3));
}

}  // namespace
