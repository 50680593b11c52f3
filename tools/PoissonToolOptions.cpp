/*
 * Turns the command line of the Poisson tool into an options struct, or throws ToolUsageError with
 * a message for the user. Parsing looks each argument up in a table of flags and a table of
 * setters that write straight into the struct, with numbers converted strictly on the way. Limits
 * that depend on several options are checked only after the whole line is read, so the order of
 * options doesn't matter.
 */
#include "PoissonToolOptions.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace poissontool {

namespace {

// The whole text as an int; "1e9", "3.5" or "12abc" are not whole numbers.
int wholeNumber(const std::string& option, const std::string& text) {
  char* end = nullptr;
  // strtol sets errno on overflow but doesn't reset it on success, so an old ERANGE would reject a
  // good number.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test because end then points at the terminator, just as after a full
  // parse. The int limits matter where long is wider: 3000000000 fits a 64-bit long but not an
  // int.
  if (text.empty() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
    throw ToolUsageError(option + " needs a whole number, not '" + text + "'");
  return static_cast<int>(value);
}

// The whole text as a finite float.
float finiteNumber(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod accepts "nan" and "inf", hence the finite test. The second one catches values such as
  // 1e39, finite as a double but infinite as a float.
  if (text.empty() || *end != '\0' || !std::isfinite(value) || !std::isfinite(static_cast<float>(value)))
    throw ToolUsageError(option + " needs a finite number, not '" + text + "'");
  return static_cast<float>(value);
}

// Throws at the first broken rule. The depth is checked first because the grid depth is measured
// against it.
void checkRanges(const PoissonToolOptions& o) {
  if (o.depth < 1 || o.depth > kMaxDepth)
    throw ToolUsageError("--depth must be 1 to " + std::to_string(kMaxDepth) + ", not " + std::to_string(o.depth));
  if (o.samplesPerNode < 1)
    throw ToolUsageError("--samplesPerNode must be at least 1, not " + std::to_string(o.samplesPerNode));
  // -1 (the default) samples the tree at its own depth; the solver would
  // quietly replace any other value outside the tree's depths.
  if (o.gridDepth != -1 && (o.gridDepth < 1 || o.gridDepth > o.depth))
    throw ToolUsageError("--gridDepth must be 1 to the depth (" + std::to_string(o.depth) + "), not " +
                         std::to_string(o.gridDepth));
  // Written as a negated comparison so that NaN would be refused as well.
  if (!(o.scale > 0)) throw ToolUsageError("--scale must be above 0");
  if (!(o.pointWeight >= 0)) throw ToolUsageError("--pointWeight must be 0 or more");
  // The mesh writer appends ".ply" to any other name, so the file would not be where the user said.
  const std::string suffix = ".ply";
  // The strict size comparison refuses a bare ".ply" with no name before it. The match is
  // case-sensitive, so "mesh.PLY" is refused too.
  const bool plyName =
      o.out.size() > suffix.size() && o.out.compare(o.out.size() - suffix.size(), suffix.size(), suffix) == 0;
  if (!o.out.empty() && !plyName)
    throw ToolUsageError("--out must name a file ending in .ply, not '" + o.out + "'");
}

}  // namespace

PoissonToolOptions parsePoissonToolOptions(int argc, const char* const* argv) {
  PoissonToolOptions o;
  using Setter = std::function<void(const std::string&)>;
  // The setter keeps a reference to a field of o, so it must not outlive this call.
  const auto text = [](const char* name, std::string& field) {
    return [name, &field](const std::string& value) {
      if (value.empty()) throw ToolUsageError(std::string(name) + " needs a non-empty value");
      field = value;
    };
  };
  const std::map<std::string, Setter> withValue = {
      {"--in", text("--in", o.in)},
      {"--grid", text("--grid", o.grid)},
      {"--out", text("--out", o.out)},
      {"--trimmed", text("--trimmed", o.trimmed)},
      {"--depth", [&](const std::string& v) { o.depth = wholeNumber("--depth", v); }},
      {"--samplesPerNode", [&](const std::string& v) { o.samplesPerNode = wholeNumber("--samplesPerNode", v); }},
      {"--gridDepth", [&](const std::string& v) { o.gridDepth = wholeNumber("--gridDepth", v); }},
      {"--scale", [&](const std::string& v) { o.scale = finiteNumber("--scale", v); }},
      {"--pointWeight", [&](const std::string& v) { o.pointWeight = finiteNumber("--pointWeight", v); }},
  };
  const std::map<std::string, bool*> flags = {
      {"--verbose", &o.verbose}, {"--ascii", &o.ascii}, {"--help", &o.help}};

  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Flags are looked up first because they take no value; the next argument is then read as an
    // option again.
    if (const auto flag = flags.find(argument); flag != flags.end()) {
      *flag->second = true;
      continue;
    }
    const auto setter = withValue.find(argument);
    if (setter == withValue.end()) throw ToolUsageError("unknown argument '" + argument + "'");
    // An option in the value's place means the value was left out.
    if (i + 1 >= argc || std::string(argv[i + 1]).rfind("--", 0) == 0)
      throw ToolUsageError(argument + " needs a value");
    // Advancing i consumes the value so that the loop doesn't read it as an option. A single dash
    // passes the test above, so "--gridDepth -1" works. A repeated option overwrites the earlier
    // value.
    setter->second(argv[++i]);
  }
  // Help skips the required input and the range checks, but a malformed argument anywhere on the
  // line has already thrown.
  if (o.help) return o;
  if (o.in.empty()) throw ToolUsageError("--in is required");
  checkRanges(o);
  return o;
}

// The limits and defaults are spelled out in the text, so a change to kMaxDepth or to a default
// has to be repeated here.
const char* poissonToolUsage() {
  return "usage: kestor_poisson --in <points.txt|points.ply> [--depth 9] [--scale 1.0] [--pointWeight 1]"
         " [--samplesPerNode 3] [--grid <file>] [--gridDepth <d>] [--verbose] [--out <mesh.ply>]"
         " [--trimmed <mesh.ply>] [--ascii]\n"
         "  --depth 1 to 12, --samplesPerNode a whole number of at least 1, --gridDepth 1 to the depth,\n"
         "  --scale above 0, --pointWeight 0 or more; --out must end in .ply";
}

}  // namespace poissontool
