/*
 * Fills one pyramid level at a time: intensities and inverse depths are halved from the next finer
 * level, while gradients and dilated gradient maxima come from the level's own image. The
 * vectorised paths handle four pixels per step and keep the scalar order of additions, because
 * floating-point sums change with grouping and both paths must give identical values. Buffers are
 * row-major without padding and come from the caller. The gradient passes share one interior index
 * range that leaves out the first and last row.
 */
#include "slam/frames/PyramidBuild.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "slam/tracking/Lanes4.h"

namespace velan {
namespace pyramid {

namespace {

void zeroRow(Eigen::Vector4f* row, int width) {
  for (int x = 0; x < width; ++x) row[x].setZero();
}

// Central differences need a row above and below, so the outer rows get zeros. With a height of 1
// both calls clear the same row; a height of 0 must return early, or the second row would start
// before the buffer.
void zeroBorderRows(Eigen::Vector4f* gradients, int width, int height) {
  if (height <= 0) return;
  zeroRow(gradients, width);
  zeroRow(gradients + static_cast<std::size_t>(width) * (height - 1), width);
}

void zeroBorderRows(float* values, int width, int height) {
  if (height <= 0) return;
  std::fill(values, values + width, 0.0f);
  std::fill(values + static_cast<std::size_t>(width) * (height - 1), values + static_cast<std::size_t>(width) * height,
            0.0f);
}

// Interior index range [begin, end) of rows 1 to height-2.
int interiorBegin(int width, int height) { return height >= 3 ? width : 0; }
// The end is the first index of the last row. Width 4 and height 3 give the range 4 to 8, which is
// row 1; below three rows both bounds are 0 and the loops do not run.
int interiorEnd(int width, int height) { return height >= 3 ? width * (height - 1) : 0; }

// The third component holds the intensity, so the norm of the whole vector would not be the
// gradient magnitude.
inline float gradientMagnitude(const Eigen::Vector4f& g) { return std::sqrt(g[0] * g[0] + g[1] * g[1]); }

}  // namespace

// --- Image halving -----------------------------------------------------------

void halveImageScalar(const float* src, int srcWidth, float* dst, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const float* top = src + static_cast<std::size_t>(2 * y) * srcWidth;
    const float* bottom = top + srcWidth;
    float* out = dst + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x)
      out[x] = 0.25f * ((top[2 * x] + bottom[2 * x]) + (top[2 * x + 1] + bottom[2 * x + 1]));
  }
}

