// Huber kernel: its shape, and an outlier edge that it keeps from pulling
// the solution away.
#include <cmath>

#include <gtest/gtest.h>

#include <g2o/core/robust_kernel_huber.h>

#include "compat/g2o/SolverChain.h"
#include "compat/g2o/TestElements.h"

namespace {

using g2otest::DifferenceEdge;
using g2otest::Vector7;
using g2otest::VectorVertex;

Eigen::Vector3d huber(double delta, double s) {
  Eigen::Vector3d rho;
  g2o::RobustKernelHuber(delta).robustify(s, rho);
  return rho;
}

// Quadratic below delta^2, below the plain square beyond it, and rho(s),
// rho'(s) continuous with rho' and rho'' the derivatives of rho.
TEST(RobustKernelHuber, IsTheSquareInsideAndGrowsLinearlyInTheNormOutside) {
  for (const double delta : {0.1, 1.0, 77.0}) {
    const double d2 = delta * delta;
    for (const double share : {0.0, 0.3, 1.0}) {
      const Eigen::Vector3d rho = huber(delta, share * d2);
      EXPECT_DOUBLE_EQ(rho[0], share * d2) << "delta " << delta << ", s = " << share << " delta^2";
      EXPECT_EQ(rho[1], 1.0);
    }
    for (const double share : {1.5, 10.0, 1e6}) {
      const double s = share * d2;
      const Eigen::Vector3d rho = huber(delta, s);
      EXPECT_LT(rho[0], s);
      // Linear in the norm: doubling the norm adds 2 delta norm.
      const double grown = huber(delta, 4.0 * s)[0];
      EXPECT_NEAR(grown - rho[0], 2.0 * delta * std::sqrt(s), 1e-9 * grown);
      const double h = 1e-6 * s;
      const Eigen::Vector3d up = huber(delta, s + h);
      const Eigen::Vector3d down = huber(delta, s - h);
      EXPECT_NEAR(rho[1], (up[0] - down[0]) / (2 * h), 1e-6 * rho[1]) << "delta " << delta;
      EXPECT_NEAR(rho[2], (up[1] - down[1]) / (2 * h), 1e-5 * std::abs(rho[2])) << "delta " << delta;
    }
    const double edge = 1e-12 * d2;
    EXPECT_NEAR(huber(delta, d2 + edge)[0], huber(delta, d2)[0], 1e-9 * d2);
    EXPECT_NEAR(huber(delta, d2 + edge)[1], 1.0, 1e-9);
  }
}

// x0 = 0 fixed, x1 free; three edges say x1 = 0, one outlier says
// x1 = m with |m| = 100. Without a kernel the outlier drags x1 to m / 4. With
// Huber kernels (delta = 1) the outlier's pull is capped at delta: the
// optimum satisfies 2 * 3 x1 = 2 delta m / |m|, so x1 = (delta / 3) m / |m|.
TEST(RobustKernelHuber, OutlierEdgePullsFarLessThanWithoutTheKernel) {
  const Vector7 outlier = (100.0 / std::sqrt(7.0)) * Vector7::Ones();
  auto solve = [&](bool robust) {
    g2o::SparseOptimizer graph;
    g2otest::installLevenberg(graph);
    auto* x0 = new VectorVertex();
    x0->setId(0);
    x0->setFixed(true);
    auto* x1 = new VectorVertex();
    x1->setId(1);
    graph.addVertex(x0);
    graph.addVertex(x1);
    for (int k = 0; k < 4; ++k) {
      auto* e = new DifferenceEdge();
      e->setVertex(0, x0);
      e->setVertex(1, x1);
      e->setMeasurement(k == 3 ? outlier : Vector7::Zero());
      if (robust) e->setRobustKernel(new g2o::RobustKernelHuber(1.0));
      graph.addEdge(e);
    }
    graph.initializeOptimization();
    EXPECT_GE(graph.optimize(100), 1);
    return Vector7(x1->estimate());
  };
  const Vector7 plain = solve(false);
  const Vector7 robust = solve(true);
  EXPECT_NEAR(plain.norm(), 25.0, 1e-6);
  EXPECT_LT(robust.norm(), 0.05 * plain.norm());
  EXPECT_LT((robust - outlier.normalized() / 3.0).norm(), 1e-4);
}

// An edge owns its kernel: replacing it or destroying the edge (through
// its graph) destroys the kernel exactly once.
TEST(RobustKernelHuber, EdgeDestroysTheKernelItOwns) {
  static int destroyed = 0;
  struct CountingKernel : g2o::RobustKernelHuber {
    ~CountingKernel() override { ++destroyed; }
  };
  destroyed = 0;
  {
    g2o::SparseOptimizer graph;
    auto* a = new VectorVertex();
    a->setId(0);
    auto* b = new VectorVertex();
    b->setId(1);
    graph.addVertex(a);
    graph.addVertex(b);
    auto* e = new DifferenceEdge();
    e->setVertex(0, a);
    e->setVertex(1, b);
    auto* first = new CountingKernel();
    e->setRobustKernel(first);
    e->setRobustKernel(first);
    EXPECT_EQ(destroyed, 0) << "setting the same kernel again keeps it";
    e->setRobustKernel(new CountingKernel());
    EXPECT_EQ(destroyed, 1);
    graph.addEdge(e);
  }
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
