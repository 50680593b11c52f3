// Seams and edge projections, the data both seam-levelling methods work on:
// a seam is a mesh edge whose two faces were textured from different
// views; an edge projection says where a mesh edge lies in one patch.
#pragma once

#include <cstddef>
#include <vector>

#include "Texturing/src/graph/UniGraph.h"
#include "Texturing/src/patches/TexturePatchGeneration.h"
#include "ivm/mesh.h"
#include "math/vector.h"

namespace tex {

struct MeshEdge {
  std::size_t vertex1;
  std::size_t vertex2;
};

// Where an edge's two end points lie in one patch; ordered by patch id alone.
struct EdgeProjectionInfo {
  std::size_t texture_patch_id;
  math::Vec2f p1;
  math::Vec2f p2;
  bool operator<(const EdgeProjectionInfo& other) const { return texture_patch_id < other.texture_patch_id; }
};

// Every seam edge once, its vertices ascending.
void find_seam_edges(const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh, std::vector<MeshEdge>* seam_edges);

// Appends one record per patch holding a face with both end points, in
// ascending patch id (the first matching face pair of a patch wins).
void find_mesh_edge_projections(const VertexProjectionInfos& vertex_projection_infos, MeshEdge mesh_edge,
                                std::vector<EdgeProjectionInfo>* edge_projection_infos);

// Colour offsets per (vertex, label) from a least-squares problem that
// levels the colours across seams, interpolated over and added to every
// patch (whose validity mask is recomputed).
void global_seam_leveling(const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh, const ivm::MeshInfo& mesh_info,
                          const VertexProjectionInfos& vertex_projection_infos, TexturePatches* texture_patches);

// The seam edges at vertex between faces of label1 < label2 (both non-zero).
void find_seam_edges_for_vertex_label_combination(const UniGraph& graph, ivm::TriangleMesh::ConstPtr& mesh,
                                                  const ivm::MeshInfo& mesh_info, std::size_t vertex,
                                                  std::size_t label1, std::size_t label2,
                                                  std::vector<MeshEdge>* seam_edges);

// Colour of the label2 side minus that of the label1 side along the edges,
// near their first vertex, weighted by edge length.
math::Vec3f calculate_difference(const VertexProjectionInfos& vertex_projection_infos,
                                 ivm::TriangleMesh::ConstPtr& mesh, const TexturePatches& texture_patches,
                                 const std::vector<MeshEdge>& seam_edges, int label1, int label2);

// Colour along p1 → p2, weighted 1 at p1 down to 0 at p2.
math::Vec3f sample_edge(TexturePatch::ConstPtr texture_patch, math::Vec2f p1, math::Vec2f p2);

// Paints the colours both sides of every seam should share into the
// patches and re-solves a strip along each patch border by Poisson blending.
void local_seam_leveling(const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh,
                         const VertexProjectionInfos& vertex_projection_infos, TexturePatches* texture_patches);

// Mean colour at parameter t (1: first vertex, 0: second) of an edge over
// its projections in patches of non-zero label.
math::Vec3f mean_color_of_edge_point(const std::vector<EdgeProjectionInfo>& edge_projection_infos,
                                     const TexturePatches& texture_patches, float t);

// Paints the pixel line p1 → p2 with colours from the profile (its last
// entry at p1, its first at p2).
void draw_line(math::Vec2f p1, math::Vec2f p2, const std::vector<math::Vec3f>& edge_color,
               TexturePatch::Ptr texture_patch);

}  // namespace tex
