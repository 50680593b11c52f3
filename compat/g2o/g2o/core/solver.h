// Interface between an optimisation algorithm and the normal equations
// H x = -b of the active part of a graph: H = sum of J^T w Omega J and
// b = sum of J^T w Omega e over the active edges (w: the robust kernel's
// weight rho'(e^T Omega e), 1 without a kernel), over the non-fixed active
// vertices only. Part of our small stand-in for the g2o graph-optimisation
// library.
#pragma once

#include <Eigen/Core>

namespace g2o {

class SparseOptimizer;

class Solver {
 public:
  Solver() = default;
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;
  virtual ~Solver() = default;

  // Attaches the solver to the optimiser whose active graph it solves.
  virtual bool init(SparseOptimizer* optimizer, bool online = false) = 0;
  // Lays out H for the current active vertices and edges. False (with a
  // diagnostic line) for a graph the solver cannot handle.
  virtual bool buildStructure() = 0;
  // Linearises every active edge at the current estimates and fills H and
  // b; the edges' errors must be current (computeActiveErrors). False when
  // the system is not finite.
  virtual bool buildSystem() = 0;
  // x := the solution of H x = -b. False when H is not positive definite.
  virtual bool solve() = 0;
  // Adds lambda to the diagonal of H, saving the diagonal first when backup
  // is set.
  virtual bool setLambda(double lambda, bool backup = false) = 0;
  // Restores the diagonal saved by setLambda.
  virtual void restoreDiagonal() = 0;
  // Largest absolute diagonal entry of H (0 for an empty system).
  virtual double maxAbsDiagonal() const = 0;

  double* x() { return x_.data(); }
  const double* x() const { return x_.data(); }
  double* b() { return b_.data(); }
  const double* b() const { return b_.data(); }
  int vectorSize() const { return static_cast<int>(x_.size()); }

  SparseOptimizer* optimizer() const { return optimizer_; }

  // With the switch on, failures print a diagnostic line.
  void setWriteDebug(bool writeDebug) { writeDebug_ = writeDebug; }
  bool writeDebug() const { return writeDebug_; }

 protected:
  SparseOptimizer* optimizer_ = nullptr;
  Eigen::VectorXd x_;
  Eigen::VectorXd b_;

 private:
  bool writeDebug_ = false;
};

}  // namespace g2o
