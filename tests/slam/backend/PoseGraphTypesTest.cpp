// The keyframe pose-graph types: Sim(3) vertex and edge, their registration
// with the type factory, and a noisy keyframe ring closed through the
// engine's solver chain.
#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <g2o/core/factory.h>
#include <g2o/core/robust_kernel_huber.h>

#include "compat/g2o/SimilarityRing.h"
#include "compat/g2o/SolverChain.h"
#include "slam/backend/EdgeSim3.h"
#include "slam/backend/VertexSim3.h"

namespace {

using Sim3 = Sophus::Sim3Group<double>;
using Vector7 = Eigen::Matrix<double, 7, 1>;
using Matrix7 = Eigen::Matrix<double, 7, 7>;

Vector7 randomTangent(std::mt19937& rng, double scale) {
  std::uniform_real_distribution<double> u(-scale, scale);
  Vector7 xi;
  for (int k = 0; k < 7; ++k) xi[k] = u(rng);
  return xi;
}

// Distance of two similarities in the tangent space.
double distance(const Sim3& a, const Sim3& b) { return (a * b.inverse()).log().norm(); }

// The two ends of an edge, owned by the fixture.
struct EdgeFixture {
  velan::VertexSim3 v0;
  velan::VertexSim3 v1;
  velan::EdgeSim3 edge;
  EdgeFixture(const Sim3& e0, const Sim3& e1) {
    v0.setEstimate(e0);
    v1.setEstimate(e1);
    edge.setVertex(0, &v0);
    edge.setVertex(1, &v1);
  }
};

TEST(VertexSim3, StartsAtTheIdentityAndFree) {
  velan::VertexSim3 v;
  EXPECT_LT(v.estimate().log().norm(), 1e-15);
  EXPECT_DOUBLE_EQ(v.estimate().scale(), 1.0);
  EXPECT_FALSE(v.fixed());
  EXPECT_FALSE(v.marginalized());
  EXPECT_EQ(v.stackSize(), 0);
  EXPECT_EQ(v.dimension(), 7);

  v.setEstimate(Sim3::exp(Vector7::Constant(0.3)));
  v.setToOrigin();
  EXPECT_LT(v.estimate().log().norm(), 1e-15);
  std::stringstream stream;
  EXPECT_FALSE(v.write(stream));
  EXPECT_FALSE(v.read(stream));
}

TEST(VertexSim3, IncrementActsFromTheLeft) {
  const Sim3 start(Eigen::Quaterniond(1.2, 0.3, -0.4, 0.5), Eigen::Vector3d(1.0, -2.0, 0.5));
  struct Case {
    const char* name;
    Vector7 update;
  };
  Vector7 scaleOnly = Vector7::Zero();
  scaleOnly[6] = 0.4;
  Vector7 rotationOnly = Vector7::Zero();
  rotationOnly[4] = 0.7;
  const Case cases[] = {{"zero", Vector7::Zero()}, {"log-scale only", scaleOnly}, {"rotation only", rotationOnly}};
  for (const Case& c : cases) {
    velan::VertexSim3 v;
    v.setEstimate(start);
    v.oplus(c.update.data());
    const Sim3 left = Sim3::exp(c.update);
    EXPECT_LT(distance(v.estimate(), left * start), 1e-12) << c.name;
    if (c.update.norm() > 0.0) {
      EXPECT_GT(distance(v.estimate(), start * left), 1e-3) << c.name << ": not from the right";
    }
  }

  // A log-scale increment s scales scale and translation by e^s and keeps
  // the rotation.
  velan::VertexSim3 v;
  v.setEstimate(start);
  v.oplus(scaleOnly.data());
  const double factor = std::exp(scaleOnly[6]);
  EXPECT_NEAR(v.estimate().scale(), factor * start.scale(), 1e-12);
  EXPECT_LT((v.estimate().translation() - factor * start.translation()).norm(), 1e-12);
  EXPECT_LT((v.estimate().rotationMatrix() - start.rotationMatrix()).norm(), 1e-12);
}

TEST(EdgeSim3, ErrorVanishesForConsistentEstimates) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 10; ++trial) {
    const Sim3 e0 = Sim3::exp(randomTangent(rng, 2.0));
    const Sim3 m = Sim3::exp(randomTangent(rng, 1.5));
    EdgeFixture f(e0, e0 * m);
    f.edge.setMeasurement(m);
    f.edge.computeError();
    EXPECT_LT(f.edge.error().norm(), 1e-9) << "trial " << trial;

    // A measurement that disagrees by exp(d) on the right gives the error
    // log(E0^-1 E1 M^-1), i.e. d seen from keyframe 0.
    const Vector7 d = randomTangent(rng, 0.2);
    f.v1.setEstimate(e0 * Sim3::exp(d) * m);
    f.edge.computeError();
    EXPECT_LT((f.edge.error() - Sim3::exp(d).log()).norm(), 1e-9) << "trial " << trial;
  }
}

