/*
 * Turns a face labelling into texture patches in two passes. The first walks the views, view i
 * owning label i + 1, cuts a crop for each connected group of faces, folds contained crops
 * together and only then writes one projection record per face corner. The second takes the groups
 * labelled 0, which have no view, and fills, collects or drops them. A record names its patch by
 * position in texture_patches, so ids and list must grow in step. The records are merged after
 * each pass.
 */
#include "Texturing/src/patches/TexturePatchGeneration.h"

#include <cmath>
#include <list>
#include <map>
#include <string>

#include "ivm/image_tools.h"
#include "kestor/Console.h"
#include "util/exception.h"
#include "util/timer.h"

namespace tex {

namespace {

// Node numbers of the graph are used directly as face indices; only the integer type changes.
std::vector<std::size_t> to_faces(const std::vector<std::uint64_t>& nodes) {
  return std::vector<std::size_t>(nodes.begin(), nodes.end());
}

// Shared edges count as inside, so a rectangle is inside itself and two equal ones are inside each
// other. The caller therefore has to skip comparing a candidate with itself.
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
  // The limits start inverted, so corners within the view replace them. An empty face list would
  // leave them inverted, so the group needs at least one face.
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
  // Corners at x = 10.3 and 14.6 give min_x = 9 and max_x = 16: the crop holds the 7 columns 9 to
  // 15 and the coordinates become 1.3 and 5.6. A bilinear lookup at 5.6 reads columns 5 and 6, the
  // last one, which is why the border is needed. Near the view's edge min can be negative.
  const math::Vec2f min(static_cast<float>(min_x), static_cast<float>(min_y));
  for (math::Vec2f& t : texcoords) t -= min;
  const unsigned char magenta[3] = {255, 0, 255};
  ivm::Image<unsigned char>::Ptr crop =
      ivm::image::crop<unsigned char>(view_image, max_x - min_x, max_y - min_y, min_x, min_y, magenta);
  // This has to come before the patch is created, since its constructor copies the bytes into the
  // float image that must hold linear values.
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
        // The first record of a patch supplies the projection; later ones only add their faces.
        // Moving from the record is fine because the list is cleared below.
        by_patch.emplace(info.texture_patch_id, std::move(info));
      } else {
        std::vector<std::size_t>& faces = found->second.faces;
        faces.insert(faces.end(), info.faces.begin(), info.faces.end());
      }
    }
    infos.clear();
    // The map iterates by key, which gives the ascending patch order. Running the merge again on a
    // merged list leaves it as it was.
    for (auto& entry : by_patch) infos.push_back(std::move(entry.second));
  }
}

void generate_texture_patches(const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh,
                              const ivm::MeshInfo& mesh_info, std::vector<TextureView>* texture_views,
                              const Settings& settings, VertexProjectionInfos* vertex_projection_infos,
                              TexturePatches* texture_patches) {
  if (!texture_patches->empty()) throw std::invalid_argument("Texture patch list must be empty");
  util::WallTimer timer;
  const std::vector<unsigned int>& mesh_faces = mesh->get_faces();
  vertex_projection_infos->resize(mesh->get_vertices().size());
  // Also the id of the next patch, which equals its index because the list starts empty.
  std::size_t num_patches = 0;

  for (std::size_t i = 0; i < texture_views->size(); ++i) {
    TextureView& view = (*texture_views)[i];
    const int label = static_cast<int>(i + 1);
    std::vector<std::vector<std::uint64_t>> subgraphs;
    graph.get_subgraphs(static_cast<std::uint64_t>(label), &subgraphs);
    if (!view.load_image()) throw util::Exception("Could not use the image of view ", view.get_image_file());
    // Erasing from a list leaves iterators to its other elements valid, so a survives the removal
    // of b below.
    std::list<TexturePatchCandidate> candidates;
    for (const std::vector<std::uint64_t>& subgraph : subgraphs) {
      candidates.push_back(generate_candidate(label, view, to_faces(subgraph), mesh));
    }
    view.release_image();

    // Crops inside a larger crop of the same view are stored only once.
    for (auto a = candidates.begin(); a != candidates.end(); ++a) {
      // b covers the whole list, not just what follows a, because the larger crop may come later.
      // Faces that b absorbed earlier are already in b's coordinates and move along with it. Of
      // two equal rectangles the one reached first as a stays.
      for (auto b = candidates.begin(); b != candidates.end();) {
        if (b == a || !inside(a->bounding_box, b->bounding_box)) {
          ++b;
          continue;
        }
        TexturePatch& into = *a->texture_patch;
        const TexturePatch& from = *b->texture_patch;
        into.get_faces().insert(into.get_faces().end(), from.get_faces().begin(), from.get_faces().end());
        // Coordinates are relative to their own crop's corner. With a starting at (10, 20) and b
        // at (14, 23) the shift is (4, 3), so (1.5, 1.5) in b becomes (5.5, 4.5) in a.
        const math::Vec2f shift(static_cast<float>(b->bounding_box.min_x - a->bounding_box.min_x),
                                static_cast<float>(b->bounding_box.min_y - a->bounding_box.min_y));
        for (const math::Vec2f& t : from.get_texcoords()) into.get_texcoords().push_back(t + shift);
        b = candidates.erase(b);
      }
    }

    // Records are written only now, when the surviving crops, their coordinates and so their ids
    // are final.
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
    // A hole that is not filled, whether by setting or because fill_hole returned false, falls
    // through to the next branch; without keep_unseen_faces its faces end up in no patch.
    if (settings.hole_filling &&
        fill_hole(hole, graph, mesh, mesh_info, vertex_projection_infos, texture_patches)) {
      ++num_patches;
    } else if (settings.keep_unseen_faces) {
      unseen_faces.insert(unseen_faces.end(), hole.begin(), hole.end());
    }
  }

  if (!unseen_faces.empty()) {
    ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(3, 3, 3);
    // All unseen faces share these three positions around the centre pixel of the 3 x 3 image, so
    // the placeholder stays this small however many faces it takes.
    const math::Vec2f corners[3] = {math::Vec2f(2.0f, 1.0f), math::Vec2f(1.0f, 1.0f), math::Vec2f(1.0f, 2.0f)};
    TexturePatch::Texcoords texcoords;
    texcoords.reserve(unseen_faces.size() * 3);
    for (std::size_t j = 0; j < unseen_faces.size(); ++j) texcoords.insert(texcoords.end(), corners, corners + 3);
    texture_patches->push_back(TexturePatch::create(0, unseen_faces, texcoords, image));
    // Taken from the list after the push. num_patches is not raised, so the printed count leaves
    // the placeholder out.
    const std::size_t id = texture_patches->size() - 1;
    for (std::size_t face : unseen_faces) {
      for (int k = 0; k < 3; ++k) (*vertex_projection_infos)[mesh_faces[face * 3 + k]].push_back({id, corners[k], {face}});
    }
  }
  // Gathers the records added since the first merge, which hold one face each for the placeholder.
  merge_vertex_projection_infos(vertex_projection_infos);

  zarn::printLine("\tRunning... done. (Took ", timer.get_elapsed_sec(), "s)");
  zarn::printLine("\t", num_patches, " texture patches.");
}

}  // namespace tex
