// A static triangle-mesh collision model answering "does this ray segment
// meet any triangle?", the one question the texturing's visibility test asks.
//
// It stands in for the triangle-mesh collision kit the texturing was written
// against and provides exactly the calls made there: create a model, announce
// the triangle count, add triangles, finalize, query any-hit ray segments,
// delete the model through this interface.
//
// Inside, the triangles sit in a bounding-volume hierarchy (binned surface-
// area split, boxes padded so that no hit is lost to rounding) that queries
// walk iteratively with their own stack. The ray-triangle test is watertight
// (a ray through a shared edge or vertex of a closed mesh meets at least one
// of its triangles), two-sided, computed in double precision, and stops at
// the first hit. Degenerate triangles (zero area up to rounding) are never hit.
#pragma once

namespace coldet {

class CollisionModel3D {
 public:
  virtual ~CollisionModel3D() = default;

  // Reserves room for num triangles; more may still be added. Call before the
  // first triangle. std::invalid_argument for a negative count,
  // std::logic_error after finalize.
  virtual void setTriangleNumber(int num) = 0;

  // Copies the 9 floats of the corners v1, v2, v3 (x, y, z each); the
  // pointers are not kept. std::invalid_argument for a null pointer,
  // std::logic_error after finalize.
  virtual void addTriangle(const float* v1, const float* v2, const float* v3) = 0;

  // Builds the hierarchy; the model then answers queries and takes no more
  // triangles. A model without triangles is valid and never hit.
  // std::logic_error when called twice.
  virtual void finalize() = 0;

  // Whether some triangle meets origin + t·direction for a t with
  // segmin <= t <= segmax; both segment ends count (inclusive). With a unit
  // direction, t is the distance from the origin. Only any-hit queries are
  // offered: closest = true throws std::invalid_argument, and so do null
  // pointers and a zero or non-finite direction. std::logic_error before
  // finalize.
  virtual bool rayCollision(const float* origin, const float* direction, bool closest = false, float segmin = 0.0f,
                            float segmax = 3.4028235e38f) = 0;
};

// A new, empty model owned by the caller (delete it through CollisionModel3D).
// isStatic tells that the model never moves; every model here is static, and
// the flag is accepted for the callers' sake only.
CollisionModel3D* newCollisionModel3D(bool isStatic = false);

}  // namespace coldet
