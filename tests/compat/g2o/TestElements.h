// Vertex and edge types for testing the pose-graph layer on its own:
// - a 7-vector vertex with additive increments and an edge
//   e = x1 - x0 - m, whose least-squares problems are linear, so their
//   solution is known exactly from a dense solve;
// - a Sim(3) vertex with left-multiplied increments and an edge
//   e = log(E0^-1 E1 M^-1), both using the layer's default numeric Jacobians.
#pragma once

#include <istream>
#include <ostream>

#include <Eigen/Core>

#include <g2o/core/base_binary_edge.h>
#include <g2o/core/base_vertex.h>

#include "sophus/sim3.hpp"

namespace g2otest {

using Vector7 = Eigen::Matrix<double, 7, 1>;
using Matrix7 = Eigen::Matrix<double, 7, 7>;
using Sim3 = Sophus::Sim3Group<double>;

class VectorVertex : public g2o::BaseVertex<7, Vector7> {
 public:
  VectorVertex() { estimate_.setZero(); }
  bool read(std::istream&) override { return false; }
  bool write(std::ostream&) const override { return false; }

 protected:
  void oplusImpl(const double* update) override { estimate_ += Eigen::Map<const Vector7>(update); }
  void setToOriginImpl() override { estimate_.setZero(); }
};

class DifferenceEdge : public g2o::BaseBinaryEdge<7, Vector7, VectorVertex, VectorVertex> {
 public:
  DifferenceEdge() { measurement_.setZero(); }
  void computeError() override {
    error_ = static_cast<VectorVertex*>(vertices_[1])->estimate() -
             static_cast<VectorVertex*>(vertices_[0])->estimate() - measurement_;
  }
  bool read(std::istream&) override { return false; }
  bool write(std::ostream&) const override { return false; }
};

class PoseVertex : public g2o::BaseVertex<7, Sim3> {
 public:
  bool read(std::istream&) override { return false; }
  bool write(std::ostream&) const override { return false; }

 protected:
  void oplusImpl(const double* update) override { estimate_ = Sim3::exp(Eigen::Map<const Vector7>(update)) * estimate_; }
  void setToOriginImpl() override { estimate_ = Sim3(); }
};

class RelativePoseEdge : public g2o::BaseBinaryEdge<7, Sim3, PoseVertex, PoseVertex> {
 public:
  void computeError() override {
    const Sim3& e0 = static_cast<PoseVertex*>(vertices_[0])->estimate();
    const Sim3& e1 = static_cast<PoseVertex*>(vertices_[1])->estimate();
    error_ = (e0.inverse() * e1 * measurement_.inverse()).log();
  }
  bool read(std::istream&) override { return false; }
  bool write(std::ostream&) const override { return false; }
};

}  // namespace g2otest
