// Vertex template: an estimate of type T whose local increment has D
// entries. Concrete types supply oplusImpl (how an increment changes the
// estimate), setToOriginImpl, read and write. Part of our small stand-in for
// the g2o graph-optimisation library.
#pragma once

#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "g2o/core/optimizable_graph.h"

namespace g2o {

template <int D, class T>
class BaseVertex : public OptimizableGraph::Vertex {
 public:
  static constexpr int Dimension = D;
  using EstimateType = T;
  using BackupStackType = std::vector<T, Eigen::aligned_allocator<T>>;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  BaseVertex() = default;

  int dimension() const final { return D; }

  const T& estimate() const { return estimate_; }
  void setEstimate(const T& estimate) { estimate_ = estimate; }

  void push() override { backup_.push_back(estimate_); }
  bool pop() override {
    if (backup_.empty()) return false;
    estimate_ = backup_.back();
    backup_.pop_back();
    return true;
  }
  bool discardTop() override {
    if (backup_.empty()) return false;
    backup_.pop_back();
    return true;
  }
  int stackSize() const override { return static_cast<int>(backup_.size()); }

 protected:
  T estimate_{};
  BackupStackType backup_;
};

}  // namespace g2o
