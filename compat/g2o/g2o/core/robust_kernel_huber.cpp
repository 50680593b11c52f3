/*
 * Evaluates the Huber cost with its first two derivatives; delta 1 and s = 4 give 3, 0.5 and
 * -0.0625.
 */
#include "g2o/core/robust_kernel_huber.h"

#include <cmath>

namespace g2o {

void RobustKernelHuber::robustify(double squaredError, Eigen::Vector3d& rho) const {
  const double d = delta();
  if (squaredError <= d * d) {
    rho << squaredError, 1.0, 0.0;
    return;
  }
  const double r = std::sqrt(squaredError);
  rho[0] = 2.0 * d * r - d * d;
  rho[1] = d / r;
  rho[2] = -0.5 * rho[1] / squaredError;
}

}  // namespace g2o