TEST(EdgeSim3, KeepsTheInverseMeasurementInStep) {
  std::mt19937 rng(4);
  velan::EdgeSim3 edge;
  EXPECT_LT(edge.measurement().log().norm(), 1e-15);
  EXPECT_LT(edge.inverseMeasurement().log().norm(), 1e-15);
  EXPECT_EQ(edge.dimension(), 7);
  EXPECT_EQ(edge.vertices().size(), 2u);
  EXPECT_EQ(edge.vertex(0), nullptr);
  EXPECT_EQ(edge.vertex(1), nullptr);

  const Sim3 m = Sim3::exp(randomTangent(rng, 1.0));
  edge.setMeasurement(m);
  EXPECT_LT((m * edge.inverseMeasurement()).log().norm(), 1e-12);

  const Vector7 d = randomTangent(rng, 1.0);
  EXPECT_TRUE(edge.setMeasurementData(d.data()));
  EXPECT_LT(distance(edge.measurement(), Sim3::exp(d)), 1e-12);
  EXPECT_LT((edge.measurement() * edge.inverseMeasurement()).log().norm(), 1e-12);

  const Vector7 zero = Vector7::Zero();
  EXPECT_TRUE(edge.setMeasurementData(zero.data()));
  EXPECT_LT(edge.measurement().log().norm(), 1e-15);

  EXPECT_FALSE(edge.setMeasurementFromState()) << "no vertices yet";
  EdgeFixture f(Sim3::exp(randomTangent(rng, 1.0)), Sim3::exp(randomTangent(rng, 1.0)));
  EXPECT_TRUE(f.edge.setMeasurementFromState());
  f.edge.computeError();
  EXPECT_LT(f.edge.error().norm(), 1e-9);
  std::stringstream stream;
  EXPECT_FALSE(f.edge.write(stream));
  EXPECT_FALSE(f.edge.read(stream));
}

TEST(EdgeSim3, InitialEstimateFollowsTheMeasurementFromTheKnownEnd) {
  std::mt19937 rng(8);
  const Sim3 e0 = Sim3::exp(randomTangent(rng, 1.0));
  const Sim3 e1 = Sim3::exp(randomTangent(rng, 1.0));
  const Sim3 m = Sim3::exp(randomTangent(rng, 1.0));
  {
    EdgeFixture f(e0, Sim3());
    f.edge.setMeasurement(m);
    EXPECT_EQ(f.edge.initialEstimatePossible({&f.v0}, &f.v1), 1.0);
    f.edge.initialEstimate({&f.v0}, &f.v1);
    EXPECT_LT(distance(f.v1.estimate(), e0 * m), 1e-12);
    EXPECT_LT(distance(f.v0.estimate(), e0), 1e-15);
  }
  {
    EdgeFixture f(Sim3(), e1);
    f.edge.setMeasurement(m);
    f.edge.initialEstimate({&f.v1}, &f.v0);
    EXPECT_LT(distance(f.v0.estimate(), e1 * m.inverse()), 1e-12);
    EXPECT_LT(distance(f.v1.estimate(), e1), 1e-15);
  }
}

