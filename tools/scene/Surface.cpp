/*
 * Builds a posed plane or box and answers ray and distance queries against it. A cast runs
 * prepare, then hitDistance for t and the face, then hitDetails for normal and texture
 * coordinates; intersect chains the three for a single ray. The Origin from prepare also feeds
 * mayBeHit, which rejects a whole cone of rays. Both rejection tests rest on the bounding sphere
 * that the factories set, so a change of size must go through setRadius.
 */
#include "tools/scene/Surface.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace scene {

Surface::Surface(Kind kind, const Eigen::Isometry3d& toWorld, std::shared_ptr<const Texture> texture)
    : kind_(kind), toWorld_(toWorld), toLocal_(toWorld.inverse()), texture_(std::move(texture)) {
  // Tests the member, since the parameter has been moved from by now.
  if (!texture_) throw std::invalid_argument("Surface: a texture is required");
  normal_ = toWorld_.linear().col(2);
  offset_ = normal_.dot(toWorld_.translation());
}

Surface Surface::plane(const Eigen::Isometry3d& planeToWorld, std::shared_ptr<const Texture> texture,
                       const Eigen::AlignedBox2d& bounds) {
  Surface s(Kind::Plane, planeToWorld, std::move(texture));
  s.bounds_ = bounds;
  if (!bounds.isEmpty()) {
    const Eigen::Vector2d middle = bounds.center();
    s.centre_ = planeToWorld * Eigen::Vector3d(middle.x(), middle.y(), 0.0);
    s.setRadius(0.5 * bounds.diagonal().norm());
  }
  return s;
}

Surface Surface::box(const Eigen::Isometry3d& boxToWorld, const Eigen::Vector3d& halfSize,
                     std::shared_ptr<const Texture> texture) {
  // Written as a negated test so that a NaN half size is refused too.
  if (!(halfSize.array() > 0.0).all()) throw std::invalid_argument("Surface::box: half sizes must be positive");
  Surface s(Kind::Box, boxToWorld, std::move(texture));
  s.halfSize_ = halfSize;
  s.centre_ = boxToWorld.translation();
  s.setRadius(halfSize.norm());
  return s;
}

bool Surface::intersect(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double tMin, double tMax,
                        SurfaceHit& hit) const {
  double t;
  int face;
  if (!hitDistance(prepare(origin), direction, direction.squaredNorm(), tMin, tMax, t, face)) return false;
  hitDetails(origin, direction, t, face, hit);
  return true;
}

// Keeps radius_ and its square in step: mayBeHit compares the first, boxDistance the second.
void Surface::setRadius(double r) {
  radius_ = r * (1.0 + 1e-9) + 1e-12;
  radius2_ = radius_ * radius_;
}

bool Surface::mayBeHit(const Origin& origin, const Eigen::Vector3d corners[4]) const {
  if (kind_ == Kind::Plane) {
    // n . d is linear in d: if it has the wrong sign at every corner, it has
    // it for every direction in the cone, and no ray there meets the plane.
    if (origin.planeSide == 0.0) return true;
    bool anyTowards = false;
    for (int i = 0; i < 4; ++i) {
      const double nd = normal_.dot(corners[i]);
      if (nd != 0.0 && (origin.planeSide > 0.0) == (nd > 0.0)) anyTowards = true;
    }
    if (!anyTowards) return false;
    // An unbounded plane has no real bounding sphere (its radius stays 0), so the test below would
    // wrongly reject it.
    if (bounds_.isEmpty()) return true;
  }
  // The bounding sphere must reach inside every side of the cone.
  const Eigen::Vector3d inside = corners[0] + corners[1] + corners[2] + corners[3];
  for (int i = 0; i < 4; ++i) {
    // The cross product's sign depends on the winding of the corners; the division below flips it
    // where needed so that side is a unit normal pointing into the cone. Parallel neighbours span
    // no side and are skipped, which can only keep the surface.
    Eigen::Vector3d side = corners[i].cross(corners[(i + 1) % 4]);
    const double length = side.norm();
    if (length == 0.0) continue;
    side /= side.dot(inside) < 0.0 ? -length : length;
    if (side.dot(origin.toCentre) < -radius_) return false;
  }
  return true;
}

Surface::Origin Surface::prepare(const Eigen::Vector3d& origin) const {
  Origin o;
  o.world = origin;
  o.local = toLocal_ * origin;
  o.toCentre = centre_ - origin;
  o.planeSide = offset_ - normal_.dot(origin);
  o.centreDistance2 = o.toCentre.squaredNorm();
  return o;
}

void Surface::hitDetails(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double t, int face,
                         SurfaceHit& hit) const {
  hit.t = t;
  const Eigen::Vector3d p = toLocal_ * (origin + t * direction);
  if (kind_ == Kind::Plane) {
    hit.uv = Eigen::Vector2d(p.x(), p.y());
    hit.normal = normal_;
    return;
  }
  // Undoes face = 2 * axis + (positive side). Face 5 is +z: axis 2, in-face axes x and y, shift
  // (222, 138), normal +z. The normal points out of the box even for a ray that starts inside.
  const int axis = face / 2;
  const int a1 = (axis + 1) % 3;
  const int a2 = (axis + 2) % 3;
  // Each face reads the texture far from the others.
  hit.uv = Eigen::Vector2d(p[a1] + 37.0 * (face + 1), p[a2] + 23.0 * (face + 1));
  Eigen::Vector3d n = Eigen::Vector3d::Zero();
  n[axis] = (face % 2) ? 1.0 : -1.0;
  hit.normal = toWorld_.linear() * n;
}

double Surface::distance(const Eigen::Vector3d& point) const {
  const Eigen::Vector3d p = toLocal_ * point;
  if (kind_ == Kind::Plane) {
    if (bounds_.isEmpty()) return std::abs(p.z());
    const double outside = std::sqrt(bounds_.squaredExteriorDistance(Eigen::Vector2d(p.x(), p.y())));
    return std::hypot(p.z(), outside);
  }
  // Per-axis excess over the half size. With half sizes of 1, (4, 5, 0) gives (3, 4, -1) and
  // distance 5; the inner point (0.5, 0, 0) gives (-0.5, -1, -1) and 0.5, the gap to the nearest
  // face.
  const Eigen::Vector3d q = p.cwiseAbs() - halfSize_;
  if ((q.array() > 0.0).any()) return q.cwiseMax(0.0).norm();
  return -q.maxCoeff();
}

}  // namespace scene
