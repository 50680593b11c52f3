// The solver's octree over the unit cube with degree-2 B-spline elements.
//
// A run constructs it, sets its B-spline data and boundary type, then calls
// setTree (samples into the tree: densities, normals, screening points),
// ClipTree, finalize (grading and the depth-sorted node list),
// SetLaplacianConstraints (right-hand sides), LaplacianMatrixIteration (the
// cascadic multigrid solve, which leaves one coefficient per node in
// `solution`) and GetIsoValue. The implicit function is the sum over all
// nodes of `solution` times the node's tensor-product B-spline.
#pragma once

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Reconstruction/src/Poisson/BSplineData.h"
#include "Reconstruction/src/Poisson/CoredMeshData.h"
#include "Reconstruction/src/Poisson/Geometry.h"
#include "Reconstruction/src/Poisson/OctNode.h"
#include "Reconstruction/src/Poisson/SparseMatrix.h"

namespace poisson {

template <typename Real>
class PointStream;

template <int Degree, bool OutputDensity>
class Octree;

template <>
class Octree<2, true> {
 public:
  using Integrator = BSplineData<2, float>::Integrator;
  using CenterEvaluator = BSplineData<2, float>::CenterEvaluator<1>;
  using CornerEvaluator = BSplineData<2, float>::CornerEvaluator<2>;

  struct PointData {
    Point3D<float> position;  // the weighted sum of sample positions, then their average
    float coarserValue = 0;   // the coarser depths' solution at the point, times the weight
    float weight = 0;         // the sum of sample weights, then the screening weight
  };

  template <class T, int W>
  struct Stencil {
    T values[W][W][W];
    Stencil() {
      for (int i = 0; i < W; i++)
        for (int j = 0; j < W; j++)
          for (int k = 0; k < W; k++) values[i][j][k] = T();
    }
  };

  struct CenterValueStencil {
    Stencil<double, 3> stencil;
    Stencil<double, 3> stencils[8];
  };
  struct CornerValueStencil {
    Stencil<double, 3> stencil[8];
    Stencil<double, 3> stencils[8][8];
  };
  struct CornerNormalStencil {
    Stencil<Point3D<double>, 5> stencil[8];
    Stencil<Point3D<double>, 5> stencils[8][8];
  };

  // Visitors of OctNode::ProcessFixedDepthNodeAdjacentNodes (and of any walk
  // that calls Function(visited node, second node)): the first counts the
  // nodes it is shown, the second appends their nodeIndex.
  class AdjacencyCountFunction {
   public:
    int adjacencyCount = 0;
    void Function(const OctNode*, const OctNode*) { adjacencyCount++; }
  };
  class AdjacencySetFunction {
   public:
    std::vector<int> adjacencies;
    int adjacencyCount = 0;
    void Function(const OctNode* node1, const OctNode*) {
      adjacencies.push_back(node1->nodeData.nodeIndex);
      adjacencyCount++;
    }
  };

  SortedTreeNodes sortedNodes;
  float samplesPerNode = 0;
  int splatDepth = 0;
  int minDepth = 0;
  bool screening = false;
  int boundaryType = 1;
  float scale = 1;
  Point3D<float> center;
  std::vector<PointData> points;
  float radius = 1.5f;
  int width = 3;
  // Threads of the parallel steps (0: one per hardware thread); the results
  // do not depend on them.
  int threads = 1;
  std::unique_ptr<std::vector<Point3D<float>>> normals;
  float derivativeSmoothWidth = 0;
  OctNode tree;
  BSplineData<2, float> bsplineData;

  // Largest process memory size seen by MemoryUsage, in megabytes.
  static double maxMemoryUsage;
  static void MemoryUsage();

  Octree() = default;
  Octree(const Octree&) = delete;
  Octree& operator=(const Octree&) = delete;

  // ---- Construction ----
  int setTree(const char* fileName, const std::vector<const float*>& samples, int maxDepth, int minDepth,
              int splatDepth, float samplesPerNode, float scaleFactor, bool useConfidence, bool useNormalWeights,
              float pointWeight, int adaptiveExponent, const XForm4x4& xForm);
  int UpdateWeightContribution(OctNode* node, const Point3D<float>& position, OctNode::NeighborKey3& key, float weight);
  float GetSampleWeight(OctNode* node, const Point3D<float>& position, OctNode::NeighborKey3& key);
  float GetSampleWeight(const OctNode* node, const Point3D<float>& position, OctNode::ConstNeighborKey3& key);
  void SplatOrientedPoint(OctNode* node, const Point3D<float>& position, const Point3D<float>& normal,
                          OctNode::NeighborKey3& key);
  float SplatOrientedPoint(const Point3D<float>& position, const Point3D<float>& normal, OctNode::NeighborKey3& key,
                           int splatDepth, float samplesPerNode, int minDepth, int maxDepth);
  bool _inBounds(const Point3D<float>& p) const;
  void ClipTree();
  bool HasNormals(const OctNode* node) const;
  void finalize(int subdivisionDepth);
  int refineBoundary(int subdivisionDepth);
  bool _IsInset(const OctNode* node) const;
  bool _IsInsetSupported(const OctNode* node) const;

