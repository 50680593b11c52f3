/*
 * Ties two keyframe poses together by a measured similarity and gives the optimiser the error and
 * its derivatives. The measurement is stored with its inverse, which the error and one direction
 * of the initial guess use, so changes to it must go through setMeasurement.
 */
#include "slam/backend/EdgeSim3.h"

#include <Eigen/Core>

namespace velan {

// Registered at library load; this object lives with the edge's code, so
// every binary that uses the type also registers it.
g2o::RegisterTypeProxy<EdgeSim3> g_type_proxy_EdgeSim3("EDGE_SIM3_SOPHUS:EXPMAP");

namespace {

const VertexSim3* endVertex(const g2o::OptimizableGraph::Edge& e, int i) { return static_cast<const VertexSim3*>(e.vertex(i)); }

}  // namespace

EdgeSim3::EdgeSim3() = default;

void EdgeSim3::computeError() {
  const Sim3& e0 = endVertex(*this, 0)->estimate();
  const Sim3& e1 = endVertex(*this, 1)->estimate();
  // The product is the identity, and the error zero, exactly when E1 equals E0 * M. Similarities
  // do not commute, so the order of the factors matters.
  error_ = (e0.inverse() * e1 * inverseMeasurement_).log();
}

bool EdgeSim3::setMeasurementData(const double* data) {
  const Eigen::Map<const Eigen::Matrix<double, 7, 1>> xi(data);
  setMeasurement(Sim3::exp(xi));
  return true;
}

bool EdgeSim3::setMeasurementFromState() {
  const VertexSim3* v0 = endVertex(*this, 0);
  const VertexSim3* v1 = endVertex(*this, 1);
  if (v0 == nullptr || v1 == nullptr) return false;
  setMeasurement(v0->estimate().inverse() * v1->estimate());
  return true;
}

void EdgeSim3::initialEstimate(const g2o::OptimizableGraph::VertexSet& from, g2o::OptimizableGraph::Vertex*) {
  auto* v0 = static_cast<VertexSim3*>(vertex(0));
  auto* v1 = static_cast<VertexSim3*>(vertex(1));
  if (v0 == nullptr || v1 == nullptr) return;
  // If both vertices are in the set, vertex 0 is taken as known and vertex 1 is overwritten.
  if (from.count(v0) != 0) {
    v1->setEstimate(v0->estimate() * measurement_);
  } else {
    v0->setEstimate(v1->estimate() * inverseMeasurement_);
  }
}

double EdgeSim3::initialEstimatePossible(const g2o::OptimizableGraph::VertexSet&, g2o::OptimizableGraph::Vertex*) {
  return 1.0;
}

bool EdgeSim3::read(std::istream&) { return false; }

bool EdgeSim3::write(std::ostream&) const { return false; }

void EdgeSim3::setMeasurement(const Sim3& m) {
  measurement_ = m;
  inverseMeasurement_ = m.inverse();
}

void EdgeSim3::linearizeOplus() {
  // The adjoint is taken from the current estimate of vertex 0, so it has to be computed anew at
  // each linearisation.
  const Eigen::Matrix<double, 7, 7> adjoint = endVertex(*this, 0)->estimate().inverse().Adj();
  jacobianOplusXi_ = -adjoint;
  jacobianOplusXj_ = adjoint;
}

}  // namespace velan
