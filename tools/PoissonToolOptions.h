// The kestor_poisson command line: every argument is a known "--name" option,
// every option that takes a value has one, and every value is a number of the
// kind and range the solver can use. Anything else is refused with one line.
#pragma once

#include <stdexcept>
#include <string>

namespace poissontool {

struct PoissonToolOptions {
  std::string in;       // --in points.txt|points.ply (required)
  std::string grid;     // --grid: the solution grid file; empty: none
  std::string out;      // --out mesh.ply; empty: the mesh is not written
  std::string trimmed;  // --trimmed mesh file; empty: no trimming
  int depth = 9;        // --depth, 1 to kMaxDepth
  int samplesPerNode = 3;  // --samplesPerNode, at least 1
  int gridDepth = -1;      // --gridDepth, 1 to depth; -1: the tree's own depth
  float scale = 1.0f;      // --scale, finite and above 0
  float pointWeight = 1.0f;  // --pointWeight, finite and 0 or more
  bool verbose = false;
  bool ascii = false;
  bool help = false;
};

// The deepest octree the tool builds: a depth-12 tree already needs several
// gigabytes for a dense cloud.
constexpr int kMaxDepth = 12;

// A malformed command line; the message names the argument.
class ToolUsageError : public std::runtime_error {
 public:
  explicit ToolUsageError(const std::string& message) : std::runtime_error(message) {}
};

// Parses argv (argv[0] is the program). Throws ToolUsageError.
PoissonToolOptions parsePoissonToolOptions(int argc, const char* const* argv);

const char* poissonToolUsage();

}  // namespace poissontool
