// Ray-casting renderer of the synthetic scene.
//
// Every pixel averages S x S rays on a regular sub-pixel grid (S = supersample)
// for smooth object edges; textures leave out detail finer than about two to
// four pixels (see Texture.h), so images are smooth and free of aliasing, and
// their texture content does not depend on S. The depth and the surface id of a pixel come from the single
// ray through the pixel centre, so back-projecting pixel (x, y) with its depth
// through the camera gives a point exactly on that surface. There is no
// lighting: a surface point has the same colour in every view.
//
// Rows are rendered in parallel on threads of the renderer's own; the result does not
// depend on the number of threads.
#pragma once

#include "tools/scene/Camera.h"
#include "tools/scene/Scene.h"

#include <opencv2/core.hpp>

#include <string>

namespace scene {

enum class PixelFormat {
  Grey,  // CV_8UC1: 0.299 R + 0.587 G + 0.114 B of the colour image, rounded
  Rgb,   // CV_8UC3 in R, G, B byte order (not OpenCV's usual B, G, R)
  Rgba,  // CV_8UC4 in R, G, B, A byte order, A = 255
};

// "grey", "rgb", "rgba"; parsePixelFormat throws std::invalid_argument for other names.
PixelFormat parsePixelFormat(const std::string& name);
const char* pixelFormatName(PixelFormat format);

struct RenderSettings {
  PixelFormat format = PixelFormat::Grey;
  int supersample = 2;      // 1 to 8
  bool surfaceIds = false;  // also fill RenderedFrame::surfaceIds
  int threads = 0;          // rendering threads; 0: one per core
};

struct RenderedFrame {
  cv::Mat image;       // see PixelFormat; colour 0 where the ray hits nothing
  cv::Mat depth;       // CV_32F z-depth in metres along the optical axis; 0 where nothing is hit
  cv::Mat surfaceIds;  // CV_32S surface id, -1 where nothing is hit; empty unless asked for
};

// Throws std::invalid_argument for a camera without positive size and focal
// lengths or a supersample factor outside 1 to 8.
RenderedFrame render(const Scene& scene, const PinholeCamera& camera, const Eigen::Isometry3d& cameraToWorld,
                     const RenderSettings& settings = RenderSettings());

// Depth and surface ids of the pixel-centre rays alone, without any texturing
// (image stays empty): for checks of geometry and coverage.
RenderedFrame renderGeometry(const Scene& scene, const PinholeCamera& camera, const Eigen::Isometry3d& cameraToWorld);

}  // namespace scene
