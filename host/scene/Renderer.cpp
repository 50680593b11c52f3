#include "host/scene/Renderer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace scene {

PixelFormat parsePixelFormat(const std::string& name) {
  if (name == "grey") return PixelFormat::Grey;
  if (name == "rgb") return PixelFormat::Rgb;
  if (name == "rgba") return PixelFormat::Rgba;
  throw std::invalid_argument("unknown pixel format '" + name + "' (expected grey, rgb or rgba)");
}

const char* pixelFormatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::Grey: return "grey";
    case PixelFormat::Rgb: return "rgb";
    case PixelFormat::Rgba: return "rgba";
  }
  return "?";
}

namespace {

void checkInputs(const PinholeCamera& camera, int supersample) {
  if (camera.width <= 0 || camera.height <= 0) throw std::invalid_argument("render: image size must be positive");
  if (!(camera.fx > 0.0) || !(camera.fy > 0.0)) throw std::invalid_argument("render: focal lengths must be positive");
  if (supersample < 1 || supersample > 8) throw std::invalid_argument("render: supersample must be 1 to 8");
}

inline std::uint8_t toByte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Size of a pixel on the surface (metres): the square root of its area there.
// A pixel at angle a off the optical axis subtends the solid angle
// cos^3(a) / f^2; at distance depth / cos(a), on a surface whose normal makes
// the angle b with the ray, that is an area of (depth / f)^2 cos(a) / cos(b).
// With camera rays of unit z (|d| = 1 / cos(a)), cos(a) / cos(b) =
// 1 / |n . d|. On a fronto-parallel plane this is depth / f for every pixel,
// so sliding the camera along such a plane changes nothing but the image
// position. Grazing angles are capped so that surfaces seen edge-on keep some
// texture.
inline double footprintOf(const SceneHit& hit, const Eigen::Vector3d& direction, double pixelAngle) {
  return hit.t * pixelAngle / std::sqrt(std::max(std::abs(hit.normal.dot(direction)), 0.05));
}

struct Sample {
  int surface;
  TextureSample at;
};

// Samples of one pixel further apart than this on one surface (metres in
// texture coordinates) are shaded separately.
constexpr double kGroupRadius2 = 1.0;

struct RowRenderer {
  const Scene& scene;
  const PinholeCamera& camera;
  const Eigen::Isometry3d& pose;
  const RenderSettings& settings;
  RenderedFrame& out;

