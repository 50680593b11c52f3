/*
 * Evens out colour differences between texture patches of different labels, in two separate ways.
 * global_seam_leveling solves for one colour offset per vertex and label and hands the offsets to
 * the patches, which interpolate them over their faces. local_seam_leveling averages the colours
 * found along the seams, paints them into the patches and has each patch blend towards them. Both
 * locate mesh edges inside patches through find_mesh_edge_projections, and both leave label 0 out
 * when they gather colours. The local method finishes reading colours from the patches before it
 * paints the first one.
 */
#include "Texturing/src/patches/SeamLeveling.h"

#include <cmath>
#include <map>
#include <set>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>

#include "Texturing/src/ProgressCounter.h"
#include "ivm/mesh_info.h"
#include "kestor/Console.h"
#include "util/timer.h"

namespace tex {

void find_seam_edges(const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh, std::vector<MeshEdge>* seam_edges) {
  const std::vector<unsigned int>& faces = mesh->get_faces();
  seam_edges->clear();
  for (std::size_t f = 0; f < graph.num_nodes(); ++f) {
    for (std::uint64_t g : graph.get_adj_nodes(f)) {
      // A pair of adjacent faces shows up from both sides; skipping f > g handles it once.
      if (f > g || static_cast<int>(graph.get_label(f)) == static_cast<int>(graph.get_label(g))) continue;
      std::vector<std::size_t> shared;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          if (faces[3 * f + i] == faces[3 * g + j]) shared.push_back(faces[3 * f + i]);
        }
      }
      // Faces that share fewer than two vertices have no common edge, so there is no seam to
      // record even if the graph links them.
      if (shared.size() < 2) continue;
      seam_edges->push_back({std::min(shared[0], shared[1]), std::max(shared[0], shared[1])});
    }
  }
}

void find_mesh_edge_projections(const VertexProjectionInfos& vertex_projection_infos, MeshEdge mesh_edge,
                                std::vector<EdgeProjectionInfo>* edge_projection_infos) {
  // The set compares patch ids alone, so a second record for the same patch is dropped. An edge
  // inside patch 2 with a face on either side matches twice but yields one record, which keeps
  // that patch from counting double in the averages.
  std::set<EdgeProjectionInfo> found;
  for (const VertexProjectionInfo& a : vertex_projection_infos[mesh_edge.vertex1]) {
    for (const VertexProjectionInfo& b : vertex_projection_infos[mesh_edge.vertex2]) {
      if (a.texture_patch_id != b.texture_patch_id) continue;
      for (std::size_t fa : a.faces) {
        for (std::size_t fb : b.faces) {
          // Both end points must belong to the same face. A patch can contain both vertices
          // without containing the edge between them.
          if (fa == fb) found.insert({a.texture_patch_id, a.projection, b.projection});
        }
      }
    }
  }
  edge_projection_infos->insert(edge_projection_infos->end(), found.begin(), found.end());
}

void find_seam_edges_for_vertex_label_combination(const UniGraph& graph, ivm::TriangleMesh::ConstPtr& mesh,
                                                  const ivm::MeshInfo& mesh_info, std::size_t vertex,
                                                  std::size_t label1, std::size_t label2,
                                                  std::vector<MeshEdge>* seam_edges) {
  const std::vector<math::Vec3f>& vertices = mesh->get_vertices();
  for (std::size_t w : mesh_info[vertex].verts) {
    if (w == vertex) continue;
    std::vector<std::size_t> edge_faces;
    mesh_info.get_faces_for_edge(vertex, w, &edge_faces);
    for (std::size_t j = 0; j < edge_faces.size(); ++j) {
      for (std::size_t k = j + 1; k < edge_faces.size(); ++k) {
        const std::size_t a = graph.get_label(edge_faces[j]), b = graph.get_label(edge_faces[k]);
        // The labels are sorted before the comparison, so label1 has to be the smaller one; with
        // the two swapped nothing would match. Edges of zero length are left out because they
        // would carry no weight in calculate_difference.
        if (std::min(a, b) == label1 && std::max(a, b) == label2 && (vertices[w] - vertices[vertex]).norm() != 0.0f) {
          // The asked-for vertex goes first, and sample_edge relies on that: its weights are
          // highest at the first end point.
          seam_edges->push_back({vertex, w});
        }
      }
    }
  }
}