void halveImage(const float* src, int srcWidth, float* dst, int width, int height) {
#if VELAN_HAVE_SSE
  // A source width divisible by 8 makes width a multiple of 4, so steps of four output pixels end
  // exactly at the row's end and no scalar tail is needed.
  if (srcWidth % 8 == 0 && width * 2 == srcWidth) {
    const __m128 quarter = _mm_set1_ps(0.25f);
    for (int y = 0; y < height; ++y) {
      const float* top = src + static_cast<std::size_t>(2 * y) * srcWidth;
      const float* bottom = top + srcWidth;
      float* out = dst + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; x += 4) {
        // Column sums of eight source columns, then pairs of columns.
        const __m128 left = _mm_add_ps(_mm_loadu_ps(top + 2 * x), _mm_loadu_ps(bottom + 2 * x));
        const __m128 right = _mm_add_ps(_mm_loadu_ps(top + 2 * x + 4), _mm_loadu_ps(bottom + 2 * x + 4));
        // With column sums s0 to s3 in left and s4 to s7 in right, even becomes s0 s2 s4 s6 and
        // odd s1 s3 s5 s7, so their sum pairs s0+s1, s2+s3 and so on, as the scalar path does.
        const __m128 even = _mm_shuffle_ps(left, right, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 odd = _mm_shuffle_ps(left, right, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(out + x, _mm_mul_ps(_mm_add_ps(even, odd), quarter));
      }
    }
    return;
  }
#endif
  halveImageScalar(src, srcWidth, dst, width, height);
}

// --- Gradients -----------------------------------------------------------------

void computeGradientsScalar(const float* image, int width, int height, Eigen::Vector4f* gradients) {
  zeroBorderRows(gradients, width, height);
  const int end = interiorEnd(width, height);
  // Neighbours are taken by index, so column 0 reads the last pixel of the row above: with width
  // 4, pixel 4 uses image[5] - image[3]. The interior range keeps every such read inside the
  // image.
  for (int i = interiorBegin(width, height); i < end; ++i) {
    gradients[i] = Eigen::Vector4f(0.5f * (image[i + 1] - image[i - 1]), 0.5f * (image[i + width] - image[i - width]),
                                   image[i], 0.0f);
  }
}

void computeGradients(const float* image, int width, int height, Eigen::Vector4f* gradients) {
#if VELAN_HAVE_SSE
  zeroBorderRows(gradients, width, height);
  const int end = interiorEnd(width, height);
  int i = interiorBegin(width, height);
  const __m128 half = _mm_set1_ps(0.5f);
  float* out = gradients[0].data();
  for (; i + 4 <= end; i += 4) {
    __m128 gx = _mm_mul_ps(half, _mm_sub_ps(_mm_loadu_ps(image + i + 1), _mm_loadu_ps(image + i - 1)));
    __m128 gy = _mm_mul_ps(half, _mm_sub_ps(_mm_loadu_ps(image + i + width), _mm_loadu_ps(image + i - width)));
    __m128 value = _mm_loadu_ps(image + i);
    __m128 zero = _mm_setzero_ps();
    // Four planar vectors into four interleaved entries.
    _MM_TRANSPOSE4_PS(gx, gy, value, zero);
    // After the transpose the names no longer describe the contents: gx holds the whole entry of
    // pixel i, gy that of i + 1, value that of i + 2 and zero that of i + 3.
    float* entry = out + 4 * static_cast<std::size_t>(i);
    _mm_storeu_ps(entry, gx);
    _mm_storeu_ps(entry + 4, gy);
    _mm_storeu_ps(entry + 8, value);
    _mm_storeu_ps(entry + 12, zero);
  }
  // Up to three pixels remain: width 5 and height 5 give 15 interior pixels, twelve done in blocks
  // and three here.
  for (; i < end; ++i) {
    gradients[i] = Eigen::Vector4f(0.5f * (image[i + 1] - image[i - 1]), 0.5f * (image[i + width] - image[i - width]),
                                   image[i], 0.0f);
  }
#else
  computeGradientsScalar(image, width, height, gradients);
#endif
}

// --- Maximum gradients -----------------------------------------------------------

int computeMaxGradientsScalar(const Eigen::Vector4f* gradients, int width, int height, float* scratch,
                              float* maxGradients, float threshold) {
  const int begin = interiorBegin(width, height);
  const int end = interiorEnd(width, height);
  zeroBorderRows(maxGradients, width, height);
  for (int i = begin; i < end; ++i) maxGradients[i] = gradientMagnitude(gradients[i]);
  // The vertical maxima need their own buffer, since writing them in place would feed already
  // dilated values to the next row.
  for (int i = begin; i < end; ++i)
    scratch[i] = std::max(std::max(maxGradients[i - width], maxGradients[i]), maxGradients[i + width]);
  int mappable = 0;
  // scratch is filled only from begin to end - 1, so the two outermost interior pixels lack a
  // neighbour there; they are neither dilated nor counted.
  for (int i = begin + 1; i < end - 1; ++i) {
    const float g = std::max(std::max(scratch[i - 1], scratch[i]), scratch[i + 1]);
    maxGradients[i] = g;
    if (g >= threshold) ++mappable;
  }
  return mappable;
}

int computeMaxGradients(const float* image, int width, int height, float* scratch, float* maxGradients,
                        float threshold) {
#if VELAN_HAVE_SSE
  const int begin = interiorBegin(width, height);
  const int end = interiorEnd(width, height);
  // The vertical pass reads these rows as neighbours of rows 1 and height-2, so they must be zero
  // before it runs; a zero cannot raise a maximum of magnitudes.
  zeroBorderRows(maxGradients, width, height);

  // Magnitudes, from the same central differences as the gradient entries
  // (so the values are identical), read from the image rather than from the
  // four times larger gradient buffer.
  const __m128 half = _mm_set1_ps(0.5f);
  int i = begin;
  for (; i + 4 <= end; i += 4) {
    const __m128 gx = _mm_mul_ps(half, _mm_sub_ps(_mm_loadu_ps(image + i + 1), _mm_loadu_ps(image + i - 1)));
    const __m128 gy = _mm_mul_ps(half, _mm_sub_ps(_mm_loadu_ps(image + i + width), _mm_loadu_ps(image + i - width)));
    _mm_storeu_ps(maxGradients + i, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(gx, gx), _mm_mul_ps(gy, gy))));
  }
  for (; i < end; ++i) {
    const float gx = 0.5f * (image[i + 1] - image[i - 1]);
    const float gy = 0.5f * (image[i + width] - image[i - width]);
    maxGradients[i] = std::sqrt(gx * gx + gy * gy);
  }

  // Vertical dilation.
  for (i = begin; i + 4 <= end; i += 4) {
    const __m128 up = _mm_loadu_ps(maxGradients + i - width);
    const __m128 mid = _mm_loadu_ps(maxGradients + i);
    const __m128 down = _mm_loadu_ps(maxGradients + i + width);
    _mm_storeu_ps(scratch + i, _mm_max_ps(_mm_max_ps(up, mid), down));
  }
  for (; i < end; ++i)
    scratch[i] = std::max(std::max(maxGradients[i - width], maxGradients[i]), maxGradients[i + width]);

  // Horizontal dilation and the count of mappable pixels.
  int mappable = 0;
  const __m128 limit = _mm_set1_ps(threshold);
  for (i = begin + 1; i + 4 <= end - 1; i += 4) {
    const __m128 left = _mm_loadu_ps(scratch + i - 1);
    const __m128 mid = _mm_loadu_ps(scratch + i);
    const __m128 right = _mm_loadu_ps(scratch + i + 1);
    const __m128 dilated = _mm_max_ps(_mm_max_ps(left, mid), right);
    _mm_storeu_ps(maxGradients + i, dilated);
    const int mask = _mm_movemask_ps(_mm_cmpge_ps(dilated, limit));
    // Each set bit is one lane that reached the limit: mask 11 (binary 1011) adds 1 + 1 + 0 + 1 =
    // 3.
    mappable += (mask & 1) + ((mask >> 1) & 1) + ((mask >> 2) & 1) + ((mask >> 3) & 1);
  }
  for (; i < end - 1; ++i) {
    const float dilated = std::max(std::max(scratch[i - 1], scratch[i]), scratch[i + 1]);
    maxGradients[i] = dilated;
    if (dilated >= threshold) ++mappable;
  }
  return mappable;
