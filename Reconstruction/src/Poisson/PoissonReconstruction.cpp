/*
 * Runs one surface reconstruction, from a list of sample pointers to an indexed mesh. reconstruct
 * wraps Execute and turns exceptions into a return code; Execute takes the process-wide lock,
 * builds and finalizes an octree, sets the constraints, solves, finds the iso-value and extracts
 * the surface into var->mesh. The stages share that one tree and build on each other, so their
 * order is fixed. storeMesh then copies var->mesh into the public vertices and polygons, while the
 * PLY functions work on var->mesh directly.
 */
#include "Reconstruction/src/Poisson/PoissonReconstruction.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>

#include "Reconstruction/src/Poisson/Diagnostics.h"
#include "Reconstruction/src/Poisson/Octree.h"
#include "Reconstruction/src/Poisson/Parallel.h"
#include "Reconstruction/src/Poisson/PlyPolygons.h"
#include "Reconstruction/src/Poisson/SolverError.h"

namespace poisson {

namespace {

std::mutex& runMutex() {
  static std::mutex m;
  return m;
}

// The process-wide state of one run: set up when the run starts, released
// when it ends, also when an error ends it.
class RunState {
 public:
  // Execute creates this object after it holds the lock and before it creates the tree. Locals are
  // destroyed in reverse order, so the tree goes first, then the node allocator is reset, and the
  // lock is released last; a thrown exception unwinds the same way.
  explicit RunState(bool verbose) {
    Diagnostics().echoStdout = verbose;
    Octree<2, true>::maxMemoryUsage = 0;
    OctNode::NodeAllocator.set(4096);
    OctNode::UseAlloc = true;
  }
  ~RunState() {
    OctNode::NodeAllocator.reset();
    OctNode::UseAlloc = false;
    Diagnostics().echoStdout = false;
  }
};

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

PoissonReconstruction::PoissonReconstruction() : var(std::make_unique<ReconstructionVar>()) {}

// Only the pointers are copied, so the caller's arrays must outlive every run that reads them.
PoissonReconstruction::PoissonReconstruction(const std::vector<const float*>& records) : PoissonReconstruction() {
  pointsSource = records;
}

PoissonReconstruction::~PoissonReconstruction() = default;

void PoissonReconstruction::addSample(float x, float y, float z, float nx, float ny, float nz) {
  // The heap array keeps its address when its owner moves, so the raw pointer stays valid while
  // ownedRecords grows.
  std::unique_ptr<float[]> r(new float[6]{x, y, z, nx, ny, nz});
  pointsSource.push_back(r.get());
  ownedRecords.push_back(std::move(r));
}

// Replaces the whole list, including pointers from addSample, whose arrays stay owned until the
// wrapper is destroyed.
void PoissonReconstruction::setPointsSource(const std::vector<const float*>& records) { pointsSource = records; }

int PoissonReconstruction::reconstruct(int depth, int, float pointWeight, int, float scale, int solveDepth,
                                       int isoDepth, int samplesPerNode, bool useConfidence, bool useNormalWeights,
                                       bool, bool verbose) {
  // SolverStop derives from std::runtime_error, so its handler has to come first; in the other
  // order its message would be printed a second time.
  try {
    Execute(pointsSource, depth, pointWeight, scale, solveDepth, isoDepth, samplesPerNode, useConfidence,
            useNormalWeights, verbose);
  } catch (const SolverStop&) {
    return 1;  // its line is already printed
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[ERROR] Poisson reconstruction stopped: %s\n", e.what());
    return 1;
  }
  return 0;
}

int PoissonReconstruction::Execute(std::vector<const float*> samples, int depth, float pointWeight, float scale,
                                   int solveDepth, int isoDepth, int samplesPerNode, bool useConfidence,
                                   bool useNormalWeights, bool verbose) {
  // Cleared before the first possible return, so a run that ends early does not show the report or
  // grid of an earlier one. The vertices and polygons keep their contents until storeMesh runs.
  report = RunReport();
  solutionGrid.clear();
  gridResolution = 0;
  if (logCenter) logCenter->begin("reconstruction");
  if (samples.empty()) {
    std::printf("[ERROR Execute reconstruction: no input points, loadPointsSource first]\n");
    std::fflush(stdout);
    return -1;
  }
  // Trying the lock instead of waiting for it makes a second run fail at once rather than queue
  // behind the active one.
  std::unique_lock<std::mutex> guard(runMutex(), std::try_to_lock);
  if (!guard.owns_lock()) StopRun("[ERROR] A Poisson reconstruction is already running; this run does not start\n");
  const RunState state(verbose);
  var->transform = XForm4x4::Identity().inverse();
  var->mesh = CoredVectorMeshData();

  auto tree = std::make_unique<Octree<2, true>>();
  tree->threads = threadCount(threads);
  maxSolveDepth = depth;
  // Both depths are raised to at least minDepth: with minDepth 5, a requested 3 becomes 5 and 8
  // stays 8.
  solveDepth = std::max(minDepth, solveDepth);
  isoDepth = std::max(minDepth, isoDepth);

  // Only the sign of the setting counts: -4 becomes -1 and 7 becomes 1.
  tree->boundaryType = boundaryType < 0 ? -1 : (boundaryType > 0 ? 1 : 0);
  // Type 0 uses one more spline level: for depth 8 the smoothing width below is 1/512, against
  // 1/256 for the other two types.
  const int bsplineDepth = tree->boundaryType == 0 ? depth + 1 : depth;
  tree->derivativeSmoothWidth = float(1.0 / (1 << bsplineDepth));
  tree->bsplineData.set(bsplineDepth, true, tree->boundaryType);
  auto stage = [&](const char* name) {
    if (stageHook) stageHook(name);
  };

  auto t = std::chrono::steady_clock::now();
  Octree<2, true>::maxMemoryUsage = 0;
  report.samplesUsed = tree->setTree(nullptr, samples, depth, minDepth, depth - 2, float(samplesPerNode), scale,
                                     useConfidence, useNormalWeights, pointWeight, adaptiveExponent,
                                     XForm4x4::Identity());
  report.treeSeconds = secondsSince(t);
  stage("tree");

  t = std::chrono::steady_clock::now();
  tree->ClipTree();
  tree->finalize(isoDepth);
  report.finalizeSeconds = secondsSince(t);
  report.leaves = tree->tree.leaves();
  report.nodes = tree->tree.nodes();
  // nodeCount holds running offsets, so neighbours are subtracted: offsets 0, 1, 9, 73 give 1, 8
  // and 64 nodes.
  for (int d = 0; d < tree->sortedNodes.maxDepth; d++)
    report.nodesPerDepth.push_back(tree->sortedNodes.nodeCount[d + 1] - tree->sortedNodes.nodeCount[d]);
  DumpOutput("Input Points: %d\n", report.samplesUsed);
  DumpOutput("Leaves/Nodes: %lld/%lld\n", report.leaves, report.nodes);
  DumpOutput("Memory Usage: %.3f MB\n", double(MemoryInfo::Usage()) / (1 << 20));
  stage("finalize");

  t = std::chrono::steady_clock::now();
  Octree<2, true>::maxMemoryUsage = 0;
  tree->SetLaplacianConstraints();
  report.constraintSeconds = secondsSince(t);
  DumpOutput("Memory Usage: %.3f MB\n", double(MemoryInfo::Usage()) / (1 << 20));
  stage("constraints");

  t = std::chrono::steady_clock::now();
  Octree<2, true>::maxMemoryUsage = 0;
  report.iterations = tree->LaplacianMatrixIteration(solveDepth, reportResidual, minIterations, double(solverAccuracy),
                                                     maxSolveDepth, fixedIterations);
  report.solveSeconds = secondsSince(t);
  DumpOutput("Memory Usage: %.3f MB\n", double(MemoryInfo::Usage()) / (1 << 20));
  if (verbose) Octree<2, true>::maxMemoryUsage = 0;
  stage("solve");

  t = std::chrono::steady_clock::now();
  isoValue = tree->GetIsoValue();
  report.isoValueSeconds = secondsSince(t);
  DumpOutput("Got average in: %f\n", report.isoValueSeconds);
  DumpOutput("Iso-Value: %e\n", double(isoValue));
  stage("iso-value");
  // var->mesh was replaced at the start of the run, so storing it here also drops the vertices and
  // polygons of an earlier run. The run still counts as done and returns 1.
  if (!std::isfinite(isoValue)) {
    // No sample carried a usable normal: there is no surface to sample or extract.
    storeMesh();
    if (logCenter) logCenter->end("reconstruction");
    return 1;
  }

  if (!voxelGridFile.empty() || keepSolutionGrid) {
    t = std::chrono::steady_clock::now();
    int res = 0;
    // One grid serves both the file and the kept copy. A file that cannot be opened or written
    // only prints a line, and the run goes on to the extraction.
    std::vector<float> grid = tree->GetSolutionGrid(res, isoValue, voxelGridDepth);
    if (!voxelGridFile.empty()) {
      FILE* fp = std::fopen(voxelGridFile.c_str(), "wb");
      if (!fp) {
        std::fprintf(stderr, "Failed to open voxel file for writing: %s\n", voxelGridFile.c_str());
      } else {
        // The file starts with the resolution as a 32-bit integer, followed by the raw floats, all
        // in the machine's byte order.
        const int32_t r = res;
        bool ok = std::fwrite(&r, sizeof r, 1, fp) == 1;
        ok = ok && std::fwrite(grid.data(), sizeof(float), grid.size(), fp) == grid.size();
        // fclose stands left of the && so that the file is closed even after a failed write; a
        // failure to flush buffered data is caught here too.
        ok = (std::fclose(fp) == 0) && ok;
        if (!ok) std::fprintf(stderr, "Failed to write voxel file: %s\n", voxelGridFile.c_str());
      }
    }
    if (keepSolutionGrid) {
      // The move gives the local grid away, so it has to follow the file write.
      solutionGrid = std::move(grid);
      gridResolution = res;
    }
    report.gridSeconds = secondsSince(t);
    DumpOutput("Got voxel grid in: %f\n", report.gridSeconds);
  }

  t = std::chrono::steady_clock::now();
  Octree<2, true>::maxMemoryUsage = 0;
  tree->GetMCIsoTriangles(isoValue, isoDepth, &var->mesh, 0, 1, !skipBarycenter, polygonOutput);
  report.extractionSeconds = secondsSince(t);
  DumpOutput("Time for Iso: %f\n", report.extractionSeconds);
  DumpOutput("Vertices / Polygons: %d / %d\n",
             int(var->mesh.inCorePoints.size()) + var->mesh.outOfCorePointCount(), var->mesh.polygonCount());
  stage("extraction");
  storeMesh();
  if (logCenter) logCenter->end("reconstruction");
  return 1;
}

void PoissonReconstruction::storeMesh() {
  CoredVectorMeshData& mesh = var->mesh;
  vertices.clear();
  // The loop over out-of-core points advances a read position kept in the mesh, so it is rewound
  // first to let storeMesh run again on the same mesh.
  mesh.resetIterator();
  auto add = [&](const PlyValueVertex<float>& v) {
    const Point3D<float> p = var->transform * v.point;
    vertices.push_back(ValueVertex{p[0], p[1], p[2], v.value});
  };
  for (const PlyValueVertex<float>& v : mesh.inCorePoints) add(v);
  PlyValueVertex<float> v;
  while (mesh.nextOutOfCorePoint(v)) add(v);
  const int inCore = int(mesh.inCorePoints.size());
  // Works on a copy, so var->mesh keeps its encoding, in which a negative index names an
  // out-of-core vertex. With 10 in-core vertices, a stored -3 gives ~(-3) = 2 and becomes 12,
  // matching the order in which the vertices were added above.
  polygons = mesh.polygons;
  for (std::vector<int>& polygon : polygons)
    for (int& idx : polygon)
      if (idx < 0) idx = ~idx + inCore;
}

bool PoissonReconstruction::savePLYMesh(const std::string& fileName, bool ascii) {
  // The source is var->mesh, so changes made only to the vertices and polygons lists do not reach
  // the file.
  return PlyWritePolygons<PlyValueVertex<float>>(fileName.c_str(), &var->mesh, ascii ? PLY_ASCII : PLY_BINARY_NATIVE,
                                                 {}, var->transform) == 1;
}

bool PoissonReconstruction::loadPLYMesh(const std::string& fileName) {
  if (fileName.empty()) return false;
  // Reading into local lists leaves the current mesh untouched when the read fails. After a
  // successful load the public vertices and polygons are still the old ones until storeMesh is
  // called.
  std::vector<PlyValueVertex<float>> vertexList;
  std::vector<std::vector<int>> polygonList;
  std::vector<std::string> comments;
  int fileType = 0;
  if (!PlyReadPolygons(fileName.c_str(), vertexList, polygonList, PlyValueVertex<float>::Properties,
                       PlyValueVertex<float>::Components, fileType, comments))
    return false;
  // The file's indices name its own vertex list, which becomes the
  // out-of-core list: encode them as out-of-core indices.
  for (std::vector<int>& polygon : polygonList)
    for (int& v : polygon) v = ~v;
  // With no in-core vertices left, storeMesh adds an offset of 0 and recovers the file's own
  // numbering: index 4 is held as -5 and comes back as 4.
  var->mesh.inCorePoints.clear();
  var->mesh.outOfCorePoints = std::move(vertexList);
  var->mesh.polygons = std::move(polygonList);
  var->mesh.resetIterator();
  return true;
}

}  // namespace poisson
