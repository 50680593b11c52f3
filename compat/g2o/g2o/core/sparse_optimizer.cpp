/*
 * Selects the part of a graph to optimise and drives the algorithm over it. initializeOptimization
 * fills the active lists and numbers the free vertices; optimize then hands control to the
 * algorithm, which calls back into computeActiveErrors, activeRobustChi2, push, update and pop or
 * discardTop. These callbacks share the active lists and the vertices' indices, so removing an
 * element or clearing the graph drops the selection and optimize refuses to run until it is made
 * again.
 */
#include "g2o/core/sparse_optimizer.h"

#include <Eigen/Core>

#include "g2o/core/optimization_algorithm.h"
#include "g2o/core/robust_kernel.h"
#include "kestor/Console.h"

namespace g2o {

SparseOptimizer::SparseOptimizer() = default;

SparseOptimizer::~SparseOptimizer() {
  SparseOptimizer::clear();
  delete algorithm_;
}

void SparseOptimizer::setAlgorithm(OptimizationAlgorithm* algorithm) {
  // Setting the current algorithm again must return early, or the delete below would destroy the
  // object about to be kept.
  if (algorithm == algorithm_) return;
  delete algorithm_;
  algorithm_ = algorithm;
  if (algorithm_ != nullptr) algorithm_->setOptimizer(this);
}

bool SparseOptimizer::initializeOptimization(int level) {
  forgetActiveSet();
  for (const auto& entry : vertices()) {
    // Indices from an earlier selection are wiped first, so fixed and unused vertices end up with
    // -1, which update and the backup calls test to skip them.
    entry.second->hessianIndex_ = -1;
    entry.second->colInHessian_ = -1;
  }
  VertexSet used;
  for (Edge* e : edges()) {
    if (e->level() != level) continue;
    activeEdges_.push_back(e);
    used.insert(e->vertices().begin(), e->vertices().end());
  }
  for (const auto& entry : vertices()) {
    Vertex* v = entry.second;
    if (used.count(v) == 0) continue;
    activeVertices_.push_back(v);
    if (v->fixed()) continue;
    // With three active vertices of dimension 7 and the middle one fixed, the free ones get
    // indices 0 and 1 and columns 0 and 7, and freeDimension_ ends at 14.
    v->hessianIndex_ = freeVertexCount_++;
    v->colInHessian_ = freeDimension_;
    freeDimension_ += v->dimension();
  }
  initialized_ = true;
  return true;
}

int SparseOptimizer::optimize(int iterations, bool online) {
  if (algorithm_ == nullptr) {
    zarn::printLine("g2o: optimize called without an optimisation algorithm");
    return 0;
  }
  if (!initialized_) {
    zarn::printLine("g2o: optimize called before initializeOptimization");
    return 0;
  }
  if (activeEdges_.empty() || freeVertexCount_ == 0) return 0;
  if (!algorithm_->init(online)) return 0;

  int done = 0;
  for (int i = 0; i < iterations; ++i) {
    const OptimizationAlgorithm::SolverResult result = algorithm_->solve(i, online);
    if (result == OptimizationAlgorithm::OK || result == OptimizationAlgorithm::Converged) ++done;
    if (result == OptimizationAlgorithm::Fail) {
      zarn::printLine("g2o: optimisation stopped in iteration ", i, ": the step could not be computed");
    }
    // Converged is counted above, since its step was taken, but ends the loop just as Terminate
    // and Fail do.
    if (result != OptimizationAlgorithm::OK) break;
  }
  return done;
}

void SparseOptimizer::computeActiveErrors() {
  for (Edge* e : activeEdges_) e->computeError();
}

double SparseOptimizer::activeChi2() const {
  double sum = 0.0;
  for (const Edge* e : activeEdges_) sum += e->chi2();
  return sum;
}

double SparseOptimizer::activeRobustChi2() const {
  double sum = 0.0;
  Eigen::Vector3d rho;
  for (const Edge* e : activeEdges_) {
    const double chi2 = e->chi2();
    if (const RobustKernel* kernel = e->robustKernel()) {
      kernel->robustify(chi2, rho);
      sum += rho[0];
    } else {
      sum += chi2;
    }
  }
  return sum;
}

void SparseOptimizer::update(const double* x) {
  for (Vertex* v : activeVertices_) {
    if (v->hessianIndex() >= 0) v->oplus(x + v->colInHessian());
  }
}

void SparseOptimizer::push() {
  for (Vertex* v : activeVertices_) {
    if (v->hessianIndex() >= 0) v->push();
  }
}

void SparseOptimizer::pop() {
  for (Vertex* v : activeVertices_) {
    if (v->hessianIndex() >= 0) v->pop();
  }
}

void SparseOptimizer::discardTop() {
  for (Vertex* v : activeVertices_) {
    if (v->hessianIndex() >= 0) v->discardTop();
  }
}

bool SparseOptimizer::removeVertex(Vertex* v) {
  // Checked before the selection is dropped, so a refused call leaves the active set usable.
  if (v == nullptr || v->graph() != this) return false;
  forgetActiveSet();
  return OptimizableGraph::removeVertex(v);
}

bool SparseOptimizer::removeEdge(Edge* e) {
  if (e == nullptr || e->graph() != this) return false;
  forgetActiveSet();
  return OptimizableGraph::removeEdge(e);
}

void SparseOptimizer::clear() {
  forgetActiveSet();
  OptimizableGraph::clear();
}

// The active lists would hold destroyed elements after a removal; the next
// optimisation needs a new initializeOptimization.
void SparseOptimizer::forgetActiveSet() {
  activeVertices_.clear();
  activeEdges_.clear();
  freeVertexCount_ = 0;
  freeDimension_ = 0;
  initialized_ = false;
}

}  // namespace g2o
