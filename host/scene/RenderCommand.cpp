/*
 * Turns command-line arguments into a RenderCommand and carries that command out. Parsing checks
 * each value as it is read and leaves checks that involve several options until all arguments are
 * seen. Running builds the scene, camera and trajectory from the command, then passes them with
 * the output settings to writeSequence, which reports back through the caller's progress function.
 */
#include "host/scene/RenderCommand.h"

#include "host/scene/DefaultScene.h"
#include "host/scene/SequenceWriter.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace scene {

// The defaults are spelled out here as plain text, while parsing takes them from a fresh
// RenderCommand. Changing one means changing the other.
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

// Accepts a value only if strtoll consumes the whole text, so "12x" fails. errno is cleared first
// because strtoll sets it on overflow but does not reset it on success. The empty text needs its
// own test: nothing is left over after it, and it would pass as 0. Both limits are inclusive.
long long wholeNumber(const std::string& option, const std::string& text, long long low, long long high) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE)
    throw UsageError(option + ": expected a whole number, got '" + text + "'");
  if (v < low || v > high)
    throw UsageError(option + ": " + text + " is out of range (" + std::to_string(low) + " to " +
                     std::to_string(high) + ")");
  return v;
}

double positiveNumber(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The finite test catches "inf", "nan" and overflow such as "1e999"; the last test rejects zero,
  // negatives and values so small that they round to 0.
  if (text.empty() || *end != '\0' || !std::isfinite(v) || !(v > 0.0))
    throw UsageError(option + ": expected a positive number, got '" + text + "'");
  return v;
}

}  // namespace

RenderCommand parseRenderCommand(const std::vector<std::string>& args) {
  RenderCommand c;
  bool jumpGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    if (name.rfind("--", 0) == 0) {
      // Splits at the first equals sign only, so "--out=a=b" gives the name "--out" and the value
      // "a=b".
      const auto eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        hasValue = true;
      }
    }
    auto takeValue = [&]() -> std::string {
      // hasValue, not an empty `value`, decides here: "--out=" must yield an empty value and not
      // swallow the next argument.
      if (hasValue) return value;
      if (i + 1 >= args.size()) throw UsageError(name + ": missing value");
      // Advances the loop's own index, so the value is not read again as an option. It is taken as
      // it stands, even if it starts with dashes.
      return args[++i];
    };
    auto noValue = [&]() {
      if (hasValue) throw UsageError(name + " takes no value");
    };

    if (name == "--help" || name == "-h") { noValue(); c.help = true; }
    else if (name == "--force") { noValue(); c.force = true; }
    else if (name == "--out") { c.out = takeValue(); if (c.out.empty()) throw UsageError("--out: empty folder name"); }
    else if (name == "--frames") c.frames = static_cast<int>(wholeNumber(name, takeValue(), 1, 1000000));
    else if (name == "--width") c.width = static_cast<int>(wholeNumber(name, takeValue(), 1, 16384));
    else if (name == "--height") c.height = static_cast<int>(wholeNumber(name, takeValue(), 1, 16384));
    else if (name == "--jump-at") { c.jumpAt = static_cast<int>(wholeNumber(name, takeValue(), 1, 1000000)); jumpGiven = true; }
    else if (name == "--supersample") c.supersample = static_cast<int>(wholeNumber(name, takeValue(), 1, 8));
    else if (name == "--seed") c.seed = static_cast<std::uint32_t>(wholeNumber(name, takeValue(), 0, std::numeric_limits<std::uint32_t>::max()));
    else if (name == "--fps") c.fps = positiveNumber(name, takeValue());
    else if (name == "--format") {
      try { c.format = parsePixelFormat(takeValue()); } catch (const std::invalid_argument& e) { throw UsageError(std::string("--format: ") + e.what()); }
    } else if (name == "--motion") {
      try { c.motion = parseMotion(takeValue()); } catch (const std::invalid_argument& e) { throw UsageError(std::string("--motion: ") + e.what()); }
    } else {
      // Reports the argument as typed, including any "=value" part that was cut from `name`.
      // takeValue() has not run on this path, so `i` still points at it.
      throw UsageError("unknown option '" + args[i] + "'");
    }
  }
  // Help skips the checks below, so "--help" works without "--out". A malformed option elsewhere
  // on the line still throws in the loop.
  if (c.help) return c;
  if (c.out.empty()) throw UsageError("--out <folder> is required");
  // Has to wait until the loop is done, since "--frames" may follow "--jump-at". With 300 frames
  // the last valid jump is 299.
  if (jumpGiven && c.jumpAt >= c.frames)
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
  // Parsing accepts jumps from 1 upwards, so 0 or less means an unbroken trajectory.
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
    // Rethrown as the same type, so callers can still tell this case apart; the option is named
    // here, where the command line is known.
    throw FolderNotEmpty(std::string(e.what()) + " (use --force to overwrite)");
  }
}

}  // namespace scene
