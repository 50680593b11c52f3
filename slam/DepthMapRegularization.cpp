// Neighbourhood passes over the map: smoothing (with outlier and, on request,
// occlusion removal) and hole filling. Both read a frozen copy of the
// estimate in scratchHypotheses and write hypotheses row by row, so the
// workers need no locking.
#include <algorithm>

#include "slam/DepthMap.h"
#include "slam/DepthMapConstants.h"
#include "slam/Settings.h"

namespace velan {

using namespace depthmap;

namespace {
constexpr int kChunkRows = 10;
constexpr int kFillThreshold = 30;             // validity sum needed to fill a hole
constexpr int kFillThresholdBlacklisted = 100;  // the same for a blacklisted pixel
constexpr int kFilledValidity = 0;
}  // namespace

// The caller picks validityTH: a hypothesis survives only if the validity counts of the agreeing
// pixels around it, its own included, reach that number. removeOcclusions becomes a template
// argument, so the choice is made once here and not for every neighbour.
void DepthMap::regularizeDepthMap(bool removeOcclusions, int validityTH) {
  runningStats.zero(RunningStats::kRegularizeFirst, RunningStats::kRegularizeEnd);
  std::copy(hypotheses.begin(), hypotheses.end(), scratchHypotheses.begin());
  if (removeOcclusions) {
    // Rows and columns keep two pixels from the border because the 5x5 window reads two in each
    // direction.
    rowWorkers.reduce([this, validityTH](int first, int end,
                                         RunningStats* stats) { regularizeDepthMapRow<true>(validityTH, first, end, stats); },
                      2, height - 2, kChunkRows);
  } else {
    rowWorkers.reduce([this, validityTH](int first, int end,
                                         RunningStats* stats) { regularizeDepthMapRow<false>(validityTH, first, end, stats); },
                      2, height - 2, kChunkRows);
  }
}

template <bool removeOcclusions>
void DepthMap::regularizeDepthMapRow(int validityTH, int yMin, int yMax, RunningStats* /*stats*/) {
  // The larger this is, the faster a neighbour's weight falls with its pixel distance.
  const float distanceVariance = kRegularizeDistanceVariance * depthSmoothingFactor * depthSmoothingFactor;
  for (int y = yMin; y < yMax; ++y) {
    for (int x = 2; x < width - 2; ++x) {
      const int index = x + y * width;
      const DepthMapPixelHypothesis& centre = scratchHypotheses[index];
      if (!centre.valid) continue;

      float validitySum = 0;
      float weightSum = 0;
      float weightedIdepthSum = 0;
      int occluding = 0, notOccluding = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          const DepthMapPixelHypothesis& neighbour = scratchHypotheses[index + dx + dy * width];
          if (!neighbour.valid) continue;
          const float difference = neighbour.idepth - centre.idepth;
          // Two estimates agree when their squared difference is within the sum of their
          // variances. With variances of 0.04 each, 1.0 and 1.3 disagree, since 0.09 exceeds 0.08.
          // The centre agrees with itself, so notOccluding ends at 1 or more and weightSum is not
          // left at zero.
          if (difference * difference > neighbour.idepthVar + centre.idepthVar) {
            // A larger inverse depth is a nearer point, so this neighbour lies in front of the
            // centre.
            if (removeOcclusions && neighbour.idepth > centre.idepth) ++occluding;
            continue;
          }
          validitySum += neighbour.validityCount;
          ++notOccluding;
          // Inverse-variance weight, with the neighbour's variance enlarged by its squared
          // distance: 0 at the centre, 8 at a corner.
          const float w = 1.0f / (neighbour.idepthVar + (dx * dx + dy * dy) * distanceVariance);
          weightSum += w;
          weightedIdepthSum += w * neighbour.idepth;
        }
      }

      DepthMapPixelHypothesis& target = hypotheses[index];
      if (validitySum < static_cast<float>(validityTH)) {
        target.valid = false;
        // Repeated removals push the pixel towards the blacklist, where observeDepthRow skips it
        // and hole filling asks for more support. The occlusion removal below leaves the count
        // alone.
        target.blacklistCount--;
        continue;
      }
      if (removeOcclusions && occluding > notOccluding) {
        target.valid = false;
        continue;
      }
      // Only the smoothed pair is written; idepth and idepthVar stay as observed, so repeated
      // passes do not smooth their own output.
      target.smoothedIdepth = awayFromZero(weightedIdepthSum / weightSum);
      target.smoothedIdepthVar = 1.0f / weightSum;
    }
  }
}

