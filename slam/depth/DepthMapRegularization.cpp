// Neighbourhood passes over the map: smoothing (with outlier and, on request,
// occlusion removal) and hole filling. Both read a frozen snapshot of the
// estimate and write hypotheses row by row, so the workers need no locking.
#include <algorithm>
#include <limits>
#include <utility>

#if defined(__SSE__) || defined(_M_X64) || defined(_M_AMD64)
#define VELAN_SMOOTHING_SSE 1
#include <xmmintrin.h>
#endif
// Eight centres at once where the processor has AVX, chosen when the
// program runs: the build itself targets plain x86-64.
#if VELAN_SMOOTHING_SSE && defined(__GNUC__) && defined(__x86_64__)
#define VELAN_SMOOTHING_AVX 1
#include <immintrin.h>
#endif

#include "slam/depth/DepthMap.h"
#include "slam/depth/DepthMapConstants.h"
#include "slam/Settings.h"

namespace velan {

using namespace depthmap;

namespace {
constexpr int kChunkRows = 10;
// Rows per chunk of the copying passes (snapshot, integral rows): short
// chunks, so that a worker the system lets wait holds up little of the pass.
constexpr int kCopyChunkRows = 24;
constexpr int kFillThreshold = 30;              // validity sum needed to fill a hole
constexpr int kFillThresholdBlacklisted = 100;  // the same for a blacklisted pixel
constexpr int kFilledValidity = 0;

// What smoothing collects over a 5x5 window about a centre pixel.
struct WindowSums {
  float validity = 0;
  float weight = 0;
  float weightedIdepth = 0;
  int occluding = 0;
  int notOccluding = 0;
};

// The 25 neighbours of the centre at index, in window order (row by row),
// without branches: an invalid neighbour (variance -infinity in the
// snapshot) is never consistent, and a value left out adds 0, so the sums
// are those of the consistent neighbours. windowVariance holds the distance
// terms in the same order.
template <bool removeOcclusions>
WindowSums windowSums(const float* idepths, const float* variances, const float* validities, int index, int width,
                      const float windowVariance[25]) {
  const float centreIdepth = idepths[index];
  const float centreVar = variances[index];
  WindowSums sums;
  for (int dy = -2, k = 0; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx, ++k) {
      const int n = index + dx + dy * width;
      const float difference = idepths[n] - centreIdepth;
      const bool consistent = !(difference * difference > variances[n] + centreVar);
      const float w = 1.0f / (variances[n] + windowVariance[k]);
      if (removeOcclusions) {
        sums.occluding += !consistent && idepths[n] > centreIdepth;
        sums.notOccluding += consistent;
      }
      sums.validity += consistent ? validities[n] : 0.0f;
      sums.weight += consistent ? w : 0.0f;
      sums.weightedIdepth += consistent ? w * idepths[n] : 0.0f;
    }
  }
  return sums;
}

#if VELAN_SMOOTHING_SSE
// The window sums of N centres from the vector lanes they were summed in:
// row 0 validity, 1 weight, 2 weighted inverse depth, 3 and 4 the occlusion
// counts.
template <int N>
void unpackLanes(const float lanes[5][N], WindowSums out[N]) {
  for (int j = 0; j < N; ++j) {
    out[j].validity = lanes[0][j];
    out[j].weight = lanes[1][j];
    out[j].weightedIdepth = lanes[2][j];
    out[j].occluding = static_cast<int>(lanes[3][j]);
    out[j].notOccluding = static_cast<int>(lanes[4][j]);
  }
}

// The same for the four centres index to index + 3 at once, lane j for
// centre index + j: a neighbour offset is one unaligned load for all four,
// and each lane adds in window order, so every lane's sums equal those of
// windowSums.
template <bool removeOcclusions>
void windowSums4(const float* idepths, const float* variances, const float* validities, int index, int width,
                 const float windowVariance[25], WindowSums out[4]) {
  const __m128 centre = _mm_loadu_ps(idepths + index);
  const __m128 centreVar = _mm_loadu_ps(variances + index);
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 validity = _mm_setzero_ps(), weight = _mm_setzero_ps(), weighted = _mm_setzero_ps();
  __m128 occluding = _mm_setzero_ps(), notOccluding = _mm_setzero_ps();
  for (int dy = -2, k = 0; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx, ++k) {
      const int n = index + dx + dy * width;
      const __m128 idepth = _mm_loadu_ps(idepths + n);
      const __m128 var = _mm_loadu_ps(variances + n);
      const __m128 difference = _mm_sub_ps(idepth, centre);
      // not (d^2 > var + centre var): a NaN counts as consistent, as in windowSums
      const __m128 consistent = _mm_cmpngt_ps(_mm_mul_ps(difference, difference), _mm_add_ps(var, centreVar));
      const __m128 w = _mm_div_ps(one, _mm_add_ps(var, _mm_set1_ps(windowVariance[k])));
      if (removeOcclusions) {
        occluding = _mm_add_ps(occluding, _mm_and_ps(_mm_andnot_ps(consistent, _mm_cmpgt_ps(idepth, centre)), one));
        notOccluding = _mm_add_ps(notOccluding, _mm_and_ps(consistent, one));
      }
      validity = _mm_add_ps(validity, _mm_and_ps(consistent, _mm_loadu_ps(validities + n)));
      weight = _mm_add_ps(weight, _mm_and_ps(consistent, w));
      weighted = _mm_add_ps(weighted, _mm_and_ps(consistent, _mm_mul_ps(w, idepth)));
    }
  }
  float lanes[5][4];
  _mm_storeu_ps(lanes[0], validity);
  _mm_storeu_ps(lanes[1], weight);
  _mm_storeu_ps(lanes[2], weighted);
  _mm_storeu_ps(lanes[3], occluding);
  _mm_storeu_ps(lanes[4], notOccluding);
  unpackLanes<4>(lanes, out);
}
#endif

