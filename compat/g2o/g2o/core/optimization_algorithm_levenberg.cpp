/*
 * Carries out damped least-squares iterations on the optimiser's active graph. init binds the
 * solver to that graph and lays out its system; solve then linearises once per call and retries
 * with different damping on the same H and b until a trial lowers the robust cost. The damping in
 * lambda_ and its growth factor nu_ carry over from one call to the next, so a run has to begin
 * with iteration 0, which resets both. Every push of the estimates is matched by one pop or
 * discardTop.
 */
#include "g2o/core/optimization_algorithm_levenberg.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <Eigen/Core>

#include "g2o/core/sparse_optimizer.h"
#include "kestor/Console.h"

namespace g2o {

namespace {

// A step whose largest entry is below this changes nothing that matters.
constexpr double negligibleStep = 1e-12;
// An accepted step that lowers the cost by less than this share of it ends
// the optimisation.
constexpr double negligibleDecrease = 1e-10;

}  // namespace

OptimizationAlgorithmLevenberg::OptimizationAlgorithmLevenberg(std::unique_ptr<Solver> solver)
    : solver_(std::move(solver)) {}

bool OptimizationAlgorithmLevenberg::init(bool online) {
  if (optimizer_ == nullptr || solver_ == nullptr) return false;
  return solver_->init(optimizer_, online) && solver_->buildStructure();
}

double OptimizationAlgorithmLevenberg::initialLambda() const {
  if (userLambdaInit_ > 0.0) return userLambdaInit_;
  const double maxDiagonal = solver_->maxAbsDiagonal();
  return 1e-5 * (maxDiagonal > 0.0 ? maxDiagonal : 1.0);
}

OptimizationAlgorithm::SolverResult OptimizationAlgorithmLevenberg::solve(int iteration, bool) {
  SparseOptimizer& graph = *optimizer_;
  trials_ = 0;
  // The errors must be fresh here because both the cost and buildSystem read them from the edges.
  graph.computeActiveErrors();
  const double chi = graph.activeRobustChi2();
  if (!std::isfinite(chi)) {
    if (writeDebug() || graph.verbose()) zarn::printLine("g2o: Levenberg-Marquardt: the cost is not finite");
    return Fail;
  }
  if (!solver_->buildSystem()) {
    if (writeDebug() || graph.verbose()) zarn::printLine("g2o: Levenberg-Marquardt: the normal equations are not finite");
    return Fail;
  }
  if (iteration == 0) {
    lambda_ = initialLambda();
    nu_ = 2.0;
  }
  const int n = solver_->vectorSize();
  const Eigen::Map<const Eigen::VectorXd> x(solver_->x(), n);
  const Eigen::Map<const Eigen::VectorXd> b(solver_->b(), n);
  if (chi == 0.0 || b.lpNorm<Eigen::Infinity>() == 0.0) return Terminate;

  // A rejected trial leaves the errors of its estimates in the edges; they
  // are recomputed before returning with the estimates restored.
  bool anySolved = false;
  bool errorsStale = false;
  auto restoreErrors = [&]() {
    if (errorsStale) graph.computeActiveErrors();
  };
  while (trials_ < maxTrials_) {
    ++trials_;
    solver_->setLambda(lambda_, true);
    const bool solved = solver_->solve();
    // Undone even after a failed solve, so the next trial's damping replaces this one instead of
    // adding to it.
    solver_->restoreDiagonal();
    if (solved) {
      anySolved = true;
      if (x.lpNorm<Eigen::Infinity>() < negligibleStep) {
        restoreErrors();
        return Terminate;
      }
      graph.push();
      graph.update(x.data());
      graph.computeActiveErrors();
      const double newChi = graph.activeRobustChi2();
      // A NaN or infinite cost counts as a rejection, and so does an equal cost.
      if (std::isfinite(newChi) && newChi < chi) {
        graph.discardTop();
        const double predicted = x.dot(lambda_ * x - b);
        const double gain = predicted > 0.0 ? (chi - newChi) / predicted : 1.0;
        const double t = 2.0 * gain - 1.0;
        // A gain of 1 gives t = 1 and divides lambda by three; 0.5 gives t = 0 and keeps it; a
        // gain near 0 almost doubles it.
        lambda_ *= std::max(1.0 / 3.0, 1.0 - t * t * t);
        nu_ = 2.0;
        if (graph.verbose()) {
          zarn::printLine("iteration= ", iteration, "\tchi2= ", newChi, "\tlambda= ", lambda_,
                          "\tlevenbergIter= ", trials_);
        }
        return chi - newChi < negligibleDecrease * chi ? Converged : OK;
      }
      graph.pop();
      errorsStale = true;
    }
    // Reached after a rejected or unsolvable trial: starting from nu = 2, three in a row scale
    // lambda by 2 * 4 * 8 = 64.
    lambda_ *= nu_;
    nu_ *= 2.0;
  }
  restoreErrors();
  if (!anySolved) {
    if (writeDebug() || graph.verbose()) {
      zarn::printLine("g2o: Levenberg-Marquardt: no trial step could be solved in iteration ", iteration);
    }
    return Fail;
  }
  if (graph.verbose()) zarn::printLine("iteration= ", iteration, "\tchi2= ", chi, "\tno improving step");
  return Terminate;
}

}  // namespace g2o