void DepthMap::regularizeDepthMapFillHoles() {
  if (mappedKeyframe == nullptr) return;  // the gradients of a keyframe decide where to fill
  // Integral and copy are both taken before any hole is filled, so the validity sums and the
  // neighbours averaged later describe the same state.
  buildRegIntegralBuffer();
  std::copy(hypotheses.begin(), hypotheses.end(), scratchHypotheses.begin());
  runningStats.counters[RunningStats::kFillHoles] = 0;
  rowWorkers.reduce(
      [this](int first, int end, RunningStats* stats) { regularizeDepthMapFillHolesRow(first, end, stats); }, 3,
      height - 2, kChunkRows);
}

void DepthMap::regularizeDepthMapFillHolesRow(int yMin, int yMax, RunningStats* /*stats*/) {
  const float* maxGradients = mappedKeyframeMaxGradients;
  for (int y = yMin; y < yMax; ++y) {
    for (int x = 3; x < width - 2; ++x) {
      const int index = x + y * width;
      const DepthMapPixelHypothesis& hole = scratchHypotheses[index];
      if (hole.valid) continue;
      // observeDepthRow invalidates pixels under this same gradient threshold, so a value filled
      // here would not last.
      if (maxGradients[index] < minUseGrad) continue;

      const int validity = validitySum5x5(x, y);
      // A sum of 60 fills an ordinary hole but not a blacklisted one. Passing either test also
      // means at least one valid neighbour exists, so informationSum below is not zero.
      const bool confident = (hole.blacklistCount >= DepthMapPixelHypothesis::kBlacklistedBelow &&
                              validity > kFillThreshold) ||
                             validity > kFillThresholdBlacklisted;
      if (!confident) continue;

      float idepthSum = 0, informationSum = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          const DepthMapPixelHypothesis& neighbour = scratchHypotheses[index + dx + dy * width];
          if (!neighbour.valid) continue;
          idepthSum += neighbour.idepth / neighbour.idepthVar;
          informationSum += 1.0f / neighbour.idepthVar;
        }
      }
      // The mean is weighted by inverse variance, but the new hypothesis starts with the fixed
      // initial variance and not the smaller one the sum would suggest, so later observations can
      // still move it.
      hypotheses[index] =
          DepthMapPixelHypothesis(awayFromZero(idepthSum / informationSum), kRandomInitVariance, kFilledValidity);
    }
  }
}

void DepthMap::buildRegIntegralBuffer() {
  rowWorkers.reduce(
      [this](int first, int end, RunningStats* stats) { buildRegIntegralBufferRow1(first, end, stats); }, 0, height,
      0);
  // Column sums on the caller: each row adds the already summed row above.
  int* integral = validityIntegral.data();
  // This has to run in row order after all row sums are finished, which is why it is not split
  // among the workers.
  for (int i = width; i < width * height; ++i) integral[i] += integral[i - width];
}

void DepthMap::buildRegIntegralBufferRow1(int yMin, int yMax, RunningStats* /*stats*/) {
  for (int y = yMin; y < yMax; ++y) {
    int rowSum = 0;
    for (int x = 0; x < width; ++x) {
      const DepthMapPixelHypothesis& h = hypotheses[x + y * width];
      if (h.valid) rowSum += h.validityCount;
      // Invalid pixels store the running sum too, since every entry serves as a corner in
      // validitySum5x5.
      validityIntegral[x + y * width] = rowSum;
    }
  }
}

// Needs x and y of at least 3 and two pixels of room on the far sides, which the fill loops keep.
// If every pixel counted 1, the sum at (3, 3) would be 36 - 6 - 6 + 1 = 25.
int DepthMap::validitySum5x5(int x, int y) const {
  const int* s = validityIntegral.data();
  const auto at = [s, this](int px, int py) { return s[px + py * width]; };
  return at(x + 2, y + 2) - at(x + 2, y - 3) - at(x - 3, y + 2) + at(x - 3, y - 3);
}

}  // namespace velan
