/*
 * Implements the queries on a bundle's cameras and points and the removal of a view. A view id is
 * the camera's position in the list, and each point's references use it, so a camera is disabled
 * by focal length 0 rather than erased, and the ids of the others stay valid.
 */
#include "ivm/bundle.h"

#include <algorithm>
#include <stdexcept>

namespace ivm {

bool Bundle::Feature3D::contains_view_id(int id) const {
  return std::any_of(refs.begin(), refs.end(), [id](const Feature2D& ref) { return ref.view_id == id; });
}

std::size_t Bundle::get_num_valid_cameras() const {
  return static_cast<std::size_t>(std::count_if(cameras.begin(), cameras.end(),
                                                [](const CameraInfo& c) { return c.focal_length != 0.0f; }));
}

// Counts capacities, not sizes, so reserved but unused slots are included; the Bundle object
// itself is not.
std::uint64_t Bundle::get_byte_size() const {
  std::uint64_t bytes = cameras.capacity() * sizeof(CameraInfo) + features.capacity() * sizeof(Feature3D);
  for (const Feature3D& f : features) bytes += f.refs.capacity() * sizeof(Feature2D);
  return bytes;
}

void Bundle::delete_camera(std::size_t index) {
  if (index >= cameras.size()) throw std::invalid_argument("Invalid camera index");
  cameras[index].focal_length = 0.0f;
  const int view = static_cast<int>(index);
  for (Feature3D& f : features) {
    // Erase-remove keeps the order of the rest: views 0, 2, 1, 2 without view 2 become 0, 1. A
    // point that loses its last reference stays in the list.
    f.refs.erase(std::remove_if(f.refs.begin(), f.refs.end(), [view](const Feature2D& r) { return r.view_id == view; }),
                 f.refs.end());
  }
}

TriangleMesh::Ptr Bundle::get_features_as_mesh() const {
  TriangleMesh::Ptr mesh = TriangleMesh::create();
  for (const Feature3D& f : features) {
    mesh->get_vertices().push_back(math::Vec3f(f.pos));
    mesh->get_vertex_colors().push_back(math::Vec4f(f.color[0], f.color[1], f.color[2], 1.0f));
  }
  return mesh;
}

}  // namespace ivm
