// Pose-graph edge of one Sim(3) constraint between two keyframes.
//
// Vertex 0 holds E0, vertex 1 E1 (camera-to-world similarities), the
// measurement M the pose of keyframe 1 in keyframe 0's camera frame (expected
// E0^-1 E1). Error: e = log(E0^-1 * E1 * M^-1), in the Sim(3) tangent order
// translation part, rotation part, log-scale.
//
// Jacobians are analytic and first order: with A = Adj(E0^-1), updating E1
// from the left by exp(d) turns the residual into exp(A d) * r, so de/dd1 is
// A and de/dd0 is -A. The exact Jacobians carry a further factor, the inverse
// left Jacobian of e, which is the identity at e = 0; near the solution of a
// consistent graph the errors are small and the first-order form is what
// the optimiser needs (a linear solve per iteration, no numeric
// differentiation).
//
// Registered with the pose-graph type factory as "EDGE_SIM3_SOPHUS:EXPMAP".
#pragma once

#include <iosfwd>

#include <g2o/core/base_binary_edge.h>
#include <g2o/core/factory.h>

#include "slam/backend/VertexSim3.h"
#include "sophus/sim3.hpp"

namespace velan {

class EdgeSim3 : public g2o::BaseBinaryEdge<7, Sophus::Sim3Group<double>, VertexSim3, VertexSim3> {
 public:
  using Sim3 = Sophus::Sim3Group<double>;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  // Identity measurement, two empty vertex slots.
  EdgeSim3();

  void computeError() override;

  // Measurement exp(data) from 7 tangent entries.
  bool setMeasurementData(const double* data) override;
  // Measurement E0^-1 * E1 of the current estimates; false without vertices.
  bool setMeasurementFromState() override;

  // With vertex 0 in `from`: E1 := E0 * M; otherwise E0 := E1 * M^-1.
  void initialEstimate(const g2o::OptimizableGraph::VertexSet& from, g2o::OptimizableGraph::Vertex* to) override;
  double initialEstimatePossible(const g2o::OptimizableGraph::VertexSet& from,
                                 g2o::OptimizableGraph::Vertex* to) override;

  // No file format: both return false.
  bool read(std::istream& is) override;
  bool write(std::ostream& os) const override;

  // Stores M and its inverse.
  void setMeasurement(const Sim3& m) override;
  const Sim3& inverseMeasurement() const { return inverseMeasurement_; }

  void linearizeOplus() override;

 private:
  Sim3 inverseMeasurement_;
};

// Registration of the type with the factory, alive from load to unload.
extern g2o::RegisterTypeProxy<EdgeSim3> g_type_proxy_EdgeSim3;

}  // namespace velan
