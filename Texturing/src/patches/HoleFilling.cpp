// Filling a hole of unseen faces with a patch of its own, in steps: find the
// hole's vertices and which of them lie on its border, walk the border once
// round, size a disk after the border's length in the neighbouring patches,
// lay the border on the disk's circle, place the inner vertices by
// mean-value coordinates, and cut the patch from the disk.
#include <cmath>
#include <map>
#include <set>

#include <Eigen/Sparse>
#include <Eigen/SparseLU>

#include "Texturing/src/patches/TexturePatchGeneration.h"

namespace tex {

namespace {

// Holes of more vertices are not filled: their parameterisation would be
// too distorted to be worth a patch.
constexpr std::size_t kMaxHoleVertices = 100;
constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

// The hole's vertices by local index (in ascending vertex order). Border
// vertices get columns 0, 1, ... in that order, inner vertices the columns
// of their row in the inner system.
struct HoleVertices {
  std::map<std::size_t, std::size_t> local_of;  // vertex to local index
  std::vector<std::size_t> vertex_of;           // local index to vertex
  std::vector<bool> is_border;
  std::vector<std::size_t> column;
  // Per border vertex, its neighbours along the border (two per gap of its fan).
  std::map<std::size_t, std::vector<std::size_t>> border_neighbours;
  std::size_t num_border = 0;
  std::size_t seed = 0;  // a border vertex to start the walk from
};

// Where a vertex's fan leaves the hole: the neighbours it has along the
// border there. Returns the number of such gaps.
std::size_t find_border_gaps(std::size_t v, const std::set<std::size_t>& hole_faces,
                             const ivm::MeshInfo::VertexInfo& info, const UniGraph& graph,
                             const std::vector<unsigned int>& faces, std::vector<std::size_t>* neighbours) {
  // The hole's part of the vertex's closed fan as (face, next face) pairs.
  const std::size_t m = info.faces.size();
  std::vector<std::pair<std::size_t, std::size_t>> fan;
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t f = info.faces[k];
    if (graph.get_label(f) == 0 && hole_faces.count(f) != 0) fan.emplace_back(f, info.faces[(k + 1) % m]);
  }
  std::size_t gaps = 0;
  for (std::size_t k = 0; k < fan.size(); ++k) {
    const std::size_t next = fan[(k + 1) % fan.size()].first;
    if (fan[k].second == next) continue;
    ++gaps;
    const std::size_t c = fan[k].first, d = next;
    for (int l = 0; l < 3; ++l) {
      if (faces[c * 3 + l] == v) neighbours->push_back(faces[c * 3 + (l + 2) % 3]);
      if (faces[d * 3 + l] == v) neighbours->push_back(faces[d * 3 + (l + 1) % 3]);
    }
  }
  return gaps;
}

// False for a hole that is too large, touches a vertex that is not simple,
// or is not a disk with one border.
bool find_hole_vertices(const std::vector<std::size_t>& hole, const UniGraph& graph,
                        const std::vector<unsigned int>& faces, const ivm::MeshInfo& mesh_info, HoleVertices* out) {
  // The hole's vertices, each with the hole faces around it.
  std::map<std::size_t, std::set<std::size_t>> vertex_faces;
  for (std::size_t face : hole) {
    for (int k = 0; k < 3; ++k) vertex_faces[faces[face * 3 + k]].insert(face);
  }
  const std::size_t n = vertex_faces.size();
  if (n > kMaxHoleVertices) return false;

  out->is_border.assign(n, false);
  out->column.assign(n, 0);
  for (const auto& entry : vertex_faces) {
    const std::size_t v = entry.first, j = out->vertex_of.size();
    out->local_of[v] = j;
    out->vertex_of.push_back(v);
    const ivm::MeshInfo::VertexInfo& info = mesh_info[v];
    if (info.vclass != ivm::MeshInfo::VERTEX_CLASS_SIMPLE) return false;
    std::vector<std::size_t> neighbours;
    const std::size_t gaps = find_border_gaps(v, entry.second, info, graph, faces, &neighbours);
    if (!neighbours.empty()) {
      std::vector<std::size_t>& kept = out->border_neighbours[v];
      kept.insert(kept.end(), neighbours.begin(), neighbours.end());
    }
    if (gaps > 1) return false;
    if (gaps == 1) {
      out->is_border[j] = true;
      out->column[j] = out->num_border++;
      out->seed = v;
    } else {
      out->column[j] = j - out->num_border;
    }
  }
  return out->num_border != 0;
}

// The border vertices in walking order from the seed's neighbour round to
// the seed; false when the walk does not close over exactly the border.
bool walk_border(const HoleVertices& hole, std::vector<std::size_t>* border) {
  const std::vector<std::size_t> none;
  const auto neighbours_of = [&](std::size_t v) -> const std::vector<std::size_t>& {
    const auto found = hole.border_neighbours.find(v);
    return found != hole.border_neighbours.end() ? found->second : none;
  };
  std::size_t previous = hole.seed, current = hole.seed;
  while (previous == hole.seed || current != hole.seed) {
    std::size_t next = 0;
    bool found = false;
    for (std::size_t candidate : neighbours_of(current)) {
      if (candidate != previous && candidate != current) {
        next = candidate;
        found = true;
        break;
      }
    }
    if (!found) {
      border->clear();
      break;
    }
    previous = current;
    current = next;
    border->push_back(next);
    if (border->size() > hole.num_border) break;
  }
  if (border->size() != hole.num_border) return false;
  for (std::size_t v : *border) {
    const auto found = hole.local_of.find(v);
    if (found == hole.local_of.end() || !hole.is_border[found->second]) return false;
  }
  return true;
}

// The border's length in the neighbouring patches (*projected) and on the
// mesh (*length); an edge whose ends share no patch counts 0 projected.
void measure_border(const std::vector<std::size_t>& border, const std::vector<math::Vec3f>& vertices,
                    const VertexProjectionInfos& vertex_projection_infos, float* projected, float* length) {
  const std::size_t B = border.size();
  float total_projected = 0.0f, total_length = 0.0f;
  for (std::size_t t = 0; t < B; ++t) {
    const std::size_t a = border[t], b = border[(t + 1) % B];
    math::Vec2f pa(0.0f, 0.0f), pb(0.0f, 0.0f);
    const std::vector<VertexProjectionInfo>& infos_b = vertex_projection_infos[b];
    for (const VertexProjectionInfo& info_a : vertex_projection_infos[a]) {
      for (const VertexProjectionInfo& info_b : infos_b) {
        if (info_b.texture_patch_id == info_a.texture_patch_id) {
          pa = info_a.projection;
          pb = info_b.projection;
          break;
        }
      }
    }
    total_projected += (pa - pb).norm();
    total_length += (vertices[a] - vertices[b]).norm();
  }
  *projected = total_projected;
  *length = total_length;
}

// The border on the unit circle, each vertex at the angle of its arc length.
void place_border_on_circle(const std::vector<std::size_t>& border, const std::vector<math::Vec3f>& vertices,
                            float total_length, const HoleVertices& hole, std::vector<math::Vec2f>* position) {
  const std::size_t B = border.size();
  float s = 0.0f;
  for (std::size_t t = 0; t < B; ++t) {
    const float angle = static_cast<float>((s / total_length) * kTwoPi);
    (*position)[hole.local_of.at(border[t])] = math::Vec2f(std::cos(angle), std::sin(angle));
    s += (vertices[border[t]] - vertices[border[(t + 1) % B]]).norm();
  }
}

// The normalised mean-value weights of inner vertex v over its ring, by
// local index; false when its ring leaves the hole.
bool mean_value_weights(std::size_t v, const HoleVertices& hole, const std::vector<unsigned int>& faces,
                        const std::vector<math::Vec3f>& vertices, const ivm::MeshInfo& mesh_info,
                        std::map<std::size_t, float>* weights) {
  for (std::size_t f : mesh_info[v].faces) {
    std::size_t others[2];
    int count = 0;
    for (int k = 0; k < 3; ++k) {
      if (faces[f * 3 + k] != v && count < 2) others[count++] = faces[f * 3 + k];
    }
    if (count != 2) return false;
    const auto la = hole.local_of.find(others[0]), lb = hole.local_of.find(others[1]);
    if (la == hole.local_of.end() || lb == hole.local_of.end()) return false;
    const math::Vec3f e1 = vertices[others[0]] - vertices[v], e2 = vertices[others[1]] - vertices[v];
    const float alpha = std::acos(e1.dot(e2) / (e1.norm() * e2.norm()));
    const float t = std::tan(alpha * 0.5f);
    (*weights)[la->second] += t / e1.norm();
    (*weights)[lb->second] += t / e2.norm();
  }
  float sum = 0.0f;
  for (const auto& w : *weights) sum += w.second;
  for (auto& w : *weights) w.second = w.second / sum;
  return true;
}

// The inner vertices as the weighted means of their rings, with the border
// fixed: one sparse linear system, solved for x and y.
bool place_inner_vertices(const HoleVertices& hole, const std::vector<unsigned int>& faces,
                          const std::vector<math::Vec3f>& vertices, const ivm::MeshInfo& mesh_info,
                          std::vector<math::Vec2f>* position) {
  const std::size_t n = hole.vertex_of.size();
  const std::size_t M = n - hole.num_border;
  if (M == 0) return true;
  std::vector<Eigen::Triplet<float, int>> coefficients;
  Eigen::VectorXf rhs_x = Eigen::VectorXf::Zero(static_cast<int>(M));
  Eigen::VectorXf rhs_y = Eigen::VectorXf::Zero(static_cast<int>(M));
  for (std::size_t j = 0; j < n; ++j) {
    if (hole.is_border[j]) continue;
    std::map<std::size_t, float> weights;
    if (!mean_value_weights(hole.vertex_of[j], hole, faces, vertices, mesh_info, &weights)) return false;
    const int row = static_cast<int>(hole.column[j]);
    coefficients.emplace_back(row, row, 1.0f);
    for (const auto& w : weights) {
      if (hole.is_border[w.first]) {
        rhs_x[row] += w.second * (*position)[w.first][0];
        rhs_y[row] += w.second * (*position)[w.first][1];
      } else {
        coefficients.emplace_back(row, static_cast<int>(hole.column[w.first]), -w.second);
      }
    }
  }
  Eigen::SparseMatrix<float> A(static_cast<int>(M), static_cast<int>(M));
  A.setFromTriplets(coefficients.begin(), coefficients.end());
  Eigen::SparseLU<Eigen::SparseMatrix<float>, Eigen::COLAMDOrdering<int>> solver;
  solver.compute(A);
  if (solver.info() != Eigen::Success) return false;
  const Eigen::VectorXf x = solver.solve(rhs_x), y = solver.solve(rhs_y);
  for (std::size_t j = 0; j < n; ++j) {
    if (hole.is_border[j]) continue;
    const int c = static_cast<int>(hole.column[j]);
    if (!std::isfinite(x[c]) || !std::isfinite(y[c])) return false;
    (*position)[j] = math::Vec2f(x[c], y[c]);
  }
  return true;
}

// The unit disk scaled onto a square patch of about radius pixels with one
// pixel of border; the patch and where each hole vertex lies in it.
void add_hole_patch(const std::vector<std::size_t>& hole, const HoleVertices& vertices, float radius,
                    std::vector<math::Vec2f> position, const UniGraph& graph, const std::vector<unsigned int>& faces,
                    const ivm::MeshInfo& mesh_info, VertexProjectionInfos* vertex_projection_infos,
                    TexturePatches* texture_patches) {
  const int size = static_cast<int>(2.0f * std::floor(1.1f * radius) + 4.0f);
  const float scale = static_cast<float>(size / 2 - 1), offset = static_cast<float>(size / 2);
  for (math::Vec2f& p : position) p = p * scale + offset;

  ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(size, size, 3);
  TexturePatch::Texcoords texcoords;
  texcoords.reserve(hole.size() * 3);
  for (std::size_t face : hole) {
    for (int k = 0; k < 3; ++k) texcoords.push_back(position[vertices.local_of.at(faces[face * 3 + k])]);
  }
  texture_patches->push_back(TexturePatch::create(0, hole, texcoords, image));
  const std::size_t id = texture_patches->size() - 1;
  for (std::size_t j = 0; j < vertices.vertex_of.size(); ++j) {
    const std::size_t v = vertices.vertex_of[j];
    VertexProjectionInfo info{id, position[j], {}};
    for (std::size_t f : mesh_info[v].faces) {
      if (graph.get_label(f) == 0) info.faces.push_back(f);
    }
    (*vertex_projection_infos)[v].push_back(std::move(info));
  }
}

}  // namespace

