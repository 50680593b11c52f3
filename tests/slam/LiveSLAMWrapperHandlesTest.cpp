// The facade's lent parts and its reconstruction and keyframe read-outs: a
// lent scanner or reconstruction driver keeps the engine in place until its
// handle is dropped, and read-outs of keyframes that do not exist change
// nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "Reconstruction/src/Reconstructor.h"
#include "support/ConsoleCapture.h"
#include "slam/LiveSLAMWrapper.h"
#include "slam/scanner/VelScanner.h"

namespace {

using velan::LiveSLAMWrapper;

namespace fs = std::filesystem;

// A scanner folder of this test's own.
fs::path scanFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Test name plus process id keeps the folders of tests that run in parallel apart.
  const fs::path folder =
      fs::temp_directory_path() / (std::string("kestor-facade-") + info->name() + "-" + std::to_string(::getpid()));
  // A process id can come round again, so files left under the same name by a run that broke off
  // are cleared first.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(LiveSLAMWrapperHandles, ALentScannerHoldsBackARebuildUntilItsHandleIsDropped) {
  const fs::path folder = scanFolder();
  // The height comes before the width: this engine is 320 wide and 240 high.
  LiveSLAMWrapper facade(nullptr, nullptr, 240, 320, true, false);
  facade.setScannerPath(folder.string());
  std::atomic<bool> rebuilt{false};
  std::thread rebuild;
  {
    // The handle lives only to the end of this block, while the thread object is declared outside
    // it, so the handle is gone before the join. Joining inside the block would deadlock: the
    // rebuild waits for the handle and the handle for the join.
    velan::EngineHandle<velan::scanner::VelScanner> scanner = facade.getScannerPtr();
    ASSERT_TRUE(scanner);
    // The folder was set without a closing slash and reads back with one.
    EXPECT_EQ(scanner->getScannerPath(), folder.string() + "/");
    rebuild = std::thread([&] {
      facade.resetAll();
      rebuilt = true;
    });
    // Whatever the other thread's speed, its rebuild cannot pass the handle.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A slow machine cannot make this fail, since a thread that has not even started leaves the
    // flag false too. The pause only gives a rebuild that wrongly gets through time to show
    // itself.
    EXPECT_FALSE(rebuilt) << "the engine stays while its scanner is lent";
    EXPECT_EQ(scanner->getReconstructionParameters().framesCount, 0) << "the lent scanner is still usable";
  }
  rebuild.join();
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(facade.getScannerPtr()->getScannerPath(), folder.string() + "/") << "the new scanner keeps the folder";
  fs::remove_all(folder);
}

TEST(LiveSLAMWrapperHandles, ALentReconstructionWaitsForTheRunningBuildAndKeepsTheNextOneOff) {
  const fs::path folder = scanFolder();
  LiveSLAMWrapper facade(nullptr, nullptr, 240, 320, true, false);
  facade.setScannerPath(folder.string());
  {
    kestor_test::ConsoleCapture quiet;
    // A build of the empty scan: it makes no mesh, and ends on its own.
    ASSERT_TRUE(facade.startReconstructionThread());
    {
      // Taking the handle blocks until the build started above has ended, so the model is read
      // below without racing the build thread.
      velan::EngineHandle<Reconstructor> reconstructor = facade.getReconstructorPtr();
      ASSERT_TRUE(reconstructor);
      // The build is over and no other can start on the driver meanwhile.
      EXPECT_EQ(reconstructor->getModel().sourceCount, 0u);
      EXPECT_TRUE(reconstructor->getModel().vertices.empty());
    }
    // This must come after the inner block: with the handle still held, the build could not start.
    EXPECT_TRUE(facade.startReconstructionThread()) << "the dropped handle gave the build lock back";
  }
  fs::remove_all(folder);
}

TEST(LiveSLAMWrapperHandles, ReconstructionParametersReachTheEngineUntilItsScannerIsReset) {
  LiveSLAMWrapper facade(nullptr, nullptr, 240, 320, false, false);
  float defaults[5];
  facade.getReconstructionParameters(defaults);
  EXPECT_EQ(defaults[0], 50);
  EXPECT_EQ(defaults[1], 3);
  EXPECT_EQ(defaults[2], 9);
  EXPECT_EQ(defaults[3], 1.0f);
  EXPECT_EQ(defaults[4], 7.0f);

  // Each value differs from its default (40 against 50, 2 against 3, 8 against 9, 1.25 against 1,
  // 12 against 7), so a parameter that is dropped or lands in the wrong place shows up. All are
  // exact as floats, which allows comparing with plain equality.
  facade.setReconstructionParameters(40, 2, 8, 1.25f, 12.0f);
  float set[5];
  facade.getReconstructionParameters(set);
  const float expected[] = {40, 2, 8, 1.25f, 12.0f};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(set[k], expected[k]) << "parameter " << k;

  facade.resetScanner();
  float reset[5];
  facade.getReconstructionParameters(reset);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(reset[k], defaults[k]) << "parameter " << k;
}

TEST(LiveSLAMWrapperHandles, KeyframeReadOutsOfAMissingKeyframeLeaveTheirOutputsAlone) {
  LiveSLAMWrapper facade(nullptr, nullptr, 240, 320, false, false);
  // No frame was ever fed, so there are no keyframes: -1 lies before the range, 0 is the first
  // index past its end and 5 lies well beyond.
  for (int index : {-1, 0, 5}) {
    // The outputs start with sizes and values of their own, so clearing, resizing or overwriting
    // one of them is noticed.
    cv::Mat image(2, 2, CV_8UC1, cv::Scalar(7));
    cv::Mat depth(3, 3, CV_32F, cv::Scalar(1));
    std::vector<cv::Point3f> pointColors{{1, 2, 3}}, pixelColors;
    Sophus::Sim3Group<float> pose(Eigen::Quaternionf::Identity(), Eigen::Vector3f(1, 2, 3));
    kestor_test::ConsoleCapture capture;
    facade.getKeyframe(index, image);
    facade.getDataFromKeyframe(index, depth, pointColors, pixelColors, pose);
    EXPECT_EQ(image.size(), cv::Size(2, 2)) << "index " << index;
    EXPECT_EQ(image.at<unsigned char>(0, 0), 7) << "index " << index;
    EXPECT_EQ(depth.size(), cv::Size(3, 3)) << "index " << index;
    EXPECT_EQ(pointColors.size(), 1u) << "index " << index;
    EXPECT_EQ(pose.translation(), Eigen::Vector3f(1, 2, 3)) << "index " << index;
    // Neither name is contained in the other, so each search proves that its own call printed a
    // line.
    EXPECT_NE(capture.text().find("getKeyframe"), std::string::npos) << "index " << index;
    EXPECT_NE(capture.text().find("getDataFromKeyframe"), std::string::npos) << "index " << index;
  }
  // The two pose offers do nothing at all.
  Sophus::Sim3Group<double> pose(Eigen::Quaterniond::Identity(), Eigen::Vector3d(4, 5, 6));
  facade.getLastKeyFramePose(pose);
  facade.logCameraPose(Sophus::SE3Group<double>(), 1.0);
  EXPECT_EQ(pose.translation(), Eigen::Vector3d(4, 5, 6));
}

}  // namespace
