// Levenberg-Marquardt on the normal equations of a Solver.
//
// Each iteration linearises at the current estimates and tries steps
// (H + lambda I) x = -b with growing damping until one lowers the robust cost
// F = sum rho(e^T Omega e). A step is accepted when the gain ratio
//   r = (F_old - F_new) / (x^T (lambda x - b)),
// actual over predicted decrease, is positive; then
// lambda *= max(1/3, 1 - (2r - 1)^3). A rejected step, or one the linear
// solver cannot compute (the matrix is not positive definite), multiplies
// lambda by nu, and nu by 2. The first iteration starts from
// lambda = 1e-5 * max diag(H) unless a starting value is set.
//
// An iteration reports Converged when its accepted step lowered the cost by
// less than 1e-10 of its value, Terminate when no step is worth taking (zero
// cost or gradient, a negligible step, or no improvement within the allowed
// trials), and Fail when the cost or the system is not finite or the linear
// solver failed on every trial.
// Part of our small stand-in for the g2o graph-optimisation library.
#pragma once

#include <memory>

#include "g2o/core/optimization_algorithm.h"
#include "g2o/core/solver.h"

namespace g2o {

class OptimizationAlgorithmLevenberg : public OptimizationAlgorithm {
 public:
  // Takes ownership of the solver.
  explicit OptimizationAlgorithmLevenberg(std::unique_ptr<Solver> solver);

  bool init(bool online = false) override;
  SolverResult solve(int iteration, bool online = false) override;

  Solver& solver() { return *solver_; }

  // Starting damping of an optimisation; 0 or less: automatic.
  void setUserLambdaInit(double lambda) { userLambdaInit_ = lambda; }
  // Steps tried per iteration before giving up (at least 1; default 10).
  void setMaxTrialsAfterFailure(int trials) { maxTrials_ = trials < 1 ? 1 : trials; }
  // Steps tried in the last iteration.
  int levenbergIterations() const { return trials_; }

 private:
  double initialLambda() const;

  std::unique_ptr<Solver> solver_;
  double lambda_ = 0.0;
  double nu_ = 2.0;
  double userLambdaInit_ = 0.0;
  int maxTrials_ = 10;
  int trials_ = 0;
};

}  // namespace g2o
