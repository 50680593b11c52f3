// A set of textured surfaces that rays can be cast into.
//
// Surfaces are numbered in the order they are added, from 0; that number is
// the surface id reported per pixel by the renderer. When two surfaces are hit
// at exactly the same distance the one added first wins, so a picture meant to
// hang on a wall should sit a little in front of it.
#pragma once

#include "tools/scene/Surface.h"

#include <opencv2/core.hpp>

#include <vector>

namespace scene {

struct SceneHit {
  double t = 0.0;
  int surface = -1;
  Eigen::Vector3d normal;
  Eigen::Vector2d uv;
};

class Scene;

// Casts many rays from one origin (a camera centre) into a scene, reusing what
// depends on the origin alone. Gives the same hits as Scene::intersect. The
// scene must not change while a caster of it is in use.
class RayCaster {
 public:
  RayCaster(const Scene& scene, const Eigen::Vector3d& origin);
  bool intersect(const Eigen::Vector3d& direction, SceneHit& hit) const;

  // For a block of pixels: the ids of the surfaces that rays with directions
  // in the cone of the four corner directions (in order around the cone) may
  // hit. intersect over these candidates gives the same hit as over all
  // surfaces for every ray in the cone.
  void candidates(const Eigen::Vector3d corners[4], std::vector<int>& ids) const;
  bool intersect(const Eigen::Vector3d& direction, const std::vector<int>& candidates, SceneHit& hit) const;

 private:
  template <typename Ids>
  bool nearest(const Eigen::Vector3d& direction, const Ids& ids, SceneHit& hit) const;

  const Surface* surfaces_;  // the scene's, by id
  std::vector<Surface::Origin> origins_;
  std::vector<int> all_;
};

class Scene {
 public:
  // Each returns the new surface's id.
  int addPlane(const Eigen::Isometry3d& planeToWorld, std::shared_ptr<const Texture> texture);
  int addRectangle(const Eigen::Isometry3d& planeToWorld, const Eigen::AlignedBox2d& bounds,
                   std::shared_ptr<const Texture> texture);
  int addBox(const Eigen::Isometry3d& boxToWorld, const Eigen::Vector3d& halfSize,
             std::shared_ptr<const Texture> texture);
  // A picture on the plane z = 0 of imageToWorld, x to the picture's right and
  // y down, centred on the origin, its longer side sideLength metres long (see
  // ImageTexture for the exact placement of its pixels). With sideLength 1 the
  // world coordinates of the plane are the marker units of the marker tracker.
  int addImage(const cv::Mat& image, const Eigen::Isometry3d& imageToWorld, double sideLength);

  // Nearest surface along origin + t * direction, t > 0.
  bool intersect(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, SceneHit& hit) const;
  // Distance from a world point to the nearest surface.
  double distance(const Eigen::Vector3d& point) const;

  int surfaceCount() const { return static_cast<int>(surfaces_.size()); }
  const Surface& surface(int id) const { return surfaces_.at(id); }

 private:
  int add(Surface s);
  std::vector<Surface> surfaces_;
};

}  // namespace scene
