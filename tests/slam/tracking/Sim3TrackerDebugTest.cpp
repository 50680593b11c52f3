// The Sim(3) tracker's debug frame: the start clears its images in the
// colour of the mode, the finish writes three of them while all stages are
// saved, and with the switches off neither touches anything.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "slam/Settings.h"
#include "slam/tracking/Sim3Tracker.h"

namespace {

namespace fs = std::filesystem;

// Sets the two debug switches for a test and restores them after it.
class DebugSwitches : public ::testing::Test {
 protected:
  // Both switches are globals shared by the whole test program, so they are put back here, which
  // also runs when an ASSERT ends a test early.
  void TearDown() override {
    velan::plotSim3TrackingIterationInfo = plotBefore;
    velan::saveAllTrackingStagesInternal = saveBefore;
  }
  // Read while the fixture is constructed, before a test body can change the switches; each test
  // gets a fixture of its own.
  const bool plotBefore = velan::plotSim3TrackingIterationInfo;
  const bool saveBefore = velan::saveAllTrackingStagesInternal;
  velan::Sim3Tracker tracker{32, 24, (Eigen::Matrix3f() << 30, 0, 16, 0, 30, 12, 0, 0, 1).finished()};
};

// Returns pointers into the tracker, so setTo through them changes its own images. The Huber
// weight image is left out because the start does not clear it.
std::vector<cv::Mat*> startImages(velan::Sim3Tracker& t) {
  return {&t.debugImageResiduals,      &t.debugImageWeights,         &t.debugImageSecondFrame,
          &t.debugImageOldImageSource, &t.debugImageOldImageWarped,  &t.debugImageDepthVarWeights,
          &t.debugImageDepthResiduals, &t.debugImageCleared};
}

// Expects 8-bit, three-channel pixels. An image without rows or columns passes, since the loops
// never run.
bool filledWith(const cv::Mat& image, const cv::Vec3b& colour) {
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x)
      if (image.at<cv::Vec3b>(y, x) != colour) return false;
  return true;
}

TEST_F(DebugSwitches, TheStartClearsItsImagesInTheColourOfTheMode) {
  struct Case {
    const char* name;
    bool plot, save;
    bool cleared;
    // In OpenCV's blue, green, red order, so (0, 0, 255) is red; not used when cleared is false.
    cv::Vec3b colour;
  } cases[] = {{"off", false, false, false, {}},
               {"plotting", true, false, true, cv::Vec3b(0, 0, 255)},
               {"saving stages", false, true, true, cv::Vec3b(255, 255, 255)}};
  for (const Case& c : cases) {
    // The marker (1, 2, 3) differs from both clearing colours, so an image left alone can be told
    // from a cleared one. It is set again for each case because the previous one may have cleared
    // it.
    for (cv::Mat* image : startImages(tracker)) image->setTo(cv::Scalar(1, 2, 3));
    tracker.debugImageHuberWeight.setTo(cv::Scalar(1, 2, 3));
    velan::plotSim3TrackingIterationInfo = c.plot;
    velan::saveAllTrackingStagesInternal = c.save;
    tracker.calcResidualAndBuffers_debugStart();
    for (cv::Mat* image : startImages(tracker)) {
      ASSERT_EQ(image->size(), cv::Size(32, 24)) << c.name;
      EXPECT_TRUE(filledWith(*image, c.cleared ? c.colour : cv::Vec3b(1, 2, 3))) << c.name;
    }
    EXPECT_TRUE(filledWith(tracker.debugImageHuberWeight, cv::Vec3b(1, 2, 3))) << c.name << ": not one of its images";
  }
}

TEST_F(DebugSwitches, WhileStagesAreSavedTheFinishWritesResidualsIntensitiesAndWeights) {
  const fs::path folder = fs::temp_directory_path() / ("kestor-sim3-stages-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path before = fs::current_path();
  // The stage images land in the working directory, so it is switched for the calls and restored
  // before the folder is removed.
  fs::current_path(folder);
  velan::plotSim3TrackingIterationInfo = false;
  velan::saveAllTrackingStagesInternal = true;
  tracker.calcResidualAndBuffers_debugStart();
  // Has to follow the start, which would otherwise paint over this colour with white.
  tracker.debugImageResiduals.setTo(cv::Scalar(10, 20, 30));
  tracker.calcResidualAndBuffers_debugFinish(32);
  fs::current_path(before);

  // PNG is lossless, so the exact colour survives the round trip; imread returns an empty image
  // when the file is missing.
  const cv::Mat residuals = cv::imread((folder / "sim3-tracking-stage-0-residuals.png").string());
  ASSERT_FALSE(residuals.empty());
  EXPECT_TRUE(filledWith(residuals, cv::Vec3b(10, 20, 30)));
  // Still the white that the start left.
  EXPECT_TRUE(filledWith(cv::imread((folder / "sim3-tracking-stage-0-weights.png").string()),
                         cv::Vec3b(255, 255, 255)));
  EXPECT_TRUE(fs::exists(folder / "sim3-tracking-stage-0-intensities-at-points.png"));
  fs::remove_all(folder);
}

}  // namespace
