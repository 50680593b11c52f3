// Residual evaluation of SE3Tracker: warping the reference points into the
// frame, the per-point buffers, the good/bad statistics, the affine intensity
// fit and the debug painting that goes with it.
#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "slam/output/DebugDisplay.h"
#include "slam/frames/Frame.h"
#include "slam/util/Interpolation.h"
#include "slam/output/PlotUtils.h"
#include "slam/tracking/SE3Tracker.h"
#include "slam/Settings.h"

namespace velan {

namespace {

// OpenCV stores colours as blue, green, red, so the last component is the red one.
const cv::Vec3b kRed(0, 0, 255);
const cv::Vec3b kWhite(255, 255, 255);
const cv::Vec3b kBlack(0, 0, 0);

}  // namespace

float SE3Tracker::calcResidualAndBuffers(const Eigen::Vector3f* refPoint, const Eigen::Vector2f* refColVar,
                                         const int* idxBuf, int refNum, Frame* frame,
                                         const Sophus::SE3f& referenceToFrame, int level, bool plotResidual) {
  calcResidualAndBuffers_debugStart();
  // Comes after the debug start so that black replaces the background painted there.
  if (plotResidual) fillCvMat(&debugImageResiduals, kBlack);

  const int w = frame->width(level);
  const int h = frame->height(level);
  const float fxl = frame->fx(level), fyl = frame->fy(level);
  const float cxl = frame->cx(level), cyl = frame->cy(level);
  const Eigen::Vector4f* frameGradients = frame->gradients(level);
  const Eigen::Matrix3f R = referenceToFrame.rotationMatrix();
  const Eigen::Vector3f t = referenceToFrame.translation();

  unsigned char* mask = nullptr;
  int maskSize = 0;
  // The mask is sized for level 3 whatever level is evaluated, so the index array must hold
  // level-3 pixel indices. setMask drops indices outside it.
  if (idxBuf != nullptr) {
    mask = frame->getOrCreateTrackedPixelMask();
    maskSize = frame->width(3) * frame->height(3);
  }
  auto setMask = [&](int n, unsigned char value) {
    if (mask == nullptr) return;
    const int i = idxBuf[n];
    if (i >= 0 && i < maskSize) mask[i] = value;
  };

  const bool paint = plotTrackingIterationInfo || plotResidual;
  // Ratio of the debug images' width to the level's: 640 / 80 = 8 on level 3.
  const int paintScale = w > 0 ? width / w : 1;

  float sumResUnweighted = 0, sumSignedRes = 0;
  float sxx = 0, syy = 0, sx = 0, sy = 0, sw = 0;
  float usageCount = 0;
  int goodCount = 0, badCount = 0;
  int k = 0;
  // A negative count becomes zero, and the cap keeps k within the per-point buffers.
  const int count = std::min(std::max(refNum, 0), bufferCapacity);
  for (int n = 0; n < count; ++n) {
    const Eigen::Vector3f& p = refPoint[n];
    // p is in reference camera coordinates, W in frame camera coordinates.
    const Eigen::Vector3f W = R * p + t;
    const float u = (W[0] / W[2]) * fxl + cxl;
    const float v = (W[1] / W[2]) * fyl + cyl;
    // Written so that a coordinate that is not a number fails it.
    if (!(u > 1 && v > 1 && u < w - 2 && v < h - 2)) {
      // Skipping without advancing k keeps the buffers free of gaps, which the four-wide loads
      // rely on; k and n therefore drift apart. A zero depth gives an infinite or undefined
      // coordinate and ends here too.
      setMask(n, 0);
      continue;
    }

    const Eigen::Vector3f sample = getInterpolatedElement43(frameGradients, u, v, w);
    // The correction is applied to the reference intensity, and the residual is corrected
    // reference minus frame.
    const float c1 = affineA * refColVar[n][0] + affineB;
    const float c2 = sample[2];
    const float residual = c1 - c2;

    // Weights of the affine intensity fit: Huber-like beyond 5 levels.
    const float fitWeight = std::fabs(residual) < 5.0f ? 1.0f : 5.0f / std::fabs(residual);
    // Good and bad points alike enter the fit, but outliers count less: a residual of 20 has
    // weight 5 / 20 = 0.25.
    sxx += c1 * c1 * fitWeight;
    syy += c2 * c2 * fitWeight;
    sx += c1 * fitWeight;
    sy += c2 * fitWeight;
    sw += fitWeight;

    // A residual bound of 40 intensity levels that widens with the gradient.
    const bool good =
        residual * residual / (1600.0f + 0.25f * (sample[0] * sample[0] + sample[1] * sample[1])) < 1.0f;
    // Without gradient a residual of 39 is good and one of 40 is not, since 1600 / 1600 is not
    // below 1. With a gradient of length 80 the bound is the root of 1600 + 1600, about 56.6.
    setMask(n, good ? 1 : 0);

    // Bad points are buffered as well; their influence is limited later by the Huber weight, not
    // by leaving them out.
    bufWarpedX[k] = W[0];
    bufWarpedY[k] = W[1];
    bufWarpedZ[k] = W[2];
    // Multiplying by the focal length turns the gradient per pixel into one per unit of normalised
    // image coordinate.
    bufWarpedDx[k] = fxl * sample[0];
    bufWarpedDy[k] = fyl * sample[1];
    bufWarpedResidual[k] = residual;
    // The inverse depth in the reference camera, before the motion, unlike bufWarpedZ.
    bufD[k] = 1.0f / p[2];
    bufIdepthVar[k] = refColVar[n][1];
    ++k;

    if (good) {
      sumResUnweighted += residual * residual;
      sumSignedRes += residual;
      ++goodCount;
    } else {
      ++badCount;
    }
    // A point that moves away covers less of the image and counts less: from depth 2 to depth 4 it
    // adds 0.5. Approaching points are capped at 1.
    usageCount += std::min(p[2] / W[2], 1.0f);

    if (paint) {
      // Projects the point without the motion, which gives its own pixel in the reference; adding
      // 0.5 rounds to the nearest one.
      const int rx = static_cast<int>((p[0] / p[2]) * fxl + cxl + 0.5f);
      const int ry = static_cast<int>((p[1] / p[2]) * fyl + cyl + 0.5f);
      if (plotTrackingIterationInfo) {
        setPixelInCvMat(&debugImageOldImageWarped, getGrayCvPixel(c2), static_cast<int>(u + 0.5),
                        static_cast<int>(v + 0.5), paintScale);
        setPixelInCvMat(&debugImageOldImageSource, getGrayCvPixel(c2), rx, ry, paintScale);
      }
      // A zero residual appears as mid grey; bad points are red.
      setPixelInCvMat(&debugImageResiduals, good ? getGrayCvPixel(residual + 128) : kRed, rx, ry, paintScale);
    }
  }

  // Equals goodCount + badCount; the weights and normal equations read just these first k entries.
  warpedCount = k;
  usageShare = usageCount / static_cast<float>(refNum);
  goodPointCount = static_cast<float>(goodCount);
  badPointCount = static_cast<float>(badCount);
  meanGoodResidual = sumSignedRes / static_cast<float>(goodCount);

  // The scale is the ratio of the weighted spreads, the offset then maps mean to mean. Spread sums
  // of 400 and 100 give 2; with means of 110 in the frame and 50 in the reference the offset is
  // 110 - 2 * 50 = 10. Zero reference spread gives a value that is not finite, which
  // adoptAffineFit ignores.
  affineALastIteration = std::sqrt((syy - sy * sy / sw) / (sxx - sx * sx / sw));
  affineBLastIteration = (sy - affineALastIteration * sx) / sw;

  calcResidualAndBuffers_debugFinish(w);
  return sumResUnweighted / static_cast<float>(goodCount);
}

// ---------------------------------------------------------------------------
// Debug output

void SE3Tracker::calcResidualAndBuffers_debugStart() {
  if (!plotTrackingIterationInfo && !saveAllTrackingStagesInternal) return;
  // Stage saving takes precedence and uses white when both modes are on.
  const cv::Vec3b background = saveAllTrackingStagesInternal ? kWhite : kRed;
  fillCvMat(&debugImageResiduals, background);
  fillCvMat(&debugImageWeights, background);
  fillCvMat(&debugImageOldImageSource, background);
  fillCvMat(&debugImageOldImageWarped, background);
}

// The painted images stay readable in the debug image members; while all
// stages are saved, each evaluation also writes three of them as image files.
void SE3Tracker::calcResidualAndBuffers_debugFinish(int /*w*/) {
  if (plotTrackingIterationInfo) {
    Util::displayImage("Weights", debugImageWeights);
    Util::displayImage("second_frame", debugImageSecondFrame);
    Util::displayImage("Intensities of second_frame at transformed positions", debugImageOldImageWarped);
    Util::displayImage("Intensities of second_frame at pointcloud in first_frame", debugImageOldImageSource);
    Util::displayImage("Residuals", debugImageResiduals);
    // Step by step unless frames run on: space continues, other keys go to
    // the key handler. Without a display nothing waits.
    for (;;) {
      const int key = Util::waitKey(1);
      if (key == ' ') break;
      if (key >= 0) handleKey(static_cast<char>(key));
      // Tested after the key handling, so a key pressed during an automatic run still reaches the
      // handler.
      if (autoRunWithinFrame || !Util::displayThreadRunning()) break;
    }
  }
  if (saveAllTrackingStagesInternal) saveTrackingStage();
}

void SE3Tracker::saveTrackingStage() {
  // The counter is a member that is not reset between calls, so later calls of this tracker
  // continue the numbering.
  const std::string prefix = "tracking-stage-" + std::to_string(savedStageCount++) + "-";
  cv::imwrite(prefix + "residuals.png", debugImageResiduals);
  cv::imwrite(prefix + "intensities-at-points.png", debugImageOldImageSource);
  cv::imwrite(prefix + "weights.png", debugImageWeights);
}

void SE3Tracker::paintSecondFrame(Frame* frame) {
  const float* intensity = frame->image(0);
  // trackFrame paints before it checks the frame's size, so the smaller of both sizes bounds the
  // copy, while rows are stepped with the frame's own width.
  const int w = std::min(frame->width(0), width);
  const int h = std::min(frame->height(0), height);
  for (int y = 0; y < h; ++y) {
    cv::Vec3b* row = debugImageSecondFrame.ptr<cv::Vec3b>(y);
    for (int x = 0; x < w; ++x) row[x] = getGrayCvPixel(intensity[x + y * frame->width(0)]);
  }
}

}  // namespace velan
