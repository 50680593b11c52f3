// Huber robust kernel: quadratic for a whitened error norm r = sqrt(s) up to
// delta, linear beyond, with matching value and slope at r = delta:
//   rho(s) = s                         for s <= delta^2
//   rho(s) = 2 delta sqrt(s) - delta^2 otherwise.
// Part of our small stand-in for the g2o graph-optimisation library.
#pragma once

#include "g2o/core/robust_kernel.h"

namespace g2o {

class RobustKernelHuber : public RobustKernel {
 public:
  explicit RobustKernelHuber(double delta = 1.0) : RobustKernel(delta) {}
  void robustify(double squaredError, Eigen::Vector3d& rho) const override;
};

}  // namespace g2o