#if VELAN_SMOOTHING_AVX
// The same for the eight centres index to index + 7, lane j for centre
// index + j. The comparisons keep windowSums's sense: "not greater" holds
// for a NaN, "greater" does not.
template <bool removeOcclusions>
__attribute__((target("avx"))) void windowSums8(const float* idepths, const float* variances, const float* validities,
                                                int index, int width, const float windowVariance[25],
                                                WindowSums out[8]) {
  const __m256 centre = _mm256_loadu_ps(idepths + index);
  const __m256 centreVar = _mm256_loadu_ps(variances + index);
  const __m256 one = _mm256_set1_ps(1.0f);
  __m256 validity = _mm256_setzero_ps(), weight = _mm256_setzero_ps(), weighted = _mm256_setzero_ps();
  __m256 occluding = _mm256_setzero_ps(), notOccluding = _mm256_setzero_ps();
  for (int dy = -2, k = 0; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx, ++k) {
      const int n = index + dx + dy * width;
      const __m256 idepth = _mm256_loadu_ps(idepths + n);
      const __m256 var = _mm256_loadu_ps(variances + n);
      const __m256 difference = _mm256_sub_ps(idepth, centre);
      const __m256 consistent =
          _mm256_cmp_ps(_mm256_mul_ps(difference, difference), _mm256_add_ps(var, centreVar), _CMP_NGT_UQ);
      const __m256 w = _mm256_div_ps(one, _mm256_add_ps(var, _mm256_set1_ps(windowVariance[k])));
      if (removeOcclusions) {
        const __m256 inFront = _mm256_cmp_ps(idepth, centre, _CMP_GT_OQ);
        occluding = _mm256_add_ps(occluding, _mm256_and_ps(_mm256_andnot_ps(consistent, inFront), one));
        notOccluding = _mm256_add_ps(notOccluding, _mm256_and_ps(consistent, one));
      }
      validity = _mm256_add_ps(validity, _mm256_and_ps(consistent, _mm256_loadu_ps(validities + n)));
      weight = _mm256_add_ps(weight, _mm256_and_ps(consistent, w));
      weighted = _mm256_add_ps(weighted, _mm256_and_ps(consistent, _mm256_mul_ps(w, idepth)));
    }
  }
  float lanes[5][8];
  _mm256_storeu_ps(lanes[0], validity);
  _mm256_storeu_ps(lanes[1], weight);
  _mm256_storeu_ps(lanes[2], weighted);
  _mm256_storeu_ps(lanes[3], occluding);
  _mm256_storeu_ps(lanes[4], notOccluding);
  unpackLanes<8>(lanes, out);
}

// The processor features are read first: this runs while the library loads.
const bool kHasAvx = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
#endif
}  // namespace

void DepthMap::takeSnapshot() {
  rowWorkers.reduce([this](int first, int end, RunningStats*) { takeSnapshotRows(first, end, snapshot); }, 0, height,
                    kCopyChunkRows);
}

void DepthMap::takeSnapshotRows(int yMin, int yMax, Snapshot& into) {
  constexpr float kNone = -std::numeric_limits<float>::infinity();
  for (int i = yMin * width; i < yMax * width; ++i) {
    const DepthMapPixelHypothesis& h = hypotheses[i];
    into.idepth[i] = h.valid ? h.idepth : kNone;
    into.var[i] = h.valid ? h.idepthVar : kNone;
    into.validity[i] = h.valid ? static_cast<float>(h.validityCount) : 0.0f;
  }
}

