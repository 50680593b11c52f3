// Construction, keyframe life, timing and the debug plot of the depth map.
// Stereo observation, propagation and regularisation have their own sources.
#include "slam/depth/DepthMap.h"

#include "slam/output/DebugDisplay.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "slam/depth/DepthMapConstants.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/Settings.h"
#include "slam/util/StepTiming.h"

namespace velan {

using namespace depthmap;

// Values are rounded and saturated to 8 bits, so 300 becomes 255 and -3 becomes 0. The input must
// be width x height contiguous floats. The const_cast only satisfies cv::Mat's constructor, as the
// pixels are just read, and the returned image shares no memory with them.
cv::Mat depthmap::greyToColour(const float* image, int width, int height) {
  cv::Mat grey8;
  cv::Mat(height, width, CV_32F, const_cast<float*>(image)).convertTo(grey8, CV_8U);
  cv::Mat colour;
  cv::cvtColor(grey8, colour, cv::COLOR_GRAY2BGR);
  return colour;
}

namespace {
// Runs inside the constructor's initialiser list, so a bad size throws before it can be used as a
// vector length.
int checkedPixelCount(int width, int height) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("DepthMap: width and height must be positive");
  return width * height;
}
}  // namespace

// Negative sizes are clamped to 0 for the debug images, so what a caller sees for a bad size is
// the invalid_argument of checkedPixelCount and not an error from OpenCV.
DepthMap::DepthMap(int width, int height, const Eigen::Matrix3f& K)
    : debugHypothesisHandling(height > 0 ? height : 0, width > 0 ? width : 0, CV_8UC3, cv::Scalar::all(0)),
      debugHypothesisPropagation(debugHypothesisHandling.size(), CV_8UC3, cv::Scalar::all(0)),
      debugStereoLines(debugHypothesisHandling.size(), CV_8UC3, cv::Scalar::all(0)),
      debugDepth(debugHypothesisHandling.size(), CV_8UC3, cv::Scalar::all(0)),
      K(K),
      width(width),
      height(height),
      scratchHypotheses(checkedPixelCount(width, height)),
      hypotheses(width * height),
      validityIntegral(width * height, 0),
      snapshot(width * height),
      nextSnapshot(width * height) {
  // The inverse entries are kept as well to turn pixels into rays without a division. For a K
  // without skew, fx = 500 and cx = 320 give fxi = 0.002 and cxi = -0.64.
  KInv = K.inverse();
  fx = K(0, 0);
  fy = K(1, 1);
  cx = K(0, 2);
  cy = K(1, 2);
  fxi = KInv(0, 0);
  fyi = KInv(1, 1);
  cxi = KInv(0, 2);
  cyi = KInv(1, 2);
  reset();
  lastRateTime = Clock::now();
}

DepthMap::~DepthMap() { invalidate(); }

// Clears the valid flags only. Blacklist counts and the mapped keyframe stay as they are.
void DepthMap::reset() {
  for (DepthMapPixelHypothesis& h : scratchHypotheses) h.valid = false;
  for (DepthMapPixelHypothesis& h : hypotheses) h.valid = false;
}

// Lets go of the mapped keyframe but leaves the hypotheses untouched. The borrowed data pointers
// are cleared before the use lock is released, so none outlives the lock that protects it. The
// owns_lock test matters because unlocking a lock that is not held throws.
void DepthMap::invalidate() {
  if (mappedKeyframe == nullptr) return;
  mappedKeyframe = nullptr;
  mappedKeyframeImage = nullptr;
  mappedKeyframeGradients = nullptr;
  mappedKeyframeMaxGradients = nullptr;
  if (mappedKeyframeLock.owns_lock()) mappedKeyframeLock.unlock();
  mappedKeyframeLock = std::shared_lock<FrameUseLock>();
}

// Callers run this before they change anything, so a null or wrongly sized frame throws with the
// current map still intact.
void DepthMap::checkSize(const Frame* frame) const {
  if (frame == nullptr) throw std::invalid_argument("DepthMap: no frame given");
  if (frame->width(0) != width || frame->height(0) != height)
    throw std::invalid_argument("DepthMap: frame size " + std::to_string(frame->width(0)) + "x" +
                                std::to_string(frame->height(0)) + " differs from the map's " + std::to_string(width) +
                                "x" + std::to_string(height));
}

