#include "Texturing/src/patches/TexturePatchGeneration.h"

#include <cmath>
#include <list>
#include <map>
#include <set>
#include <string>

#include <Eigen/Sparse>
#include <Eigen/SparseLU>

#include "ivm/image_tools.h"
#include "kestor/Console.h"
#include "util/exception.h"
#include "util/timer.h"

namespace tex {

namespace {

// Holes of more vertices are not filled: their parameterisation would be
// too distorted to be worth a patch.
constexpr std::size_t kMaxHoleVertices = 100;

std::vector<std::size_t> to_faces(const std::vector<std::uint64_t>& nodes) {
  return std::vector<std::size_t>(nodes.begin(), nodes.end());
}

bool inside(const Rect<int>& outer, const Rect<int>& inner) {
  return outer.min_x <= inner.min_x && inner.max_x <= outer.max_x && outer.min_y <= inner.min_y &&
         inner.max_y <= outer.max_y;
}

}  // namespace

TexturePatchCandidate generate_candidate(int label, const TextureView& texture_view,
                                         const std::vector<std::size_t>& faces, ivm::TriangleMesh::ConstPtr mesh) {
  ivm::Image<unsigned char>::ConstPtr view_image = texture_view.get_image();
  if (view_image == nullptr) throw util::Exception("Image of view not loaded: ", texture_view.get_image_file());
  const int width = view_image->width(), height = view_image->height();
  int min_x = width, min_y = height, max_x = 0, max_y = 0;
  const std::vector<math::Vec3f>& vertices = mesh->get_vertices();
  const std::vector<unsigned int>& mesh_faces = mesh->get_faces();
  TexturePatch::Texcoords texcoords;
  texcoords.reserve(faces.size() * 3);
  for (std::size_t face : faces) {
    for (int k = 0; k < 3; ++k) {
      const math::Vec2f p = texture_view.get_pixel_coords(vertices[mesh_faces[face * 3 + k]]);
      texcoords.push_back(p);
      // One pixel of border on every side.
      min_x = std::min(min_x, static_cast<int>(std::floor(p[0])) - 1);
      min_y = std::min(min_y, static_cast<int>(std::floor(p[1])) - 1);
      max_x = std::max(max_x, static_cast<int>(std::ceil(p[0])) + 1);
      max_y = std::max(max_y, static_cast<int>(std::ceil(p[1])) + 1);
    }
  }
  const math::Vec2f min(static_cast<float>(min_x), static_cast<float>(min_y));
  for (math::Vec2f& t : texcoords) t -= min;
  const unsigned char magenta[3] = {255, 0, 255};
  ivm::Image<unsigned char>::Ptr crop =
      ivm::image::crop<unsigned char>(view_image, max_x - min_x, max_y - min_y, min_x, min_y, magenta);
  ivm::image::gamma_correct(crop, 2.2f);
  TexturePatchCandidate candidate;
  candidate.bounding_box = Rect<int>(min_x, min_y, max_x, max_y);
  candidate.texture_patch = TexturePatch::create(label, faces, texcoords, crop);
  return candidate;
}

void merge_vertex_projection_infos(VertexProjectionInfos* vertex_projection_infos) {
  for (std::vector<VertexProjectionInfo>& infos : *vertex_projection_infos) {
    std::map<std::size_t, VertexProjectionInfo> by_patch;
    for (VertexProjectionInfo& info : infos) {
      auto found = by_patch.find(info.texture_patch_id);
      if (found == by_patch.end()) {
        by_patch.emplace(info.texture_patch_id, std::move(info));
      } else {
        std::vector<std::size_t>& faces = found->second.faces;
        faces.insert(faces.end(), info.faces.begin(), info.faces.end());
      }
    }
    infos.clear();
    for (auto& entry : by_patch) infos.push_back(std::move(entry.second));
  }
}

bool fill_hole(const std::vector<std::size_t>& hole, const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh,
               const ivm::MeshInfo& mesh_info, VertexProjectionInfos* vertex_projection_infos,
               TexturePatches* texture_patches) {
  const std::vector<math::Vec3f>& vertices = mesh->get_vertices();
  const std::vector<unsigned int>& faces = mesh->get_faces();
  const double kTwoPi = 2.0 * 3.14159265358979323846;

  // The hole's vertices, each with the hole faces around it.
  std::map<std::size_t, std::set<std::size_t>> vertex_faces;
  for (std::size_t face : hole) {
    for (int k = 0; k < 3; ++k) vertex_faces[faces[face * 3 + k]].insert(face);
  }
  const std::size_t n = vertex_faces.size();
  if (n > kMaxHoleVertices) return false;

  std::map<std::size_t, std::size_t> local_of;  // vertex to local index
  std::vector<std::size_t> vertex_of;           // local index to vertex
  std::vector<bool> is_border(n, false);
  std::vector<std::size_t> column(n, 0);
  std::map<std::size_t, std::vector<std::size_t>> border_neighbours;
  std::size_t num_border = 0, seed = 0;
  for (const auto& entry : vertex_faces) {
    const std::size_t v = entry.first, j = vertex_of.size();
    local_of[v] = j;
    vertex_of.push_back(v);
    const ivm::MeshInfo::VertexInfo& info = mesh_info[v];
    if (info.vclass != ivm::MeshInfo::VERTEX_CLASS_SIMPLE) return false;
    // The hole's part of the vertex's closed fan as (face, next face) pairs.
    const std::size_t m = info.faces.size();
    std::vector<std::pair<std::size_t, std::size_t>> fan;
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t f = info.faces[k];
      if (graph.get_label(f) == 0 && entry.second.count(f) != 0) fan.emplace_back(f, info.faces[(k + 1) % m]);
    }
    std::size_t gaps = 0;
    for (std::size_t k = 0; k < fan.size(); ++k) {
      const std::size_t next = fan[(k + 1) % fan.size()].first;
      if (fan[k].second == next) continue;
      ++gaps;
      const std::size_t c = fan[k].first, d = next;
      for (int l = 0; l < 3; ++l) {
        if (faces[c * 3 + l] == v) border_neighbours[v].push_back(faces[c * 3 + (l + 2) % 3]);
        if (faces[d * 3 + l] == v) border_neighbours[v].push_back(faces[d * 3 + (l + 1) % 3]);
      }
    }
    if (gaps > 1) return false;
    if (gaps == 1) {
      is_border[j] = true;
      column[j] = num_border++;
      seed = v;
    } else {
      column[j] = j - num_border;
    }
  }
  if (num_border == 0) return false;

