// Sparse Cholesky solver of the normal equations against dense solves.
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include "compat/g2o/SolverChain.h"
#include "support/ConsoleCapture.h"

namespace {

using Block = g2o::BlockSolver_7_3::PoseMatrixType;
using BlockMatrix = g2o::SparseBlockMatrix<Block>;

// H = sum over the block pairs (i, j) of J^T J for random 7 x 14 Jacobians
// [Ji Jj], plus a small ridge: symmetric positive definite with exactly the
// given block pattern.
BlockMatrix randomNormalEquations(int blocks, const std::vector<std::pair<int, int>>& pairs, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  BlockMatrix H(blocks);
  // Passing true creates the block if it is missing. The ridge of 0.1 on the diagonal makes H
  // positive definite, since the J^T J terms alone only guarantee eigenvalues of zero or more.
  for (int i = 0; i < blocks; ++i) *H.block(i, i, true) = 0.1 * Block::Identity();
  for (const auto& p : pairs) {
    Eigen::Matrix<double, 7, 7> Ji, Jj;
    for (int k = 0; k < 49; ++k) {
      Ji.data()[k] = u(rng);
      Jj.data()[k] = u(rng);
    }
    // Only blocks with row <= column are filled, so a reversed pair is turned round and its
    // Jacobians with it: for (7, 6), a = 6, c = 7 and Ja is Jj, the one drawn for block 6.
    const int a = std::min(p.first, p.second);
    const int c = std::max(p.first, p.second);
    const Block& Ja = p.first == a ? Ji : Jj;
    const Block& Jc = p.first == a ? Jj : Ji;
    *H.block(a, a, true) += Ja.transpose() * Ja;
    *H.block(c, c, true) += Jc.transpose() * Jc;
    *H.block(a, c, true) += Ja.transpose() * Jc;
  }
  return H;
}

Eigen::VectorXd randomVector(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Eigen::VectorXd v(n);
  for (int k = 0; k < n; ++k) v[k] = u(rng);
  return v;
}

// Indices in pairs must be below blocks, and a pair may name its two blocks in either order.
struct PatternCase {
  const char* name;
  int blocks;
  std::vector<std::pair<int, int>> pairs;
};

std::vector<PatternCase> patternCases() {
  std::vector<PatternCase> cases;
  cases.push_back({"single block", 1, {}});
  PatternCase chain{"chain", 8, {}};
  for (int i = 0; i + 1 < 8; ++i) chain.pairs.emplace_back(i, i + 1);
  cases.push_back(chain);
  // The loop gives (1, 0), (2, 1) and so on up to the closing pair (0, 11), so all but the last
  // run from the higher index to the lower.
  PatternCase ring{"ring with chords, reversed pairs", 12, {}};
  for (int i = 0; i < 12; ++i) ring.pairs.emplace_back((i + 1) % 12, i);
  ring.pairs.emplace_back(0, 6);
  ring.pairs.emplace_back(9, 3);
  cases.push_back(ring);
  PatternCase dense{"all pairs", 5, {}};
  for (int i = 0; i < 5; ++i) {
    for (int j = i + 1; j < 5; ++j) dense.pairs.emplace_back(i, j);
  }
  cases.push_back(dense);
  // No pair joins blocks 0 to 2 with blocks 3 to 5, so H splits into two independent systems.
  PatternCase blocksApart{"two components", 6, {{0, 1}, {1, 2}, {3, 4}, {4, 5}}};
  cases.push_back(blocksApart);
  return cases;
}

TEST(LinearSolverCSparse, MatchesDenseCholeskyOnEveryPatternAndOrdering) {
  for (const bool blockOrdering : {true, false}) {
    for (const PatternCase& c : patternCases()) {
      // Reseeding for each case gives both orderings the same matrix and right-hand side, and the
      // new solver below carries no analysis over from an earlier case.
      std::mt19937 rng(11);
      const BlockMatrix H = randomNormalEquations(c.blocks, c.pairs, rng);
      const Eigen::VectorXd b = randomVector(H.rows(), rng);
      const Eigen::VectorXd expected = H.toDense().llt().solve(b);

      g2otest::PoseLinearSolver solver;
      solver.setBlockOrdering(blockOrdering);
      Eigen::VectorXd x(H.rows());
      ASSERT_TRUE(solver.solve(H, x.data(), b.data())) << c.name << ", block ordering " << blockOrdering;
      EXPECT_LT((x - expected).norm(), 1e-8 * expected.norm()) << c.name << ", block ordering " << blockOrdering;
    }
  }
}

// The analysis is kept across solves of one pattern (the iterations of an
// optimisation) and redone when the pattern changes; both give exact results.
TEST(LinearSolverCSparse, ReusesTheAnalysisOnlyForTheSamePattern) {
  std::mt19937 rng(5);
  const std::vector<std::pair<int, int>> chain = {{0, 1}, {1, 2}, {2, 3}};
  const std::vector<std::pair<int, int>> loop = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  g2otest::PoseLinearSolver solver;
  struct Step {
    const std::vector<std::pair<int, int>>* pairs;
    int analysesAfter;
  };
  // Going back to the chain costs a third analysis, so the solver is expected to keep only that of
  // the latest pattern. The values change in each step because rng runs on, so reuse must depend
  // on the pattern alone.
  const Step steps[] = {{&chain, 1}, {&chain, 1}, {&loop, 2}, {&loop, 2}, {&chain, 3}};
  int index = 0;
  for (const Step& step : steps) {
    const BlockMatrix H = randomNormalEquations(4, *step.pairs, rng);
    const Eigen::VectorXd b = randomVector(H.rows(), rng);
    Eigen::VectorXd x(H.rows());
    ASSERT_TRUE(solver.solve(H, x.data(), b.data())) << "solve " << index;
    const Eigen::VectorXd expected = H.toDense().llt().solve(b);
    EXPECT_LT((x - expected).norm(), 1e-8 * expected.norm()) << "solve " << index;
    EXPECT_EQ(solver.analysisCount(), step.analysesAfter) << "solve " << index;
    ++index;
  }
}

TEST(LinearSolverCSparse, RefusesMatricesThatAreNotPositiveDefinite) {
  struct Case {
    const char* name;
    double diagonal;  // entry (3, 3) of the second block
  };
  const Case cases[] = {{"negative pivot", -2.0}, {"zero pivot", 0.0}, {"not a number", std::nan("")}};
  for (const Case& c : cases) {
    BlockMatrix H(2);
    *H.block(0, 0, true) = 4.0 * Block::Identity();
    // The other variables pair up in 2 x 2 systems with 4 on the diagonal and 0.5 beside it. Their
    // determinant is 15.75, so they are positive definite and entry (3, 3) alone decides the
    // failure.
    Block second = 4.0 * Block::Identity();
    second(3, 3) = c.diagonal;
    *H.block(1, 1, true) = second;
    // Variable 3 of the second block stays uncoupled, so whatever the
    // ordering its pivot is exactly that diagonal entry.
    *H.block(0, 1, true) = 0.5 * Block::Identity();
    (*H.block(0, 1))(3, 3) = 0.0;
    const Eigen::VectorXd b = Eigen::VectorXd::Ones(14);
    Eigen::VectorXd x(14);
    for (const bool blockOrdering : {true, false}) {
      g2otest::PoseLinearSolver solver;
      solver.setBlockOrdering(blockOrdering);
      solver.setWriteDebug(true);
      // With debug output on, a refusal writes a message, and the capture has to exist before
      // solve() runs to catch it.
      kestor_test::ConsoleCapture capture;
      EXPECT_FALSE(solver.solve(H, x.data(), b.data())) << c.name << ", block ordering " << blockOrdering;
      EXPECT_NE(capture.text().find("sparse Cholesky failed"), std::string::npos) << c.name;
    }
  }
}

TEST(LinearSolverCSparse, SolvesTheEmptySystemAndStaysQuietWithoutDebug) {
  g2otest::PoseLinearSolver solver;
  const BlockMatrix empty(0);
  // With no unknowns there is nothing to read or write, so null vectors are accepted and the solve
  // succeeds.
  EXPECT_TRUE(solver.solve(empty, nullptr, nullptr));

  BlockMatrix negative(1);
  *negative.block(0, 0, true) = -Block::Identity();
  Eigen::VectorXd x(7);
  const Eigen::VectorXd b = Eigen::VectorXd::Ones(7);
  // Debug output was not switched on for this solver, so the refusal must show in the return value
  // alone.
  kestor_test::ConsoleCapture capture;
  EXPECT_FALSE(solver.solve(negative, x.data(), b.data()));
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
