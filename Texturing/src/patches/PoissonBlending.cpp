/*
 * Blends images by solving one sparse linear system over the pixels whose mask is not zero.
 * poisson_blend numbers these pixels, writes one equation for each, factorizes the matrix once and
 * reuses it for up to three colour channels. simple_laplacian supplies the right-hand sides from
 * both images, while valid_mask is a separate check on a mask. All right-hand sides are read from
 * dest before the first result is written into it.
 */
#include "Texturing/src/patches/PoissonBlending.h"

#include <vector>

#include <Eigen/Sparse>
#include <Eigen/SparseLU>

namespace {

constexpr unsigned char kSolved = 255;

}  // namespace

math::Vec3f simple_laplacian(int i, ivm::Image<float>::ConstPtr img) {
  const int w = img->width(), c = img->channels();
  math::Vec3f result(0.0f, 0.0f, 0.0f);
  for (int k = 0; k < 3; ++k) {
    result[k] = -4.0f * img->at(i * c + k) + img->at((i - w) * c + k) + img->at((i - 1) * c + k) +
                img->at((i + 1) * c + k) + img->at((i + w) * c + k);
  }
  return result;
}

bool valid_mask(ivm::Image<unsigned char>::ConstPtr mask) {
  const int w = mask->width(), h = mask->height();
  for (int x = 0; x < w; ++x) {
    if (mask->at(x, 0, 0) == kSolved || mask->at(x, h - 1, 0) == kSolved) return false;
  }
  for (int y = 0; y < h; ++y) {
    if (mask->at(0, y, 0) == kSolved || mask->at(w - 1, y, 0) == kSolved) return false;
  }
  return true;
}

void poisson_blend(ivm::Image<float>::ConstPtr src, ivm::Image<unsigned char>::ConstPtr mask,
                   ivm::Image<float>::Ptr dest, float alpha) {
  const int w = mask->width(), h = mask->height(), n = w * h, c = dest->channels();
  // A solved pixel needs its whole stencil inside the problem.
  auto solvable = [&](int i) {
    const int x = i % w, y = i / w;
    // Must come before the mask reads: on the outer rows i - w or i + w leaves the image, and on
    // the outer columns i - 1 or i + 1 lands in another row. With w = 5 and h = 4, i = 7 gives x =
    // 2, y = 1 and the neighbours 2, 6, 8 and 12.
    if (x == 0 || y == 0 || x == w - 1 || y == h - 1) return false;
    return mask->at(i - w) != 0 && mask->at(i - 1) != 0 && mask->at(i + 1) != 0 && mask->at(i + w) != 0;
  };
  std::vector<int> index(static_cast<std::size_t>(n), -1);
  int m = 0;
  for (int i = 0; i < n; ++i) {
    if (mask->at(i) != 0) index[static_cast<std::size_t>(i)] = m++;
  }
  if (m == 0) return;
  std::vector<Eigen::Triplet<float, int>> coefficients;
  std::vector<math::Vec3f> rhs(static_cast<std::size_t>(m));
  for (int i = 0; i < n; ++i) {
    const int r = index[static_cast<std::size_t>(i)];
    if (r < 0) continue;
    if (mask->at(i) == kSolved && solvable(i)) {
      // solvable has shown that the four neighbours have a non-zero mask, so none of these indices
      // is -1.
      coefficients.emplace_back(r, index[static_cast<std::size_t>(i - w)], 1.0f);
      coefficients.emplace_back(r, index[static_cast<std::size_t>(i - 1)], 1.0f);
      coefficients.emplace_back(r, r, -4.0f);
      coefficients.emplace_back(r, index[static_cast<std::size_t>(i + 1)], 1.0f);
      coefficients.emplace_back(r, index[static_cast<std::size_t>(i + w)], 1.0f);
      rhs[static_cast<std::size_t>(r)] = simple_laplacian(i, src) * alpha + simple_laplacian(i, dest) * (1.0f - alpha);
    } else {
      // An identity row pins the pixel to its present colour, yet solved neighbours still refer to
      // it. That makes A unsymmetric, so a solver for symmetric matrices would not do.
      coefficients.emplace_back(r, r, 1.0f);
      for (int k = 0; k < 3; ++k) rhs[static_cast<std::size_t>(r)][k] = dest->at(i * c + k);
    }
  }
  Eigen::SparseMatrix<float> A(m, m);
  A.setFromTriplets(coefficients.begin(), coefficients.end());
  Eigen::SparseLU<Eigen::SparseMatrix<float>, Eigen::COLAMDOrdering<int>> solver;
  solver.analyzePattern(A);
  solver.factorize(A);
  // A singular system would write garbage: the image stays as it was.
  if (solver.info() != Eigen::Success) return;
  for (int k = 0; k < c && k < 3; ++k) {
    Eigen::VectorXf b(m);
    for (int r = 0; r < m; ++r) b[r] = rhs[static_cast<std::size_t>(r)][k];
    const Eigen::VectorXf x = solver.solve(b);
    for (int i = 0; i < n; ++i) {
      const int r = index[static_cast<std::size_t>(i)];
      if (r >= 0) dest->at(i * c + k) = x[r];
    }
  }
}
