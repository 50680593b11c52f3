// The per-depth screened Laplacian against an independent assembly: every
// entry of the expanded matrix equals the stiffness integral of its two
// functions plus the screening sum over the depth's points, computed here
// term by term from the integrator and the node functions.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <unordered_map>
#include <random>

#include "OctreeFixture.h"

namespace {

using poisson::MatrixEntry;
using poisson::OctNode;
using poisson::SparseSymmetricMatrix;
using poisson_test::Tree;

// (row, column) -> value of an expanded matrix.
struct Entries : std::unordered_map<int64_t, double> {
  // Packs the row into the high 32 bits and the column into the low ones; the unsigned cast keeps
  // a sign extension out of the row half. The semi-definiteness test unpacks keys the same way.
  static int64_t key(int r, int c) { return int64_t(r) << 32 | uint32_t(c); }
  double& operator[](std::pair<int, int> rc) { return std::unordered_map<int64_t, double>::operator[](key(rc.first, rc.second)); }
  size_t count(std::pair<int, int> rc) const { return std::unordered_map<int64_t, double>::count(key(rc.first, rc.second)); }
  const_iterator find(std::pair<int, int> rc) const { return std::unordered_map<int64_t, double>::find(key(rc.first, rc.second)); }
};

// Gives each test its own tree with the constraints set and an integrator filled. expanded() turns
// the solver's half-stored matrix into a full one, and reference() computes single entries without
// that matrix, so the two can be compared.
class LaplacianSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = poisson_test::sphereTree(6, 4000);
    tree->SetLaplacianConstraints();
    tree->bsplineData.setIntegrator(integrator, false);
  }

  // Expanded (full) matrix of one depth as a map of (row, column) entries.
  Entries expanded(int d, SparseSymmetricMatrix<float>& M) {
    const poisson::SortedTreeNodes& s = tree->sortedNodes;
    // The coarser solution is passed as zeros, one per node of the tree, since these tests look at
    // the matrix and not at the solution.
    std::vector<float> met(size_t(s.nodeCount[s.maxDepth]), 0.f);
    tree->GetFixedDepthLaplacian(M, d, integrator, s, met.data());
    Entries A;
    for (int r = 0; r < M.rows; r++) {
      const MatrixEntry<float>* e = M.rowBegin(r);
      for (int k = 0; k < M.rowSize(r); k++) {
        const int c = e[k].N;
        // Both mirrored entries are written below, so this also catches a pair stored once as (r,
        // c) and again as (c, r).
        if (A.count({r, c}) && r != c) ADD_FAILURE() << "pair stored twice at depth " << d;
        A[{r, c}] += e[k].Value;
        // For r == c this adds to the same entry a second time, so the matrix is expected to store
        // half of each diagonal value: a stored 3 expands to 6.
        A[{c, r}] += e[k].Value;
      }
    }
    return A;
  }

  // Independent entry: stiffness from the integrator plus the screening sum.
  double reference(const OctNode* a, const OctNode* b, int d) {
    // Both nodes must lie at depth d, because their offsets are used with d in the integrator and
    // in the node functions.
    int ad, ao[3], bd, bo[3];
    a->depthAndOffset(ad, ao);
    b->depthAndOffset(bd, bo);
    double v = Tree::GetLaplacian(integrator, d, ao, bo, false);
    for (const OctNode* cell : pointCells(d)) {
      int cd, co[3];
      cell->depthAndOffset(cd, co);
      // Points outside a's support add nothing.
      if (std::abs(co[0] - ao[0]) > 1 || std::abs(co[1] - ao[1]) > 1 || std::abs(co[2] - ao[2]) > 1) continue;
      const Tree::PointData& p = tree->points[size_t(cell->nodeData.pointIndex)];
      // The weight enters through one factor only, so a point contributes weight * Fa(p) * Fb(p),
      // each F being a product over the three axes.
      double fa = p.weight, fb = 1;
      for (int k = 0; k < 3; k++) {
        fa *= tree->bsplineData.value(d, ao[k], 0, p.position[k], false, false);
        fb *= tree->bsplineData.value(d, bo[k], 0, p.position[k], false, false);
      }
      v += fa * fb;
    }
    return v;
  }

  const poisson::SortedTreeNodes& s() const { return tree->sortedNodes; }

  // The nodes of a depth that hold a screening point.
  const std::vector<const OctNode*>& pointCells(int d) {
    // Filled on first use, because reference() asks for the list once per matrix entry. An empty
    // list doubles as the not-yet-filled mark, so a depth without points is simply scanned again.
    std::vector<const OctNode*>& cells = cellsByDepth[d];
    if (cells.empty())
      for (int i = s().nodeCount[d]; i < s().nodeCount[d + 1]; i++)
        if (s().treeNodes[i]->nodeData.pointIndex >= 0) cells.push_back(s().treeNodes[i]);
    return cells;
  }
  std::map<int, std::vector<const OctNode*>> cellsByDepth;

  std::unique_ptr<Tree> tree;
  Tree::Integrator integrator;
};

