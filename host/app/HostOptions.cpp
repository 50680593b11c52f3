/*
 * Turns the command line into a HostOptions in one pass over argv, driven by two tables: one maps
 * a name to a setter that checks and stores its value, the other maps a name to a bool to switch
 * on. The value parsers throw UsageError on bad text, so a setter stores a value only once it has
 * passed. Rules that span several options are checked after the last argument, which makes the
 * order of arguments irrelevant to them. The frame-rate test and its text are also used outside
 * the parser, for rates that come from a video.
 */
#include "HostOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "HostError.h"
#include "kestor/NativePlugin.h"

namespace kestorhost {

namespace {

long parseFrameCount(const std::string& text) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The end pointer must reach the terminator: "12x" stops at the x and is refused, not read as
  // 12.
  if (text.empty() || *end != '\0' || errno == ERANGE || value <= 0) {
    throw UsageError("--max-frames needs a positive whole number, not '" + text + "'");
  }
  return value;
}

double parseRate(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan" and turns an overflow into infinity; frameRateUsable refuses
  // them all, so errno is not needed here.
  if (text.empty() || *end != '\0' || !frameRateUsable(value)) {
    throw UsageError("--fps needs a frame rate of " + frameRateBounds() + " frames per second, not '" + text + "'");
  }
  return value;
}

// "divisions,minPoints", two whole numbers within the bounds the plug-in
// accepts: a value it refuses would leave the run going on with its default.
std::pair<int, int> parseVoxel(const std::string& text) {
  // The split is at the first comma, so "500,2,1" leaves "2,1" as the second part, which stops at
  // its comma and is refused.
  const auto comma = text.find(',');
  constexpr long kMaxMinPoints = 1000000;  // far above any voxel's share of a scan
  const auto whole = [&](const std::string& part, long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtol(part.c_str(), &end, 10);
    // The empty test matters here: strtol gives 0 for an empty part with the end pointer on the
    // terminator, so "500," would pass as minPoints 0.
    return !part.empty() && *end == '\0' && errno != ERANGE && out >= 0 && out <= kMaxMinPoints;
  };
  long divisions = 0, minPoints = 0;
  // The missing comma must be tested first: npos + 1 wraps to 0, and the second substr would then
  // take the whole text. Zero is refused for divisions only, since minPoints may be 0.
  if (comma == std::string::npos || !whole(text.substr(0, comma), divisions) ||
      !whole(text.substr(comma + 1), minPoints) || divisions == 0 || divisions > kestor::kMaxVoxelDivisions) {
    throw UsageError("--voxel needs divisions,minPoints (divisions 1 to " + std::to_string(kestor::kMaxVoxelDivisions) +
                     ", minPoints 0 to " + std::to_string(kMaxMinPoints) + "), not '" + text + "'");
  }
  // Both values are at most 1000000 by now, so the casts to int lose nothing.
  return {static_cast<int>(divisions), static_cast<int>(minPoints)};
}

// The match is exact, so "ON" or "true" is refused; name serves only the message.
bool parseSwitch(const char* name, const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  throw UsageError(std::string(name) + " must be on or off, not '" + text + "'");
}

int parseMarkerPoseType(const std::string& text) {
  if (text == "1") return 1;
  if (text == "2") return 2;
  throw UsageError("--marker-pose-type must be 1 or 2, not '" + text + "'");
}

void checkConsistency(const HostOptions& options) {
  // Help needs no input, so "--help" alone must not fail on the rules below.
  if (options.help) return;
  // The two tests are equal both when neither input is given and when both are, so one comparison
  // refuses either case.
  if (options.imageFolder.empty() == options.videoFile.empty()) {
    throw UsageError("give exactly one input: --images <folder> or --video <file>");
  }
  if (!options.intrinsicsList.empty() && !options.intrinsicsFile.empty()) {
    throw UsageError("give --intrinsics or --intrinsics-file, not both");
  }
  if (!options.markerImage.empty() && !options.cloudMarkerFile.empty()) {
    throw UsageError("give --marker or --cloud-marker, not both");
  }
}

}  // namespace

// Both bounds are included: 0.1 and 1000 pass, while 0, negative rates and NaN do not.
bool frameRateUsable(double rate) { return std::isfinite(rate) && rate >= kMinFrameRate && rate <= kMaxFrameRate; }