bool fill_hole(const std::vector<std::size_t>& hole, const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh,
               const ivm::MeshInfo& mesh_info, VertexProjectionInfos* vertex_projection_infos,
               TexturePatches* texture_patches) {
  const std::vector<math::Vec3f>& vertices = mesh->get_vertices();
  const std::vector<unsigned int>& faces = mesh->get_faces();

  HoleVertices hole_vertices;
  if (!find_hole_vertices(hole, graph, faces, mesh_info, &hole_vertices)) return false;
  std::vector<std::size_t> border;
  if (!walk_border(hole_vertices, &border)) return false;

  // The radius makes the hole's patch about as fine as its surroundings.
  float projected = 0.0f, length = 0.0f;
  measure_border(border, vertices, *vertex_projection_infos, &projected, &length);
  // A border collapsed to one point has no direction to spread along.
  if (!(length > 0.0f)) return false;
  const float radius = static_cast<float>(projected / kTwoPi);

  std::vector<math::Vec2f> position(hole_vertices.vertex_of.size(), math::Vec2f(0.0f, 0.0f));
  place_border_on_circle(border, vertices, length, hole_vertices, &position);
  if (!place_inner_vertices(hole_vertices, faces, vertices, mesh_info, &position)) return false;
  add_hole_patch(hole, hole_vertices, radius, std::move(position), graph, faces, mesh_info, vertex_projection_infos,
                 texture_patches);
  return true;
}

}  // namespace tex
