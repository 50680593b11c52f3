// The result of a structure-from-motion run: one camera per view (a camera
// with focal length 0 is invalid) and sparse 3-D points that know in which
// views, and where in them, they were seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ivm/camera.h"
#include "ivm/mesh.h"

namespace ivm {

class Bundle {
 public:
  using Ptr = std::shared_ptr<Bundle>;
  using ConstPtr = std::shared_ptr<const Bundle>;

  // One sighting of a point: the view, the feature's index in that view and
  // its image position (−1, −1 when unknown).
  struct Feature2D {
    int view_id = -1;
    int feature_id = -1;
    float pos[2] = {-1.0f, -1.0f};
  };

  struct Feature3D {
    float pos[3] = {0.0f, 0.0f, 0.0f};
    float color[3] = {0.0f, 0.0f, 0.0f};  // each in [0, 1]
    std::vector<Feature2D> refs;

    bool contains_view_id(int id) const;
  };

  using Cameras = std::vector<CameraInfo>;
  using Features = std::vector<Feature3D>;

  static Ptr create() { return Ptr(new Bundle()); }

  Cameras& get_cameras() { return cameras; }
  const Cameras& get_cameras() const { return cameras; }
  Features& get_features() { return features; }
  const Features& get_features() const { return features; }

  std::size_t get_num_cameras() const { return cameras.size(); }
  std::size_t get_num_valid_cameras() const;
  // The bytes reserved by the camera list, the point list and every
  // point's reference list.
  std::uint64_t get_byte_size() const;

  // Invalidates the camera (focal length 0, it stays in the list) and
  // removes every reference to its view; std::invalid_argument "Invalid
  // camera index" for an index not below the camera count.
  void delete_camera(std::size_t index);

  // A mesh without faces: one vertex per point with its colour (alpha 1).
  TriangleMesh::Ptr get_features_as_mesh() const;

 private:
  Bundle() = default;

  Cameras cameras;
  Features features;
};

}  // namespace ivm
