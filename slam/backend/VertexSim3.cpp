#include "slam/backend/VertexSim3.h"

#include <Eigen/Core>

namespace velan {

// Registered at library load; this object lives with the vertex's code, so
// every binary that uses the type also registers it.
g2o::RegisterTypeProxy<VertexSim3> g_type_proxy_VertexSim3("VERTEX_SIM3_SOPHUS:EXPMAP");

VertexSim3::VertexSim3() = default;

bool VertexSim3::read(std::istream&) { return false; }

bool VertexSim3::write(std::ostream&) const { return false; }

void VertexSim3::oplusImpl(const double* update) {
  const Eigen::Map<const Eigen::Matrix<double, 7, 1>> xi(update);
  setEstimate(Sophus::Sim3Group<double>::exp(xi) * estimate());
}

void VertexSim3::setToOriginImpl() { setEstimate(Sophus::Sim3Group<double>()); }

}  // namespace velan
