// The Sim(3) tracker's debug frame around one evaluation (offered beside
// the tracking call, which paints its own images).
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "slam/output/DebugDisplay.h"
#include "slam/output/PlotUtils.h"
#include "slam/Settings.h"
#include "slam/tracking/Sim3Tracker.h"

namespace velan {

namespace {

const cv::Vec3b kRed(0, 0, 255);
const cv::Vec3b kWhite(255, 255, 255);

}  // namespace

void Sim3Tracker::calcResidualAndBuffers_debugStart() {
  if (!plotSim3TrackingIterationInfo && !saveAllTrackingStagesInternal) return;
  const cv::Vec3b background = saveAllTrackingStagesInternal ? kWhite : kRed;
  for (cv::Mat* image : {&debugImageResiduals, &debugImageWeights, &debugImageSecondFrame, &debugImageOldImageSource,
                         &debugImageOldImageWarped, &debugImageDepthVarWeights, &debugImageDepthResiduals,
                         &debugImageCleared})
    fillCvMat(image, background);
}

void Sim3Tracker::calcResidualAndBuffers_debugFinish(int /*w*/) {
  if (plotSim3TrackingIterationInfo) {
    Util::displayImage("Weights", debugImageWeights);
    Util::displayImage("second_frame", debugImageSecondFrame);
    Util::displayImage("Intensities of second_frame at transformed positions", debugImageOldImageWarped);
    Util::displayImage("Intensities of second_frame at pointcloud in first_frame", debugImageOldImageSource);
    Util::displayImage("Residuals", debugImageResiduals);
    Util::displayImage("DepthVar Weights", debugImageDepthVarWeights);
    Util::displayImage("Depth Residuals", debugImageDepthResiduals);
    // Step by step unless frames run on: space continues, other keys go to
    // the key handler. Without a display nothing waits.
    for (;;) {
      const int key = Util::waitKey(1);
      if (key == ' ') break;
      if (key >= 0) handleKey(static_cast<char>(key));
      if (autoRunWithinFrame || !Util::displayThreadRunning()) break;
    }
  }
  if (saveAllTrackingStagesInternal) {
    const std::string prefix = "sim3-tracking-stage-" + std::to_string(savedStageCount++) + "-";
    cv::imwrite(prefix + "residuals.png", debugImageResiduals);
    cv::imwrite(prefix + "intensities-at-points.png", debugImageOldImageSource);
    cv::imwrite(prefix + "weights.png", debugImageWeights);
  }
}

}  // namespace velan