  void operator()(const cv::Range& rows) const {
    const int s = settings.supersample;
    std::vector<double> offsets(s);
    // Sub-pixel offsets symmetric about the pixel centre; for odd s the middle
    // one is exactly 0, so the middle sample is the pixel-centre ray.
    for (int i = 0; i < s; ++i) offsets[i] = (i - (s - 1) * 0.5) / s;
    const bool centreSampled = (s % 2) == 1;
    const int centre = s / 2;
    // Textures get the pixel's footprint, not the sub-sample's: they leave out
    // detail finer than a few pixels, and supersampling only has to smooth
    // object edges and what is left of aliasing. So the texture content does
    // not depend on the supersampling factor.
    const double pixelAngle = 1.0 / std::sqrt(camera.fx * camera.fy);
    const float weight = 1.0f / static_cast<float>(s * s);
    const Eigen::Matrix3d rotation = pose.linear();
    const RayCaster caster(scene, pose.translation());

    std::vector<Sample> samples(s * s);
    std::vector<TextureSample> group(s * s);
    std::vector<char> done(s * s);
    for (int y = rows.start; y < rows.end; ++y) {
      float* depthRow = out.depth.ptr<float>(y);
      int* idRow = settings.surfaceIds ? out.surfaceIds.ptr<int>(y) : nullptr;
      std::uint8_t* pixel = out.image.ptr<std::uint8_t>(y);
      for (int x = 0; x < camera.width; ++x) {
        SceneHit hit, centreHit;
        bool centreFound = false;
        int count = 0;
        for (int sy = 0; sy < s; ++sy) {
          for (int sx = 0; sx < s; ++sx) {
            const Eigen::Vector3d d = rotation * camera.ray(x + offsets[sx], y + offsets[sy]);
            const bool found = caster.intersect(d, hit);
            if (found) samples[count++] = {hit.surface, {hit.uv.x(), hit.uv.y(), footprintOf(hit, d, pixelAngle)}};
            if (centreSampled && sx == centre && sy == centre) {
              centreFound = found;
              centreHit = hit;
            }
          }
        }
        if (!centreSampled) centreFound = caster.intersect(rotation * camera.ray(x, y), centreHit);
        depthRow[x] = centreFound ? static_cast<float>(centreHit.t) : 0.0f;
        if (idRow) idRow[x] = centreFound ? centreHit.surface : -1;

        // Shade the samples in groups that lie on one piece of one surface
        // (box faces of one box are far apart in texture coordinates).
        Colour sum = Colour::Zero();
        std::fill(done.begin(), done.begin() + count, 0);
        for (int i = 0; i < count; ++i) {
          if (done[i]) continue;
          int n = 0;
          for (int j = i; j < count; ++j) {
            if (done[j] || samples[j].surface != samples[i].surface) continue;
            const double du = samples[j].at.u - samples[i].at.u, dv = samples[j].at.v - samples[i].at.v;
            if (du * du + dv * dv > kGroupRadius2) continue;
            group[n++] = samples[j].at;
            done[j] = 1;
          }
          sum += scene.surface(samples[i].surface).texture().meanOf(group.data(), n) * static_cast<float>(n);
        }

        Colour c = (sum * weight).cwiseMax(0.0f).cwiseMin(1.0f);
        switch (settings.format) {
          case PixelFormat::Grey:
            *pixel++ = toByte(0.299f * c.x() + 0.587f * c.y() + 0.114f * c.z());
            break;
          case PixelFormat::Rgb:
          case PixelFormat::Rgba:
            *pixel++ = toByte(c.x());
            *pixel++ = toByte(c.y());
            *pixel++ = toByte(c.z());
            if (settings.format == PixelFormat::Rgba) *pixel++ = 255;
            break;
        }
      }
    }
  }
};

struct GeometryRows {
  const Scene& scene;
  const PinholeCamera& camera;
  const Eigen::Isometry3d& pose;
  RenderedFrame& out;

  void operator()(const cv::Range& rows) const {
    SceneHit hit;
    const RayCaster caster(scene, pose.translation());
    for (int y = rows.start; y < rows.end; ++y) {
      float* depthRow = out.depth.ptr<float>(y);
      int* idRow = out.surfaceIds.ptr<int>(y);
      for (int x = 0; x < camera.width; ++x) {
        const bool found = caster.intersect(pose.linear() * camera.ray(x, y), hit);
        depthRow[x] = found ? static_cast<float>(hit.t) : 0.0f;
        idRow[x] = found ? hit.surface : -1;
      }
    }
  }
};

double stripesFor(int rows) { return std::max(1, rows / 4); }

int imageType(PixelFormat format) {
  switch (format) {
    case PixelFormat::Grey: return CV_8UC1;
    case PixelFormat::Rgb: return CV_8UC3;
    case PixelFormat::Rgba: return CV_8UC4;
  }
  return CV_8UC1;
}

}  // namespace

RenderedFrame render(const Scene& scene, const PinholeCamera& camera, const Eigen::Isometry3d& cameraToWorld,
                     const RenderSettings& settings) {
  checkInputs(camera, settings.supersample);
  RenderedFrame out;
  out.image.create(camera.height, camera.width, imageType(settings.format));
  out.depth.create(camera.height, camera.width, CV_32F);
  if (settings.surfaceIds) out.surfaceIds.create(camera.height, camera.width, CV_32S);
  // Rows differ in cost (near surfaces need more octaves), so hand them out in
  // small stripes rather than one block per thread.
  cv::parallel_for_(cv::Range(0, camera.height), RowRenderer{scene, camera, cameraToWorld, settings, out},
                    stripesFor(camera.height));
  return out;
}

RenderedFrame renderGeometry(const Scene& scene, const PinholeCamera& camera, const Eigen::Isometry3d& cameraToWorld) {
  checkInputs(camera, 1);
  RenderedFrame out;
  out.depth.create(camera.height, camera.width, CV_32F);
  out.surfaceIds.create(camera.height, camera.width, CV_32S);
  cv::parallel_for_(cv::Range(0, camera.height), GeometryRows{scene, camera, cameraToWorld, out},
                    stripesFor(camera.height));
  return out;
}

}  // namespace scene
