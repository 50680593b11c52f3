// kestor_poisson: runs the screened Poisson solver on a cloud of oriented points.
//
//   kestor_poisson --in cloud.txt [--depth 9] [--scale 1.0] [--pointWeight 1]
//                  [--samplesPerNode 3] [--grid solution.grid] [--gridDepth d] [--verbose]
//                  [--out mesh.ply] [--trimmed trimmed.ply] [--ascii]
//
// The input is a text file of "x y z nx ny nz" lines or a PLY file whose
// vertices carry x, y, z, nx, ny, nz. The defaults are the plug-in's settings.
// The solution grid file holds one int32 resolution r and r^3 float32 values
// (the function minus the iso-value, x fastest). --out writes the
// reconstructed mesh, --trimmed the mesh after the system's trimming, both as
// PLY with x, y, z and the per-vertex value (the estimated sample depth),
// binary unless --ascii is given. The tool prints the time of each stage and
// the peak resident memory. A malformed command line, an input without
// points, a run that gives no surface, a file that cannot be written and an
// exhausted memory each end the run with one line and a non-zero exit; no
// mesh is written for a run without a surface.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "PoissonToolOptions.h"
#include "Reconstruction/src/Poisson/CmdLineParser.h"
#include "Reconstruction/src/Poisson/Diagnostics.h"
#include "Reconstruction/src/Poisson/PoissonReconstruction.h"
#include "Reconstruction/src/Poisson/PointStream.h"
#include "Reconstruction/src/Poisson/SolverError.h"
#include "kestor/Console.h"

