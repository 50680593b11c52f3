// Synthetic texturing scenes with known geometry: axis-aligned boxes as
// outward-facing triangle meshes, look-at pinhole cameras written as ".cam"
// files, and views rendered by casting one ray per pixel through the
// project's pinhole model onto a saturated checkerboard (yellow and blue on
// the box faces, a dark grey background).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Texturing/src/views/TextureView.h"
#include "ivm/camera.h"
#include "ivm/image.h"
#include "ivm/image_io.h"
#include "ivm/mesh.h"

namespace tex_test {

struct Box {
  math::Vec3f lo, hi;
};

// Appends the box's 6 sides, each an n × n grid of quads split in two
// triangles wound counter-clockwise seen from outside: 12·n² faces of one
// closed surface (the sides share their edge vertices).
inline void add_box(const Box& box, int n, ivm::TriangleMesh* mesh) {
  std::vector<math::Vec3f>& verts = mesh->get_vertices();
  std::vector<unsigned int>& faces = mesh->get_faces();
  // Grid coordinates (0 … n per axis) of this box's vertices to their index.
  std::map<std::array<int, 3>, unsigned int> index;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
      auto id = [&](int i, int j) {
        std::array<int, 3> g;
        g[axis] = side == 0 ? 0 : n;
        g[a1] = i;
        g[a2] = j;
        auto found = index.find(g);
        if (found != index.end()) return found->second;
        math::Vec3f p;
        for (int k = 0; k < 3; ++k) {
          p[k] = g[k] == n ? box.hi[k]
                           : box.lo[k] + (box.hi[k] - box.lo[k]) * static_cast<float>(g[k]) / static_cast<float>(n);
        }
        verts.push_back(p);
        const unsigned int v = static_cast<unsigned int>(verts.size() - 1);
        index.emplace(g, v);
        return v;
      };
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          unsigned int q[4] = {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)};
          // e_a1 × e_a2 = e_axis: this winding faces the positive side.
          if (side == 0) std::swap(q[1], q[3]);
          faces.insert(faces.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
        }
      }
    }
  }
}

inline ivm::TriangleMesh::Ptr box_mesh(const std::vector<Box>& boxes, int n) {
  ivm::TriangleMesh::Ptr mesh = ivm::TriangleMesh::create();
  for (const Box& box : boxes) add_box(box, n, mesh.get());
  mesh->ensure_normals(true, true);
  return mesh;
}

// A camera at pos looking at target; the image's y axis points against up.
inline ivm::CameraInfo look_at(const math::Vec3f& pos, const math::Vec3f& target, const math::Vec3f& up,
                               float focal_length) {
  const math::Vec3f z = (target - pos).normalized();
  const math::Vec3f y = (z * up.dot(z) - up).normalized();
  const math::Vec3f x = y.cross(z);
  ivm::CameraInfo camera;
  camera.focal_length = focal_length;
  for (int k = 0; k < 3; ++k) {
    camera.rotation[k] = x[k];
    camera.rotation[3 + k] = y[k];
    camera.rotation[6 + k] = z[k];
  }
  for (int r = 0; r < 3; ++r) {
    camera.translation[r] = -(camera.rotation[3 * r] * pos[0] + camera.rotation[3 * r + 1] * pos[1] +
                              camera.rotation[3 * r + 2] * pos[2]);
  }
  return camera;
}

// The two lines of a ".cam" file: translation and row-major rotation, then
// the focal length and one distortion coefficient.
inline void write_cam_file(const std::string& file, const ivm::CameraInfo& camera) {
  std::ofstream out(file);
  out << std::setprecision(9);
  for (int k = 0; k < 3; ++k) out << camera.translation[k] << " ";
  for (int k = 0; k < 9; ++k) out << camera.rotation[k] << (k < 8 ? " " : "\n");
  out << camera.focal_length << " 0\n";
}

// One ray per pixel through pixel centres; the nearest box hit is coloured
// by a checkerboard of the given period in the two coordinates of its side.
inline ivm::Image<unsigned char>::Ptr render(const tex::TextureView& view, const std::vector<Box>& boxes,
                                             float period) {
  const int w = view.get_width(), h = view.get_height();
  ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(w, h, 3);
  const math::Matrix<float, 3, 3>& K = view.get_projection();
  const math::Matrix<float, 4, 4>& M = view.get_world_to_cam();
  const math::Vec3f& o = view.get_pos();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double cx = (x + 0.5 - K(0, 2)) / K(0, 0), cy = (y + 0.5 - K(1, 2)) / K(1, 1);
      double d[3];
      for (int k = 0; k < 3; ++k) d[k] = M(0, k) * cx + M(1, k) * cy + M(2, k);
      double best = std::numeric_limits<double>::max();
      int best_box = -1;
      for (std::size_t b = 0; b < boxes.size(); ++b) {
        double t0 = 0, t1 = best;
        for (int k = 0; k < 3; ++k) {
          double a = (boxes[b].lo[k] - o[k]) / d[k], c = (boxes[b].hi[k] - o[k]) / d[k];
          if (a > c) std::swap(a, c);
          t0 = std::max(t0, a);
          t1 = std::min(t1, c);
        }
        if (t0 <= t1 && t0 > 0 && t0 < best) {
          best = t0;
          best_box = static_cast<int>(b);
        }
      }
      unsigned char* px = &image->at(x, y, 0);
      if (best_box < 0) {
        // Not black: the validity mask keeps the whole image.
        px[0] = px[1] = px[2] = 40;
        continue;
      }
      double p[3];
      for (int k = 0; k < 3; ++k) p[k] = o[k] + best * d[k];
      const Box& box = boxes[best_box];
      int axis = 0;
      double closest = std::numeric_limits<double>::max();
      for (int k = 0; k < 3; ++k) {
        const double gap = std::min(std::abs(p[k] - box.lo[k]), std::abs(p[k] - box.hi[k]));
        if (gap < closest) {
          closest = gap;
          axis = k;
        }
      }
      const long u = static_cast<long>(std::floor(p[(axis + 1) % 3] / period));
      const long v = static_cast<long>(std::floor(p[(axis + 2) % 3] / period));
      const bool yellow = ((u + v) % 2 + 2) % 2 == 0;
      px[0] = yellow ? 255 : 0;
      px[1] = yellow ? 255 : 0;
      px[2] = yellow ? 0 : 255;
    }
  }
  return image;
}

// The five cameras of the cube scene: one per side ±X, ±Z and +Y (−Y is
// seen by none), each 7 units from the centre and tilted 24 degrees towards
// a neighbouring side, so most faces are seen by two cameras.
struct CubeCamera {
  math::Vec3f normal;  // the side it faces
  ivm::CameraInfo camera;
};

inline std::vector<CubeCamera> cube_cameras() {
  const math::Vec3f X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
  const struct {
    math::Vec3f normal, tilt, up;
  } setups[] = {{X, Z, Y}, {X * -1.0f, Z * -1.0f, Y}, {Z, X * -1.0f, Y}, {Z * -1.0f, X, Y}, {Y, X, Z}};
  std::vector<CubeCamera> cameras;
  for (const auto& s : setups) {
    const math::Vec3f pos = (s.normal + s.tilt * 0.45f).normalized() * 7.0f;
    cameras.push_back({s.normal, look_at(pos, math::Vec3f(0, 0, 0), s.up, 1.0f)});
  }
  return cameras;
}

}  // namespace tex_test
