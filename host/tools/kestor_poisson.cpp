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
// the peak resident memory.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Reconstruction/src/Poisson/CmdLineParser.h"
#include "Reconstruction/src/Poisson/Diagnostics.h"
#include "Reconstruction/src/Poisson/PoissonReconstruction.h"
#include "Reconstruction/src/Poisson/PointStream.h"
#include "Reconstruction/src/Poisson/SolverError.h"
#include "kestor/Console.h"

namespace {

using namespace poisson;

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

void usage() {
  zarn::printLine("usage: kestor_poisson --in <points.txt|points.ply> [--depth 9] [--scale 1.0] [--pointWeight 1]"
                  " [--samplesPerNode 3] [--grid <file>] [--gridDepth <d>] [--verbose] [--out <mesh.ply>]"
                  " [--trimmed <mesh.ply>] [--ascii]");
}

}  // namespace

int main(int argc, char** argv) {
  cmdLineString in("in"), grid("grid"), out("out"), trimmed("trimmed");
  cmdLineInt depth("depth", 9), samplesPerNode("samplesPerNode", 3), gridDepth("gridDepth", -1);
  cmdLineFloat scale("scale", 1.0f), pointWeight("pointWeight", 1.0f);
  cmdLineReadable verbose("verbose"), help("help"), ascii("ascii");
  cmdLineReadable* options[] = {&in,    &grid,     &depth,   &samplesPerNode, &gridDepth, &scale,
                                &pointWeight, &verbose, &help, &out, &trimmed, &ascii};
  cmdLineParse(argc - 1, argv + 1, int(sizeof options / sizeof options[0]), options, true);
  if (help.set || !in.set) {
    usage();
    return help.set ? 0 : 2;
  }
  if (depth.value < 1 || depth.value > 12 || samplesPerNode.value < 1 || !(scale.value > 0)) {
    zarn::printLine("kestor_poisson: depth must be 1 to 12, samplesPerNode at least 1 and scale above 0");
    return 2;
  }

  std::vector<float> records;
  if (!readSamples(in.value, records)) return 1;
  std::vector<const float*> pointers(records.size() / 6);
  for (size_t i = 0; i < pointers.size(); i++) pointers[i] = &records[i * 6];
  zarn::printLine("Samples read: ", pointers.size());

  PoissonReconstruction pr(pointers);
  if (grid.set) pr.voxelGridFile = grid.value;
  pr.voxelGridDepth = gridDepth.value;
  const int d = depth.value;
  const int result = pr.reconstruct(d, d, pointWeight.value, 1, scale.value, d, d, samplesPerNode.value, false, false,
                                    true, verbose.set);
  if (result != 0) {
    zarn::printLine("kestor_poisson: the run stopped on an error");
    return 1;
  }
  const RunReport& r = pr.report;
  zarn::printLine("Samples used: ", r.samplesUsed);
  zarn::printLine("Leaves/Nodes: ", r.leaves, "/", r.nodes);
  for (size_t k = 0; k < r.nodesPerDepth.size(); k++) zarn::printLine("  depth ", k, ": ", r.nodesPerDepth[k], " nodes");
  zarn::printLine("Tree: ", r.treeSeconds, " s");
  zarn::printLine("Clip and finalize: ", r.finalizeSeconds, " s");
  zarn::printLine("Constraints: ", r.constraintSeconds, " s");
  zarn::printLine("Solve: ", r.solveSeconds, " s (", r.iterations, " iterations)");
  zarn::printLine("Iso-value: ", pr.isoValue, " (", r.isoValueSeconds, " s)");
  if (grid.set) zarn::printLine("Solution grid: ", grid.value, " (", r.gridSeconds, " s)");
  zarn::printLine("Extraction: ", r.extractionSeconds, " s (", pr.vertices.size(), " vertices, ", pr.polygons.size(),
                  " polygons)");
  int status = 0;
  if (out.set) {
    if (pr.savePLYMesh(out.value, ascii.set)) {
      zarn::printLine("Mesh: ", out.value);
    } else {
      zarn::printLine("kestor_poisson: cannot write ", out.value);
      status = 1;
    }
  }
  if (trimmed.set) {
    const auto t = std::chrono::steady_clock::now();
    pr.trimmSurface(3.5f, 0, 0.01f, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    zarn::printLine("Trimming: ", seconds, " s (", pr.vertices.size(), " vertices, ", pr.polygons.size(),
                    " triangles)");
    if (writeValuePly(trimmed.value, pr)) {
      zarn::printLine("Trimmed mesh: ", trimmed.value);
    } else {
      zarn::printLine("kestor_poisson: cannot write ", trimmed.value);
      status = 1;
    }
  }
  zarn::printLine("Peak resident memory: ", double(MemoryInfo::PeakResident()) / (1 << 20), " MB");
  return status;
}