math::Vec3f sample_edge(TexturePatch::ConstPtr texture_patch, math::Vec2f p1, math::Vec2f p2) {
  const math::Vec2f d = p2 - p1;
  // About two samples per pixel of length, and at least two, so n - 1 below is never zero. A
  // length of 3 gives n = 6 with weights 1, 0.8, 0.6, 0.4, 0.2 and 0, which sum to 3. An edge
  // shorter than one pixel gives n = 2 and returns the colour at p1.
  const unsigned int n = static_cast<unsigned int>(std::max(d.norm(), 1.0f) * 2.0f);
  math::Vec3f sum(0.0f, 0.0f, 0.0f);
  float weights = 0.0f;
  for (unsigned int s = 0; s < n; ++s) {
    const float f = static_cast<float>(s) / static_cast<float>(n - 1);
    sum += texture_patch->get_pixel_value(p1 + d * f) * (1.0f - f);
    weights += 1.0f - f;
  }
  return sum / weights;
}

// Samples each edge in every patch that contains it and keeps one length-weighted mean per label.
// The sign of the result matches the matrix rows in global_seam_leveling: the offset of label1
// minus the offset of label2 should equal this difference.
math::Vec3f calculate_difference(const VertexProjectionInfos& vertex_projection_infos,
                                 ivm::TriangleMesh::ConstPtr& mesh, const TexturePatches& texture_patches,
                                 const std::vector<MeshEdge>& seam_edges, int label1, int label2) {
  const std::vector<math::Vec3f>& vertices = mesh->get_vertices();
  math::Vec3f sum1(0.0f, 0.0f, 0.0f), sum2(0.0f, 0.0f, 0.0f);
  float weight1 = 0.0f, weight2 = 0.0f;
  for (const MeshEdge& edge : seam_edges) {
    const float length = (vertices[edge.vertex2] - vertices[edge.vertex1]).norm();
    std::vector<EdgeProjectionInfo> projections;
    find_mesh_edge_projections(vertex_projection_infos, edge, &projections);
    for (const EdgeProjectionInfo& projection : projections) {
      const TexturePatch::ConstPtr patch = texture_patches[projection.texture_patch_id];
      if (patch->get_label() == label1) {
        sum1 += sample_edge(patch, projection.p1, projection.p2) * length;
        weight1 += length;
      }
      if (patch->get_label() == label2) {
        sum2 += sample_edge(patch, projection.p1, projection.p2) * length;
        weight2 += length;
      }
    }
  }
  // A side without a sample has no colour to level against.
  if (weight1 == 0.0f || weight2 == 0.0f) return math::Vec3f(0.0f, 0.0f, 0.0f);
  return sum2 / weight2 - sum1 / weight1;
}

