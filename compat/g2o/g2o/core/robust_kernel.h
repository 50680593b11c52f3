// Robust cost applied to an edge's squared error s = e^T Omega e, so that
// large residuals (outliers) weigh less than in plain least squares. Part of
// our small stand-in for the g2o graph-optimisation library.
#pragma once

#include <Eigen/Core>

namespace g2o {

class RobustKernel {
 public:
  explicit RobustKernel(double delta = 1.0) : delta_(delta) {}
  RobustKernel(const RobustKernel&) = delete;
  RobustKernel& operator=(const RobustKernel&) = delete;
  virtual ~RobustKernel() = default;

  // rho[0] = rho(s), rho[1] = rho'(s), rho[2] = rho''(s) for the squared
  // error s >= 0. The solvers weight an edge's normal equations by rho'(s).
  virtual void robustify(double squaredError, Eigen::Vector3d& rho) const = 0;

  // Width of the quadratic region, in units of the whitened error norm
  // sqrt(s).
  double delta() const { return delta_; }

 private:
  double delta_;
};

}  // namespace g2o