// At a consistent state (zero error) the first-order Jacobians are exact:
// compare with central differences of the error under left increments.
TEST(EdgeSim3, JacobiansAreTheAdjointOfTheFirstPoseInverse) {
  std::mt19937 rng(15);
  {
    EdgeFixture f(Sim3(), Sim3::exp(randomTangent(rng, 1.0)));
    f.edge.linearizeOplus();
    EXPECT_EQ(f.edge.jacobianOplusXi(), -Matrix7::Identity());
    EXPECT_EQ(f.edge.jacobianOplusXj(), Matrix7::Identity());
  }
  for (int trial = 0; trial < 5; ++trial) {
    const Sim3 e0 = Sim3::exp(randomTangent(rng, 1.5));
    const Sim3 m = Sim3::exp(randomTangent(rng, 1.5));
    EdgeFixture f(e0, e0 * m);
    f.edge.setMeasurement(m);
    f.edge.linearizeOplus();
    velan::VertexSim3* ends[] = {&f.v0, &f.v1};
    const Matrix7 analytic[] = {f.edge.jacobianOplusXi(), f.edge.jacobianOplusXj()};
    for (int which = 0; which < 2; ++which) {
      Matrix7 numeric;
      const double h = 1e-6;
      for (int k = 0; k < 7; ++k) {
        Vector7 step = Vector7::Zero();
        step[k] = h;
        ends[which]->push();
        ends[which]->oplus(step.data());
        f.edge.computeError();
        const Vector7 plus = f.edge.error();
        ends[which]->pop();
        step[k] = -h;
        ends[which]->push();
        ends[which]->oplus(step.data());
        f.edge.computeError();
        ends[which]->pop();
        numeric.col(k) = (plus - f.edge.error()) / (2 * h);
      }
      EXPECT_LT((numeric - analytic[which]).norm(), 1e-6 * analytic[which].norm())
          << "trial " << trial << ", vertex " << which;
    }
  }
}

TEST(PoseGraphTypes, AreRegisteredUnderTheirNamesAtLoad) {
  EXPECT_TRUE(velan::g_type_proxy_VertexSim3.registered());
  EXPECT_TRUE(velan::g_type_proxy_EdgeSim3.registered());
  g2o::Factory& factory = *g2o::Factory::instance();
  const auto vertex = factory.construct("VERTEX_SIM3_SOPHUS:EXPMAP");
  const auto edge = factory.construct("EDGE_SIM3_SOPHUS:EXPMAP");
  EXPECT_NE(dynamic_cast<velan::VertexSim3*>(vertex.get()), nullptr);
  EXPECT_NE(dynamic_cast<velan::EdgeSim3*>(edge.get()), nullptr);
  EXPECT_EQ(factory.tag(vertex.get()), "VERTEX_SIM3_SOPHUS:EXPMAP");
  EXPECT_EQ(factory.tag(edge.get()), "EDGE_SIM3_SOPHUS:EXPMAP");
}

// A ring of keyframes as the engine builds it: first vertex fixed, Huber
// kernels on every constraint, solver chain of the keyframe graph.
TEST(PoseGraphTypes, NoisyKeyframeRingClosesItsLoop) {
  g2o::SparseOptimizer graph;
  g2otest::installLevenberg(graph, true);
  auto ring = g2otest::buildRing<velan::VertexSim3, velan::EdgeSim3>(graph);
  for (velan::EdgeSim3* e : ring.odometry) e->setRobustKernel(new g2o::RobustKernelHuber(5.0));
  ring.loop->setRobustKernel(new g2o::RobustKernelHuber(5.0));
  const Sim3 firstBefore = ring.vertices[0]->estimate();
  const double before = g2otest::residualNorm(ring.loop);
  ASSERT_GT(before, 0.1);

  graph.setVerbose(false);
  ASSERT_TRUE(graph.initializeOptimization(0));
  const int done = graph.optimize(50);
  EXPECT_GE(done, 1);
  EXPECT_LT(done, 50);
  EXPECT_LT(g2otest::residualNorm(ring.loop), 0.1 * before);
  EXPECT_EQ(ring.vertices[0]->estimate().translation(), firstBefore.translation());
  EXPECT_EQ(ring.vertices[0]->estimate().quaternion().coeffs(), firstBefore.quaternion().coeffs());

  // The estimates moved towards the truth, on average.
  double errorBefore = 0.0;
  double errorAfter = 0.0;
  Sim3 chained = ring.truth[0];
  for (std::size_t i = 0; i < ring.vertices.size(); ++i) {
    errorBefore += distance(chained, ring.truth[i]);
    errorAfter += distance(ring.vertices[i]->estimate(), ring.truth[i]);
    if (i < ring.odometry.size()) chained = chained * ring.odometry[i]->measurement();
  }
  EXPECT_LT(errorAfter, 0.5 * errorBefore);

  // Every edge's chi2 is current after optimize (the engine reads them).
  for (const auto& entry : graph.vertices()) {
    for (g2o::OptimizableGraph::Edge* e : entry.second->edges()) {
      const double stored = e->chi2();
      e->computeError();
      EXPECT_DOUBLE_EQ(e->chi2(), stored);
    }
  }
}

