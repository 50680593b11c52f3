// Edge template with a D-dimensional error, a D x D information matrix and a
// measurement of type E. chi2() is e^T Omega e of the stored error. Part of
// our small stand-in for the g2o graph-optimisation library.
#pragma once

#include <Eigen/Core>

#include "g2o/core/optimizable_graph.h"

namespace g2o {

template <int D, class E>
class BaseEdge : public OptimizableGraph::Edge {
 public:
  static constexpr int Dimension = D;
  using Measurement = E;
  using ErrorVector = Eigen::Matrix<double, D, 1>;
  using InformationType = Eigen::Matrix<double, D, D>;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  // A new edge has a zero error and the identity as information.
  explicit BaseEdge(int vertexCount)
      : OptimizableGraph::Edge(vertexCount),
        error_(ErrorVector::Zero()),
        information_(InformationType::Identity()) {}

  int dimension() const final { return D; }

  const ErrorVector& error() const { return error_; }
  const InformationType& information() const { return information_; }
  // The solvers assume a symmetric positive semi-definite matrix.
  void setInformation(const InformationType& information) { information_ = information; }

  const Measurement& measurement() const { return measurement_; }
  virtual void setMeasurement(const Measurement& m) { measurement_ = m; }

  double chi2() const override { return error_.dot(information_ * error_); }

  const double* errorData() const final { return error_.data(); }
  const double* informationData() const final { return information_.data(); }

 protected:
  Measurement measurement_{};
  ErrorVector error_;
  InformationType information_;
};

}  // namespace g2o
