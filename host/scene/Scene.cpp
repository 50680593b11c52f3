/*
 * Holds the surfaces of a scene and finds the nearest one along a ray. Surfaces are appended and
 * known by their index, which is also what a hit reports. A RayCaster prepares every surface for
 * one ray origin, then tests many directions against that prepared data. Scene::intersect wraps
 * this for a single ray.
 */
#include "host/scene/Scene.h"

#include <limits>

namespace scene {

namespace {
// Rays start at the camera centre; this keeps a surface through the centre
// itself from being hit at t = 0.
constexpr double kMinRayParameter = 1e-9;
}  // namespace

int Scene::add(Surface s) {
  surfaces_.push_back(std::move(s));
  return static_cast<int>(surfaces_.size()) - 1;
}

int Scene::addPlane(const Eigen::Isometry3d& planeToWorld, std::shared_ptr<const Texture> texture) {
  return add(Surface::plane(planeToWorld, std::move(texture)));
}

int Scene::addRectangle(const Eigen::Isometry3d& planeToWorld, const Eigen::AlignedBox2d& bounds,
                        std::shared_ptr<const Texture> texture) {
  return add(Surface::plane(planeToWorld, std::move(texture), bounds));
}

int Scene::addBox(const Eigen::Isometry3d& boxToWorld, const Eigen::Vector3d& halfSize,
                  std::shared_ptr<const Texture> texture) {
  return add(Surface::box(boxToWorld, halfSize, std::move(texture)));
}

int Scene::addImage(const cv::Mat& image, const Eigen::Isometry3d& imageToWorld, double sideLength) {
  auto texture = std::make_shared<ImageTexture>(image, sideLength);
  // The bounds are read before the texture pointer is moved into the surface; after the move it
  // would be null.
  const Eigen::AlignedBox2d bounds(Eigen::Vector2d(texture->uMin(), texture->vMin()),
                                   Eigen::Vector2d(texture->uMax(), texture->vMax()));
  return add(Surface::plane(imageToWorld, std::move(texture), bounds));
}

bool Scene::intersect(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, SceneHit& hit) const {
  // Prepares all surfaces again on each call. For many rays from one point, build one RayCaster
  // and reuse it.
  return RayCaster(*this, origin).intersect(direction, hit);
}

RayCaster::RayCaster(const Scene& scene, const Eigen::Vector3d& origin) : scene_(scene) {
  origins_.reserve(scene.surfaceCount());
  // origins_[i] belongs to surface i. A surface added to the scene later has no entry here and is
  // not tested by this caster.
  for (int i = 0; i < scene.surfaceCount(); ++i) origins_.push_back(scene.surface(i).prepare(origin));
}

bool RayCaster::intersect(const Eigen::Vector3d& direction, SceneHit& hit) const {
  hit.surface = -1;
  // Also protects the access to surface 0 below. On a miss only hit.surface is set, to -1; the
  // other fields keep their old values.
  if (origins_.empty()) return false;
  double nearest = std::numeric_limits<double>::infinity();
  int best = -1, bestFace = -1;
  const double direction2 = direction.squaredNorm();
  // Indexing from this pointer relies on the surfaces lying next to each other in index order.
  const Surface* surfaces = &scene_.surface(0);
  for (std::size_t i = 0; i < origins_.size(); ++i) {
    double t;
    int face;
    // `nearest` goes in as the upper limit and shrinks with each accepted hit: for distances 4, 2
    // and 3 it becomes 4, then 2, and 3 is refused. The loop itself does not compare, so it
    // depends on hitDistance keeping to that limit.
    if (!surfaces[i].hitDistance(origins_[i], direction, direction2, kMinRayParameter, nearest, t, face)) continue;
    nearest = t;
    best = static_cast<int>(i);
    bestFace = face;
  }
  hit.surface = best;
  if (best < 0) return false;
  // Normal and texture coordinates are worked out once, for the winning surface only.
  SurfaceHit h;
  scene_.surface(best).hitDetails(origins_[best].world, direction, nearest, bestFace, h);
  hit.t = h.t;
  hit.normal = h.normal;
  hit.uv = h.uv;
  return true;
}

// Takes the minimum over all surfaces; an empty scene gives infinity.
double Scene::distance(const Eigen::Vector3d& point) const {
  double best = std::numeric_limits<double>::infinity();
  for (const Surface& s : surfaces_) best = std::min(best, s.distance(point));
  return best;
}

}  // namespace scene
