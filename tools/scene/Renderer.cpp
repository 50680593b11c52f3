#include "tools/scene/Renderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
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
    case PixelFormat::Grey:
      return "grey";
    case PixelFormat::Rgb:
      return "rgb";
    case PixelFormat::Rgba:
      return "rgba";
  }
  return "?";
}

namespace {

void checkInputs(const PinholeCamera& camera, int supersample) {
  if (camera.width <= 0 || camera.height <= 0) throw std::invalid_argument("render: image size must be positive");
  if (!(camera.fx > 0.0) || !(camera.fy > 0.0)) throw std::invalid_argument("render: focal lengths must be positive");
  if (supersample < 1 || supersample > 8) throw std::invalid_argument("render: supersample must be 1 to 8");
}

// Nearest byte value of an intensity in [0, 1] (clipped).
inline std::uint8_t toByte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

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

// Pixels are cast in blocks; each block tests only the surfaces its cone of
// rays can reach.
constexpr int kBlockRows = 4;
constexpr int kBlockColumns = 16;

// Calls pixel(x, y, candidates) for every pixel of the rows, block by block.
template <typename PixelFunction>
void forEachBlock(const cv::Range& rows, const PinholeCamera& camera, const Eigen::Matrix3d& rotation,
                  const RayCaster& caster, PixelFunction&& pixel) {
  std::vector<int> candidates;
  for (int y0 = rows.start; y0 < rows.end; y0 += kBlockRows) {
    const int y1 = std::min(y0 + kBlockRows, rows.end);
    for (int x0 = 0; x0 < camera.width; x0 += kBlockColumns) {
      const int x1 = std::min(x0 + kBlockColumns, camera.width);
      // Pixel edges enclose every sub-pixel sample.
      const Eigen::Vector3d corners[4] = {
          rotation * camera.ray(x0 - 0.5, y0 - 0.5), rotation * camera.ray(x1 - 0.5, y0 - 0.5),
          rotation * camera.ray(x1 - 0.5, y1 - 0.5), rotation * camera.ray(x0 - 0.5, y1 - 0.5)};
      caster.candidates(corners, candidates);
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) pixel(x, y, candidates);
    }
  }
}

class RowRenderer {
 public:
  RowRenderer(const Scene& scene, const PinholeCamera& camera, const Eigen::Isometry3d& pose,
              const RenderSettings& settings, RenderedFrame& out)
      : scene_(scene), camera_(camera), pose_(pose), settings_(settings), out_(out) {}

  void operator()(const cv::Range& rows) const {
    const int s = settings_.supersample;
    Scratch scratch(s);
    const RayCaster caster(scene_, pose_.translation());
    forEachBlock(rows, camera_, pose_.linear(), caster, [&](int x, int y, const std::vector<int>& candidates) {
      renderPixel(x, y, caster, candidates, scratch);
    });
  }

 private:
  // Per-thread working memory.
  struct Scratch {
    explicit Scratch(int s) : offsets(s), samples(s * s), group(s * s), done(s * s) {
      // Sub-pixel offsets symmetric about the pixel centre; for odd s the
      // middle one is exactly 0, so the middle sample is the pixel-centre ray.
      for (int i = 0; i < s; ++i) offsets[i] = (i - (s - 1) * 0.5) / s;
    }
    std::vector<double> offsets;
    std::vector<Sample> samples;
    std::vector<TextureSample> group;
    std::vector<char> done;
  };

  void renderPixel(int x, int y, const RayCaster& caster, const std::vector<int>& candidates, Scratch& scratch) const {
    const int s = settings_.supersample;
    const bool centreSampled = (s % 2) == 1;
    const int centre = s / 2;
    // Textures get the pixel's footprint, not the sub-sample's: they leave out
    // detail finer than a few pixels, and supersampling only has to smooth
    // object edges and what is left of aliasing. So the texture content does
    // not depend on the supersampling factor.
    const double pixelAngle = 1.0 / std::sqrt(camera_.fx * camera_.fy);
    const Eigen::Matrix3d rotation = pose_.linear();

    SceneHit hit, centreHit;
    bool centreFound = false;
    int count = 0;
    for (int sy = 0; sy < s; ++sy) {
      for (int sx = 0; sx < s; ++sx) {
        const Eigen::Vector3d d = rotation * camera_.ray(x + scratch.offsets[sx], y + scratch.offsets[sy]);
        const bool found = caster.intersect(d, candidates, hit);
        if (found) scratch.samples[count++] = {hit.surface, {hit.uv.x(), hit.uv.y(), footprintOf(hit, d, pixelAngle)}};
        if (centreSampled && sx == centre && sy == centre) {
          centreFound = found;
          centreHit = hit;
        }
      }
    }
    if (!centreSampled) centreFound = caster.intersect(rotation * camera_.ray(x, y), candidates, centreHit);
    out_.depth.at<float>(y, x) = centreFound ? static_cast<float>(centreHit.t) : 0.0f;
    if (settings_.surfaceIds) out_.surfaceIds.at<int>(y, x) = centreFound ? centreHit.surface : -1;

    const Colour c = (shade(scratch, count) / static_cast<float>(s * s)).cwiseMax(0.0f).cwiseMin(1.0f);
    store(c, x, y);
  }