void DepthMap::setMappedKeyframe(Frame* keyframe, bool reactivated) {
  // The map already holds the use lock of a keyframe it maps again; a second
  // shared lock by the same thread is not allowed.
  if (keyframe == mappedKeyframe && mappedKeyframeLock.owns_lock()) {
    // Moving the lock into the by-value parameter empties the member and the callee moves it back,
    // so the keyframe stays locked throughout.
    setMappedKeyframe(keyframe, reactivated, std::move(mappedKeyframeLock));
    return;
  }
  // Nothing of the previous keyframe is needed any more, so its lock goes
  // first: use locks are only ever held two at a time by createKeyFrame,
  // from the older keyframe to the newer, which keeps one lock order.
  invalidate();
  setMappedKeyframe(keyframe, reactivated, keyframe->getActiveLock());
}

void DepthMap::setMappedKeyframe(Frame* keyframe, bool reactivated, std::shared_lock<FrameUseLock> useLock) {
  mappedKeyframeLock = std::move(useLock);  // releases the previous keyframe's lock, if any
  mappedKeyframe = keyframe;
  mappedKeyframeReactivated = reactivated;
  // These pointers are borrowed from the keyframe and are fetched only after its use lock is in
  // place. They may be used only until invalidate or the next mapping.
  mappedKeyframeImage = keyframe->image(0);
  mappedKeyframeGradients = keyframe->gradients(0);
  mappedKeyframeMaxGradients = keyframe->maxGradients(0);
}

// Needs a mapped keyframe, as there is no null check here; updateKeyframe has made that check
// before it calls.
void DepthMap::setKeyframeDepth() {
  const Clock::time_point start = Clock::now();
  mappedKeyframe->setDepth(hypotheses.data(), rowWorkers);
  addTime(kSetDepth, start);
}

// ---------------------------------------------------------------------------
// Starting a keyframe's map

void DepthMap::initializeRandomly(Frame* frame) {
  checkSize(frame);
  setMappedKeyframe(frame, false);
  const float* maxGradients = mappedKeyframeMaxGradients;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int index = x + y * width;
      DepthMapPixelHypothesis& target = hypotheses[index];
      // The outermost ring of pixels never gets a hypothesis, which leaves every seeded pixel with
      // neighbours on all sides.
      const bool inside = x >= 1 && y >= 1 && x <= width - 2 && y <= height - 2;
      if (inside && maxGradients[index] > minUseGrad) {
        // The remainder runs from 0 to 100000, so the inverse depth lies in 0.5 to 1.5 with both
        // ends included; a remainder of 25000 gives 0.75.
        const float idepth = 0.5f + 1.0f * static_cast<float>(std::rand() % 100001) / 100000.0f;
        target = DepthMapPixelHypothesis(idepth, idepth, kRandomInitVariance, kRandomInitVariance, kRandomInitValidity);
      } else {
        // The border too: hypotheses of an earlier keyframe must not survive here.
        target.valid = false;
        target.blacklistCount = 0;
      }
    }
  }
  mappedKeyframe->setDepth(hypotheses.data(), rowWorkers);
}

void DepthMap::initializeFromGTDepth(Frame* frame) {
  checkSize(frame);
  // Mapping comes first so that the use lock is already held while the frame's depth is read
  // below.
  setMappedKeyframe(frame, false);
  const float* idepth = frame->idepth(0);  // null while the frame has no depth
  for (int i = 0; i < width * height; ++i) {
    DepthMapPixelHypothesis& target = hypotheses[i];
    if (idepth != nullptr && idepth[i] > 0) {  // false for NaN
      // The given depth is treated as nearly exact: a variance of 0.0001 is a standard deviation
      // of 0.01 in inverse depth.
      target = DepthMapPixelHypothesis(idepth[i], idepth[i], 0.0001f, 0.0001f, kRandomInitValidity);
    } else {
      target.valid = false;
      target.blacklistCount = 0;
    }
  }
  mappedKeyframe->setDepth(hypotheses.data(), rowWorkers);
}