void DepthMap::copySnapshotRows(int yMin, int yMax, Snapshot& into) const {
  const auto copyRows = [&](const std::vector<float>& from, std::vector<float>& to) {
    std::copy(from.begin() + yMin * width, from.begin() + yMax * width, to.begin() + yMin * width);
  };
  copyRows(snapshot.idepth, into.idepth);
  copyRows(snapshot.var, into.var);
  copyRows(snapshot.validity, into.validity);
}

void DepthMap::regularizeDepthMap(bool removeOcclusions, int validityTH) {
  takeSnapshot();
  smoothFromSnapshot(removeOcclusions, validityTH);
}

void DepthMap::smoothFromSnapshot(bool removeOcclusions, int validityTH) {
  runningStats.zero(RunningStats::kRegularizeFirst, RunningStats::kRegularizeEnd);
  if (removeOcclusions) {
    rowWorkers.reduce(
        [this, validityTH](int first, int end, RunningStats* stats) {
          regularizeDepthMapRow<true>(validityTH, first, end, stats);
        },
        2, height - 2, kChunkRows);
  } else {
    rowWorkers.reduce(
        [this, validityTH](int first, int end, RunningStats* stats) {
          regularizeDepthMapRow<false>(validityTH, first, end, stats);
        },
        2, height - 2, kChunkRows);
  }
}

namespace {
// Smoothing's verdict on one valid pixel.
void applyWindow(DepthMapPixelHypothesis& target, const WindowSums& sums, bool removeOcclusions, int validityTH) {
  if (sums.validity < static_cast<float>(validityTH)) {
    target.valid = false;
    target.blacklistCount--;
    return;
  }
  if (removeOcclusions && sums.occluding > sums.notOccluding) {
    target.valid = false;
    return;
  }
  target.smoothedIdepth = awayFromZero(sums.weightedIdepth / sums.weight);
  target.smoothedIdepthVar = 1.0f / sums.weight;
}
}  // namespace

template <bool removeOcclusions>
void DepthMap::regularizeDepthMapRow(int validityTH, int yMin, int yMax, RunningStats* /*stats*/) {
  const float distanceVariance = kRegularizeDistanceVariance * depthSmoothingFactor * depthSmoothingFactor;
  float windowVariance[25];
  for (int dy = -2, k = 0; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx, ++k) windowVariance[k] = (dx * dx + dy * dy) * distanceVariance;

  const float* idepths = snapshot.idepth.data();
  const float* variances = snapshot.var.data();
  const float* validities = snapshot.validity.data();
  for (int y = yMin; y < yMax; ++y) {
    int x = 2;
    DepthMapPixelHypothesis* row = &hypotheses[y * width];  // this row's pixels are this job's alone
#if VELAN_SMOOTHING_AVX
    for (; kHasAvx && x + 8 <= width - 2; x += 8) {
      bool anyValid = false;
      for (int j = 0; j < 8; ++j) anyValid = anyValid || row[x + j].valid;
      if (!anyValid) continue;
      WindowSums sums[8];
      windowSums8<removeOcclusions>(idepths, variances, validities, x + y * width, width, windowVariance, sums);
      for (int j = 0; j < 8; ++j)
        if (row[x + j].valid) applyWindow(row[x + j], sums[j], removeOcclusions, validityTH);
    }
#endif
#if VELAN_SMOOTHING_SSE
    for (; x + 4 <= width - 2; x += 4) {
      if (!(row[x].valid || row[x + 1].valid || row[x + 2].valid || row[x + 3].valid)) continue;
      WindowSums sums[4];
      windowSums4<removeOcclusions>(idepths, variances, validities, x + y * width, width, windowVariance, sums);
      for (int j = 0; j < 4; ++j)
        if (row[x + j].valid) applyWindow(row[x + j], sums[j], removeOcclusions, validityTH);
    }
#endif
    for (; x < width - 2; ++x) {
      if (!row[x].valid) continue;
      const WindowSums sums =
          windowSums<removeOcclusions>(idepths, variances, validities, x + y * width, width, windowVariance);
      applyWindow(row[x], sums, removeOcclusions, validityTH);
    }
  }
}

void DepthMap::regularizeDepthMapFillHoles() {
  if (mappedKeyframe == nullptr) return;  // the gradients of a keyframe decide where to fill
  // The snapshot and the integral image's row sums in one pass over the rows.
  rowWorkers.reduce(
      [this](int first, int end, RunningStats* stats) {
        buildRegIntegralBufferRow1(first, end, stats);
        takeSnapshotRows(first, end, snapshot);
      },
      0, height, kCopyChunkRows);
  sumRegIntegralColumns();
  fillHolesFromSnapshot(false);
}