  // ---- Depth transfer ----
  template <class C>
  void UpSample(int depth, const SortedTreeNodes& sNodes, C* coefficients) const;
  void UpSample(int depth, const SortedTreeNodes& sNodes, const float* coarse, float* fine) const;
  void DownSample(int depth, const SortedTreeNodes& sNodes, float* coefficients) const;
  void UpSampleCoarserSolution(int depth, const SortedTreeNodes& sNodes, Vector<float>& solution) const;

  // ---- Laplacian system ----
  static double GetLaplacian(const Integrator& integrator, int depth, const int off1[3], const int off2[3],
                             bool childParent);
  static Point3D<double> GetDivergence1(const Integrator& integrator, int depth, const int off1[3],
                                        const int off2[3], bool childParent);
  static Point3D<double> GetDivergence2(const Integrator& integrator, int depth, const int off1[3],
                                        const int off2[3], bool childParent);
  static double GetDivergence2(const Integrator& integrator, int depth, const int off1[3], const int off2[3],
                               bool childParent, const Point3D<float>& normal);
  void SetLaplacianStencil(int depth, const Integrator& integrator, Stencil<double, 5>& stencil) const;
  void SetLaplacianStencils(int depth, const Integrator& integrator, Stencil<double, 5> stencils[2][2][2]) const;
  void SetDivergenceStencils(int depth, const Integrator& integrator, Stencil<Point3D<double>, 5> stencils[2][2][2],
                             bool scatter) const;
  static int GetMatrixRowSize(const OctNode::Neighbors5& neighbors, int xStart, int xEnd, int yStart, int yEnd,
                              int zStart, int zEnd, bool symmetric);
  int SetMatrixRow(const OctNode::Neighbors5& neighbors, MatrixEntry<float>* row, int offset,
                   const Integrator& integrator, const Stencil<double, 5>& stencil, int xStart, int xEnd, int yStart,
                   int yEnd, int zStart, int zEnd, bool symmetric) const;
  int GetFixedDepthLaplacian(SparseSymmetricMatrix<float>& matrix, int depth, const Integrator& integrator,
                             const SortedTreeNodes& sNodes, const float* metSolution);
  // The matrix of the listed nodes of one depth (entries: their positions in
  // the sorted list) for the domain solve below domainNode: rows reach only
  // the listed nodes, the coarser corrections go into the nodes' constraint.
  // The radius is not used. Stops the run when a row reaches a node of the
  // depth that the list leaves out.
  int GetRestrictedFixedDepthLaplacian(SparseSymmetricMatrix<float>& matrix, int depth, const Integrator& integrator,
                                       const int* entries, int entryCount, const OctNode* domainNode, float radius,
                                       const SortedTreeNodes& sNodes, const float* metSolution);
  static void UpdateCoarserSupportBounds(const OctNode* node, int& xStart, int& xEnd, int& yStart, int& yEnd,
                                         int& zStart, int& zEnd);
  void UpdateConstraintsFromCoarser(const OctNode::Neighbors5& neighbors, const OctNode::Neighbors5& pNeighbors,
                                    OctNode* node, const float* metSolution, const Integrator& integrator,
                                    const Stencil<double, 5>& stencil) const;
  void SetCoarserPointValues(int depth, const SortedTreeNodes& sNodes, const float* metSolution);
  float WeightedCoarserFunctionValue(OctNode::NeighborKey3& key, const OctNode* node, const float* metSolution) const;
  void SetLaplacianConstraints();

  // ---- Multigrid solve ----
  int LaplacianMatrixIteration(int subdivideDepth, bool showResidual, int minIters, double accuracy,
                               int maxSolveDepth, int fixedIters);
  int _SolveFixedDepthMatrix(int depth, const Integrator& integrator, const SortedTreeNodes& sNodes,
                             float* metSolution, bool showResidual, int minIters, double accuracy, bool noSolve,
                             int fixedIters);
  // The sliced form: for a starting depth below the depth, the depth is solved
  // domain by domain, one domain per node of depth (depth - startingDepth),
  // each over the nodes whose rows reach its cell; otherwise the whole-depth form.
  int _SolveFixedDepthMatrix(int depth, const Integrator& integrator, const SortedTreeNodes& sNodes,
                             float* metSolution, int startingDepth, bool showResidual, int minIters,
                             double accuracy, bool noSolve, int fixedIters);
  // The sorted-list positions of the nodes of the given depth that a domain
  // solves: its own descendants of that depth, then those below its
  // same-depth neighbours whose supports reach its cell.
  std::vector<int> DomainNodes(OctNode::NeighborKey3& key, OctNode* domain, int depth) const;