std::string frameRateBounds() {
  char text[64];
  // %g prints the bounds without trailing zeros, where std::to_string would give 0.100000.
  std::snprintf(text, sizeof text, "%g to %g", kMinFrameRate, kMaxFrameRate);
  return text;
}

HostOptions parseHostOptions(int argc, const char* const* argv) {
  HostOptions options;
  using Setter = std::function<void(const std::string&)>;
  // Builds the setter for a plain text option. The inner lambda refers to the field of options
  // itself, not to the parameter, so it stays valid after nonEmpty returns, for as long as options
  // lives.
  const auto nonEmpty = [](const char* name, std::string& field) {
    return [name, &field](const std::string& value) {
      // An empty string means "not given" in HostOptions, so "--images=" would otherwise pass for
      // a missing option.
      if (value.empty()) throw UsageError(std::string(name) + " needs a non-empty value");
      field = value;
    };
  };
  // The setters write straight into options, so an option given twice keeps its last value. A new
  // option that takes a value needs an entry here and its lines in usageText.
  const std::map<std::string, Setter> withValue = {
      {"--images", nonEmpty("--images", options.imageFolder)},
      {"--video", nonEmpty("--video", options.videoFile)},
      {"--intrinsics", nonEmpty("--intrinsics", options.intrinsicsList)},
      {"--intrinsics-file", nonEmpty("--intrinsics-file", options.intrinsicsFile)},
      {"--plugin", nonEmpty("--plugin", options.pluginPath)},
      {"--scanner", nonEmpty("--scanner", options.scannerFolder)},
      {"--trajectory", nonEmpty("--trajectory", options.trajectoryPath)},
      {"--mesh", nonEmpty("--mesh", options.meshPath)},
      {"--voxel", [&](const std::string& v) { options.voxel = parseVoxel(v); }},
      {"--marker", nonEmpty("--marker", options.markerImage)},
      {"--cloud-marker", nonEmpty("--cloud-marker", options.cloudMarkerFile)},
      {"--marker-pose-type", [&](const std::string& v) { options.markerPoseType = parseMarkerPoseType(v); }},
      {"--slam", [&](const std::string& v) { options.slam = parseSwitch("--slam", v); }},
      {"--odometry-resize", [&](const std::string& v) { options.odometryResize = parseSwitch("--odometry-resize", v); }},
      {"--format", [&](const std::string& v) { options.format = parsePixelFormat(v); }},
      {"--max-frames", [&](const std::string& v) { options.maxFrames = parseFrameCount(v); }},
      {"--fps", [&](const std::string& v) { options.fps = parseRate(v); }},
  };
  const std::map<std::string, bool*> flags = {
      {"--debug", &options.debug}, {"--quiet", &options.quiet}, {"--realtime", &options.realtime}, {"--help", &options.help}, {"-h", &options.help}};

  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    std::string value;
    bool inlineValue = false;
    // Only names that begin with "--" are split, and only at the first equals sign:
    // "--trajectory=a=b.txt" gives the value "a=b.txt", while "-h=1" stays whole and is unknown.
    if (const auto equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      // The value must be copied out before the next line cuts the argument down to its name.
      value = argument.substr(equals + 1);
      argument = argument.substr(0, equals);
      inlineValue = true;
    }

    // Flags are looked up first and skip the rest of the round, so they never use up the argument
    // after them.
    if (const auto flag = flags.find(argument); flag != flags.end()) {
      // Without this, "--debug=off" would switch debug on.
      if (inlineValue) throw UsageError(argument + " takes no value");
      *flag->second = true;
      continue;
    }
    const auto setter = withValue.find(argument);
    if (setter == withValue.end()) throw UsageError("unknown argument '" + argument + "'");
    // The test is on inlineValue, not on an empty value: "--images=" has a value, though an empty
    // one, and must not take the next argument instead.
    if (!inlineValue) {
      if (i + 1 >= argc) throw UsageError(argument + " needs a value");
      // The next argument is taken as it stands, even one that begins with "--": "--images
      // --debug" names a folder "--debug". Advancing i keeps the loop from reading the value again
      // as an option.
      value = argv[++i];
    }
    setter->second(value);
  }
  // Reached only when each argument parsed, so a bad value is reported even beside --help.
  checkConsistency(options);
  return options;
}

