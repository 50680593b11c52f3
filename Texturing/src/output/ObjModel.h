// The textured model of a texturing run: vertices, texture coordinates (in
// [0, 1], v growing downwards in the atlas image), one normal per vertex and
// one face group per material, saved as a Wavefront OBJ file with its MTL
// file and one JPEG diffuse texture per material, all under one path prefix
// (the files refer to each other by base name, so they stay together).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Texturing/src/atlas/TextureAtlasGeneration.h"
#include "ivm/image.h"
#include "ivm/mesh.h"
#include "math/vector.h"

struct Material {
  std::string name;
  ivm::Image<unsigned char>::ConstPtr diffuse_map;
};

class MaterialLib : public std::vector<Material> {
 public:
  // prefix + ".mtl", then prefix + "_" + name + "_map_Kd.jpg" per material
  // (quality 100). util::FileException when the MTL file cannot be opened.
  void save_to_files(const std::string& prefix) const;
};

class ObjModel {
 public:
  struct Face {
    std::size_t vertex_ids[3];
    std::size_t texcoord_ids[3];
    std::size_t normal_ids[3];
  };
  struct Group {
    std::string material_name;
    std::vector<Face> faces;
  };

  static void save(const ObjModel& model, const std::string& prefix) { model.save_to_files(prefix); }
  // The materials and textures, then prefix + ".obj". util::FileException
  // when a file cannot be opened.
  void save_to_files(const std::string& prefix) const;

  std::vector<math::Vec3f>& get_vertices() { return vertices; }
  const std::vector<math::Vec3f>& get_vertices() const { return vertices; }
  std::vector<math::Vec2f>& get_texture_coords() { return texcoords; }
  const std::vector<math::Vec2f>& get_texture_coords() const { return texcoords; }
  std::vector<math::Vec3f>& get_normals() { return normals; }
  const std::vector<math::Vec3f>& get_normals() const { return normals; }
  std::vector<Group>& get_groups() { return groups; }
  const std::vector<Group>& get_groups() const { return groups; }
  MaterialLib& get_material_lib() { return material_lib; }
  const MaterialLib& get_material_lib() const { return material_lib; }

 private:
  std::vector<math::Vec3f> vertices;
  std::vector<math::Vec2f> texcoords;
  std::vector<math::Vec3f> normals;
  std::vector<Group> groups;
  MaterialLib material_lib;
};

namespace tex {

// Every mesh vertex and vertex normal, and per atlas a material
// "material%04d" with a group of the atlas's faces. util::Exception for an
// atlas that is not finalized.
void build_model(ivm::TriangleMesh::ConstPtr mesh, const TextureAtlases& texture_atlases, ObjModel* obj_model);

}  // namespace tex
