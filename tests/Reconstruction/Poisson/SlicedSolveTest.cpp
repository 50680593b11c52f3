// The domain-by-domain solve of the depths above the starting depth: each
// domain gathers exactly the nodes its rows reach, and the surfaces it gives
// lie within a fraction of a finest cell of those of the whole-depth solve,
// through the octree and through the run's entry point with a lower solve depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "MeshDistance.h"
#include "OctreeFixture.h"
#include "Reconstruction/src/Poisson/Diagnostics.h"
#include "Reconstruction/src/Poisson/PoissonReconstruction.h"

namespace {

using poisson::OctNode;
using poisson_test::MeshGap;
using poisson_test::TriangleMesh;
using poisson_test::Tree;

TriangleMesh decode(const poisson::CoredVectorMeshData& mesh) {
  TriangleMesh m;
  for (const auto& v : mesh.inCorePoints) m.vertices.push_back({v.point[0], v.point[1], v.point[2]});
  for (const auto& v : mesh.outOfCorePoints) m.vertices.push_back({v.point[0], v.point[1], v.point[2]});
  const int inCore = int(mesh.inCorePoints.size());
  for (const auto& p : mesh.polygons) {
    std::array<int, 3> t{};
    for (int k = 0; k < 3; k++) t[size_t(k)] = p[size_t(k)] < 0 ? ~p[size_t(k)] + inCore : p[size_t(k)];
    m.triangles.push_back(t);
  }
  return m;
}

// The sorted-list positions of the nodes of the given depth within two cells
// of the domain's cell on every axis: the rows of the domain's system.
std::set<int> nodesNearDomain(const Tree& tree, const OctNode* domain, int depth) {
  int dd, dOff[3];
  domain->depthAndOffset(dd, dOff);
  const int span = 1 << (depth - dd);
  std::set<int> near;
  for (int i = tree.sortedNodes.nodeCount[depth]; i < tree.sortedNodes.nodeCount[depth + 1]; i++) {
    int d, off[3];
    tree.sortedNodes.treeNodes[i]->depthAndOffset(d, off);
    bool inside = true;
    for (int a = 0; a < 3; a++) {
      const int rel = off[a] - dOff[a] * span;
      inside = inside && rel >= -2 && rel < span + 2;
    }
    if (inside) near.insert(i);
  }
  return near;
}

TEST(SlicedSolve, EachDomainGathersExactlyTheNodesItsRowsReach) {
  const std::unique_ptr<Tree> tree = poisson_test::sphereTree(6, 4000);
  OctNode::NeighborKey3 key;
  key.set(tree->bsplineData.depth);
  struct Case {
    int domainDepth, depth;
  };
  const Case cases[] = {{1, 4}, {1, 5}, {2, 5}, {3, 5}, {4, 4}};
  ASSERT_EQ(tree->sortedNodes.maxDepth, 6);
  for (const Case& c : cases) {
    int domainsWithNodes = 0;
    for (int e = tree->sortedNodes.nodeCount[c.domainDepth]; e < tree->sortedNodes.nodeCount[c.domainDepth + 1]; e++) {
      OctNode* domain = tree->sortedNodes.treeNodes[e];
      const std::vector<int> gathered = tree->DomainNodes(key, domain, c.depth);
      const std::set<int> unique(gathered.begin(), gathered.end());
      EXPECT_EQ(unique.size(), gathered.size()) << "domain " << e << " gathers a node twice";
      EXPECT_EQ(unique, nodesNearDomain(*tree, domain, c.depth))
          << "domain " << e << " at depth " << c.domainDepth << ", nodes of depth " << c.depth;
      domainsWithNodes += gathered.empty() ? 0 : 1;
    }
    EXPECT_GT(domainsWithNodes, 0) << "domain depth " << c.domainDepth << ", depth " << c.depth;
  }
}

// A solve of the fixture's tree with the given starting depth, and its surface.
struct OctreeSolve {
  std::unique_ptr<Tree> tree = poisson_test::sphereTree(6, 10000);
  TriangleMesh mesh;
  explicit OctreeSolve(int startingDepth) {
    tree->SetLaplacianConstraints();
    tree->LaplacianMatrixIteration(startingDepth, false, 24, 0.001, 6, -1);
    poisson::CoredVectorMeshData out;
    tree->GetMCIsoTriangles(tree->GetIsoValue(), 6, &out, 0, 1, true, false);
    mesh = decode(out);
  }
};

TEST(SlicedSolve, DomainsFromBelowTheMinimumDepthReachTheWholeDepthSurface) {
  // The fixture's minimum depth is 3: a starting depth of 2 solves depths 3
  // to 6 by domains, the minimum depth included.
  const OctreeSolve whole(6), sliced(2);
  ASSERT_GT(whole.mesh.triangles.size(), 1000u);
  ASSERT_GT(sliced.mesh.triangles.size(), 1000u);
  const double cell = 2.0 / 64;  // the sphere's diameter is the cube's side
  const MeshGap gap = poisson_test::meshGap(whole.mesh, sliced.mesh, cell);
  std::printf("octree, starting depth 2: largest %.4f, mean %.4f cells\n", gap.largest / cell, gap.mean / cell);
  // Guards of the measured agreement (largest 0.17, mean 0.0065 cells).
  EXPECT_LE(gap.largest, 0.2 * cell);
  EXPECT_LE(gap.mean, 0.008 * cell);
}

// A run of the entry point; the diagnostics file, when named, gets its lines.
struct EntryRun {
  TriangleMesh mesh;
  std::string diagnostics;
};
EntryRun run(const std::vector<float>& records, int depth, int solveDepth) {
  const std::string file = ::testing::TempDir() + "sliced_solve_" + std::to_string(getpid()) + ".txt";
  std::remove(file.c_str());
  poisson::Diagnostics().outputFile = file;
  poisson::PoissonReconstruction pr(poisson_test::recordPointers(records));
  EXPECT_EQ(pr.reconstruct(depth, depth, 1.0f, 1, 1.1f, solveDepth, depth, 3, false, false, true, false), 0);
  poisson::Diagnostics().outputFile.clear();
  EntryRun r;
  for (const auto& v : pr.vertices) r.mesh.vertices.push_back({v.x, v.y, v.z});
  for (const auto& p : pr.polygons) r.mesh.triangles.push_back({p[0], p[1], p[2]});
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  r.diagnostics = text.str();
  std::remove(file.c_str());
  return r;
}

int domainResidualLines(const std::string& text) {
  int n = 0;
  for (size_t at = text.find("\t\tResidual: ("); at != std::string::npos; at = text.find("\t\tResidual: (", at + 1)) n++;
  return n;
}

TEST(SlicedSolve, EntryPointWithALowerSolveDepthSolvesByDomainsToTheWholeDepthSurface) {
  struct Case {
    const char* name;
    std::vector<float> records;
    double side;  // largest extent of the samples
  };
  std::vector<float> two = poisson_test::sphereRecords(poisson_test::Sphere{-1.5, 0, 0, 1}, 20000);
  const std::vector<float> second = poisson_test::sphereRecords(poisson_test::Sphere{1.5, 0.2, 0, 0.8}, 15000);
  two.insert(two.end(), second.begin(), second.end());
  const Case cases[] = {{"sphere", poisson_test::sphereRecords(poisson_test::Sphere{1.5, -0.7, 0.3, 2.0}, 30000), 4.0},
                        {"two spheres", two, 5.0},
                        {"torus", poisson_test::torusRecords(1.0, 0.35, 300, 100), 2.7}};
  const int depth = 7;
  for (const Case& c : cases) {
    const EntryRun whole = run(c.records, depth, depth);
    // The solve depth is raised to the minimum depth, 5: depths 6 and 7 are solved by domains.
    const EntryRun sliced = run(c.records, depth, 5);
    EXPECT_EQ(domainResidualLines(whole.diagnostics), 0) << c.name;
    EXPECT_GT(domainResidualLines(sliced.diagnostics), 2) << c.name;
    ASSERT_GT(sliced.mesh.triangles.size(), 1000u) << c.name;
    const double cell = c.side * 1.1 / (1 << depth);
    const MeshGap gap = poisson_test::meshGap(whole.mesh, sliced.mesh, cell);
    std::printf("%s: largest %.4f, mean %.4f cells\n", c.name, gap.largest / cell, gap.mean / cell);
    // Guards of the measured agreement (largest at most 0.006, mean 0.0003 cells).
    EXPECT_LE(gap.largest, 0.008 * cell) << c.name;
    EXPECT_LE(gap.mean, 0.0005 * cell) << c.name;
  }
}

}  // namespace
