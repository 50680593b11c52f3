// Carrying the map into a new keyframe: every hypothesis is warped into the
// new keyframe, regularised, and the scale normalised to a mean smoothed
// inverse depth of 1.
#include <algorithm>
#include <cmath>

#include "slam/depth/DepthMap.h"
#include "slam/depth/DepthMapConstants.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/util/Interpolation.h"
#include "slam/Settings.h"
#include "sophus/se3.hpp"

namespace velan {

using namespace depthmap;

namespace {
// The rigid motion from the parent (the mapped keyframe) into a frame: the
// inverse of the frame's pose relative to its parent, without its scale.
Sophus::SE3Group<double> parentToFrame(const Frame& frame) {
  const Sophus::Sim3Group<double>& toParent = frame.pose->toParent;
  const Sophus::SE3Group<double> rigid(toParent.quaternion().normalized(), toParent.translation());
  return rigid.inverse();
}
}  // namespace

void DepthMap::createKeyFrame(Frame* newKeyframe) {
  checkSize(newKeyframe);
  std::shared_lock<FrameUseLock> useLock = newKeyframe->getActiveLock();
  const Clock::time_point start = Clock::now();
  resetCounters();

  if (plotStereoImages) debugHypothesisPropagation = greyToColour(newKeyframe->image(0), width, height);

  if (mappedKeyframe != nullptr) {
    Clock::time_point step = Clock::now();
    propagateDepth(newKeyframe);
    addTime(kPropagate, step);
  } else {
    // Nothing to carry over: the new keyframe starts without hypotheses.
    reset();
  }

  setMappedKeyframe(newKeyframe, false, std::move(useLock));

  Clock::time_point step = Clock::now();
  regularizeDepthMap(true, kSmoothingValidityThreshold);
  addTime(kRegularize, step);

  step = Clock::now();
  regularizeDepthMapFillHoles();
  addTime(kFillHoles, step);

  step = Clock::now();
  regularizeDepthMap(false, kSmoothingValidityThreshold);
  addTime(kRegularize, step);

  const double factor = normalizeScale();
  if (factor > 0) {
    FramePoseStruct* pose = newKeyframe->pose;
    Sophus::Sim3Group<double> toParent = pose->toParent;
    toParent.setQuaternion(toParent.quaternion().normalized());
    toParent.setScale(factor);
    pose->setParent(pose->parentPose, toParent);  // also forgets the cached pose
  }

  setKeyframeDepth();
  addTime(kCreate, start);
}

double DepthMap::normalizeScale() {
  double sum = 0;
  int count = 0;
  for (const DepthMapPixelHypothesis& h : hypotheses) {
    if (!h.valid) continue;
    sum += h.smoothedIdepth;
    ++count;
  }
  const double factor = count / sum;
  // No valid hypothesis (0 / 0) or a sum of zero or less: no scale to
  // normalise to, and none that a pose could take.
  if (!(std::isfinite(factor) && factor > 0)) return 0;

  const float f = static_cast<float>(factor);
  for (DepthMapPixelHypothesis& h : hypotheses) {
    if (!h.valid) continue;
    h.idepth *= f;
    h.smoothedIdepth *= f;
    h.idepthVar *= f * f;
    h.smoothedIdepthVar *= f * f;
  }
  return factor;
}

void DepthMap::propagateDepth(Frame* newKeyframe) {
  runningStats.zero(RunningStats::kPropagationFirst, RunningStats::kPropagationEnd);
  for (DepthMapPixelHypothesis& h : scratchHypotheses) {
    h.valid = false;
    h.blacklistCount = 0;
  }

  const Sophus::SE3Group<double> oldToNew = parentToFrame(*newKeyframe);
  const Eigen::Matrix3f R = oldToNew.rotationMatrix().cast<float>();
  const Eigen::Vector3f t = oldToNew.translation().cast<float>();

  // The tracker's mask says which of the old keyframe's points it found again
  // in the new one; without it the intensities are compared instead.
  const unsigned char* trackedPixelMask = nullptr;
  const FramePoseStruct* parent = newKeyframe->pose->parentPose;
  if (parent != nullptr && mappedKeyframe != nullptr && parent->frameId == mappedKeyframe->id())
    trackedPixelMask = newKeyframe->trackedPixelMask();

  const float* newImage = newKeyframe->image(0);
  const float* newMaxGradients = newKeyframe->maxGradients(0);
  const float* oldImage = mappedKeyframeImage;

  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const DepthMapPixelHypothesis& source = hypotheses[x + y * width];
      if (!source.valid) continue;

      const Eigen::Vector3f pn = R * Eigen::Vector3f(x * fxi + cxi, y * fyi + cyi, 1.0f) / source.smoothedIdepth + t;
      const float newIdepth = 1.0f / pn[2];
      const float u = newIdepth * fx * pn[0] + cx;
      const float v = newIdepth * fy * pn[1] + cy;
      // Written so that a not-a-number fails.
      if (!(u > 2.1f && v > 2.1f && u < width - 3.1f && v < height - 3.1f)) continue;

      const int target = static_cast<int>(u + 0.5f) + static_cast<int>(v + 0.5f) * width;
      const float targetGradient = newMaxGradients[target];
      if (trackedPixelMask != nullptr) {
        if (trackedPixelMask[(x >> 3) + (width >> 3) * (y >> 3)] == 0) continue;
      } else {
        const float residual = getInterpolatedElement(newImage, u, v, width) - oldImage[x + y * width];
        if (residual * residual / (1600.0f + 0.25f * targetGradient * targetGradient) > 1.0f) continue;
      }
      if (targetGradient < minUseGrad) continue;

      const float ratio = newIdepth / source.smoothedIdepth;
      const float ratioSquared = ratio * ratio;
      const float newVar = ratioSquared * ratioSquared * source.idepthVar;

      DepthMapPixelHypothesis& destination = scratchHypotheses[target];
      if (destination.valid) {
        const float difference = destination.idepth - newIdepth;
        if (difference * difference > newVar + destination.idepthVar) {
          if (newIdepth < destination.idepth) continue;  // the new point lies behind: it is hidden
          destination.valid = false;                     // the one there is occluded by the new point
        }
      }

      if (!destination.valid) {
        destination = DepthMapPixelHypothesis(awayFromZero(newIdepth), newVar, source.validityCount);
      } else {
        const float w = newVar / (destination.idepthVar + newVar);
        const float mergedIdepth = w * destination.idepth + (1.0f - w) * newIdepth;
        const float mergedVar = 1.0f / (1.0f / destination.idepthVar + 1.0f / newVar);
        const int mergedValidity =
            std::min(source.validityCount + destination.validityCount, kPropagatedValidityCeiling);
        destination = DepthMapPixelHypothesis(awayFromZero(mergedIdepth), mergedVar, mergedValidity);
      }
    }
  }
  std::swap(hypotheses, scratchHypotheses);
}

}  // namespace velan
