// Screened Poisson reconstruction of an oriented point set held in memory.
//
// One wrapper serves one build: it owns the samples (six-float records:
// position, then normal), the solver settings and the results of its run.
// A run builds the octree, sets the right-hand sides, solves depth by depth,
// computes the iso-value and, on request, samples the solution on a regular
// grid (in memory and/or into voxelGridFile).
//
// Only one run may be active in the process at a time: the node allocator,
// the memory figure and the diagnostics settings are process-wide. A run
// resets them when it starts and releases the allocator's nodes when it ends.
// A second run started while one is active is refused with an "[ERROR]" line.
// Internal errors stop the run (not the process) and reconstruct reports 1.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Reconstruction/src/Poisson/CoredMeshData.h"
#include "Reconstruction/src/Poisson/Geometry.h"

class ModelObj;

namespace poisson {

// Where a run spent its time, and what it built.
struct RunReport {
  int samplesUsed = 0;
  long long leaves = 0;
  long long nodes = 0;
  int iterations = 0;
  double treeSeconds = 0;         // setTree
  double finalizeSeconds = 0;     // ClipTree and finalize
  double constraintSeconds = 0;   // SetLaplacianConstraints
  double solveSeconds = 0;        // LaplacianMatrixIteration
  double isoValueSeconds = 0;     // GetIsoValue
  double gridSeconds = 0;         // GetSolutionGrid and its file
  double extractionSeconds = 0;   // GetMCIsoTriangles
  std::vector<int> nodesPerDepth;
};

// Receiver of the run's step lines ("reconstruction", the trimming steps).
class StepLog {
 public:
  virtual void begin(const std::string& step) = 0;
  virtual void end(const std::string& step) = 0;

 protected:
  ~StepLog() = default;
};

struct ValueVertex {
  float x = 0, y = 0, z = 0, value = 0;
};

class PoissonReconstruction {
 public:
  struct ReconstructionVar {
    CoredVectorMeshData mesh;
    XForm4x4 transform;
  };

  // Settings, with the values of the system.
  bool polygonOutput = false;
  std::string voxelGridFile;  // the solution grid is written there when not empty
  bool keepSolutionGrid = false;  // the solution grid is kept in solutionGrid
  bool reportResidual = true;
  bool skipBarycenter = false;
  int adaptiveExponent = 1;
  int minIterations = 24;
  int fixedIterations = -1;
  int voxelGridDepth = -1;
  int minDepth = 5;
  int maxSolveDepth = 0;
  int boundaryType = 1;
  float solverAccuracy = 0.001f;
  // Threads of the run's parallel stages; 0 or less: one per hardware
  // thread. The result is the same, bit for bit, for every thread count.
  int threads = 0;

  // Results.
  std::vector<ValueVertex> vertices;
  std::vector<std::vector<int>> polygons;
  float isoValue = 0;
  std::vector<float> solutionGrid;  // gridResolution^3 values minus the iso-value
  int gridResolution = 0;
  RunReport report;
  // Called between the stages of a run with the stage's name ("tree",
  // "finalize", "constraints", "solve", "iso-value"); lets tests stop a run
  // at a chosen point by throwing.
  void (*stageHook)(const char* stage) = nullptr;
  // Step logging; none by default.
  StepLog* logCenter = nullptr;

  PoissonReconstruction();
  // One sample per point: position from points[i] (x, y, z), normal from normals[i].
  template <class P>
  PoissonReconstruction(const std::vector<P>& points, const std::vector<P>& normals) : PoissonReconstruction() {
    for (size_t i = 0; i < points.size() && i < normals.size(); i++)
      addSample(points[i].x, points[i].y, points[i].z, normals[i].x, normals[i].y, normals[i].z);
  }
  explicit PoissonReconstruction(const std::vector<const float*>& records);
  PoissonReconstruction(const PoissonReconstruction&) = delete;
  PoissonReconstruction& operator=(const PoissonReconstruction&) = delete;
  ~PoissonReconstruction();

  void addSample(float x, float y, float z, float nx, float ny, float nz);
  void setPointsSource(const std::vector<const float*>& records);
  size_t sampleCount() const { return pointsSource.size(); }

  // One run; 0, or 1 when the run stopped on an error (its line is printed).
  int reconstruct(int depth, int unused1, float pointWeight, int unused2, float scale, int solveDepth, int isoDepth,
                  int samplesPerNode, bool useConfidence, bool useNormalWeights, bool unused3, bool verbose);
  // The run itself: 1 done, -1 no samples; an error (and a run started while
  // another is active) throws after printing its line.
  int Execute(std::vector<const float*> samples, int depth, float pointWeight, float scale, int solveDepth,
              int isoDepth, int samplesPerNode, bool useConfidence, bool useNormalWeights, bool verbose);
  // Copies the in-memory mesh into vertices and polygons (out-of-core
  // vertices after the in-core ones); the mesh itself stays as it is.
  void storeMesh();
  // Replaces vertices and polygons with the part of the surface whose value
  // is above half the largest finite value, with the small pieces along the
  // cut (under islandAreaRatio of the whole area) moved to the other side.
  // The first argument is not used; the result is always 0. Prints "Value
  // Range" and "Trim value =" lines; without polygons prints an error line.
  int trimmSurface(float unusedTrimValue, int smoothIterations, float islandAreaRatio, bool triangulate);
  // Replaces the model's vertices, face normals and groups with one group
  // "untextureds" of the first three indices of every polygon.
  void fillModelObj(ModelObj& model) const;
  // Writes the in-memory mesh as PLY (ASCII, or binary of the machine's byte
  // order) with the wrapper's transform; false when the file cannot be written.
  bool savePLYMesh(const std::string& fileName, bool ascii);
  // Replaces the in-memory mesh's out-of-core vertices and polygons with those
  // of a PLY file; false for an empty name or a file that cannot be read.
  bool loadPLYMesh(const std::string& fileName);

  ReconstructionVar& reconstructionVar() { return *var; }

 private:
  std::vector<const float*> pointsSource;
  std::vector<std::unique_ptr<float[]>> ownedRecords;
  std::unique_ptr<ReconstructionVar> var;
};

}  // namespace poisson