void global_seam_leveling(const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh, const ivm::MeshInfo& mesh_info,
                          const VertexProjectionInfos& vertex_projection_infos, TexturePatches* texture_patches) {
  const std::size_t num_vertices = mesh->get_vertices().size();
  std::vector<std::vector<std::size_t>> vertex_labels(num_vertices);
  std::vector<std::map<std::size_t, int>> variable(num_vertices);
  int n = 0;
  for (std::size_t v = 0; v < num_vertices; ++v) {
    // The ordered set makes vertex_labels ascending, which the label1 < label2 rule of
    // find_seam_edges_for_vertex_label_combination depends on. If the first vertex touches labels
    // 0, 2 and 5, labels 2 and 5 become unknowns 0 and 1, and label 0 gets none.
    std::set<std::size_t> labels;
    for (std::size_t f : mesh_info[v].faces) labels.insert(graph.get_label(f));
    for (std::size_t label : labels) {
      if (label == 0) continue;
      variable[v][label] = n++;
      vertex_labels[v].push_back(label);
    }
  }

  // Offsets of one label along an edge inside its region should agree.
  std::vector<Eigen::Triplet<float, int>> gamma_triplets;
  int gamma_rows = 0;
  for (std::size_t i = 0; i < num_vertices; ++i) {
    for (std::size_t j : vertex_labels[i]) {
      for (std::size_t k : mesh_info[i].verts) {
        // The neighbour relation is seen from both ends; going only from the lower to the higher
        // vertex gives one row per edge and label.
        if (i >= k) continue;
        for (std::size_t l : vertex_labels[k]) {
          if (j != l) continue;
          // The factor 0.1 enters the normal equations squared, as 0.01 against 1 for the seam
          // rows. Smooth offsets inside a region therefore give way to matching colours across a
          // seam.
          gamma_triplets.emplace_back(gamma_rows, variable[i][j], 0.1f);
          gamma_triplets.emplace_back(gamma_rows, variable[k][l], -0.1f);
          ++gamma_rows;
        }
      }
    }
  }
  // Across a seam at a vertex the two sides' colours plus offsets should agree.
  std::vector<Eigen::Triplet<float, int>> a_triplets;
  std::vector<math::Vec3f> differences;
  for (std::size_t i = 0; i < num_vertices; ++i) {
    const std::vector<std::size_t>& labels = vertex_labels[i];
    for (std::size_t a = 0; a < labels.size(); ++a) {
      for (std::size_t b = a + 1; b < labels.size(); ++b) {
        std::vector<MeshEdge> seam_edges;
        find_seam_edges_for_vertex_label_combination(graph, mesh, mesh_info, i, labels[a], labels[b], &seam_edges);
        if (seam_edges.empty()) continue;
        // The row number is the index that the difference pushed below will get, so the triplets
        // and the push must stay together.
        const int row = static_cast<int>(differences.size());
        // Colour plus offset should be equal on both sides. If side a has 0.4 and side b 0.6, the
        // difference is 0.2, and offsets of 0.1 and -0.1 bring both to 0.5.
        a_triplets.emplace_back(row, variable[i][labels[a]], 1.0f);
        a_triplets.emplace_back(row, variable[i][labels[b]], -1.0f);
        differences.push_back(calculate_difference(vertex_projection_infos, mesh, *texture_patches, seam_edges,
                                                   static_cast<int>(labels[a]), static_cast<int>(labels[b])));
      }
    }
  }
  Eigen::SparseMatrix<float> A(static_cast<int>(differences.size()), n), Gamma(gamma_rows, n);
  A.setFromTriplets(a_triplets.begin(), a_triplets.end());
  Gamma.setFromTriplets(gamma_triplets.begin(), gamma_triplets.end());
  // Normal equations of the least-squares problem: seam rows and smoothness rows are added into
  // one symmetric n x n matrix.
  Eigen::SparseMatrix<float> lhs = Eigen::SparseMatrix<float>(A.transpose() * A) +
                                   Eigen::SparseMatrix<float>(Gamma.transpose() * Gamma);
  lhs.makeCompressed();
  // Only the lower triangle is kept, which is all the solver reads because it is declared with
  // Eigen::Lower. Changing one without the other would give wrong products.
  lhs.prune([](int row, int col, float value) { return col <= row && value != 0.0f; });
  zarn::printLine("\tCreate matrices for optimization...  done.");
  zarn::printLine("\tLhs dimensionality: ", lhs.rows(), " x ", lhs.cols());

  util::WallTimer timer;
  zarn::printLine("\tCalculating adjustments:");
  std::vector<std::map<std::size_t, math::Vec3f>> offsets(num_vertices);
  // Without unknowns there is nothing to solve, and the mean of an empty vector is not defined.
  // The offsets then stay empty and the patches receive zeros.
  if (n > 0) {
    Eigen::ConjugateGradient<Eigen::SparseMatrix<float>, Eigen::Lower, Eigen::DiagonalPreconditioner<float>> cg;
    cg.setMaxIterations(1000);
    cg.setTolerance(1e-4f);
    cg.compute(lhs);
    for (int c = 0; c < 3; ++c) {
      Eigen::VectorXf b(static_cast<int>(differences.size()));
      for (std::size_t r = 0; r < differences.size(); ++r) b[static_cast<int>(r)] = differences[r][c];
      const Eigen::VectorXf rhs = A.transpose() * b;
      Eigen::VectorXf x = cg.solveWithGuess(rhs, Eigen::VectorXf::Ones(n));
      // Each row holds a value and its negative, so adding one constant to all unknowns changes no
      // equation. Removing the mean picks the solution that leaves the overall brightness about
      // where it was.
      x.array() -= x.mean();
      zarn::printLine("\t\tColor channel ", c, ": CG took ", cg.iterations(), " iterations. Residual is ", cg.error());
      for (std::size_t v = 0; v < num_vertices; ++v) {
        for (const auto& entry : variable[v]) offsets[v][entry.first][c] = x[entry.second];
      }
    }
  }
  zarn::printLine("\t\tTook ", timer.get_elapsed_sec(), " seconds");

  const std::vector<unsigned int>& faces = mesh->get_faces();
  ProgressCounter progress("\tAdjusting texture patches", texture_patches->size());
  for (const TexturePatch::Ptr& patch : *texture_patches) {
    progress.progress();
    // One offset per texture coordinate, three for each face; adjust_colors throws on any other
    // count.
    std::vector<math::Vec3f> patch_offsets(patch->get_texcoords().size(), math::Vec3f(0.0f, 0.0f, 0.0f));
    if (patch->get_label() != 0) {
      const std::size_t label = static_cast<std::size_t>(patch->get_label());
      for (std::size_t j = 0; j < patch->get_faces().size(); ++j) {
        for (int k = 0; k < 3; ++k) {
          // The offsets are stored by position j within the patch, while the vertex is looked up
          // through the face's number in the mesh.
          const std::size_t v = faces[3 * patch->get_faces()[j] + k];
          const auto found = offsets[v].find(label);
          if (found != offsets[v].end()) patch_offsets[3 * j + k] = found->second;
        }
      }
    }
    // Also called for label 0 with zero offsets, because this call rebuilds the patch's validity
    // mask and marks its pixels for blending.
    patch->adjust_colors(patch_offsets);
    progress.inc();
  }
}