// Rebuilds the map from the data finalizeKeyFrame stored in the keyframe. When there is none it
// returns false before touching the map, so the previously mapped keyframe stays in place.
bool DepthMap::setFromExistingKF(Frame* keyframe) {
  checkSize(keyframe);
  if (!keyframe->hasReActivationData()) return false;
  setMappedKeyframe(keyframe, true);
  keyframe->framesTrackedCount = 0;
  keyframe->depthUpdatesCount = 0;

  const unsigned char* validity = keyframe->reActivationValidity();
  const float* idepth = keyframe->reActivationIdepth();
  const float* idepthVar = keyframe->reActivationIdepthVar();
  for (int i = 0; i < width * height; ++i) {
    // The stored variance doubles as a state. A positive one marks a usable hypothesis; -2 marks a
    // blacklisted pixel and restores a blacklistCount of -2; other values, such as -1, give an
    // empty pixel with count 0.
    if (idepthVar[i] > 0) {
      hypotheses[i] = DepthMapPixelHypothesis(idepth[i], idepthVar[i], validity[i]);
    } else {
      hypotheses[i] = DepthMapPixelHypothesis();
      hypotheses[i].blacklistCount = idepthVar[i] == -2 ? -2 : 0;
    }
  }
  regularizeDepthMap(false, kSmoothingValidityThreshold);
  return true;
}

// ---------------------------------------------------------------------------
// Refining and finishing

DepthMap::StereoReference DepthMap::makeStereoReference(Frame* frame) const {
  // The tracked-pixel mask is attached only if the frame was tracked on the mapped keyframe, since
  // a mask made against another keyframe does not refer to this one's pixels. Otherwise the field
  // keeps its default.
  StereoReference reference;
  reference.frame = frame;
  reference.image = frame->image(0);
  const FramePoseStruct* parent = frame->pose->parentPose;
  if (parent != nullptr && parent->frameId == mappedKeyframe->id())
    reference.trackedPixelMask = frame->trackedPixelMask();
  return reference;
}

void DepthMap::updateKeyframe(const std::deque<std::shared_ptr<Frame>>& referenceFrames) {
  if (mappedKeyframe == nullptr || referenceFrames.empty()) return;
  const Clock::time_point start = Clock::now();

  // The reference frames' data stays in memory while they are read.
  std::vector<std::shared_lock<FrameUseLock>> referenceLocks;
  referenceLocks.reserve(referenceFrames.size());
  // All frames are checked and locked before the map's state changes. If one is refused, the
  // exception releases the locks taken so far along with the vector.
  for (const std::shared_ptr<Frame>& frame : referenceFrames) {
    checkSize(frame.get());
    referenceLocks.push_back(frame->getActiveLock());
  }

  firstStereoFrame = makeStereoReference(referenceFrames.front().get());
  lastStereoFrame = makeStereoReference(referenceFrames.back().get());
  stereoFramesById.clear();
  // A frame id minus this offset is its index in stereoFramesById, so the oldest frame must come
  // first in the queue.
  stereoFramesIdOffset = referenceFrames.front()->id();

  for (const std::shared_ptr<Frame>& frame : referenceFrames) {
    const FramePoseStruct* parent = frame->pose->parentPose;
    Sophus::Sim3Group<double> frameToKeyframe;
    // A frame tracked on the mapped keyframe already has the relative pose. For others it is
    // composed through world coordinates: frame to world, then world to keyframe.
    if (parent != nullptr && parent->frameId == mappedKeyframe->id())
      frameToKeyframe = frame->pose->toParent;
    else
      frameToKeyframe = mappedKeyframe->pose->getCamToWorld().inverse() * frame->pose->getCamToWorld();
    frame->prepareForStereoWith(mappedKeyframe, frameToKeyframe, K, 0);

    const StereoReference reference = makeStereoReference(frame.get());
    // Gaps in the ids are filled with the next later frame, so a lookup needs no search. With ids
    // 10, 13 and 14 the offset is 10: frame 10 takes index 0, frame 13 takes 1 to 3, and frame 14
    // takes 4. An id of 11 therefore leads to frame 13. This relies on ascending ids.
    while (static_cast<int>(stereoFramesById.size()) + stereoFramesIdOffset <= frame->id())
      stereoFramesById.push_back(reference);
  }

  resetCounters();
  if (plotStereoImages) {
    debugHypothesisHandling = greyToColour(mappedKeyframeImage, width, height);
    // These two only wrap the frames' pixels without copying. The blend is a new, contiguous
    // image, as greyToColour requires.
    cv::Mat first(height, width, CV_32F, const_cast<float*>(firstStereoFrame.image));
    cv::Mat last(height, width, CV_32F, const_cast<float*>(lastStereoFrame.image));
    cv::Mat blend = 0.5 * first + 0.5 * last;
    debugStereoLines = greyToColour(blend.ptr<float>(), width, height);
  }

  // Observation, hole filling and smoothing, each step handing the snapshot
  // of its result to the next.
  Clock::time_point step = Clock::now();
  observeDepthAndSnapshot();
  addTime(kObserve, step);

  step = Clock::now();
  fillHolesFromSnapshot(true);
  addTime(kFillHoles, step);

  step = Clock::now();
  smoothFromSnapshot(false, kSmoothingValidityThreshold);
  addTime(kRegularize, step);

  // While the tracking side has not taken the previous depth yet, the new one
  // waits for a later update.
  if (!mappedKeyframe->depthUpdated.load()) setKeyframeDepth();

  addTime(kUpdate, start);
  // Counted even when the new depth was held back above. setFromExistingKF zeroes the first
  // counter but not the second, which therefore runs on across reactivations.
  mappedKeyframe->depthUpdatesCount++;
  mappedKeyframe->depthUpdatesTotal++;

  if (plotStereoImages) {
    Util::displayImage("Stereo Key Frame", debugHypothesisHandling);
    Util::displayImage("Stereo Reference Frame", debugStereoLines);
  }

  // The frames may go once this call returns.
  firstStereoFrame = StereoReference();
  lastStereoFrame = StereoReference();
  stereoFramesById.clear();
}

