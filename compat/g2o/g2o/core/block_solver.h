// Normal equations of the active graph over square pose blocks, solved by a
// LinearSolver. BlockSolverTraits<P, L> names the pose block size P and the
// landmark block size L of a Schur-complement solver; this layer has no
// Schur complement, so every free active vertex must be a pose (dimension P,
// not marginalised) and L only names the type (BlockSolver_7_3 etc.).
// Part of our small stand-in for the g2o graph-optimisation library.
#pragma once

#include <algorithm>
#include <memory>
#include <utility>

#include <Eigen/Core>

#include "g2o/core/linear_solver.h"
#include "g2o/core/robust_kernel.h"
#include "g2o/core/solver.h"
#include "g2o/core/sparse_block_matrix.h"
#include "g2o/core/sparse_optimizer.h"

namespace g2o {

namespace detail {
// Diagnostic for an active free vertex the block solver cannot take.
void reportUnsupportedVertex(int id, int dimension, bool marginalized, int poseDim);
// Diagnostic for normal equations with a non-finite entry.
void reportNonFiniteSystem(int unknowns);
}  // namespace detail

template <int P, int L>
struct BlockSolverTraits {
  static constexpr int PoseDim = P;
  static constexpr int LandmarkDim = L;
  using PoseMatrixType = Eigen::Matrix<double, P, P>;
  using LandmarkMatrixType = Eigen::Matrix<double, L, L>;
  using PoseVectorType = Eigen::Matrix<double, P, 1>;
  using LinearSolverType = LinearSolver<PoseMatrixType>;
};

template <class Traits>
class BlockSolver : public Solver {
 public:
  static constexpr int PoseDim = Traits::PoseDim;
  static constexpr int LandmarkDim = Traits::LandmarkDim;
  using PoseMatrixType = typename Traits::PoseMatrixType;
  using LandmarkMatrixType = typename Traits::LandmarkMatrixType;
  using LinearSolverType = typename Traits::LinearSolverType;

  // Takes ownership of the linear solver.
  explicit BlockSolver(std::unique_ptr<LinearSolverType> linearSolver) : linearSolver_(std::move(linearSolver)) {}

  // The second argument is ignored. False means there is no optimizer or no linear solver to work
  // with.
  bool init(SparseOptimizer* optimizer, bool) override {
    optimizer_ = optimizer;
    return optimizer_ != nullptr && linearSolver_ != nullptr;
  }

  // Sets up the sparsity pattern that buildSystem later fills, so it has to run again whenever the
  // active vertices, the active edges or the fixed flags change. Fixed vertices (index below 0)
  // are skipped before the dimension test and may therefore have any size.
  bool buildStructure() override {
    if (optimizer_ == nullptr) return false;
    for (const OptimizableGraph::Vertex* v : optimizer_->activeVertices()) {
      if (v->hessianIndex() < 0) continue;
      if (v->dimension() != PoseDim || v->marginalized()) {
        detail::reportUnsupportedVertex(v->id(), v->dimension(), v->marginalized(), PoseDim);
        return false;
      }
    }
    H_.resize(optimizer_->freeVertexCount());
    // Every diagonal block is created up front, even for a vertex without edges, because
    // buildSystem, setLambda and maxAbsDiagonal dereference these blocks without a null check.
    for (int i = 0; i < H_.blockCount(); ++i) H_.block(i, i, true);
    for (const OptimizableGraph::Edge* e : optimizer_->activeEdges()) {
      const auto& vs = e->vertices();
      for (std::size_t a = 0; a < vs.size(); ++a) {
        for (std::size_t c = a + 1; c < vs.size(); ++c) {
          const int ia = vs[a]->hessianIndex();
          const int ic = vs[c]->hessianIndex();
          // Only the upper block triangle is stored, so the smaller index becomes the row:
          // vertices with indices 5 and 2 share block (2, 5).
          if (ia >= 0 && ic >= 0) H_.block(std::min(ia, ic), std::max(ia, ic), true);
        }
      }
    }
    x_.setZero(H_.rows());
    b_.setZero(H_.rows());
    return true;
  }