  // Sum of the sample colours. Samples on one patch of one surface are shaded
  // together (box faces of one box are far apart in texture coordinates).
  Colour shade(Scratch& scratch, int count) const {
    Colour sum = Colour::Zero();
    std::fill(scratch.done.begin(), scratch.done.begin() + count, 0);
    for (int i = 0; i < count; ++i) {
      if (scratch.done[i]) continue;
      const Sample& first = scratch.samples[i];
      int n = 0;
      for (int j = i; j < count; ++j) {
        const Sample& other = scratch.samples[j];
        if (scratch.done[j] || other.surface != first.surface) continue;
        const double du = other.at.u - first.at.u, dv = other.at.v - first.at.v;
        if (du * du + dv * dv > kGroupRadius2) continue;
        scratch.group[n++] = other.at;
        scratch.done[j] = 1;
      }
      sum += scene_.surface(first.surface).texture().meanOf(scratch.group.data(), n) * static_cast<float>(n);
    }
    return sum;
  }

  void store(const Colour& c, int x, int y) const {
    switch (settings_.format) {
      case PixelFormat::Grey:
        out_.image.at<std::uint8_t>(y, x) = toByte(0.299f * c.x() + 0.587f * c.y() + 0.114f * c.z());
        break;
      case PixelFormat::Rgb:
        out_.image.at<cv::Vec3b>(y, x) = cv::Vec3b(toByte(c.x()), toByte(c.y()), toByte(c.z()));
        break;
      case PixelFormat::Rgba:
        out_.image.at<cv::Vec4b>(y, x) = cv::Vec4b(toByte(c.x()), toByte(c.y()), toByte(c.z()), 255);
        break;
    }
  }

  const Scene& scene_;
  const PinholeCamera& camera_;
  const Eigen::Isometry3d& pose_;
  const RenderSettings& settings_;
  RenderedFrame& out_;
};

struct GeometryRows {
  const Scene& scene;
  const PinholeCamera& camera;
  const Eigen::Isometry3d& pose;
  RenderedFrame& out;

  void operator()(const cv::Range& rows) const {
    const RayCaster caster(scene, pose.translation());
    const Eigen::Matrix3d rotation = pose.linear();
    SceneHit hit;
    forEachBlock(rows, camera, rotation, caster, [&](int x, int y, const std::vector<int>& candidates) {
      const bool found = caster.intersect(rotation * camera.ray(x, y), candidates, hit);
      out.depth.at<float>(y, x) = found ? static_cast<float>(hit.t) : 0.0f;
      out.surfaceIds.at<int>(y, x) = found ? hit.surface : -1;
    });
  }
};

// Runs body over [0, rows) in stripes of kBlockRows rows on `threads` threads
// of our own (0: one per core). Rows differ in cost (near surfaces need more
// octaves), so threads take the next free stripe rather than one long range.
template <typename Body>
void forEachStripe(int rows, int threads, const Body& body) {
  const int stripes = (rows + kBlockRows - 1) / kBlockRows;
  int workers = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
  workers = std::clamp(workers, 1, std::max(1, stripes));
  std::atomic<int> next{0};
  auto work = [&] {
    for (int stripe = next++; stripe < stripes; stripe = next++)
      body(cv::Range(stripe * kBlockRows, std::min(rows, (stripe + 1) * kBlockRows)));
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < workers; ++i) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

int imageType(PixelFormat format) {
  switch (format) {
    case PixelFormat::Grey:
      return CV_8UC1;
    case PixelFormat::Rgb:
      return CV_8UC3;
    case PixelFormat::Rgba:
      return CV_8UC4;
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
  forEachStripe(camera.height, settings.threads, RowRenderer(scene, camera, cameraToWorld, settings, out));
  return out;
}

RenderedFrame renderGeometry(const Scene& scene, const PinholeCamera& camera, const Eigen::Isometry3d& cameraToWorld) {
  checkInputs(camera, 1);
  RenderedFrame out;
  out.depth.create(camera.height, camera.width, CV_32F);
  out.surfaceIds.create(camera.height, camera.width, CV_32S);
  forEachStripe(camera.height, 0, GeometryRows{scene, camera, cameraToWorld, out});
  return out;
}

}  // namespace scene
