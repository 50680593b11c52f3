/*
 * Turns command-line arguments into a checked set of options, then into a rendered sequence on
 * disk. Parsing walks the arguments once against a table whose entries each store one option, and
 * checks that involve several options wait until the walk is over. Running builds the scene, the
 * camera and the list of poses from the parsed values and hands them to the sequence writer. Bad
 * arguments surface as UsageError before any rendering starts.
 */
#include "tools/scene/RenderCommand.h"

#include "tools/scene/DefaultScene.h"
#include "tools/scene/SequenceWriter.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace scene {

std::string renderUsage() {
  return "usage: kestor_render --out <folder> [--frames N] [--width W --height H]\n"
         "                     [--format grey|rgb|rgba] [--motion sideways|forward|rotate|orbit]\n"
         "                     [--jump-at K] [--supersample S] [--seed S] [--fps F] [--force]\n"
         "Renders the default synthetic scene along a camera trajectory into <folder>:\n"
         "frame_NNNNNN.png, depth_NNNNNN.png (depth * 5000), groundtruth.txt (TUM), intrinsics.txt.\n"
         "Defaults: 300 frames, 640 x 480, grey, sideways, supersample 2, seed 1, 30 fps.\n"
         "--jump-at K: from frame K on the camera continues from an unrelated view.\n"
         "--force: write into a non-empty folder, replacing an earlier sequence there.";
}

namespace {

long long wholeNumber(const std::string& option, const std::string& text, long long low, long long high) {
  // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // The end pointer catches trailing text such as "12x". Empty text needs its own test, because
  // there the end pointer already sits on the terminator.
  if (text.empty() || *end != '\0' || errno == ERANGE)
    throw UsageError(option + ": expected a whole number, got '" + text + "'");
  if (v < low || v > high)
    throw UsageError(option + ": " + text + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) +
                     ")");
  return v;
}

double positiveNumber(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan", and turns "1e999" into infinity; the finite test rejects
  // all three.
  if (text.empty() || *end != '\0' || !std::isfinite(v) || !(v > 0.0))
    throw UsageError(option + ": expected a positive number, got '" + text + "'");
  return v;
}

}  // namespace

RenderCommand parseRenderCommand(const std::vector<std::string>& args) {
  RenderCommand c;
  // The lower limit of 1 means "--jump-at 0" is refused, and the upper limits passed below keep
  // the cast to int lossless.
  auto count = [](const std::string& option, const std::string& v, long long high) {
    return static_cast<int>(wholeNumber(option, v, 1, high));
  };
  struct Option {
    const char* name;
    bool takesValue;
    std::function<void(const std::string& name, const std::string& value)> apply;
  };
  // The entries write into c through a reference as the arguments are met, so a repeated option
  // keeps its last value.
  const Option options[] = {
      {"--help", false, [&](const std::string&, const std::string&) { c.help = true; }},
      {"-h", false, [&](const std::string&, const std::string&) { c.help = true; }},
      {"--force", false, [&](const std::string&, const std::string&) { c.force = true; }},
      {"--out", true,
       [&](const std::string& n, const std::string& v) {
         if (v.empty()) throw UsageError(n + ": empty folder name");
         c.out = v;
       }},
      {"--frames", true, [&](const std::string& n, const std::string& v) { c.frames = count(n, v, 1000000); }},
      {"--width", true, [&](const std::string& n, const std::string& v) { c.width = count(n, v, 16384); }},
      {"--height", true, [&](const std::string& n, const std::string& v) { c.height = count(n, v, 16384); }},
      {"--jump-at", true, [&](const std::string& n, const std::string& v) { c.jumpAt = count(n, v, 1000000); }},
      {"--supersample", true, [&](const std::string& n, const std::string& v) { c.supersample = count(n, v, 8); }},
      {"--seed", true,
       [&](const std::string& n, const std::string& v) {
         c.seed = static_cast<std::uint32_t>(wholeNumber(n, v, 0, std::numeric_limits<std::uint32_t>::max()));
       }},
      {"--fps", true, [&](const std::string& n, const std::string& v) { c.fps = positiveNumber(n, v); }},
      {"--format", true,
       [&](const std::string& n, const std::string& v) {
         // The caller's parsing step catches UsageError, which std::invalid_argument is not, so
         // the exception is converted and gains the option's name.
         try {
           c.format = parsePixelFormat(v);
         } catch (const std::invalid_argument& e) {
           throw UsageError(n + ": " + e.what());
         }
       }},
      {"--motion", true,
       [&](const std::string& n, const std::string& v) {
         try {
           c.motion = parseMotion(v);
         } catch (const std::invalid_argument& e) {
           throw UsageError(n + ": " + e.what());
         }
       }},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    // "--name value" or "--name=value".
    std::string name = args[i], value;
    bool inlineValue = false;
    const auto eq = name.find('=');
    // Splitting at the first '=' keeps later ones in the value: "--out=a=b" gives the folder
    // "a=b".
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    const Option* option = nullptr;
    for (const Option& o : options)
      if (name == o.name) option = &o;
    if (!option) throw UsageError("unknown option '" + args[i] + "'");
    if (!option->takesValue && inlineValue) throw UsageError(name + " takes no value");
    if (option->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) throw UsageError(name + ": missing value");
      // Advancing i consumes the value, so the loop does not read it as an option. It is taken as
      // it stands: "--seed -1" reaches the range check.
      value = args[++i];
    }
    option->apply(name, value);
  }

  // Help returns ahead of the checks below, so it works without --out, though a malformed argument
  // beside it has already thrown.
  if (c.help) return c;
  if (c.out.empty()) throw UsageError("--out <folder> is required");
  // Tested after the loop because --frames may follow --jump-at. With 300 frames the largest
  // accepted value is 299, and the default of -1 passes.
  if (c.jumpAt >= c.frames)
    throw UsageError("--jump-at: " + std::to_string(c.jumpAt) + " is not a frame of the sequence (frames 0 to " +
                     std::to_string(c.frames - 1) + ")");
  return c;
}

void runRenderCommand(const RenderCommand& c, const std::function<void(int, int)>& progress) {
  const Scene world = defaultScene(c.seed);
  const PinholeCamera camera = PinholeCamera::forSize(c.width, c.height);
  TrajectorySettings motion;
  motion.motion = c.motion;
  motion.frames = c.frames;
  Trajectory poses = makeTrajectory(motion);
  // The full trajectory is made first and then altered; -1, meaning no jump, skips this step.
  if (c.jumpAt > 0) poses = withJump(poses, c.jumpAt, defaultUnrelatedView());

  SequenceSettings settings;
  settings.render.format = c.format;
  settings.render.supersample = c.supersample;
  settings.fps = c.fps;
  settings.overwrite = c.force;
  settings.progress = progress;
  try {
    writeSequence(c.out, world, camera, poses, settings);
  } catch (const FolderNotEmpty& e) {
    // Rethrown as the same type, so callers can still tell this case apart, with the option that
    // permits overwriting added to the message.
    throw FolderNotEmpty(std::string(e.what()) + " (use --force to overwrite)");
  }
}

}  // namespace scene
