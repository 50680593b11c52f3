// One textured surface of the synthetic scene: a plane (possibly bounded to a
// rectangle) or a solid box, each with its own pose.
//
// Ray casting is analytic: a ray o + t d meets a plane where its distance to
// the plane vanishes, and a box where it is inside all three slabs. Rays are
// given in world coordinates and t is the ray parameter, so with the camera
// rays of PinholeCamera::ray (z component 1 in the camera frame) t is the
// z-depth.
#pragma once

#include "tools/scene/Texture.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace scene {

struct SurfaceHit {
  double t = 0.0;          // ray parameter
  Eigen::Vector3d normal;  // unit surface normal, world frame (either side)
  Eigen::Vector2d uv;      // texture coordinates, metres
};

class Surface {
 public:
  enum class Kind { Plane, Box };

  // The plane z = 0 of planeToWorld; texture u runs along its x axis and v
  // along its y axis. bounds limits (u, v) to a rectangle; an empty box means
  // unbounded.
  static Surface plane(const Eigen::Isometry3d& planeToWorld, std::shared_ptr<const Texture> texture,
                       const Eigen::AlignedBox2d& bounds = Eigen::AlignedBox2d());
  // The solid box |x| <= h.x, |y| <= h.y, |z| <= h.z of boxToWorld. Each face
  // takes its texture coordinates from the two in-face box axes, shifted by an
  // amount of its own so that the faces do not repeat one another.
  static Surface box(const Eigen::Isometry3d& boxToWorld, const Eigen::Vector3d& halfSize,
                     std::shared_ptr<const Texture> texture);

  // Nearest intersection with tMin < t < tMax. A ray starting inside a box
  // hits it from the inside.
  bool intersect(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double tMin, double tMax,
                 SurfaceHit& hit) const;
  // The same in steps, for casting many rays from one origin and keeping
  // the nearest of many surfaces: prepare works out what depends on the
  // origin alone, hitDistance finds t (and, for a box, the face it hits) ...
  struct Origin {
    Eigen::Vector3d world;
    Eigen::Vector3d local;     // in the surface's frame
    Eigen::Vector3d toCentre;  // bounding-sphere centre minus ray origin, world frame
    double planeSide = 0.0;    // plane: n . (point on plane) - n . origin
    double centreDistance2 = 0.0;
  };
  Origin prepare(const Eigen::Vector3d& origin) const;
  // direction2 is direction.squaredNorm(), shared by all surfaces a ray is tested against.
  bool hitDistance(const Origin& origin, const Eigen::Vector3d& direction, double direction2, double tMin, double tMax,
                   double& t, int& face) const;
  // ... and hitDetails fills the hit at that t.
  void hitDetails(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double t, int face,
                  SurfaceHit& hit) const;
  // False only when no ray from the origin whose direction lies in the cone
  // spanned by the four corner directions (given in order around the cone)
  // can hit the surface: lets a caller leave the surface out for a whole
  // block of pixels.
  bool mayBeHit(const Origin& origin, const Eigen::Vector3d corners[4]) const;
  // Euclidean distance from a world point to the surface (for a box, to its
  // boundary, from inside or outside).
  double distance(const Eigen::Vector3d& point) const;

  Kind kind() const { return kind_; }
  const Eigen::Isometry3d& pose() const { return toWorld_; }
  const Eigen::Vector3d& halfSize() const { return halfSize_; }
  const Eigen::AlignedBox2d& bounds() const { return bounds_; }
  const Texture& texture() const { return *texture_; }

 private:
  Surface(Kind kind, const Eigen::Isometry3d& toWorld, std::shared_ptr<const Texture> texture);
  void setRadius(double r);
  bool planeDistance(const Origin& o, const Eigen::Vector3d& d, double tMin, double tMax, double& t) const;
  bool boxDistance(const Origin& o, const Eigen::Vector3d& d, double d2, double tMin, double tMax, double& t,
                   int& face) const;

  Kind kind_;
  Eigen::Isometry3d toWorld_;
  Eigen::Isometry3d toLocal_;
  Eigen::Vector3d halfSize_ = Eigen::Vector3d::Zero();
  Eigen::AlignedBox2d bounds_;
  std::shared_ptr<const Texture> texture_;
  // World-frame shortcuts: plane normal and n . (point on plane); bounding
  // sphere of a box or rectangle (radius 0 for an unbounded plane), slightly
  // enlarged so that rounding never rejects a ray grazing a corner.
  Eigen::Vector3d normal_;
  double offset_ = 0.0;
  Eigen::Vector3d centre_ = Eigen::Vector3d::Zero();
  double radius_ = 0.0;
  double radius2_ = 0.0;
};

// The distance tests are inline: they run for every surface on every ray.

inline bool Surface::hitDistance(const Origin& origin, const Eigen::Vector3d& direction, double direction2, double tMin,
                                 double tMax, double& t, int& face) const {
  face = -1;
  return kind_ == Kind::Plane ? planeDistance(origin, direction, tMin, tMax, t)
                              : boxDistance(origin, direction, direction2, tMin, tMax, t, face);
}

inline bool Surface::planeDistance(const Origin& o, const Eigen::Vector3d& d, double tMin, double tMax,
                                   double& t) const {
  const double nd = normal_.dot(d);
  // t = planeSide / nd lies in (tMin, tMax) only if both have the same sign
  // and |planeSide| < tMax |nd|: most planes fail this before the division.
  if (nd == 0.0 || (o.planeSide > 0.0) != (nd > 0.0)) return false;
  if (std::abs(o.planeSide) >= tMax * std::abs(nd)) return false;
  t = o.planeSide / nd;
  if (!(t > tMin && t < tMax)) return false;
  if (bounds_.isEmpty()) return true;
  const Eigen::Vector3d p = o.local + t * (toLocal_.linear() * d);
  return bounds_.contains(Eigen::Vector2d(p.x(), p.y()));
}

inline bool Surface::boxDistance(const Origin& origin, const Eigen::Vector3d& direction, double d2, double tMin,
                                 double tMax, double& t, int& face) const {
  // Bounding sphere first: most rays of a frame miss most boxes.
  const double along = origin.toCentre.dot(direction);
  const double outside = origin.centreDistance2 - radius2_;  // > 0: the ray starts outside the sphere
  if (outside > 0.0 && (along <= 0.0 || outside * d2 > along * along)) return false;

  // Slab test in box coordinates: the ray is inside for t in [enter, leave].
  const Eigen::Vector3d& o = origin.local;
  const Eigen::Vector3d d = toLocal_.linear() * direction;
  double enter = -std::numeric_limits<double>::infinity();
  double leave = std::numeric_limits<double>::infinity();
  int enterAxis = -1, leaveAxis = -1;
  for (int a = 0; a < 3; ++a) {
    if (d[a] == 0.0) {
      if (std::abs(o[a]) > halfSize_[a]) return false;
      continue;
    }
    double t0 = (-halfSize_[a] - o[a]) / d[a];
    double t1 = (halfSize_[a] - o[a]) / d[a];
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > enter) {
      enter = t0;
      enterAxis = a;
    }
    if (t1 < leave) {
      leave = t1;
      leaveAxis = a;
    }
  }
  if (enter > leave) return false;
  int axis;
  if (enter > tMin) {
    t = enter;
    axis = enterAxis;
  } else if (leave > tMin) {
    t = leave;
    axis = leaveAxis;
  } else
    return false;
  if (!(t < tMax) || axis < 0) return false;
  const double side = o[axis] + t * d[axis];
  face = 2 * axis + (side > 0.0 ? 1 : 0);
  return true;
}

}  // namespace scene