namespace {

using namespace poisson;
using namespace poissontool;

// Reads every sample of the file into six-float records; false (with the
// stream's line printed) when the file cannot be read.
bool readSamples(const std::string& name, std::vector<float>& records) {
  std::string ext;
  GetFileExtension(name.c_str(), ext);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  try {
    std::unique_ptr<PointStream<float>> stream;
    if (ext == "ply") stream = std::make_unique<PLYPointStream<float>>(name.c_str());
    else stream = std::make_unique<ASCIIPointStream<float>>(name.c_str());
    Point3D<float> p, n;
    while (stream->nextPoint(p, n)) records.insert(records.end(), {p[0], p[1], p[2], n[0], n[1], n[2]});
  } catch (const SolverStop&) {
    return false;
  }
  return true;
}

// The wrapper's vertex and polygon lists as an ASCII PLY file with values.
bool writeValuePly(const std::string& name, const PoissonReconstruction& pr) {
  FILE* fp = std::fopen(name.c_str(), "w");
  if (!fp) return false;
  std::fprintf(fp, "ply\nformat ascii 1.0\nelement vertex %zu\nproperty float x\nproperty float y\n"
               "property float z\nproperty float value\nelement face %zu\nproperty list uchar int vertex_indices\n"
               "end_header\n", pr.vertices.size(), pr.polygons.size());
  for (const ValueVertex& v : pr.vertices)
    std::fprintf(fp, "%.9g %.9g %.9g %.9g\n", double(v.x), double(v.y), double(v.z), double(v.value));
  for (const std::vector<int>& p : pr.polygons) {
    std::fprintf(fp, "%zu", p.size());
    for (int i : p) std::fprintf(fp, " %d", i);
    std::fprintf(fp, "\n");
  }
  return std::fclose(fp) == 0;
}

// Removes the file when it is a regular one: a device or a pipe named as an
// output is never removed.
void removeRegularFile(const std::string& path) {
  std::error_code error;
  if (!path.empty() && std::filesystem::is_regular_file(path, error)) std::filesystem::remove(path, error);
}

// The counts and the time of each stage.
void printReport(const PoissonReconstruction& pr, const PoissonToolOptions& o) {
  const RunReport& r = pr.report;
  zarn::printLine("Samples used: ", r.samplesUsed);
  zarn::printLine("Leaves/Nodes: ", r.leaves, "/", r.nodes);
  for (size_t k = 0; k < r.nodesPerDepth.size(); k++)
    zarn::printLine("  depth ", k, ": ", r.nodesPerDepth[k], " nodes");
  zarn::printLine("Tree: ", r.treeSeconds, " s");
  zarn::printLine("Clip and finalize: ", r.finalizeSeconds, " s");
  zarn::printLine("Constraints: ", r.constraintSeconds, " s");
  zarn::printLine("Solve: ", r.solveSeconds, " s (", r.iterations, " iterations)");
  zarn::printLine("Iso-value: ", pr.isoValue, " (", r.isoValueSeconds, " s)");
  if (!o.grid.empty()) zarn::printLine("Solution grid: ", o.grid, " (", r.gridSeconds, " s)");
  zarn::printLine("Extraction: ", r.extractionSeconds, " s (", pr.vertices.size(), " vertices, ", pr.polygons.size(),
                  " polygons)");
}

// The solver run and its outputs; the return value is the exit status.
int run(const PoissonToolOptions& o) {
  std::vector<float> records;
  if (!readSamples(o.in, records)) return 1;
  // An empty, blank or unreadable file gives no points: there is nothing to solve.
  if (records.empty()) {
    zarn::printLine("kestor_poisson: no oriented points in ", o.in);
    return 1;
  }
  std::vector<const float*> pointers(records.size() / 6);
  for (size_t i = 0; i < pointers.size(); i++) pointers[i] = &records[i * 6];
  zarn::printLine("Samples read: ", pointers.size());

  PoissonReconstruction pr(pointers);
  if (!o.grid.empty()) pr.voxelGridFile = o.grid;
  pr.voxelGridDepth = o.gridDepth;
  const int d = o.depth;
  const int result =
      pr.reconstruct(d, d, o.pointWeight, 1, o.scale, d, d, o.samplesPerNode, false, false, true, o.verbose);
  if (result != 0) {
    zarn::printLine("kestor_poisson: the run stopped on an error");
    return 1;
  }
  printReport(pr, o);
  if (pr.vertices.empty() || pr.polygons.empty()) {
    // The solver has written the grid of a function without a surface (its
    // iso-value may be NaN): it goes too, so that a failed run leaves no output.
    removeRegularFile(o.grid);
    zarn::printLine("kestor_poisson: the points of ", o.in, " give no surface; nothing is written");
    return 1;
  }
  int status = 0;
  if (!o.out.empty()) {
    if (pr.savePLYMesh(o.out, o.ascii)) {
      zarn::printLine("Mesh: ", o.out);
    } else {
      zarn::printLine("kestor_poisson: cannot write ", o.out);
      status = 1;
    }
  }
  if (!o.trimmed.empty()) {
    const auto t = std::chrono::steady_clock::now();
    pr.trimmSurface(3.5f, 0, 0.01f, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    zarn::printLine("Trimming: ", seconds, " s (", pr.vertices.size(), " vertices, ", pr.polygons.size(),
                    " triangles)");
    if (writeValuePly(o.trimmed, pr)) {
      zarn::printLine("Trimmed mesh: ", o.trimmed);
    } else {
      zarn::printLine("kestor_poisson: cannot write ", o.trimmed);
      status = 1;
    }
  }
  zarn::printLine("Peak resident memory: ", double(MemoryInfo::PeakResident()) / (1 << 20), " MB");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const PoissonToolOptions options = parsePoissonToolOptions(argc, argv);
    if (options.help) {
      zarn::printLine(poissonToolUsage());
      return 0;
    }
    return run(options);
  } catch (const ToolUsageError& error) {
    zarn::printLine("kestor_poisson: ", error.what());
    zarn::printLine(poissonToolUsage());
    return 2;
  } catch (const std::bad_alloc&) {
    // A hostile or huge input can exhaust memory anywhere from reading to writing.
    zarn::printLine("kestor_poisson: out of memory");
    return 1;
  } catch (const std::exception& error) {
    zarn::printLine("kestor_poisson: ", error.what());
    return 1;
  }
}
