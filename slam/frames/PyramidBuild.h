// The per-pixel kernels that build a frame's pyramid data. Frame calls them
// under its build lock; they are separate so that the vectorised and scalar
// paths can be checked against each other and measured.
#pragma once

#include <Eigen/Core>

namespace velan {
namespace pyramid {

// dst (width x height) := the mean of each 2x2 block of src (rows of srcWidth),
// summed as (top-left + bottom-left) + (top-right + bottom-right). Vectorised
// when srcWidth is a multiple of 8; both paths give identical values.
void halveImage(const float* src, int srcWidth, float* dst, int width, int height);
void halveImageScalar(const float* src, int srcWidth, float* dst, int width, int height);

// For the pixels of rows 1 to height-2 (whole rows, row-major neighbours):
// (0.5 (I[i+1] - I[i-1]), 0.5 (I[i+width] - I[i-width]), I[i], 0). Rows 0 and
// height-1 are set to zero.
void computeGradients(const float* image, int width, int height, Eigen::Vector4f* gradients);
void computeGradientsScalar(const float* image, int width, int height, Eigen::Vector4f* gradients);

// Gradient magnitude dilated over a 3x3 neighbourhood (first vertically into
// scratch, then horizontally into maxGradients). Rows 0 and height-1 are zero,
// and the first pixel of row 1 and the last pixel of row height-2 keep their
// own magnitude. Returns the number of dilated pixels of at least threshold.
// The vectorised form takes the magnitudes from the image's central
// differences (exactly those of computeGradients), the scalar form from the
// gradient entries.
int computeMaxGradients(const float* image, int width, int height, float* scratch, float* maxGradients,
                        float threshold);
int computeMaxGradientsScalar(const Eigen::Vector4f* gradients, int width, int height, float* scratch,
                              float* maxGradients, float threshold);

// Inverse-variance weighted mean of each 2x2 block over the pixels with a
// positive variance: idepth = sum(d / v) / sum(1 / v), variance = n / sum(1 / v);
// -1 / -1 when no pixel of the block has a positive variance.
void halveInverseDepth(const float* srcIdepth, const float* srcVar, int srcWidth, float* idepth, float* idepthVar,
                       int width, int height);

}  // namespace pyramid
}  // namespace velan
