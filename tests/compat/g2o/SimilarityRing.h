// A ring of Sim(3) poses for pose-graph tests: N keyframe-like poses on a
// circle with a slowly varying scale, odometry edges i -> i+1 measured with
// noise, and one loop edge N-1 -> 0 measured exactly. The initial estimates
// chain the noisy odometry from the (fixed) first pose, so the drift shows up
// as a large error of the loop edge. Works for any vertex / edge pair with
// Sim(3) estimates and measurements (the edge's measurement is the pose of
// its vertex 1 in the frame of its vertex 0).
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <g2o/core/sparse_optimizer.h>

#include "sophus/sim3.hpp"

namespace g2otest {

struct RingSettings {
  int poseCount = 20;
  double translationNoise = 0.05;
  double rotationNoise = 0.02;
  double logScaleNoise = 0.02;
  unsigned seed = 7;
};

template <class VertexT, class EdgeT>
struct Ring {
  std::vector<VertexT*> vertices;
  std::vector<EdgeT*> odometry;
  EdgeT* loop = nullptr;
  std::vector<Sophus::Sim3Group<double>, Eigen::aligned_allocator<Sophus::Sim3Group<double>>> truth;
};

inline Sophus::Sim3Group<double> ringPose(int i, int n) {
  const double angle = 2.0 * M_PI * i / n;
  Eigen::Matrix<double, 7, 1> xi = Eigen::Matrix<double, 7, 1>::Zero();
  xi[4] = angle;                          // yaw around the ring's axis
  xi[6] = 0.2 * std::sin(angle);          // scale drifts around 1
  Sophus::Sim3Group<double> pose = Sophus::Sim3Group<double>::exp(xi);
  pose.translation() = Eigen::Vector3d(5.0 * std::cos(angle), 0.3 * std::sin(3.0 * angle), 5.0 * std::sin(angle));
  return pose;
}

// Builds the ring into `graph` (which takes ownership of the elements).
template <class VertexT, class EdgeT>
Ring<VertexT, EdgeT> buildRing(g2o::SparseOptimizer& graph, const RingSettings& settings = RingSettings()) {
  using Sim3 = Sophus::Sim3Group<double>;
  std::mt19937 rng(settings.seed);
  std::normal_distribution<double> unit(0.0, 1.0);
  auto noisy = [&]() {
    Eigen::Matrix<double, 7, 1> xi;
    for (int k = 0; k < 3; ++k) xi[k] = settings.translationNoise * unit(rng);
    for (int k = 3; k < 6; ++k) xi[k] = settings.rotationNoise * unit(rng);
    xi[6] = settings.logScaleNoise * unit(rng);
    return Sim3::exp(xi);
  };

  Ring<VertexT, EdgeT> ring;
  const int n = settings.poseCount;
  for (int i = 0; i < n; ++i) ring.truth.push_back(ringPose(i, n));

  Sim3 chained = ring.truth[0];
  for (int i = 0; i < n; ++i) {
    auto* v = new VertexT();
    v->setId(i);
    v->setEstimate(chained);
    v->setFixed(i == 0);
    graph.addVertex(v);
    ring.vertices.push_back(v);
    if (i + 1 < n) {
      const Sim3 measured = ring.truth[i].inverse() * ring.truth[i + 1] * noisy();
      auto* e = new EdgeT();
      e->setVertex(0, ring.vertices[i]);
      e->setMeasurement(measured);
      ring.odometry.push_back(e);
      chained = chained * measured;
    }
  }
  for (int i = 0; i + 1 < n; ++i) {
    ring.odometry[i]->setVertex(1, ring.vertices[i + 1]);
    graph.addEdge(ring.odometry[i]);
  }
  ring.loop = new EdgeT();
  ring.loop->setVertex(0, ring.vertices[n - 1]);
  ring.loop->setVertex(1, ring.vertices[0]);
  ring.loop->setMeasurement(ring.truth[n - 1].inverse() * ring.truth[0]);
  graph.addEdge(ring.loop);
  return ring;
}

// Norm of an edge's error at the current estimates.
template <class EdgeT>
double residualNorm(EdgeT* e) {
  e->computeError();
  return e->error().norm();
}

}  // namespace g2otest