  // ---- Evaluation ----
  void SetCenterEvaluationStencil(const CenterEvaluator& evaluator, int depth, Stencil<double, 3>& stencil) const;
  void SetCenterEvaluationStencils(const CenterEvaluator& evaluator, int depth, Stencil<double, 3> stencils[8]) const;
  void SetCornerEvaluationStencil(const CornerEvaluator& evaluator, int depth, Stencil<double, 3> stencil[8]) const;
  void SetCornerEvaluationStencils(const CornerEvaluator& evaluator, int depth,
                                   Stencil<double, 3> stencils[8][8]) const;
  void SetCornerNormalEvaluationStencil(const CornerEvaluator& evaluator, int depth,
                                        Stencil<Point3D<double>, 5> stencil[8]) const;
  void SetCornerNormalEvaluationStencils(const CornerEvaluator& evaluator, int depth,
                                         Stencil<Point3D<double>, 5> stencils[8][8]) const;
  float getCenterValue(OctNode::ConstNeighborKey3& key, const OctNode* node, const float* metSolution,
                       const CenterEvaluator& evaluator, const Stencil<double, 3>& stencil,
                       const Stencil<double, 3>& pStencil, bool isInterior) const;
  float getCornerValue(OctNode::ConstNeighborKey3& key, const OctNode* node, int corner, const float* metSolution,
                       const CornerEvaluator& evaluator, const Stencil<double, 3>& stencil,
                       const Stencil<double, 3> stencils[8], bool isInterior) const;
  Point3D<float> getCornerNormal(const OctNode::ConstNeighbors5& neighbors5, const OctNode::ConstNeighbors5& pNeighbors5,
                                 const OctNode* node, int corner, const float* metSolution,
                                 const CornerEvaluator& evaluator, const Stencil<Point3D<double>, 5>& nStencil,
                                 const Stencil<Point3D<double>, 5> nStencils[8], bool isInterior) const;
  // The coarser solution of every node shallower than the deepest depth: its
  // own coefficient plus the coarser depths' carried down to its depth.
  std::vector<float> CoarserSolution() const;
  // Weighted average of the leaves' centre values; NaN when no node carries a
  // normal (the caller then has no surface).
  float GetIsoValue();
  // res^3 samples of the function minus the iso-value at the cell centres of
  // the grid of the given depth.
  std::vector<float> GetSolutionGrid(int& res, float isoValue, int depth);

  CenterEvaluator centerEvaluator;
  CornerEvaluator cornerEvaluator;

  // ---- Iso-surface extraction ----
  // One surface crossing: the leaf that owns the finest edge carrying it, the
  // edge in that leaf's numbering and the edge's key.
  struct RootInfo {
    const OctNode* node = nullptr;
    int edgeIndex = 0;
    long long key = 0;
  };
  using CornerData = std::pair<float, Point3D<float>>;
  // Working tables of one extraction pass. The interior arrays are empty in
  // the coarse pass.
  struct RootData {
    SortedTreeNodes::CornerTableData cornerTable;
    SortedTreeNodes::EdgeTableData edgeTable;
    std::unordered_map<long long, int> boundaryRootIndex;
    std::unordered_map<long long, CornerData>* boundaryCornerData = nullptr;
    std::vector<int> interiorRootIndex;
    std::vector<float> cornerValue;
    std::vector<Point3D<float>> cornerGradient;
    std::vector<unsigned char> cornerValueKnown, cornerGradientKnown, edgeRootKnown;
  };
  // Everything the extraction's steps share.
  struct IsoContext {
    float isoValue = 0;
    int maxDepth = 0;  // the B-spline depth, the grid of the edge keys
    int blockDepth = 0;
    bool nonLinearFit = true;
    const float* metSolution = nullptr;
    std::vector<CornerValueStencil> valueStencils;
    std::vector<CornerNormalStencil> normalStencils;
    OctNode::ConstNeighborKey3 key;
  };
  using IsoEdge = std::pair<RootInfo, RootInfo>;
  struct CoredPointIndex {
    int index = 0;
    bool inCore = false;
  };

