// How runs end: degenerate inputs, forced internal stops and a second run
// while one is active. Every stop prints its line, reconstruct reports
// failure, the process goes on and the next run succeeds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "OctreeFixture.h"
#include "Reconstruction/src/Poisson/PoissonReconstruction.h"
#include "Reconstruction/src/Poisson/SolverError.h"

namespace {

using poisson::PoissonReconstruction;

// Member order matters: the case table and sphere() fill samples by position, three coordinates
// first and then the normal.
struct Sample {
  float x, y, z, nx, ny, nz;
};

// The default of -1 is neither of the two results these tests expect, 0 for a finished run and 1
// for a failed one.
struct RunResult {
  int result = -1;
  float isoValue = 0;
  size_t gridSize = 0;
  std::string out, err;
};

// Builds a fresh solver, feeds it the samples and runs it with both streams captured. The results
// are copied out before the solver is destroyed, so callers can inspect a run that is already
// gone. A null hook leaves the run uninterrupted.
RunResult runOn(const std::vector<Sample>& samples, void (*hook)(const char*) = nullptr) {
  PoissonReconstruction pr;
  for (const Sample& s : samples) pr.addSample(s.x, s.y, s.z, s.nx, s.ny, s.nz);
  pr.keepSolutionGrid = true;
  // Depth 4 means 2^4 = 16 cells per axis, hence the 16 * 16 * 16 = 4096 values that
  // expectHealthyRun asks for.
  pr.voxelGridDepth = 4;
  pr.stageHook = hook;
  RunResult r;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  r.result = pr.reconstruct(6, 6, 1.0f, 1, 1.0f, 6, 6, 3, false, false, true, false);
  r.err = testing::internal::GetCapturedStderr();
  r.out = testing::internal::GetCapturedStdout();
  r.isoValue = pr.isoValue;
  r.gridSize = pr.solutionGrid.size();
  return r;
}

std::vector<Sample> sphere(int count) {
  const std::vector<float> r = poisson_test::sphereRecords(poisson_test::Sphere{0.3, 0.2, 0.1, 1.0}, count);
  std::vector<Sample> s(static_cast<size_t>(count));
  // Records are six floats long, so sample 2 takes r[12] to r[17].
  for (int i = 0; i < count; i++) s[size_t(i)] = {r[6 * i], r[6 * i + 1], r[6 * i + 2], r[6 * i + 3], r[6 * i + 4], r[6 * i + 5]};
  return s;
}

// Called after each provoked failure to show that nothing left behind by it, such as static
// allocator state, spoils a following run in the same process.
void expectHealthyRun() {
  const RunResult r = runOn(sphere(2000));
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(std::isfinite(r.isoValue));
  EXPECT_EQ(r.gridSize, 16u * 16 * 16);
}

TEST(RunFailure, DegenerateInputs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    int result;           // of reconstruct
    bool surface;         // a finite iso-value and a grid
    // Searched for in both streams joined, so a case need not say which one carries its message.
    const char* line;     // expected in the output or error stream, empty for none
  } cases[] = {
      {"no points", {}, 0, false, "[ERROR Execute reconstruction: no input points, loadPointsSource first]"},
      {"one point", {{1, 2, 3, 0, 0, 1}}, 1, false, "[ERROR] The samples span no volume"},
      {"equal points", std::vector<Sample>(50, Sample{1, 1, 1, 0, 1, 0}), 1, false, "[ERROR] The samples span no volume"},
      {"two points", {{0, 0, 0, 0, 1, 0}, {1, 0, 0, 0, -1, 0}}, 0, true, ""},
      // Normals across the faces the two points lie on are cleared there (reflective
      // boundary), so nothing is left to place a surface.
      {"two points with normals across the faces", {{0, 0, 0, -1, 0, 0}, {1, 0, 0, 1, 0, 0}}, 0, false,
       "[WARNING] No node carries a normal"},
      {"ten points", std::vector<Sample>(sphere(10)), 0, true, ""},
      {"collinear points", {{0, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 0}, {2, 0, 0, 0, 1, 0}, {3, 0, 0, 0, -1, 0}}, 0, true, ""},
      {"NaN normals", std::vector<Sample>(20, Sample{0, 0, 0, nan, nan, nan}), 1, false, "[ERROR] The samples span no volume"},
      {"NaN normals on a sphere", {}, 0, false, "[WARNING] No node carries a normal"},
      {"NaN positions among good samples", {}, 0, true, ""},
  };
  // The last two cases need computed samples and are filled in by index. A row inserted above them
  // in the table shifts these indices.
  cases[8].samples = sphere(200);
  for (Sample& s : cases[8].samples) s.nx = s.ny = s.nz = nan;
  cases[9].samples = sphere(500);
  // Spoils samples 0, 7, ..., 497, which is 72 of 500; the remaining 428 must still give a
  // surface.
  for (int i = 0; i < 500; i += 7) cases[9].samples[size_t(i)].x = nan;
  for (const Case& c : cases) {
    const RunResult r = runOn(c.samples);
    EXPECT_EQ(r.result, c.result) << c.name << "\n" << r.out << r.err;
    // Both conditions are needed for a surface: a run may return 0 and still have no finite
    // iso-value or no grid, as the case without points expects.
    EXPECT_EQ(std::isfinite(r.isoValue) && r.gridSize > 0, c.surface) << c.name;
    if (*c.line) {
      EXPECT_NE((r.out + r.err).find(c.line), std::string::npos) << c.name << ": " << r.out << r.err;
    }
    expectHealthyRun();
  }
}

