// Edge template between two vertices of types VertexXi (slot 0) and VertexXj
// (slot 1). Concrete types supply computeError (and read, write); the
// Jacobians default to central differences of computeError through the
// vertices' oplus, which a type replaces by overriding linearizeOplus with
// analytic ones. Part of our small stand-in for the g2o graph-optimisation
// library.
#pragma once

#include <Eigen/Core>

#include "g2o/core/base_edge.h"

namespace g2o {

template <int D, class E, class VertexXi, class VertexXj>
class BaseBinaryEdge : public BaseEdge<D, E> {
 public:
  using VertexXiType = VertexXi;
  using VertexXjType = VertexXj;
  using JacobianXiOplusType = Eigen::Matrix<double, D, VertexXi::Dimension>;
  using JacobianXjOplusType = Eigen::Matrix<double, D, VertexXj::Dimension>;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  BaseBinaryEdge()
      : BaseEdge<D, E>(2),
        jacobianOplusXi_(JacobianXiOplusType::Zero()),
        jacobianOplusXj_(JacobianXjOplusType::Zero()) {}

  // Central differences with step 1e-6 (about the cube root of the machine
  // epsilon, which balances truncation and rounding error). Fixed vertices
  // get no Jacobian. The stored error is left as it was.
  void linearizeOplus() override {
    const auto savedError = this->error_;
    auto* vi = this->vertices_[0];
    auto* vj = this->vertices_[1];
    if (vi != nullptr && !vi->fixed()) centralDifference<VertexXi::Dimension>(vi, jacobianOplusXi_);
    if (vj != nullptr && !vj->fixed()) centralDifference<VertexXj::Dimension>(vj, jacobianOplusXj_);
    this->error_ = savedError;
  }

  const JacobianXiOplusType& jacobianOplusXi() const { return jacobianOplusXi_; }
  const JacobianXjOplusType& jacobianOplusXj() const { return jacobianOplusXj_; }

  const double* jacobianData(int i) const final {
    return i == 0 ? jacobianOplusXi_.data() : jacobianOplusXj_.data();
  }

 protected:
  bool acceptsVertex(int i, const OptimizableGraph::Vertex* v) const override {
    if (i == 0) return dynamic_cast<const VertexXi*>(v) != nullptr;
    return dynamic_cast<const VertexXj*>(v) != nullptr;
  }

  JacobianXiOplusType jacobianOplusXi_;
  JacobianXjOplusType jacobianOplusXj_;

 private:
  template <int VD, class J>
  void centralDifference(OptimizableGraph::Vertex* v, J& jacobian) {
    constexpr double step = 1e-6;
    double update[VD] = {};
    for (int k = 0; k < VD; ++k) {
      update[k] = step;
      v->push();
      v->oplus(update);
      this->computeError();
      const auto plus = this->error_;
      v->pop();
      update[k] = -step;
      v->push();
      v->oplus(update);
      this->computeError();
      v->pop();
      update[k] = 0.0;
      jacobian.col(k) = (plus - this->error_) / (2.0 * step);
    }
  }
};

}  // namespace g2o
