// The optimiser: graph bookkeeping, the active set, Levenberg-Marquardt on
// linear problems with known solutions and on a noisy Sim(3) ring, and the
// normal equations against a dense assembly.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Cholesky>
#include <gtest/gtest.h>

#include <g2o/core/robust_kernel_huber.h>

#include "compat/g2o/SimilarityRing.h"
#include "compat/g2o/SolverChain.h"
#include "support/ConsoleCapture.h"
#include "compat/g2o/TestElements.h"

namespace {

using g2otest::DifferenceEdge;
using g2otest::Matrix7;
using g2otest::PoseVertex;
using g2otest::RelativePoseEdge;
using g2otest::Vector7;
using g2otest::VectorVertex;

// Builds small graphs through the helpers below and checks what the optimiser does with them
// against known answers. The helpers allocate elements with new, add them to the graph and return
// raw pointers, through which the tests later read estimates and errors. A typical run installs
// the solver chain, adds vertices before the edges that join them, calls initializeOptimization to
// choose the active set, then calls optimize. Results are judged by the iteration count, the
// estimates, chi2 and captured console text. Changes to fixed flags, levels or edges belong before
// initializeOptimization.
VectorVertex* addVectorVertex(g2o::SparseOptimizer& graph, int id, const Vector7& value, bool fixed = false) {
  auto* v = new VectorVertex();
  v->setId(id);
  v->setEstimate(value);
  v->setFixed(fixed);
  EXPECT_TRUE(graph.addVertex(v));
  return v;
}

// Both vertices must already be in the graph, because addEdge refuses an edge to an outsider. With
// the default identity information, chi2 is the plain squared norm of the error.
DifferenceEdge* addDifferenceEdge(g2o::SparseOptimizer& graph, VectorVertex* from, VectorVertex* to,
                                  const Vector7& measurement, const Matrix7& information = Matrix7::Identity()) {
  auto* e = new DifferenceEdge();
  e->setVertex(0, from);
  e->setVertex(1, to);
  e->setMeasurement(measurement);
  e->setInformation(information);
  EXPECT_TRUE(graph.addEdge(e));
  return e;
}

// Draws the seven components independently from -scale up to scale, advancing the caller's
// generator, so the order of calls decides the values.
Vector7 randomVector7(std::mt19937& rng, double scale) {
  std::uniform_real_distribution<double> u(-scale, scale);
  Vector7 v;
  for (int k = 0; k < 7; ++k) v[k] = u(rng);
  return v;
}

Matrix7 randomInformation(std::mt19937& rng) {
  const Matrix7 a = Matrix7::NullaryExpr([&]() { return std::uniform_real_distribution<double>(-1, 1)(rng); });
  return a * a.transpose() + 0.5 * Matrix7::Identity();
}

// After optimize the edges hold the errors of the final estimates (callers
// read chi2 without recomputing).
void expectErrorsCurrent(g2o::SparseOptimizer& graph, const std::string& name) {
  for (g2o::OptimizableGraph::Edge* e : graph.edges()) {
    // Read chi2 before computeError overwrites the stored error. Exact equality is fair, since
    // recomputing from the same estimates repeats the same arithmetic; a mismatch means the error
    // belongs to other estimates.
    const double stored = e->chi2();
    e->computeError();
    EXPECT_EQ(e->chi2(), stored) << name;
  }
}

TEST(OptimizableGraph, KeysVerticesByUniqueIds) {
  g2o::SparseOptimizer graph;
  VectorVertex* a = addVectorVertex(graph, 4, Vector7::Zero());
  VectorVertex* b = addVectorVertex(graph, 1, Vector7::Zero());
  auto* duplicate = new VectorVertex();
  duplicate->setId(4);
  // Id 4 is taken, so the vertex is refused and stays the caller's to delete.
  EXPECT_FALSE(graph.addVertex(duplicate));
  delete duplicate;
  EXPECT_FALSE(graph.addVertex(a));
  EXPECT_FALSE(graph.addVertex(nullptr));
  // The id is the key under which the graph holds the vertex, so it cannot change while the vertex
  // is in the graph.
  EXPECT_FALSE(a->setId(7));
  EXPECT_EQ(a->id(), 4);

  EXPECT_EQ(graph.vertex(4), a);
  EXPECT_EQ(graph.vertex(1), b);
  EXPECT_EQ(graph.vertex(2), nullptr);
  ASSERT_EQ(graph.vertices().size(), 2u);
  EXPECT_EQ(graph.vertices().begin()->second, b);  // ordered by id
}

TEST(OptimizableGraph, RefusesEdgesItCannotHold) {
  g2o::SparseOptimizer graph;
  VectorVertex* a = addVectorVertex(graph, 0, Vector7::Zero());
  auto* pose = new PoseVertex();
  pose->setId(1);
  ASSERT_TRUE(graph.addVertex(pose));
  // Lives on the stack and never joins the graph; an edge that reaches it has to be refused.
  VectorVertex outsider;
  outsider.setId(2);

  struct Case {
    const char* name;
    g2o::OptimizableGraph::Vertex* first;
    g2o::OptimizableGraph::Vertex* second;
  };
  const Case cases[] = {
      {"unset slot", a, nullptr},
      {"vertex of no graph", a, &outsider},
      {"same vertex twice", a, a},
      {"vertex of the wrong type", a, pose},
  };
  // Each refused edge must come back without a graph pointer and still belongs to the test, which
  // deletes it.
  for (const Case& c : cases) {
    auto* e = new DifferenceEdge();
    e->setVertex(0, c.first);
    e->setVertex(1, c.second);
    EXPECT_FALSE(graph.addEdge(e)) << c.name;
    EXPECT_EQ(e->graph(), nullptr) << c.name;
    delete e;
  }
  EXPECT_FALSE(graph.addEdge(nullptr));
  EXPECT_TRUE(graph.edges().empty());
  // A refused edge must leave no trace in the vertices it named. Vertex a takes part in all four
  // cases, so a half-finished link would show up here.
  EXPECT_TRUE(a->edges().empty());

  // An edge of the graph keeps its vertices: they are linked both ways.
  VectorVertex* b = addVectorVertex(graph, 3, Vector7::Zero());
  DifferenceEdge* e = addDifferenceEdge(graph, a, b, Vector7::Zero());
  EXPECT_FALSE(graph.addEdge(e));
  EXPECT_FALSE(e->setVertex(1, a));
  EXPECT_EQ(e->vertex(1), b);
  EXPECT_FALSE(e->setVertex(2, a));
}

TEST(OptimizableGraph, RemovingAVertexRemovesItsEdges) {
  g2o::SparseOptimizer graph;
  VectorVertex* a = addVectorVertex(graph, 0, Vector7::Zero());
  VectorVertex* b = addVectorVertex(graph, 1, Vector7::Zero());
  VectorVertex* c = addVectorVertex(graph, 2, Vector7::Zero());
  // The three edges form a triangle a-b-c. Removing b must take ab and the edge from b to c with
  // it, leaving only ca in the graph and in the lists of a and c.
  DifferenceEdge* ab = addDifferenceEdge(graph, a, b, Vector7::Zero());
  addDifferenceEdge(graph, b, c, Vector7::Zero());
  DifferenceEdge* ca = addDifferenceEdge(graph, c, a, Vector7::Zero());
  ASSERT_EQ(a->edges(), (g2o::OptimizableGraph::EdgeContainer{ab, ca}));

  EXPECT_TRUE(graph.removeVertex(b));
  EXPECT_EQ(graph.vertex(1), nullptr);
  EXPECT_EQ(graph.edges(), (g2o::OptimizableGraph::EdgeContainer{ca}));
  EXPECT_EQ(a->edges(), (g2o::OptimizableGraph::EdgeContainer{ca}));
  EXPECT_EQ(c->edges(), (g2o::OptimizableGraph::EdgeContainer{ca}));

  EXPECT_TRUE(graph.removeEdge(ca));
  EXPECT_TRUE(graph.edges().empty());
  EXPECT_TRUE(a->edges().empty());

  g2o::SparseOptimizer other;
  // Shares id 0 with a, which is still in the first graph. A removal that looked only at the id
  // would take out a instead of refusing.
  VectorVertex* foreign = addVectorVertex(other, 0, Vector7::Zero());
  EXPECT_FALSE(graph.removeVertex(foreign));
  EXPECT_FALSE(graph.removeVertex(nullptr));
  EXPECT_FALSE(graph.removeEdge(nullptr));
}

// Every case leaves a graph where optimize has nothing it may do; it must
// return 0 and leave the estimates alone.
TEST(SparseOptimizer, OptimizeDoesNothingWithoutWork) {
  struct Case {
    const char* name;
    // Changes the freshly built graph just before optimize is called; this is the only difference
    // between the cases.
    std::function<void(g2o::SparseOptimizer&, VectorVertex*, VectorVertex*, DifferenceEdge*)> prepare;
    const char* message;  // expected console text, or empty
  };
  const Case cases[] = {
      {"no algorithm",
       [](g2o::SparseOptimizer& g, VectorVertex*, VectorVertex*, DifferenceEdge*) {
         g.setAlgorithm(nullptr);
         g.initializeOptimization();
       },
       "without an optimisation algorithm"},
      {"not initialised", [](g2o::SparseOptimizer&, VectorVertex*, VectorVertex*, DifferenceEdge*) {},
       "before initializeOptimization"},
      {"edge removed after initialisation",
       [](g2o::SparseOptimizer& g, VectorVertex*, VectorVertex*, DifferenceEdge* e) {
         // Initialising first and removing the edge afterwards must void the active set, so
         // optimize reports the same message as for a graph never initialised.
         g.initializeOptimization();
         g.removeEdge(e);
       },
       "before initializeOptimization"},
      {"no edge",
       [](g2o::SparseOptimizer& g, VectorVertex*, VectorVertex*, DifferenceEdge* e) {
         // The reverse order of the case above: the graph is initialised without edges, which is
         // valid and must stay silent.
         g.removeEdge(e);
         g.initializeOptimization();
       },
       ""},
      {"every vertex fixed",
       [](g2o::SparseOptimizer& g, VectorVertex* a, VectorVertex* b, DifferenceEdge*) {
         a->setFixed(true);
         b->setFixed(true);
         g.initializeOptimization();
       },
       ""},
      {"edges of another level",
       [](g2o::SparseOptimizer& g, VectorVertex*, VectorVertex*, DifferenceEdge* e) {
         // The edge sits on level 1 while level 0 is initialised, so the active set has no edge.
         e->setLevel(1);
         g.initializeOptimization(0);
       },
       ""},
  };
  for (const Case& c : cases) {
    g2o::SparseOptimizer graph;
    g2otest::installLevenberg(graph);
    VectorVertex* a = addVectorVertex(graph, 0, Vector7::Zero());
    // With a at 0, b at 3 and a measurement of 1, the error is 3 - 0 - 1 = 2 in every component. A
    // wrongly taken step would therefore move the estimates and be noticed.
    VectorVertex* b = addVectorVertex(graph, 1, Vector7::Constant(3.0));
    DifferenceEdge* e = addDifferenceEdge(graph, a, b, Vector7::Ones());
    c.prepare(graph, a, b, e);
    // Starts after prepare, so only what optimize prints is compared with the expected message.
    kestor_test::ConsoleCapture capture;
    EXPECT_EQ(graph.optimize(10), 0) << c.name;
    EXPECT_EQ(a->estimate(), Vector7::Zero()) << c.name;
    EXPECT_EQ(b->estimate(), Vector7::Constant(3.0)) << c.name;
    if (*c.message != '\0') {
      EXPECT_NE(capture.text().find(c.message), std::string::npos) << c.name << ": " << capture.text();
    } else {
      EXPECT_EQ(capture.text(), "") << c.name;
    }
  }
}

// Weighted linear least squares over chained vectors with chords: the
// optimum is the solution of the dense normal equations, built here from
// the problem's definition (r = x_j - x_i - m, weight Omega).
TEST(SparseOptimizer, LinearProblemReachesTheDenseLeastSquaresSolution) {
  std::mt19937 rng(3);
  const int n = 7;
  struct Term {
    int from, to;
    Vector7 m;
    Matrix7 info;
  };
  std::vector<Term> terms;
  // The chain 0 to 6 gives six terms, and the three chords below close loops over it. Random
  // measurements around a loop do not add up, so the optimum keeps a residual and depends on the
  // weights.
  for (int i = 0; i + 1 < n; ++i) terms.push_back({i, i + 1, randomVector7(rng, 2.0), randomInformation(rng)});
  terms.push_back({5, 1, randomVector7(rng, 2.0), randomInformation(rng)});
  terms.push_back({0, 4, randomVector7(rng, 2.0), randomInformation(rng)});
  terms.push_back({6, 0, randomVector7(rng, 2.0), randomInformation(rng)});
  const Vector7 anchor = randomVector7(rng, 1.0);

  g2o::SparseOptimizer graph;
  g2otest::installLevenberg(graph);
  std::vector<VectorVertex*> vertices;
  // Only vertex 0 is fixed, at the anchor; the others start at zero, away from the solution.
  for (int i = 0; i < n; ++i) vertices.push_back(addVectorVertex(graph, i, i == 0 ? anchor : Vector7::Zero(), i == 0));
  for (const Term& t : terms) addDifferenceEdge(graph, vertices[t.from], vertices[t.to], t.m, t.info);

  // Unknowns x_1 .. x_{n-1}; x_0 = anchor is fixed.
  const int unknowns = 7 * (n - 1);
  Eigen::MatrixXd normal = Eigen::MatrixXd::Zero(unknowns, unknowns);
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(unknowns);
  for (const Term& t : terms) {
    // Writes the residual as A x + constant, where x stacks the free vertices. The fixed vertex
    // has no columns, so its anchor goes into the constant. For the term from 6 to 0, constant is
    // anchor - m and A holds -I in columns 35 to 41.
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(7, unknowns);
    Vector7 constant = -t.m;
    if (t.to == 0) constant += anchor; else A.block<7, 7>(0, 7 * (t.to - 1)) += Matrix7::Identity();
    if (t.from == 0) constant -= anchor; else A.block<7, 7>(0, 7 * (t.from - 1)) -= Matrix7::Identity();
    // Setting the gradient of the weighted cost to zero gives A^T Omega A x = -A^T Omega constant,
    // summed over the terms; hence the minus sign on rhs.
    normal += A.transpose() * t.info * A;
    rhs -= A.transpose() * t.info * constant;
  }
  // The matrix is positive definite because the chain ties every free vertex to the fixed one and
  // the weights are positive definite, so the solution is unique.
  const Eigen::VectorXd expected = normal.ldlt().solve(rhs);

  ASSERT_TRUE(graph.initializeOptimization());
  const int done = graph.optimize(50);
  EXPECT_GE(done, 1);
  EXPECT_LT(done, 50) << "a linear problem converges long before the limit";
  EXPECT_EQ(vertices[0]->estimate(), anchor);
  for (int i = 1; i < n; ++i) {
    const Vector7 expectedI = expected.segment<7>(7 * (i - 1));
    EXPECT_LT((vertices[i]->estimate() - expectedI).norm(), 1e-7 * (1.0 + expectedI.norm())) << "vertex " << i;
  }
}

// One damped step of the block solver equals the dense solve of
// (H + lambda I) x = -b assembled from the edges' Jacobians, with a fixed
// vertex left out and a robust weight on one edge.
TEST(BlockSolver, StepEqualsTheDenseSolveOfTheSameNormalEquations) {
  g2o::SparseOptimizer graph;
  g2o::OptimizationAlgorithmLevenberg* algorithm = g2otest::installLevenberg(graph);
  g2otest::RingSettings settings;
  // Six poses with the first one fixed leave 5 * 7 = 35 unknowns.
  settings.poseCount = 6;
  settings.translationNoise = 0.3;
  auto ring = g2otest::buildRing<PoseVertex, RelativePoseEdge>(graph, settings);
  std::mt19937 rng(9);
  // A full, non-identity weight exposes a swapped or dropped information matrix, which identity
  // would hide.
  ring.odometry[2]->setInformation(randomInformation(rng));
  ring.loop->setRobustKernel(new g2o::RobustKernelHuber(0.01));

  ASSERT_TRUE(graph.initializeOptimization());
  // From here the test takes by hand the steps optimize would run. Errors must be computed before
  // buildSystem, which turns them into the right-hand side, and the damping goes in only after the
  // system is built.
  ASSERT_TRUE(algorithm->init());
  auto& solver = static_cast<g2o::BlockSolver_7_3&>(algorithm->solver());
  graph.computeActiveErrors();
  ASSERT_TRUE(solver.buildSystem());
  const double lambda = 0.3;
  // The flag asks for a backup of the diagonal, which restoreDiagonal needs to take the damping
  // out again after the solve.
  solver.setLambda(lambda, true);
  ASSERT_TRUE(solver.solve());
  solver.restoreDiagonal();

  ASSERT_EQ(ring.vertices[0]->hessianIndex(), -1);
  const int n = graph.freeDimension();
  ASSERT_EQ(n, 7 * (settings.poseCount - 1));
  Eigen::MatrixXd H = lambda * Eigen::MatrixXd::Identity(n, n);
  Eigen::VectorXd b = Eigen::VectorXd::Zero(n);
  for (g2o::OptimizableGraph::Edge* base : graph.activeEdges()) {
    auto* e = static_cast<RelativePoseEdge*>(base);
    double w = 1.0;
    if (e->robustKernel() != nullptr) {
      Eigen::Vector3d rho;
      // The second entry of rho is the derivative of the kernel, used as the edge weight. Beyond
      // the threshold of 0.01 it is 0.01 / sqrt(chi2): a chi2 of 0.04 gives 0.01 / 0.2 = 0.05.
      e->robustKernel()->robustify(e->chi2(), rho);
      w = rho[1];
      EXPECT_LT(w, 1.0) << "the loop edge must be in the kernel's linear region";
    }
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(7, n);
    // The column is negative for a fixed vertex, whose block is then left out. The Jacobians still
    // match the system just solved, as no step has been applied to the estimates.
    const int c0 = e->vertex(0)->colInHessian();
    const int c1 = e->vertex(1)->colInHessian();
    if (c0 >= 0) J.middleCols<7>(c0) = e->jacobianOplusXi();
    if (c1 >= 0) J.middleCols<7>(c1) = e->jacobianOplusXj();
    H += w * J.transpose() * e->information() * J;
    b += w * J.transpose() * e->information() * e->error();
  }
  // Here b is the sum of J^T Omega e, the gradient direction, so the step solves for -b.
  const Eigen::VectorXd expected = H.ldlt().solve(-b);
  const Eigen::Map<const Eigen::VectorXd> step(solver.x(), n);
  EXPECT_LT((step - expected).norm(), 1e-8 * expected.norm());

  // The restored diagonal is the undamped one.
  EXPECT_LT((solver.hessian().toDense() - (H - lambda * Eigen::MatrixXd::Identity(n, n))).norm(), 1e-9 * H.norm());
}

TEST(SparseOptimizer, NoisySimilarityRingClosesItsLoop) {
  g2o::SparseOptimizer graph;
  g2otest::installLevenberg(graph);
  auto ring = g2otest::buildRing<PoseVertex, RelativePoseEdge>(graph);
  // A copy, not a reference, so that it keeps the value from before the optimisation.
  const g2otest::Sim3 firstBefore = ring.vertices[0]->estimate();
  const double before = g2otest::residualNorm(ring.loop);
  ASSERT_GT(before, 0.1) << "the chained odometry must have drifted";

  ASSERT_TRUE(graph.initializeOptimization());
  // activeChi2 sums stored errors, so they have to be computed once before the first reading.
  graph.computeActiveErrors();
  const double chi2Before = graph.activeChi2();
  const int done = graph.optimize(20);
  EXPECT_GE(done, 1);
  EXPECT_LT(graph.activeChi2(), chi2Before);
  expectErrorsCurrent(graph, "ring");
  // Guard of the level reached: the loop keeps 0.61 % of its residual.
  EXPECT_LT(g2otest::residualNorm(ring.loop), 0.0075 * before);

  const g2otest::Sim3& firstAfter = ring.vertices[0]->estimate();
  // Exact equality: a fixed vertex must not be touched, not even by an update of zero size.
  EXPECT_EQ(firstAfter.translation(), firstBefore.translation());
  EXPECT_EQ(firstAfter.quaternion().coeffs(), firstBefore.quaternion().coeffs());
}

// Without any fixed vertex the normal equations are singular (the whole ring
// may move); the damping still gives steps and the loop closes.
TEST(SparseOptimizer, DampingCarriesAGraphWithoutFixedVertex) {
  g2o::SparseOptimizer graph;
  g2otest::installLevenberg(graph);
  auto ring = g2otest::buildRing<PoseVertex, RelativePoseEdge>(graph);
  // Releases the vertex that buildRing fixed. This has to happen before initializeOptimization
  // decides which vertices are unknowns.
  ring.vertices[0]->setFixed(false);
  const double before = g2otest::residualNorm(ring.loop);
  ASSERT_TRUE(graph.initializeOptimization());
  EXPECT_GE(graph.optimize(20), 1);
  // Guard of the level reached: the loop keeps 0.61 % of its residual.
  EXPECT_LT(g2otest::residualNorm(ring.loop), 0.0075 * before);
}

TEST(SparseOptimizer, OptimizeReturnsTheIterationsDone) {
  struct Case {
    const char* name;
    int allowed;
    int minDone, maxDone;
  };
  const Case cases[] = {
      {"one iteration", 1, 1, 1},
      {"three iterations", 3, 3, 3},
      {"stops on convergence", 500, 1, 499},
  };
  // The small limits are used up exactly, while the large one must not be reached. In either case
  // the errors must match the final estimates.
  for (const Case& c : cases) {
    g2o::SparseOptimizer graph;
    g2otest::installLevenberg(graph);
    g2otest::buildRing<PoseVertex, RelativePoseEdge>(graph);
    ASSERT_TRUE(graph.initializeOptimization());
    const int done = graph.optimize(c.allowed);
    EXPECT_GE(done, c.minDone) << c.name;
    EXPECT_LE(done, c.maxDone) << c.name;
    expectErrorsCurrent(graph, c.name);
  }

  // Once converged, another run finds (almost) nothing left to do.
  g2o::SparseOptimizer graph;
  g2otest::installLevenberg(graph);
  auto ring = g2otest::buildRing<PoseVertex, RelativePoseEdge>(graph);
  ASSERT_TRUE(graph.initializeOptimization());
  graph.optimize(500);
  const double converged = graph.activeChi2();
  // One more tiny step is tolerated, since the stopping test may need an iteration to see that
  // nothing improves; the cost must stay practically the same.
  EXPECT_LE(graph.optimize(10), 1);
  EXPECT_NEAR(graph.activeChi2(), converged, 1e-9 * converged);
  expectErrorsCurrent(graph, "after convergence");
}

// Jacobians with the wrong sign: every Gauss-Newton step points uphill.
class UphillEdge : public DifferenceEdge {
 public:
  void linearizeOplus() override {
    // For e = x1 - x0 - m the true derivatives are -I and +I; both signs are flipped here, while
    // computeError stays correct.
    jacobianOplusXi_ = Matrix7::Identity();
    jacobianOplusXj_ = -Matrix7::Identity();
  }
};

// Damping shrinks the uphill steps until they are negligible; none is ever
// taken, and the edges end with the errors of the unchanged estimates.
TEST(OptimizationAlgorithmLevenberg, NeverTakesAStepThatRaisesTheCost) {
  g2o::SparseOptimizer graph;
  g2o::OptimizationAlgorithmLevenberg* algorithm = g2otest::installLevenberg(graph);
  algorithm->setUserLambdaInit(1.0);
  algorithm->setMaxTrialsAfterFailure(30);
  VectorVertex* a = addVectorVertex(graph, 0, Vector7::Zero(), true);
  // The error is 0.5 - 0.25 = 0.25 per component. With identity weight and lambda 1, the flipped
  // Jacobian gives a step of 0.25 / 2 = +0.125, which raises the error to 0.375, so the trial must
  // be undone.
  VectorVertex* b = addVectorVertex(graph, 1, Vector7::Constant(0.5));
  auto* e = new UphillEdge();
  e->setVertex(0, a);
  e->setVertex(1, b);
  e->setMeasurement(Vector7::Constant(0.25));
  ASSERT_TRUE(graph.addEdge(e));
  ASSERT_TRUE(graph.initializeOptimization());
  // An iteration in which no trial is accepted does not count as done.
  EXPECT_EQ(graph.optimize(5), 0);
  EXPECT_GT(algorithm->levenbergIterations(), 1) << "steps were tried and rejected";
  // Staying under the limit of 30 trials shows that the step size ended the search, not the trial
  // limit.
  EXPECT_LT(algorithm->levenbergIterations(), 30) << "ended on a negligible step";
  EXPECT_EQ(b->estimate(), Vector7::Constant(0.5));
  expectErrorsCurrent(graph, "uphill");
}

TEST(SparseOptimizer, NonFiniteCostStopsWithoutChangingEstimates) {
  g2o::SparseOptimizer graph;
  g2otest::installLevenberg(graph);
  VectorVertex* a = addVectorVertex(graph, 0, Vector7::Zero(), true);
  VectorVertex* b = addVectorVertex(graph, 1, Vector7::Constant(2.0));
  Matrix7 info = Matrix7::Identity();
  // One NaN in the weight makes chi2 NaN although the estimates and the error are finite.
  info(2, 2) = std::nan("");
  addDifferenceEdge(graph, a, b, Vector7::Ones(), info);
  ASSERT_TRUE(graph.initializeOptimization());
  kestor_test::ConsoleCapture capture;
  EXPECT_EQ(graph.optimize(5), 0);
  EXPECT_EQ(b->estimate(), Vector7::Constant(2.0));
  EXPECT_NE(capture.text().find("optimisation stopped in iteration 0"), std::string::npos) << capture.text();
}

TEST(SparseOptimizer, VerbosePrintsOneLinePerIteration) {
  for (const bool verbose : {true, false}) {
    g2o::SparseOptimizer graph;
    g2otest::installLevenberg(graph);
    g2otest::buildRing<PoseVertex, RelativePoseEdge>(graph);
    graph.setVerbose(verbose);
    ASSERT_TRUE(graph.initializeOptimization());
    kestor_test::ConsoleCapture capture;
    // The ring needs more than three iterations to converge, so the limit is used up and the
    // number of lines is known.
    ASSERT_EQ(graph.optimize(3), 3);
    const std::string text = capture.text();
    int lines = 0;
    // Counts occurrences of the marker, not line breaks; searching on from at + 1 keeps the loop
    // from finding the same one again.
    for (std::size_t at = text.find("iteration= "); at != std::string::npos; at = text.find("iteration= ", at + 1)) ++lines;
    EXPECT_EQ(lines, verbose ? 3 : 0) << text;
  }
}

}  // namespace