  // Walk the border from the seed until it closes.
  std::vector<std::size_t> border;
  {
    std::size_t previous = seed, current = seed;
    while (previous == seed || current != seed) {
      std::size_t next = 0;
      bool found = false;
      for (std::size_t candidate : border_neighbours[current]) {
        if (candidate != previous && candidate != current) {
          next = candidate;
          found = true;
          break;
        }
      }
      if (!found) {
        border.clear();
        break;
      }
      previous = current;
      current = next;
      border.push_back(next);
      if (border.size() > num_border) break;
    }
  }
  if (border.size() != num_border) return false;
  for (std::size_t v : border) {
    auto found = local_of.find(v);
    if (found == local_of.end() || !is_border[found->second]) return false;
  }

  // Radius from the border's length in the neighbouring patches, so that
  // the hole gets about as many pixels as its surroundings.
  const std::size_t B = border.size();
  float total_projected = 0.0f, total_length = 0.0f;
  for (std::size_t t = 0; t < B; ++t) {
    const std::size_t a = border[t], b = border[(t + 1) % B];
    math::Vec2f pa(0.0f, 0.0f), pb(0.0f, 0.0f);
    const std::vector<VertexProjectionInfo>& infos_b = (*vertex_projection_infos)[b];
    for (const VertexProjectionInfo& info_a : (*vertex_projection_infos)[a]) {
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
  // A border collapsed to one point has no direction to spread along.
  if (!(total_length > 0.0f)) return false;
  const float radius = static_cast<float>(total_projected / kTwoPi);

  std::vector<math::Vec2f> position(n, math::Vec2f(0.0f, 0.0f));
  float s = 0.0f;
  for (std::size_t t = 0; t < B; ++t) {
    const float angle = static_cast<float>((s / total_length) * kTwoPi);
    position[local_of[border[t]]] = math::Vec2f(std::cos(angle), std::sin(angle));
    s += (vertices[border[t]] - vertices[border[(t + 1) % B]]).norm();
  }

  // Inner vertices: mean-value coordinates of their rings, one linear
  // system for x and y.
  const std::size_t M = n - B;
  if (M > 0) {
    std::vector<Eigen::Triplet<float, int>> coefficients;
    Eigen::VectorXf rhs_x = Eigen::VectorXf::Zero(static_cast<int>(M));
    Eigen::VectorXf rhs_y = Eigen::VectorXf::Zero(static_cast<int>(M));
    for (std::size_t j = 0; j < n; ++j) {
      if (is_border[j]) continue;
      const std::size_t v = vertex_of[j];
      std::map<std::size_t, float> weights;
      for (std::size_t f : mesh_info[v].faces) {
        std::size_t others[2];
        int count = 0;
        for (int k = 0; k < 3; ++k) {
          if (faces[f * 3 + k] != v && count < 2) others[count++] = faces[f * 3 + k];
        }
        if (count != 2) return false;
        const auto la = local_of.find(others[0]), lb = local_of.find(others[1]);
        if (la == local_of.end() || lb == local_of.end()) return false;
        const math::Vec3f e1 = vertices[others[0]] - vertices[v], e2 = vertices[others[1]] - vertices[v];
        const float alpha = std::acos(e1.dot(e2) / (e1.norm() * e2.norm()));
        const float t = std::tan(alpha * 0.5f);
        weights[la->second] += t / e1.norm();
        weights[lb->second] += t / e2.norm();
      }
      float sum = 0.0f;
      for (const auto& w : weights) sum += w.second;
      const int row = static_cast<int>(column[j]);
      coefficients.emplace_back(row, row, 1.0f);
      for (const auto& w : weights) {
        const float weight = w.second / sum;
        if (is_border[w.first]) {
          rhs_x[row] += weight * position[w.first][0];
          rhs_y[row] += weight * position[w.first][1];
        } else {
          coefficients.emplace_back(row, static_cast<int>(column[w.first]), -weight);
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
      if (is_border[j]) continue;
      const int c = static_cast<int>(column[j]);
      if (!std::isfinite(x[c]) || !std::isfinite(y[c])) return false;
      position[j] = math::Vec2f(x[c], y[c]);
    }
  }

  // The unit disk onto the patch, keeping one pixel of border.
  const int size = static_cast<int>(2.0f * std::floor(1.1f * radius) + 4.0f);
  const float scale = static_cast<float>(size / 2 - 1), offset = static_cast<float>(size / 2);
  for (math::Vec2f& p : position) p = p * scale + offset;

  ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(size, size, 3);
  TexturePatch::Texcoords texcoords;
  texcoords.reserve(hole.size() * 3);
  for (std::size_t face : hole) {
    for (int k = 0; k < 3; ++k) texcoords.push_back(position[local_of[faces[face * 3 + k]]]);
  }
  texture_patches->push_back(TexturePatch::create(0, hole, texcoords, image));
  const std::size_t id = texture_patches->size() - 1;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t v = vertex_of[j];
    VertexProjectionInfo info{id, position[j], {}};
    for (std::size_t f : mesh_info[v].faces) {
      if (graph.get_label(f) == 0) info.faces.push_back(f);
    }
    (*vertex_projection_infos)[v].push_back(std::move(info));
  }
  return true;
}

void generate_texture_patches(const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh,
                              const ivm::MeshInfo& mesh_info, std::vector<TextureView>* texture_views,
                              const Settings& settings, VertexProjectionInfos* vertex_projection_infos,
                              TexturePatches* texture_patches) {
  if (!texture_patches->empty()) throw std::invalid_argument("Texture patch list must be empty");
  util::WallTimer timer;
  const std::vector<unsigned int>& mesh_faces = mesh->get_faces();
  vertex_projection_infos->resize(mesh->get_vertices().size());
  std::size_t num_patches = 0;

  for (std::size_t i = 0; i < texture_views->size(); ++i) {
    TextureView& view = (*texture_views)[i];
    const int label = static_cast<int>(i + 1);
    std::vector<std::vector<std::uint64_t>> subgraphs;
    graph.get_subgraphs(static_cast<std::uint64_t>(label), &subgraphs);
    if (!view.load_image()) throw util::Exception("Could not use the image of view ", view.get_image_file());
    std::list<TexturePatchCandidate> candidates;
    for (const std::vector<std::uint64_t>& subgraph : subgraphs) {
      candidates.push_back(generate_candidate(label, view, to_faces(subgraph), mesh));
    }
    view.release_image();

    // Crops inside a larger crop of the same view are stored only once.
    for (auto a = candidates.begin(); a != candidates.end(); ++a) {
      for (auto b = candidates.begin(); b != candidates.end();) {
        if (b == a || !inside(a->bounding_box, b->bounding_box)) {
          ++b;
          continue;
        }
        TexturePatch& into = *a->texture_patch;
        const TexturePatch& from = *b->texture_patch;
        into.get_faces().insert(into.get_faces().end(), from.get_faces().begin(), from.get_faces().end());
        const math::Vec2f shift(static_cast<float>(b->bounding_box.min_x - a->bounding_box.min_x),
                                static_cast<float>(b->bounding_box.min_y - a->bounding_box.min_y));
        for (const math::Vec2f& t : from.get_texcoords()) into.get_texcoords().push_back(t + shift);
        b = candidates.erase(b);
      }
    }

    for (const TexturePatchCandidate& candidate : candidates) {
      const TexturePatch& patch = *candidate.texture_patch;
      for (std::size_t j = 0; j < patch.get_faces().size(); ++j) {
        const std::size_t face = patch.get_faces()[j];
        for (int k = 0; k < 3; ++k) {
          (*vertex_projection_infos)[mesh_faces[face * 3 + k]].push_back(
              {num_patches, patch.get_texcoords()[3 * j + k], {face}});
        }
      }
      texture_patches->push_back(candidate.texture_patch);
      ++num_patches;
    }
  }
  merge_vertex_projection_infos(vertex_projection_infos);

  std::vector<std::size_t> unseen_faces;
  std::vector<std::vector<std::uint64_t>> holes;
  graph.get_subgraphs(0, &holes);
  for (const std::vector<std::uint64_t>& nodes : holes) {
    const std::vector<std::size_t> hole = to_faces(nodes);
    if (settings.hole_filling &&
        fill_hole(hole, graph, mesh, mesh_info, vertex_projection_infos, texture_patches)) {
      ++num_patches;
    } else if (settings.keep_unseen_faces) {
      unseen_faces.insert(unseen_faces.end(), hole.begin(), hole.end());
    }
  }

  if (!unseen_faces.empty()) {
    ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(3, 3, 3);
    const math::Vec2f corners[3] = {math::Vec2f(2.0f, 1.0f), math::Vec2f(1.0f, 1.0f), math::Vec2f(1.0f, 2.0f)};
    TexturePatch::Texcoords texcoords;
    texcoords.reserve(unseen_faces.size() * 3);
    for (std::size_t j = 0; j < unseen_faces.size(); ++j) texcoords.insert(texcoords.end(), corners, corners + 3);
    texture_patches->push_back(TexturePatch::create(0, unseen_faces, texcoords, image));
    const std::size_t id = texture_patches->size() - 1;
    for (std::size_t face : unseen_faces) {
      for (int k = 0; k < 3; ++k) (*vertex_projection_infos)[mesh_faces[face * 3 + k]].push_back({id, corners[k], {face}});
    }
  }
  merge_vertex_projection_infos(vertex_projection_infos);

  zarn::printLine("\tRunning... done. (Took ", timer.get_elapsed_sec(), "s)");
  zarn::printLine("\t", num_patches, " texture patches.");
}

}  // namespace tex