// Information of a keyframe constraint as the Sim(3) tracker leaves it:
// symmetric positive definite, strongly coupled, entries of very different
// size (translation and rotation against scale).
Matrix7 trackerLikeInformation(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix7 root;
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c) root(r, c) = u(rng);
  Vector7 size;
  size << 1e7, 1e7, 3e6, 1e7, 1e7, 5e6, 1e5;
  const Matrix7 information = size.asDiagonal() * (root * root.transpose() + 0.1 * Matrix7::Identity()) *
                              size.asDiagonal() / 1e7;
  return 0.5 * (information + information.transpose());
}

// A path of keyframes without a loop, as the constraint search ties it
// together: every keyframe to its parent, measured in both directions, each
// measurement the exact relative pose of the chain. Whatever the weights,
// such a graph has a zero-error solution, and optimising it must give back
// the chain, whether the vertices start on it (as the engine's do) or off it.
TEST(PoseGraphTypes, AChainOfConsistentConstraintsGivesBackItsPoses) {
  struct Case {
    const char* name;
    bool bothDirections;
    double startDisturbance;  // tangent-space noise on the free vertices' start
  };
  const Case cases[] = {{"one direction, started on the chain", false, 0.0},
                        {"both directions, started on the chain", true, 0.0},
                        {"one direction, started off the chain", false, 0.05},
                        {"both directions, started off the chain", true, 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(23);
    constexpr int kKeyframes = 30;
    std::vector<Sim3, Eigen::aligned_allocator<Sim3>> chain;
    chain.push_back(Sim3::exp(randomTangent(rng, 0.5)));
    for (int i = 1; i < kKeyframes; ++i) {
      Vector7 step = randomTangent(rng, 0.1);
      step[2] += 0.2;  // forward along the path
      chain.push_back(chain.back() * Sim3::exp(step));
    }

    g2o::SparseOptimizer graph;
    g2otest::installLevenberg(graph, true);
    std::vector<velan::VertexSim3*> vertices;
    for (int i = 0; i < kKeyframes; ++i) {
      auto* v = new velan::VertexSim3();
      v->setId(i);
      v->setFixed(i == 0);
      v->setEstimate(i == 0 ? chain[i] : Sim3::exp(randomTangent(rng, c.startDisturbance)) * chain[i]);
      graph.addVertex(v);
      vertices.push_back(v);
    }
    auto tie = [&](int first, int second) {
      auto* e = new velan::EdgeSim3();
      e->setVertex(0, vertices[first]);
      e->setVertex(1, vertices[second]);
      e->setMeasurement(chain[first].inverse() * chain[second]);
      e->setInformation(trackerLikeInformation(rng));
      e->setRobustKernel(new g2o::RobustKernelHuber(5 * std::sqrt(6000.0)));
      ASSERT_TRUE(graph.addEdge(e));
    };
    for (int i = 1; i < kKeyframes; ++i) {
      tie(i, i - 1);
      if (c.bothDirections) tie(i - 1, i);
    }

    graph.setVerbose(false);
    ASSERT_TRUE(graph.initializeOptimization(0));
    graph.optimize(50);
    double worst = 0;
    for (int i = 0; i < kKeyframes; ++i) worst = std::max(worst, distance(vertices[i]->estimate(), chain[i]));
    EXPECT_LT(worst, 1e-9) << "largest distance of a vertex from its chain pose";
  }
}

}  // namespace
