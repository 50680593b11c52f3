// An optimisation algorithm run by SparseOptimizer::optimize one iteration at
// a time. Part of our small stand-in for the g2o graph-optimisation library.
#pragma once

namespace g2o {

class SparseOptimizer;

class OptimizationAlgorithm {
 public:
  enum SolverResult {
    Fail = -1,      // the iteration could not be carried out; estimates unchanged
    Terminate = 0,  // no step improved the estimates (converged); estimates unchanged
    OK = 1,         // a step was taken; more iterations may help
    Converged = 2,  // a step was taken and the cost no longer decreases noticeably
  };

  OptimizationAlgorithm() = default;
  OptimizationAlgorithm(const OptimizationAlgorithm&) = delete;
  OptimizationAlgorithm& operator=(const OptimizationAlgorithm&) = delete;
  virtual ~OptimizationAlgorithm() = default;

  // Prepares for the optimiser's current active graph. False when the
  // algorithm cannot handle it.
  virtual bool init(bool online = false) = 0;
  // One iteration; iteration 0 starts a new optimisation.
  virtual SolverResult solve(int iteration, bool online = false) = 0;

  SparseOptimizer* optimizer() const { return optimizer_; }
  // Called by SparseOptimizer::setAlgorithm.
  void setOptimizer(SparseOptimizer* optimizer) { optimizer_ = optimizer; }

  // With the switch on, failures print a diagnostic line.
  void setWriteDebug(bool writeDebug) { writeDebug_ = writeDebug; }
  bool writeDebug() const { return writeDebug_; }

 protected:
  SparseOptimizer* optimizer_ = nullptr;

 private:
  bool writeDebug_ = false;
};

}  // namespace g2o