// Does one last hole filling and smoothing, then hands over the result. Unlike updateKeyframe it
// sets the depth without asking whether the previous one was taken, so the final state is not held
// back.
void DepthMap::finalizeKeyFrame() {
  if (mappedKeyframe == nullptr) return;
  const Clock::time_point start = Clock::now();

  Clock::time_point step = Clock::now();
  regularizeDepthMapFillHoles();
  addTime(kFillHoles, step);

  step = Clock::now();
  regularizeDepthMap(false, kSmoothingValidityThreshold);
  addTime(kRegularize, step);

  step = Clock::now();
  mappedKeyframe->setDepth(hypotheses.data(), rowWorkers);
  mappedKeyframe->calculateMeanInformation();
  // Has to follow the last smoothing, because setFromExistingKF later restores the map from
  // exactly this copy.
  mappedKeyframe->takeReActivationData(hypotheses.data());
  addTime(kSetDepth, step);

  addTime(kFinalize, start);
}

// ---------------------------------------------------------------------------
// Statistics and debug output

void DepthMap::resetCounters() { runningStats.zero(RunningStats::kObservationFirst, RunningStats::kObservationEnd); }

// The average is updated on every call, while the count only gathers until addTimingSample turns
// it into a rate.
void DepthMap::addTime(Step step, Clock::time_point start) {
  stepTimings.ms[step] = timing::runningAverage(stepTimings.ms[step], timing::StepTimer(start).elapsedMs());
  stepTimings.count[step]++;
}

void DepthMap::addTimingSample() { addTimingSample(Clock::now()); }

void DepthMap::addTimingSample(Clock::time_point now) {
  float elapsed = 0;
  // If no sample is due, the counts are left alone and carry over to the next call. They are
  // zeroed only once used, so each step is counted in one rate period.
  if (!timing::takeRateSample(lastRateTime, now, elapsed)) return;
  for (int i = 0; i < kStepCount; ++i) {
    stepTimings.rate[i] = timing::smoothedRate(stepTimings.rate[i], stepTimings.count[i], elapsed);
    stepTimings.count[i] = 0;
  }
}

void DepthMap::debugPlotDepthMap() {
  if (mappedKeyframe == nullptr) return;
  debugDepth = greyToColour(mappedKeyframeImage, width, height);
  // Display mode 2 also paints blacklisted pixels, in red since the channel order is BGR. A valid
  // hypothesis is drawn afterwards and covers the red; pixels with neither keep the grey keyframe
  // image.
  const bool showBlacklisted = debugDisplay.load() == 2;
  for (int y = 0; y < height; ++y) {
    cv::Vec3b* row = debugDepth.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) {
      const DepthMapPixelHypothesis& h = hypotheses[x + y * width];
      if (showBlacklisted && h.blacklistCount < DepthMapPixelHypothesis::kBlacklistedBelow)
        row[x] = cv::Vec3b(0, 0, 255);
      if (h.valid) row[x] = h.getVisualizationColor(stereoFramesIdOffset);
    }
  }
}

}  // namespace velan
