// Command line of the sequence renderer (the kestor_render program):
//
//   kestor_render --out <folder> [--frames N] [--width W --height H]
//                 [--format grey|rgb|rgba] [--motion sideways|forward|rotate|orbit]
//                 [--jump-at K] [--supersample S] [--seed S] [--fps F] [--force]
//
// Defaults: 300 frames of 640 x 480 at 30 fps, grey, sideways motion, 2 x 2
// supersampling, seed 1, the default scene and camera (PinholeCamera::forSize).
// --jump-at K makes frame K the first one seen from the default scene's
// unrelated view. Options also take the form --name=value.
#pragma once

#include "tools/scene/Renderer.h"
#include "tools/scene/Trajectory.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace scene {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RenderCommand {
  std::string out;
  int frames = 300;
  int width = 640;
  int height = 480;
  PixelFormat format = PixelFormat::Grey;
  Motion motion = Motion::Sideways;
  int jumpAt = -1;  // none
  int supersample = 2;
  std::uint32_t seed = 1;
  double fps = 30.0;
  bool force = false;
  bool help = false;  // --help or -h: print the usage and do nothing else
};

std::string renderUsage();

// args without the program name. Throws UsageError naming the offending option.
RenderCommand parseRenderCommand(const std::vector<std::string>& args);

// Renders and writes the sequence. progress receives (frames written, total).
// Throws FileError for folder and file problems.
void runRenderCommand(const RenderCommand& command, const std::function<void(int, int)>& progress = {});

}  // namespace scene
