// Pose-graph vertex of one keyframe: its camera-to-world similarity.
//
// The 7-entry increment is a Sim(3) tangent (translation part, rotation part,
// log-scale) applied from the left: estimate := exp(update) * estimate.
// A new vertex holds the identity, is neither fixed nor marginalised and has
// an empty backup stack. Registered with the pose-graph type factory as
// "VERTEX_SIM3_SOPHUS:EXPMAP".
#pragma once

#include <iosfwd>

#include <g2o/core/base_vertex.h>
#include <g2o/core/factory.h>

#include "sophus/sim3.hpp"

namespace velan {

class VertexSim3 : public g2o::BaseVertex<7, Sophus::Sim3Group<double>> {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  VertexSim3();

  // No file format: both return false.
  bool read(std::istream& is) override;
  bool write(std::ostream& os) const override;

 protected:
  void oplusImpl(const double* update) override;
  void setToOriginImpl() override;
};

// Registration of the type with the factory, alive from load to unload.
extern g2o::RegisterTypeProxy<VertexSim3> g_type_proxy_VertexSim3;

}  // namespace velan