math::Vec3f mean_color_of_edge_point(const std::vector<EdgeProjectionInfo>& edge_projection_infos,
                                     const TexturePatches& texture_patches, float t) {
  math::Vec3f sum(0.0f, 0.0f, 0.0f);
  float count = 0.0f;
  for (const EdgeProjectionInfo& info : edge_projection_infos) {
    const TexturePatch::Ptr& patch = texture_patches[info.texture_patch_id];
    if (patch->get_label() == 0) continue;
    sum += patch->get_pixel_value(info.p1 * t + info.p2 * (1.0f - t));
    count += 1.0f;
  }
  // Without a projection in a patch of non-zero label the sum is still zero, so the result is
  // black and not a division by zero.
  return count > 0.0f ? sum / count : sum;
}

// Walks the pixels with Bresenham's integer line algorithm and picks each colour by the remaining
// distance to p2. edge_color must not be empty, since its last entry is read for every pixel.
void draw_line(math::Vec2f p1, math::Vec2f p2, const std::vector<math::Vec3f>& edge_color,
               TexturePatch::Ptr texture_patch) {
  const int x0 = static_cast<int>(std::floor(p1[0] + 0.5f)), y0 = static_cast<int>(std::floor(p1[1] + 0.5f));
  const int x1 = static_cast<int>(std::floor(p2[0] + 0.5f)), y1 = static_cast<int>(std::floor(p2[1] + 0.5f));
  const float length = std::sqrt(static_cast<float>((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0)));
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx - dy, x = x0, y = y0;
  const std::size_t n = edge_color.size();
  while (true) {
    // t runs from 1 at p1 to 0 at p2. If both ends round to the same pixel, length is 0 and t is
    // set to 0.5; a profile of two entries then gives their mean.
    const float t = length > 0.0f
                        ? std::sqrt(static_cast<float>((x1 - x) * (x1 - x) + (y1 - y) * (y1 - y))) / length
                        : 0.5f;
    math::Vec3f color = edge_color.back();
    // At t = 1 the index i would be n - 1 and the read of i + 1 would pass the end, so the last
    // entry is used directly.
    if (t < 1.0f && n > 1) {
      const std::size_t i = static_cast<std::size_t>(std::floor(t * static_cast<float>(n - 1)));
      color = edge_color[i] * (1.0f - t) + edge_color[i + 1] * t;
    }
    texture_patch->set_pixel_value(math::Vector<int, 2>(x, y), color);
    if (x == x1 && y == y1) break;
    // Doubled once before both tests, so both can fire and move diagonally. From (0, 0) to (3, 1)
    // err starts at 2 and the pixels are (0, 0), (1, 0), (2, 1) and (3, 1).
    const int e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 < dx) {
      err += dx;
      y += sy;
    }
  }
}