#else
  // The scalar form reads gradient entries instead of the image, so they are built in a temporary
  // buffer on each call.
  std::vector<Eigen::Vector4f> gradients(static_cast<std::size_t>(width) * height);
  computeGradientsScalar(image, width, height, gradients.data());
  return computeMaxGradientsScalar(gradients.data(), width, height, scratch, maxGradients, threshold);
#endif
}

// --- Inverse depth -----------------------------------------------------------------

void halveInverseDepth(const float* srcIdepth, const float* srcVar, int srcWidth, float* idepth, float* idepthVar,
                       int width, int height) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int top = 2 * x + 2 * y * srcWidth;
      const int block[4] = {top, top + 1, top + srcWidth, top + srcWidth + 1};
      float weightSum = 0;
      float weightedIdepth = 0;
      int contributors = 0;
      for (int source : block) {
        // Skipping zero avoids a division by zero, and skipping negatives drops the -1 marker of
        // empty blocks when a halved level is halved again.
        if (srcVar[source] > 0) {
          const float weight = 1.0f / srcVar[source];
          weightSum += weight;
          weightedIdepth += srcIdepth[source] * weight;
          ++contributors;
        }
      }
      const int target = x + y * width;
      if (contributors > 0) {
        idepth[target] = weightedIdepth / weightSum;
        // The count in the numerator keeps equal variances unchanged instead of shrinking them
        // with each level. Inverse depths 1 and 2 with variances 0.5 and 0.25 weigh 2 and 4,
        // giving 10 / 6 = 1.67 and variance 2 / 6 = 0.33.
        idepthVar[target] = contributors / weightSum;
      } else {
        idepth[target] = -1;
        idepthVar[target] = -1;
      }
    }
  }
}

}  // namespace pyramid
}  // namespace velan