  // Extracts the iso-surface of the solution into mesh: vertices in the
  // samples' coordinates with their estimated sample depth as value.
  void GetMCIsoTriangles(float isoValue, int subdivisionDepth, CoredMeshData* mesh, int fullDepthIso,
                         int nonLinearFit, bool addBarycenter, bool polygonMesh);
  // The values of the leaves' corners not yet known, on several threads.
  void SetIsoCornerValues(const IsoContext& ctx, const std::vector<const OctNode*>& leaves, RootData& rd) const;
  void SetIsoCorners(IsoContext& ctx, const OctNode* leaf, RootData& rd) const;
  int SetMCRootPositions(IsoContext& ctx, const OctNode* leaf, RootData& rd,
                         std::vector<PlyValueVertex<float>>* interiorVertices, CoredMeshData* mesh);
  static int GetRootIndex(const OctNode* node, int edgeIndex, int maxDepth, OctNode::ConstNeighborKey3& key,
                          RootInfo& ri);
  int GetRoot(IsoContext& ctx, const RootInfo& ri, PlyValueVertex<float>& vertex, RootData& rd);
  static bool IsBoundaryEdge(const OctNode* node, int orientation, int i, int j, int blockDepth);
  static bool IsBoundaryEdge(const OctNode* node, int edgeIndex, int blockDepth);
  static int GetRootPair(const RootInfo& ri, int maxDepth, OctNode::ConstNeighborKey3& key, RootInfo& pair);
  void GetMCIsoEdges(IsoContext& ctx, const OctNode* leaf, std::vector<IsoEdge>& edges) const;
  static int GetEdgeLoops(std::vector<IsoEdge>& edges, std::vector<std::vector<IsoEdge>>& loops);
  // The faces of one leaf with crossings; returns the faces added.
  int GetMCIsoTriangles(IsoContext& ctx, const OctNode* leaf, CoredMeshData* mesh, RootData& rd,
                        const std::vector<PlyValueVertex<float>>* interiorVertices, int offset, bool polygonMesh,
                        std::vector<PlyValueVertex<float>>* barycenters) const;
  static int AddTriangles(CoredMeshData* mesh, const std::vector<CoredPointIndex>& polygon,
                          const std::vector<PlyValueVertex<float>>* interiorVertices, int offset, bool polygonMesh,
                          std::vector<PlyValueVertex<float>>* barycenters);
  // The vertex's estimated sample depth; always finite.
  float SampleDepth(const OctNode* node, const Point3D<float>& point, OctNode::ConstNeighborKey3& key);

 private:
  // ---- Steps of setTree ----
  struct SampleMap;
  // center and scale: the cube of the bounding box of the transformed
  // positions, times the scale factor. Stops the run when the samples span
  // no volume.
  void SetSampleCube(PointStream<float>& stream, const XForm4x4& xForm, float scaleFactor);
  // Every sample's density weight into the nodes of depths 0 to the splat depth.
  void SplatDensities(PointStream<float>& stream, const SampleMap& map, bool useConfidence, int splatDepth,
                      OctNode::NeighborKey3& key);
  // Every usable sample's normal, and its screening point; returns the
  // samples used and adds their weights to weightSum.
  int SplatSamples(PointStream<float>& stream, const SampleMap& map, bool useConfidence, bool useNormalWeights,
                   int splatDepth, int maxDepth, OctNode::NeighborKey3& key, double& weightSum);
  // One sample's normal, at its adaptive depth or at the finest; returns its weight.
  float SplatNormal(const Point3D<float>& position, const Point3D<float>& normal, int splatDepth, int maxDepth,
                    OctNode::NeighborKey3& key);
  void AddScreeningPoint(const Point3D<float>& position, float weight);
  // The screening points' average positions and final weights.
  void SetScreeningWeights(int maxDepth, double weightSum, int count, float pointWeight, int adaptiveExponent);
  void ClearBoundaryNormals();

  // The right-hand sides of one depth from the depth's normals: each node's
  // gathered divergence, and the normals' divergence in the parents' depth
  // added into coarser (indexed by sorted position).
  void SetDivergenceConstraints(int depth, const Integrator& integrator, float* coarser);
  // constraint plus the divergence of the same-depth normals of the node's
  // 5x5x5 neighbourhood in the node's function.
  float GatheredDivergence(const OctNode::Neighbors5& n5, const OctNode* node, const int off[3],
                           const Integrator& integrator, const Stencil<Point3D<double>, 5>& stencil,
                           float constraint) const;
  // Adds the divergence of the node's normal in the functions of its
  // parent's neighbourhood p5 into into[nodeIndex - firstIndex].
  void ScatterDivergence(const OctNode::Neighbors5& p5, const OctNode* node, const int off[3],
                         const Point3D<float>& normal, const Integrator& integrator,
                         const Stencil<Point3D<double>, 5> stencils[2][2][2], float* into, int firstIndex) const;
  // Adds to every node of the depth the divergence of the coarser normal
  // coefficients in its function.
  void AddCoarserNormalDivergence(int depth, const Integrator& integrator,
                                  const std::vector<Point3D<float>>& coefficients);
  void splatWeights(const OctNode* node, const Point3D<float>& p, double s[3][3]) const;
};

}  // namespace poisson