TEST_F(LaplacianSystem, ExpandedMatrixEqualsTheIndependentAssembly) {
  std::mt19937 rng(2);
  for (int d = 1; d < s().maxDepth; d++) {
    SparseSymmetricMatrix<float> M;
    const auto A = expanded(d, M);
    const int first = s().nodeCount[d], n = s().nodeCount[d + 1] - first;
    // Rows to check: all at the shallow depths, a random sample deeper.
    int checked = 0;
    for (int r = 0; r < n; r++) {
      // For 3000 rows the modulus is 10, which leaves about 300. The size test comes first and
      // also keeps the modulus from being zero when n is below 300.
      if (n > 600 && rng() % (n / 300) != 0) continue;
      const OctNode* a = s().treeNodes[first + r];
      OctNode::ConstNeighborKey3 key;
      key.set(d);
      OctNode::ConstNeighbors5 n5;
      key.getNeighbors(a, n5);
      for (int i = 0; i < 125; i++) {
        // Walks the 5 x 5 x 5 neighbourhood as a flat array; a null entry means that no node
        // exists there.
        const OctNode* b = (&n5.neighbors[0][0][0])[i];
        if (!b) continue;
        const int c = b->nodeData.nodeIndex - first;
        const double ref = reference(a, b, d);
        auto it = A.find({r, c});
        // An entry absent from the matrix counts as 0, so the reference has to be near 0 as well.
        const double got = it == A.end() ? 0.0 : it->second;
        EXPECT_NEAR(got, ref, 1e-6 * std::max(1.0, std::fabs(ref))) << "depth " << d << " row " << r << " column " << c;
      }
      checked++;
    }
    EXPECT_GT(checked, 0);
  }
}

TEST_F(LaplacianSystem, ExpandedMatrixIsPositiveSemiDefinite) {
  std::mt19937 rng(8);
  std::normal_distribution<double> g;
  for (int d = 0; d < s().maxDepth; d++) {
    SparseSymmetricMatrix<float> M;
    const auto A = expanded(d, M);
    const int n = M.rows;
    if (n <= 512) {
      // Dense Cholesky of A + tiny * I succeeds only for a PSD matrix.
      std::vector<double> L(size_t(n) * n, 0.0);
      for (const auto& e : A) L[size_t(e.first >> 32) * n + size_t(uint32_t(e.first))] = e.second;
      // The small shift lets a zero eigenvalue pass the strict pivot test, while a clearly
      // negative one still fails.
      for (int i = 0; i < n; i++) L[size_t(i) * n + i] += 1e-9;
      for (int j = 0; j < n; j++) {
        // What remains of the pivot after the finished columns; it must be positive before the
        // square root is taken. Only the lower triangle is read.
        double diag = L[size_t(j) * n + j];
        for (int k = 0; k < j; k++) diag -= L[size_t(j) * n + k] * L[size_t(j) * n + k];
        ASSERT_GT(diag, 0) << "depth " << d << " pivot " << j;
        const double ljj = std::sqrt(diag);
        L[size_t(j) * n + j] = ljj;
        for (int i = j + 1; i < n; i++) {
          double v = L[size_t(i) * n + j];
          for (int k = 0; k < j; k++) v -= L[size_t(i) * n + k] * L[size_t(j) * n + k];
          L[size_t(i) * n + j] = v / ljj;
        }
      }
    } else {
      // A dense factorisation grows with n^3, so larger depths are probed with 20 random vectors.
      // x^T A x >= 0 is a necessary condition here, not a proof.
      for (int t = 0; t < 20; t++) {
        std::vector<double> x(static_cast<size_t>(n));
        for (double& v : x) v = g(rng);
        double q = 0, scale = 0;
        for (const auto& e : A) {
          const double term = x[size_t(e.first >> 32)] * e.second * x[size_t(uint32_t(e.first))];
          q += term;
          // The sum of magnitudes sets the rounding allowance, since large terms may cancel to a q
          // near zero.
          scale += std::fabs(term);
        }
        EXPECT_GE(q, -1e-6 * scale) << "depth " << d;
      }
    }
  }
}

TEST_F(LaplacianSystem, NormalsAreReleasedAndNormalLengthsSet) {
  // The fixture's setup has already run the constraint step, so the normals must be gone by now.
  EXPECT_EQ(tree->normals, nullptr);
  int withLength = 0;
  for (int i = 0; i < s().nodeCount[s().maxDepth]; i++) {
    const float w = s().treeNodes[i]->nodeData.normalLength;
    // The comparison already rejects NaN; isfinite adds infinity.
    EXPECT_TRUE(w >= 0 && std::isfinite(w));
    if (w > 0) withLength++;
  }
  EXPECT_GT(withLength, 0);
}

}  // namespace
