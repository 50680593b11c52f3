/*
 * Keeps textured surfaces in a list and finds the nearest one a ray meets, either straight from
 * the scene or through a caster that prepares the ray origin once per surface. Both searches keep
 * the shortest distance found so far and work out normal and texture coordinates for the winner
 * alone. A caster can first narrow a cone of rays to candidate ids, then search just those.
 */
#include "tools/scene/Scene.h"

#include <limits>

namespace scene {

namespace {
// Rays start at the camera centre; this keeps a surface through the centre
// itself from being hit at t = 0.
constexpr double kMinRayParameter = 1e-9;
// Runs once per ray, after the search has settled on a surface, so surfaces that lose cost no
// normal or texture coordinates. t and face must come from the hitDistance call that won.
void fill(const Surface& surface, const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double t, int face,
          int id, SceneHit& hit) {
  SurfaceHit h;
  surface.hitDetails(origin, direction, t, face, h);
  hit.t = h.t;
  hit.surface = id;
  hit.normal = h.normal;
  hit.uv = h.uv;
}

}  // namespace

// The id is the index in surfaces_. Surfaces are only appended, so an id stays valid for the life
// of the scene.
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
  // The bounds are read before texture is moved into the surface below; after the move the pointer
  // is null.
  const Eigen::AlignedBox2d bounds(Eigen::Vector2d(texture->uMin(), texture->vMin()),
                                   Eigen::Vector2d(texture->uMax(), texture->vMax()));
  return add(Surface::plane(imageToWorld, std::move(texture), bounds));
}

bool Scene::intersect(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, SceneHit& hit) const {
  // The same steps as RayCaster, preparing each surface on the way.
  hit.surface = -1;
  double nearest = std::numeric_limits<double>::infinity();
  int best = -1, bestFace = -1;
  const double direction2 = direction.squaredNorm();
  for (std::size_t i = 0; i < surfaces_.size(); ++i) {
    double t;
    int face;
    // nearest is passed as the upper limit and then overwritten by t without a comparison, so the
    // search relies on hitDistance accepting only hits closer than that limit.
    if (!surfaces_[i].hitDistance(surfaces_[i].prepare(origin), direction, direction2, kMinRayParameter, nearest, t,
                                  face))
      continue;
    nearest = t;
    best = static_cast<int>(i);
    bestFace = face;
  }
  // On a miss just hit.surface is reset; t, normal and uv keep their earlier values, so callers
  // must test the result first.
  if (best < 0) return false;
  fill(surfaces_[best], origin, direction, nearest, bestFace, best, hit);
  return true;
}

// surface(0) throws on an empty scene, hence the null pointer; all_ is then empty too and the
// pointer is never followed. Otherwise it points into the scene's vector, which adding a surface
// may reallocate.
RayCaster::RayCaster(const Scene& scene, const Eigen::Vector3d& origin)
    : surfaces_(scene.surfaceCount() > 0 ? &scene.surface(0) : nullptr) {
  origins_.reserve(scene.surfaceCount());
  for (int i = 0; i < scene.surfaceCount(); ++i) {
    origins_.push_back(scene.surface(i).prepare(origin));
    all_.push_back(i);
  }
}

template <typename Ids>
bool RayCaster::nearest(const Eigen::Vector3d& direction, const Ids& ids, SceneHit& hit) const {
  hit.surface = -1;
  double nearestT = std::numeric_limits<double>::infinity();
  int best = -1, bestFace = -1;
  const double direction2 = direction.squaredNorm();
  // Ids index both surfaces_ and origins_. Ascending order matters for ties: candidates() keeps
  // the order of all_, so the surface added first wins here as well.
  for (int i : ids) {
    double t;
    int face;
    if (!surfaces_[i].hitDistance(origins_[i], direction, direction2, kMinRayParameter, nearestT, t, face)) continue;
    nearestT = t;
    best = i;
    bestFace = face;
  }
  if (best < 0) return false;
  fill(surfaces_[best], origins_[best].world, direction, nearestT, bestFace, best, hit);
  return true;
}

bool RayCaster::intersect(const Eigen::Vector3d& direction, SceneHit& hit) const {
  return nearest(direction, all_, hit);
}

bool RayCaster::intersect(const Eigen::Vector3d& direction, const std::vector<int>& candidates, SceneHit& hit) const {
  return nearest(direction, candidates, hit);
}

void RayCaster::candidates(const Eigen::Vector3d corners[4], std::vector<int>& ids) const {
  ids.clear();
  for (int i : all_)
    if (surfaces_[i].mayBeHit(origins_[i], corners)) ids.push_back(i);
}

// An empty scene gives infinity.
double Scene::distance(const Eigen::Vector3d& point) const {
  double best = std::numeric_limits<double>::infinity();
  for (const Surface& s : surfaces_) best = std::min(best, s.distance(point));
  return best;
}

}  // namespace scene
