// The solver on several threads against the one-thread run. Every step
// gives the same bits for any thread count: the steps whose every result is
// computed on its own (matrix rows, corner and edge tables, corner values)
// trivially, and the steps that add across the nodes (the conjugate-gradient
// product and sums, the scattered right-hand sides, the iso-value's average)
// because they add in parts chosen by the size of the work alone, and the
// parts' sums in part order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "OctreeFixture.h"
#include "Reconstruction/src/Poisson/Parallel.h"
#include "Reconstruction/src/Poisson/PoissonReconstruction.h"

namespace {

using poisson::MatrixEntry;
using poisson::PoissonReconstruction;
using poisson::SortedTreeNodes;
using poisson::SparseSymmetricMatrix;
using poisson_test::Tree;

std::unique_ptr<PoissonReconstruction> run(const std::vector<float>& records, int depth, int threads) {
  auto pr = std::make_unique<PoissonReconstruction>(poisson_test::recordPointers(records));
  pr->threads = threads;
  EXPECT_EQ(pr->reconstruct(depth, depth, 1.0f, 1, 1.0f, depth, depth, 3, false, false, true, false), 0);
  return pr;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether two runs gave the same mesh, bit for bit.
void expectSameMesh(const PoissonReconstruction& a, const PoissonReconstruction& b, const std::string& label) {
  EXPECT_TRUE(a.polygons == b.polygons) << label;
  ASSERT_EQ(a.vertices.size(), b.vertices.size()) << label;
  for (size_t i = 0; i < a.vertices.size(); i++) {
    const poisson::ValueVertex &u = a.vertices[i], &v = b.vertices[i];
    ASSERT_TRUE(sameBits(u.x, v.x) && sameBits(u.y, v.y) && sameBits(u.z, v.z) && sameBits(u.value, v.value))
        << label << ", vertex " << i;
  }
  EXPECT_TRUE(sameBits(a.isoValue, b.isoValue)) << label;
  EXPECT_EQ(a.report.iterations, b.report.iterations) << label;
}

// Measured as well on the solver benchmark's 1 M-sample sphere at depth 9:
// 15 threads gave the one-thread mesh (1 226 245 vertices, 2 451 400
// polygons, 129 iterations) with a largest difference of 0.
TEST(ThreadedRun, ThreadsGiveTheOneThreadMeshBitForBit) {
  struct Case {
    const char* name;
    std::vector<float> records;
    int depth;
  };
  const Case cases[] = {
      {"sphere", poisson_test::sphereRecords(poisson_test::Sphere{0.3, -0.2, 0.1, 1.0}, 60000), 8},
      {"torus", poisson_test::torusRecords(1.0, 0.35, 300, 100), 7},
  };
  for (const Case& c : cases) {
    const auto one = run(c.records, c.depth, 1);
    ASSERT_FALSE(one->polygons.empty()) << c.name;
    for (const int threads : {3, 0}) {
      const auto many = run(c.records, c.depth, threads);
      expectSameMesh(*one, *many, std::string(c.name) + ", threads " + std::to_string(threads));
    }
  }
}

// Rows and the coarser corrections of their nodes' constraints are each
// computed on their own: the same bits for any thread count.
TEST(ThreadedRun, MatrixRowsAreTheSameForAnyThreadCount) {
  auto reference = poisson_test::sphereTree(7, 20000);
  reference->SetLaplacianConstraints();
  Tree::Integrator integrator;
  reference->bsplineData.setIntegrator(integrator, false);
  const SortedTreeNodes& rs = reference->sortedNodes;
  const int depth = rs.maxDepth - 1;
  const int first = rs.nodeCount[depth], count = rs.nodeCount[depth + 1] - first;
  ASSERT_GT(count, 4096);
  // A coarser solution that is not zero, so that the corrections count.
  std::vector<float> met(size_t(rs.nodeCount[rs.maxDepth]), 0.f);
  for (size_t i = 0; i < met.size(); i++) met[i] = float(std::sin(0.37 * double(i)));
  SparseSymmetricMatrix<float> expected;
  reference->GetFixedDepthLaplacian(expected, depth, integrator, rs, met.data());

  for (const int threads : {2, 6, 0}) {
    auto tree = poisson_test::sphereTree(7, 20000);
    tree->SetLaplacianConstraints();
    tree->threads = threads;
    const SortedTreeNodes& s = tree->sortedNodes;
    ASSERT_EQ(s.nodeCount[depth + 1], rs.nodeCount[depth + 1]);
    SparseSymmetricMatrix<float> M;
    tree->GetFixedDepthLaplacian(M, depth, integrator, s, met.data());
    ASSERT_EQ(M.rows, expected.rows) << threads;
    EXPECT_EQ(M.rowSizes, expected.rowSizes) << threads;
    EXPECT_EQ(M.rowStart, expected.rowStart) << threads;
    ASSERT_EQ(M.pool.size(), expected.pool.size()) << threads;
    for (size_t k = 0; k < M.pool.size(); k++) {
      ASSERT_EQ(M.pool[k].N, expected.pool[k].N) << threads << ", entry " << k;
      ASSERT_TRUE(sameBits(M.pool[k].Value, expected.pool[k].Value)) << threads << ", entry " << k;
    }
    for (int i = first; i < first + count; i++)
      ASSERT_TRUE(sameBits(s.treeNodes[i]->nodeData.constraint, rs.treeNodes[i]->nodeData.constraint))
          << threads << ", node " << i;
  }
}

// The right-hand sides scatter each depth's divergence into the coarser
// depth in parts of the work's own size.
TEST(ThreadedRun, RightHandSidesAreTheSameForAnyThreadCount) {
  auto reference = poisson_test::sphereTree(7, 20000);
  reference->SetLaplacianConstraints();
  const SortedTreeNodes& rs = reference->sortedNodes;
  const int all = rs.nodeCount[rs.maxDepth];
  for (const int threads : {3, 8}) {
    auto tree = poisson_test::sphereTree(7, 20000);
    tree->threads = threads;
    tree->SetLaplacianConstraints();
    for (int i = 0; i < all; i++) {
      const auto& a = tree->sortedNodes.treeNodes[i]->nodeData;
      const auto& b = rs.treeNodes[i]->nodeData;
      ASSERT_TRUE(sameBits(a.constraint, b.constraint)) << threads << ", node " << i;
      ASSERT_TRUE(sameBits(a.normalLength, b.normalLength)) << threads << ", node " << i;
    }
  }
}

TEST(ThreadedRun, CornerAndEdgeTablesAreTheSameForAnyThreadCount) {
  auto tree = poisson_test::sphereTree(7, 20000);
  const SortedTreeNodes& s = tree->sortedNodes;
  const int D = s.maxDepth - 1;
  SortedTreeNodes::CornerTableData corners1;
  SortedTreeNodes::EdgeTableData edges1;
  s.setCornerTable(corners1, nullptr, D, 1);
  s.setEdgeTable(edges1, nullptr, D, 1);
  for (const int threads : {2, 5, 0}) {
    SortedTreeNodes::CornerTableData corners;
    SortedTreeNodes::EdgeTableData edges;
    s.setCornerTable(corners, nullptr, D, threads);
    s.setEdgeTable(edges, nullptr, D, threads);
    EXPECT_EQ(corners.count, corners1.count) << threads;
    EXPECT_EQ(edges.count, edges1.count) << threads;
    ASSERT_EQ(corners.table.size(), corners1.table.size()) << threads;
    ASSERT_EQ(edges.table.size(), edges1.table.size()) << threads;
    for (size_t i = 0; i < corners.table.size(); i++)
      for (int c = 0; c < 8; c++) ASSERT_EQ(corners.table[i][c], corners1.table[i][c]) << threads << ", " << i;
    for (size_t i = 0; i < edges.table.size(); i++)
      for (int e = 0; e < 12; e++) ASSERT_EQ(edges.table[i][e], edges1.table[i][e]) << threads << ", " << i;
    for (int depth = 0; depth <= 3; depth++) {
      EXPECT_EQ(s.getMaxCornerCount(depth, D, threads), s.getMaxCornerCount(depth, D, 1)) << threads;
      EXPECT_EQ(s.getMaxEdgeCount(&tree->tree, depth, threads), s.getMaxEdgeCount(&tree->tree, depth, 1)) << threads;
    }
  }
}

TEST(Parallel, EveryItemIsTakenOnceAndTheFirstFailureIsRethrown) {
  struct Case {
    const char* name;
    int64_t n;
    int threads;
  };
  const Case cases[] = {{"empty", 0, 4}, {"fewer items than threads", 3, 8}, {"many items", 100003, 6}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> byPart(size_t(c.n)), byChunk(size_t(c.n));
    const int parts = poisson::partCount(13, c.n, 1);
    poisson::forEachPart(c.threads, parts, c.n, [&](int, int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; i++) byPart[size_t(i)]++;
    });
    poisson::forEachChunk(c.threads, c.n, 97, [&](int64_t chunk, int64_t begin, int64_t end) {
      EXPECT_EQ(begin, chunk * 97) << c.name;
      for (int64_t i = begin; i < end; i++) byChunk[size_t(i)]++;
    });
    for (int64_t i = 0; i < c.n; i++) {
      ASSERT_EQ(byPart[size_t(i)], 1) << c.name << ", item " << i;
      ASSERT_EQ(byChunk[size_t(i)], 1) << c.name << ", item " << i;
    }
  }
  // The loop's parts 2 and 4 fail: part 2's failure comes out, once the threads stop.
  try {
    poisson::forEachPart(3, 5, 50, [&](int part, int64_t, int64_t) {
      if (part == 2 || part == 4) throw std::runtime_error("part " + std::to_string(part));
    });
    ADD_FAILURE() << "no failure came out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "part 2");
  }
  EXPECT_THROW(poisson::forEachChunk(4, 1000, 10,
                                     [](int64_t chunk, int64_t, int64_t) {
                                       if (chunk == 7) throw std::runtime_error("chunk");
                                     }),
               std::runtime_error);
  EXPECT_GE(poisson::threadCount(0), 1);
  EXPECT_EQ(poisson::threadCount(3), 3);
  EXPECT_EQ(poisson::partCount(8, 100, 30), 3);
  EXPECT_EQ(poisson::partCount(8, 10, 30), 1);
}

}  // namespace