  // Sums J^T W J into H and J^T W e into b over the active edges, using the block pattern from
  // buildStructure. The error is the one stored in each edge, so computeError must have run at the
  // current estimates beforehand; only the Jacobians are refreshed here.
  bool buildSystem() override {
    H_.setZero();
    b_.setZero();
    Eigen::Vector3d rho;
    for (OptimizableGraph::Edge* e : optimizer_->activeEdges()) {
      e->linearizeOplus();
      const int D = e->dimension();
      const Eigen::Map<const Eigen::MatrixXd> omega(e->informationData(), D, D);
      const Eigen::Map<const Eigen::VectorXd> error(e->errorData(), D);
      double weight = 1.0;
      // The kernel turns chi2 into a factor on the information matrix, which scales the edge's
      // share of both H and b. Without a kernel the factor stays 1.
      if (const RobustKernel* kernel = e->robustKernel()) {
        kernel->robustify(e->chi2(), rho);
        weight = rho[1];
      }
      const Eigen::MatrixXd weightedOmega = weight * omega;
      const Eigen::VectorXd weightedError = weightedOmega * error;
      const auto& vs = e->vertices();
      for (std::size_t a = 0; a < vs.size(); ++a) {
        const int ia = vs[a]->hessianIndex();
        // A fixed vertex has no row in the system and its Jacobian may be stale, so it is skipped;
        // it still acts through the edge's error.
        if (ia < 0) continue;
        const JacobianMap Ja(e->jacobianData(static_cast<int>(a)), D, PoseDim);
        // Scalar rows follow from the block index: with PoseDim 7, block 2 starts at row 14.
        b_.template segment<PoseDim>(ia * PoseDim).noalias() += Ja.transpose() * weightedError;
        const Eigen::Matrix<double, Eigen::Dynamic, PoseDim> omegaJa = weightedOmega * Ja;
        *H_.block(ia, ia) += Ja.transpose() * omegaJa;
        for (std::size_t c = 0; c < vs.size(); ++c) {
          const int ic = vs[c]->hessianIndex();
          // The loops meet each pair in both orders, and only the one with ia < ic writes, which
          // matches the stored triangle and avoids adding the term twice. For indices 5 and 2, the
          // pass with ia = 5 skips and the pass with ia = 2 fills block (2, 5). A fixed partner
          // has a negative index and drops out by the same test.
          if (c == a || ic <= ia) continue;
          const JacobianMap Jc(e->jacobianData(static_cast<int>(c)), D, PoseDim);
          *H_.block(ia, ic) += Ja.transpose() * (weightedOmega * Jc);
        }
      }
    }
    const bool finite = b_.allFinite();
    if (!finite && writeDebug()) detail::reportNonFiniteSystem(H_.rows());
    return finite;
  }

  // b holds the gradient term J^T W e, so the step solves H x = -b. H is used with whatever
  // damping setLambda has left on its diagonal.
  bool solve() override {
    negativeB_ = -b_;
    return linearSolver_->solve(H_, x_.data(), negativeB_.data());
  }

  // Adds lambda to the diagonal in place, so repeated calls add up unless restoreDiagonal runs in
  // between. The first call after buildSystem needs backup = true, otherwise a later restore would
  // bring back values of an older system. For example, an entry 4 with lambda 0.5 becomes 4.5, and
  // restoring gives 4 again.
  bool setLambda(double lambda, bool backup) override {
    if (backup) diagonalBackup_.resize(H_.rows());
    for (int i = 0; i < H_.blockCount(); ++i) {
      PoseMatrixType* d = H_.block(i, i);
      if (backup) diagonalBackup_.template segment<PoseDim>(i * PoseDim) = d->diagonal();
      d->diagonal().array() += lambda;
    }
    return true;
  }

  void restoreDiagonal() override {
    // Without a backup of the current size there is nothing valid to copy back, and H stays as it
    // is.
    if (diagonalBackup_.size() != H_.rows()) return;
    for (int i = 0; i < H_.blockCount(); ++i) {
      H_.block(i, i)->diagonal() = diagonalBackup_.template segment<PoseDim>(i * PoseDim);
    }
  }

  // Includes damping that is still applied; 0 when there are no free vertices.
  double maxAbsDiagonal() const override {
    double m = 0.0;
    for (int i = 0; i < H_.blockCount(); ++i) m = std::max(m, H_.block(i, i)->diagonal().cwiseAbs().maxCoeff());
    return m;
  }

  // H as last built (upper block triangle).
  const SparseBlockMatrix<PoseMatrixType>& hessian() const { return H_; }
  LinearSolverType& linearSolver() { return *linearSolver_; }

 private:
  using JacobianMap = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, PoseDim>>;

  std::unique_ptr<LinearSolverType> linearSolver_;
  SparseBlockMatrix<PoseMatrixType> H_;
  Eigen::VectorXd diagonalBackup_;
  Eigen::VectorXd negativeB_;
};

using BlockSolver_6_3 = BlockSolver<BlockSolverTraits<6, 3>>;
using BlockSolver_7_3 = BlockSolver<BlockSolverTraits<7, 3>>;

}  // namespace g2o
