// Texture patches from a labelled face graph: every connected group of
// faces that chose one view becomes a crop of that view's image (crops
// inside a larger crop of the same view are merged into it), and groups of
// unseen faces are filled by a small parameterised patch of their own, kept
// on one black placeholder patch or dropped. Alongside, every mesh vertex
// learns where it lies in each patch that holds it.
#pragma once

#include <cstddef>
#include <vector>

#include "Texturing/src/Rect.h"
#include "Texturing/src/Settings.h"
#include "Texturing/src/graph/UniGraph.h"
#include "Texturing/src/patches/TexturePatch.h"
#include "Texturing/src/views/TextureView.h"
#include "ivm/mesh.h"
#include "ivm/mesh_info.h"
#include "math/vector.h"

namespace tex {

// Where a vertex lies in one patch and which faces of that patch hold it.
struct VertexProjectionInfo {
  std::size_t texture_patch_id;
  math::Vec2f projection;
  std::vector<std::size_t> faces;
};

using VertexProjectionInfos = std::vector<std::vector<VertexProjectionInfo>>;
using TexturePatches = std::vector<TexturePatch::Ptr>;

// A crop rectangle of a view image (max exclusive) and the patch cut from it.
struct TexturePatchCandidate {
  Rect<int> bounding_box;
  TexturePatch::Ptr texture_patch;
};

// The patch of one connected group of faces in a view whose image is
// loaded: the faces' bounding rectangle with one pixel of border, pixels
// outside the view magenta, linearised with gamma 2.2.
TexturePatchCandidate generate_candidate(int label, const TextureView& texture_view,
                                         const std::vector<std::size_t>& faces, ivm::TriangleMesh::ConstPtr mesh);

// Every vertex keeps one record per patch, in ascending patch id, holding
// the faces of all its records of that patch.
void merge_vertex_projection_infos(VertexProjectionInfos* vertex_projection_infos);

// A patch for a disk-shaped group of unseen faces of at most 100 vertices,
// parameterised by mean-value coordinates with its border on a circle;
// false, changing nothing, when the hole cannot be filled (HoleFilling.cpp).
bool fill_hole(const std::vector<std::size_t>& hole, const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh,
               const ivm::MeshInfo& mesh_info, VertexProjectionInfos* vertex_projection_infos,
               TexturePatches* texture_patches);

// The patches of the labelling. Each view's image is loaded only while its
// crops are cut; util::Exception when it cannot be used (the exceptions of
// image loading pass). texture_patches must be empty.
void generate_texture_patches(const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh,
                              const ivm::MeshInfo& mesh_info, std::vector<TextureView>* texture_views,
                              const Settings& settings, VertexProjectionInfos* vertex_projection_infos,
                              TexturePatches* texture_patches);

}  // namespace tex