// The bounds and defaults in this text are typed out, not built from the constants, so a change to
// kMinFrameRate, kMaxFrameRate, kMaxVoxelDivisions or kMaxMinPoints has to be repeated here.
const char* usageText() {
  return "usage: kestor_host (--images <folder> | --video <file>)\n"
         "                   [--intrinsics fx,fy,cx,cy | --intrinsics-file <file>]\n"
         "                   [--plugin <path>] [--slam on|off] [--odometry-resize on|off]\n"
         "                   [--debug] [--scanner <folder>]\n"
         "                   [--mesh <file.ply>] [--voxel divisions,minPoints]\n"
         "                   [--format grey|rgb|rgba] [--trajectory <file>] [--max-frames N]\n"
         "                   [--fps F] [--realtime] [--quiet]\n"
         "                   [--marker <image> | --cloud-marker <file.yaml>] [--marker-pose-type 1|2]\n"
         "\n"
         "Feeds the frames of an image folder (PNG, JPG/JPEG, PGM, PPM, sorted by name) or of a\n"
         "video to the plug-in libKestorNativePlugin.so and writes the tracked camera poses as a\n"
         "TUM trajectory (timestamp tx ty tz qx qy qz qw). In a folder, files named depth*\n"
         "(the depth maps of a rendered sequence) are not frames and are skipped.\n"
         "\n"
         "  --images <folder>        input images; intrinsics.txt in the folder is used when\n"
         "                           no intrinsics option is given\n"
         "  --video <file>           input video\n"
         "  --intrinsics fx,fy,cx,cy camera intrinsics in pixels\n"
         "  --intrinsics-file <file> file holding \"fx fy cx cy\" on one line\n"
         "  --plugin <path>          the plug-in library (default: next to the executable,\n"
         "                           then ../plugin/ relative to it)\n"
         "  --slam on|off            loop closure and pose graph (default: the plug-in's)\n"
         "  --odometry-resize on|off on (the plug-in's default): the engine runs at half the frame's\n"
         "                           size, which is faster; off: at the frame's own size, which\n"
         "                           scanning wants (many more scanned points)\n"
         "  --debug                  the plug-in's debug output\n"
         "  --scanner <folder>       scanner mode: each keyframe's image and depth file, and each mesh\n"
         "                           build's camera files and textured model, go into this folder;\n"
         "                           at the end the host holds the last frame, as a camera held\n"
         "                           still, until the mesh settles, and reports the keyframes, the\n"
         "                           scanned points, the mesh and the last textured model\n"
         "  --format grey|rgb|rgba   pixel layout sent to the plug-in (default rgb)\n"
         "  --trajectory <file>      output trajectory (default trajectory.txt)\n"
         "  --mesh <file.ply>        after the run, the scan's mesh as read out, with vertex colours\n"
         "  --voxel D,M              the mesh build's voxel filter: D voxels (1 to 2000) along the\n"
         "                           scan's longest side, a voxel gives a point when it holds more\n"
         "                           than M (0 to 1000000) scanned points (default: the plug-in's,\n"
         "                           500,2; sparse scans need coarser voxels, such as 100,0)\n"
         "  --max-frames N           stop after N frames\n"
         "  --fps F                  frame rate for the timestamps, 0.1 to 1000 (default: the video's\n"
         "                           when it lies within these bounds, else 30)\n"
         "  --realtime               feed the frames at the --fps rate, as a camera would (default: as\n"
         "                           fast as the plug-in takes them)\n"
         "  --quiet                  no per-frame event lines and no progress bar\n"
         "  --marker <image>         an image marker (PNG, JPG, ...) searched for in the frames\n"
         "  --cloud-marker <file>    a cloud marker saved by the plug-in (a .yaml file)\n"
         "  --marker-pose-type 1|2   how the plug-in places the marker: 1 fits it to keyframe\n"
         "                           depth, 2 triangulates its centre (default: the plug-in's)\n"
         "\n"
         "With a marker, every frame whose events report it found (event 6) prints\n"
         "  frame <i>: marker position x y z quaternion qx qy qz qw scale s centre u v\n"
         "with the plug-in's marker pose and the marker centre in frame pixels; the search\n"
         "runs beside the frames, so a find is reported with a frame after the one searched.\n";
}

}  // namespace kestorhost