void local_seam_leveling(const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh,
                         const VertexProjectionInfos& vertex_projection_infos, TexturePatches* texture_patches) {
  struct Pixel {
    math::Vector<int, 2> pos;
    const math::Vec3f* color;
  };
  struct Line {
    math::Vector<int, 2> from, to;
    const std::vector<math::Vec3f>* color;
  };
  const std::size_t num_vertices = vertex_projection_infos.size();
  std::vector<math::Vec3f> vertex_colors(num_vertices, math::Vec3f(0.0f, 0.0f, 0.0f));
  std::vector<MeshEdge> seam_edges;
  find_seam_edges(graph, mesh, &seam_edges);
  // Sized up front and not resized later: each Line keeps a pointer to its element here, and each
  // Pixel one into vertex_colors.
  std::vector<std::vector<math::Vec3f>> edge_colors(seam_edges.size());
  std::vector<std::vector<EdgeProjectionInfo>> edge_projections(seam_edges.size());
  std::vector<std::vector<Pixel>> pixels(texture_patches->size());
  std::vector<std::vector<Line>> lines(texture_patches->size());
  const TexturePatches& patches = *texture_patches;

  for (std::size_t e = 0; e < seam_edges.size(); ++e) {
    find_mesh_edge_projections(vertex_projection_infos, seam_edges[e], &edge_projections[e]);
    float max_length = 1.0f;
    for (const EdgeProjectionInfo& p : edge_projections[e]) max_length = std::max(max_length, (p.p1 - p.p2).norm());
    // The longest projection sets the sampling, about two entries per pixel; 3.2 pixels give 7
    // entries. The minimum of 2 keeps n - 1 above zero.
    const std::size_t n = std::max<std::size_t>(2, static_cast<std::size_t>(std::ceil(2.0f * max_length)));
    for (std::size_t j = 0; j < n; ++j) {
      // Entry 0 is taken at t = 0, the second vertex, and the last entry at the first vertex,
      // which is the order draw_line expects.
      edge_colors[e].push_back(mean_color_of_edge_point(edge_projections[e], patches,
                                                        static_cast<float>(j) / static_cast<float>(n - 1)));
    }
    for (const EdgeProjectionInfo& p : edge_projections[e]) {
      lines[p.texture_patch_id].push_back({math::Vector<int, 2>(static_cast<int>(p.p1[0]), static_cast<int>(p.p1[1])),
                                           math::Vector<int, 2>(static_cast<int>(p.p2[0]), static_cast<int>(p.p2[1])),
                                           &edge_colors[e]});
    }
  }

  for (std::size_t v = 0; v < num_vertices; ++v) {
    math::Vec3f sum(0.0f, 0.0f, 0.0f);
    float count = 0.0f;
    for (const VertexProjectionInfo& info : vertex_projection_infos[v]) {
      if (patches[info.texture_patch_id]->get_label() == 0) continue;
      sum += patches[info.texture_patch_id]->get_pixel_value(info.projection);
      count += 1.0f;
    }
    // A vertex seen by no view (inside a filled hole) is painted black, the
    // colour such patches start with.
    vertex_colors[v] = count > 0.0f ? sum / count : sum;
    for (const VertexProjectionInfo& info : vertex_projection_infos[v]) {
      const math::Vec2f p = info.projection + math::Vec2f(0.5f, 0.5f);
      pixels[info.texture_patch_id].push_back(
          {math::Vector<int, 2>(static_cast<int>(p[0]), static_cast<int>(p[1])), &vertex_colors[v]});
    }
  }

  ProgressCounter progress("\tBlending texture patches", texture_patches->size());
  // Painting starts only after all vertex and edge colours are computed. Mixed into the loops
  // above, it would let already painted pixels leak into the means of other seams.
  for (std::size_t i = 0; i < texture_patches->size(); ++i) {
    const TexturePatch::Ptr& patch = patches[i];
    // Copied before painting, so that blend can take the image detail from the untouched colours
    // and the boundary values from the painted ones.
    const ivm::Image<float>::ConstPtr unpainted = patch->get_image()->duplicate();
    for (const Pixel& pixel : pixels[i]) patch->set_pixel_value(pixel.pos, *pixel.color);
    // Lines come after the vertex pixels, so where both hit the same pixel the line's colour
    // stays.
    for (const Line& line : lines[i]) {
      draw_line(math::Vec2f(static_cast<float>(line.from[0]), static_cast<float>(line.from[1])),
                math::Vec2f(static_cast<float>(line.to[0]), static_cast<float>(line.to[1])), *line.color, patch);
    }
    progress.progress();
    // Label 0 patches skip the strip: every pixel that adjust_colors marked as solved and that was
    // not painted over is re-solved, not just those near the border.
    if (patch->get_label() != 0) patch->prepare_blending_mask(20);
    patch->blend(unpainted);
    patch->release_blending_mask();
    progress.inc();
  }
}

}  // namespace tex