// Compares text, not pointers, and returns quietly for other stages so that the run proceeds to
// the wanted one.
void throwAt(const char* wanted, const char* stage) {
  if (std::string(stage) == wanted) throw std::runtime_error(std::string("forced stop at ") + stage);
}

TEST(RunFailure, AStopAtAnyStageEndsOnlyThatRun) {
  // The hook is a plain function pointer, so its lambda cannot capture. A static variable is how
  // the loop hands it the current stage.
  static const char* stageToStop = nullptr;
  for (const char* stage : {"tree", "finalize", "constraints", "solve", "iso-value"}) {
    stageToStop = stage;
    const RunResult r = runOn(sphere(2000), [](const char* s) { throwAt(stageToStop, s); });
    EXPECT_EQ(r.result, 1) << stage;
    EXPECT_NE(r.err.find(std::string("[ERROR] Poisson reconstruction stopped: forced stop at ") + stage),
              std::string::npos)
        << r.err;
    // The allocator is static and outlives the solver, so blocks kept after a stop would still
    // show here.
    EXPECT_EQ(poisson::OctNode::NodeAllocator.memory.size(), 0u) << "nodes released after the stop at " << stage;
    expectHealthyRun();
  }
}

TEST(RunFailure, InternalStopsPrintTheirLines) {
  using poisson::OctNode;
  using poisson::SolverStop;
  // An allocator whose blocks are smaller than a set of children.
  OctNode::UseAlloc = true;
  // A node is split into eight children at once, which cannot fit in a block of four; the expected
  // message reports this as 8>4.
  OctNode::NodeAllocator.set(4);
  OctNode root;
  testing::internal::CaptureStderr();
  EXPECT_THROW(root.initChildren(), SolverStop);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Allocator Error, elements bigger than block-size: 8>4\n"
            "[ERROR] Failed to initialize children in OctNode::initChildren\n");
  // Allocator and flag are shared by all nodes in the process. They are put back before the later
  // parts of this test build trees of their own.
  OctNode::NodeAllocator.reset();
  OctNode::UseAlloc = false;

  // A node shallower than the minimum depth of a lookup.
  OctNode tree;
  tree.setFullDepth(2);
  OctNode::ConstNeighborKey3 key;
  key.set(2);
  testing::internal::CaptureStderr();
  // The children of the root are at depth 1, while the lookup is told to accept nothing above
  // depth 2, hence 1 < 2 in the message.
  EXPECT_THROW(key.getNeighbors(&tree.children[0], 2), SolverStop);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR] Node depth lower than min-depth: 1 < 2\n");

  // A sample file that does not exist.
  poisson_test::Tree octree;
  octree.bsplineData.set(5, true, 1);
  testing::internal::CaptureStderr();
  EXPECT_THROW(octree.setTree("/nonexistent/cloud.txt", {}, 5, 2, 3, 3.f, 1.f, false, false, 1.f, 1,
                              poisson::XForm4x4::Identity()),
               SolverStop);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open file for reading: /nonexistent/cloud.txt\n");
  expectHealthyRun();
}

// Handshake between the two threads: the first run sets runHeld once it is inside its hook, then
// waits there until the test clears holdRun. They live at namespace scope because the hook cannot
// capture, and are atomic because both threads use them.
std::atomic<bool> holdRun{false};
std::atomic<bool> runHeld{false};

TEST(RunFailure, ASecondRunWhileOneIsActiveIsRefused) {
  // Set before the thread starts; otherwise the hook could find holdRun false and let the first
  // run finish before the second is tried.
  holdRun = true;
  runHeld = false;
  int firstResult = -1;
  std::thread first([&] {
    PoissonReconstruction pr;
    for (const Sample& s : sphere(1000)) pr.addSample(s.x, s.y, s.z, s.nx, s.ny, s.nz);
    // Holds the run at its "tree" stage, when it is certainly active, and lets the other stages
    // pass.
    pr.stageHook = [](const char* stage) {
      if (std::string(stage) != "tree") return;
      runHeld = true;
      while (holdRun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    firstResult = pr.reconstruct(5, 5, 1.0f, 1, 1.0f, 5, 5, 3, false, false, true, false);
  });
  while (!runHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Made on the test's own thread while the first run sleeps in its hook, so the two overlap
  // regardless of machine speed.
  const RunResult second = runOn(sphere(500));
  // Must come before the join, which would otherwise wait forever on the held run. The checks
  // follow the join, so firstResult is read after the thread has finished writing it.
  holdRun = false;
  first.join();
  EXPECT_EQ(second.result, 1);
  EXPECT_NE(second.err.find("[ERROR] A Poisson reconstruction is already running"), std::string::npos);
  EXPECT_EQ(firstResult, 0);
  expectHealthyRun();
}

}  // namespace