void DepthMap::fillHolesFromSnapshot(bool snapshotResult) {
  runningStats.counters[RunningStats::kFillHoles] = 0;
  if (!snapshotResult) {
    rowWorkers.reduce(
        [this](int first, int end, RunningStats* stats) { regularizeDepthMapFillHolesRow(first, end, stats); }, 3,
        height - 2, kChunkRows);
    return;
  }
  // The next snapshot is this one with the filled pixels added: copied row
  // by row, which reads far less than taking it from the hypotheses again.
  // The rows the filling leaves alone first.
  const int filledFirst = std::min(3, height), filledEnd = std::max(filledFirst, height - 2);
  copySnapshotRows(0, filledFirst, nextSnapshot);
  copySnapshotRows(filledEnd, height, nextSnapshot);
  rowWorkers.reduce(
      [this](int first, int end, RunningStats* stats) {
        copySnapshotRows(first, end, nextSnapshot);
        regularizeDepthMapFillHolesRow(first, end, stats, &nextSnapshot);
      },
      filledFirst, filledEnd, kChunkRows);
  std::swap(snapshot, nextSnapshot);
}

void DepthMap::regularizeDepthMapFillHolesRow(int yMin, int yMax, RunningStats* /*stats*/, Snapshot* filledInto) {
  constexpr float kNone = -std::numeric_limits<float>::infinity();
  const float* maxGradients = mappedKeyframeMaxGradients;
  const float* idepths = snapshot.idepth.data();
  const float* variances = snapshot.var.data();
  for (int y = yMin; y < yMax; ++y) {
    for (int x = 3; x < width - 2; ++x) {
      const int index = x + y * width;
      // The snapshot tells which pixels hold a hypothesis, so that the
      // hypotheses themselves are read only for the holes.
      if (variances[index] != kNone) continue;
      if (maxGradients[index] < minUseGrad) continue;
      DepthMapPixelHypothesis& hole = hypotheses[index];  // this pixel is this row's alone

      const int validity = validitySum5x5(x, y);
      const bool confident =
          (hole.blacklistCount >= DepthMapPixelHypothesis::kBlacklistedBelow && validity > kFillThreshold) ||
          validity > kFillThresholdBlacklisted;
      if (!confident) continue;

      float idepthSum = 0, informationSum = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          const int neighbour = index + dx + dy * width;
          if (variances[neighbour] == -std::numeric_limits<float>::infinity()) continue;  // invalid
          idepthSum += idepths[neighbour] / variances[neighbour];
          informationSum += 1.0f / variances[neighbour];
        }
      }
      hole = DepthMapPixelHypothesis(awayFromZero(idepthSum / informationSum), kRandomInitVariance, kFilledValidity);
      if (filledInto != nullptr) {
        filledInto->idepth[index] = hole.idepth;
        filledInto->var[index] = hole.idepthVar;
        filledInto->validity[index] = static_cast<float>(hole.validityCount);
      }
    }
  }
}

void DepthMap::buildRegIntegralBuffer() {
  rowWorkers.reduce([this](int first, int end, RunningStats* stats) { buildRegIntegralBufferRow1(first, end, stats); },
                    0, height, kCopyChunkRows);
  sumRegIntegralColumns();
}

namespace {
// row[x] += above[x]; the two rows do not overlap.
void addRow(const int* __restrict above, int* __restrict row, int width) {
  for (int x = 0; x < width; ++x) row[x] += above[x];
}
}  // namespace

void DepthMap::sumRegIntegralColumns() {
  // Column sums on the caller: each row adds the already summed row above,
  // a whole row at a time so that the additions go in vector registers.
  int* integral = validityIntegral.data();
  for (int y = 1; y < height; ++y) addRow(integral + (y - 1) * width, integral + y * width, width);
}

void DepthMap::buildRegIntegralBufferRow1(int yMin, int yMax, RunningStats* /*stats*/) {
  for (int y = yMin; y < yMax; ++y) {
    int rowSum = 0;
    for (int x = 0; x < width; ++x) {
      const DepthMapPixelHypothesis& h = hypotheses[x + y * width];
      if (h.valid) rowSum += h.validityCount;
      validityIntegral[x + y * width] = rowSum;
    }
  }
}

int DepthMap::validitySum5x5(int x, int y) const {
  const int* s = validityIntegral.data();
  const auto at = [s, this](int px, int py) { return s[px + py * width]; };
  return at(x + 2, y + 2) - at(x + 2, y - 3) - at(x - 3, y + 2) + at(x - 3, y - 3);
}

}  // namespace velan
