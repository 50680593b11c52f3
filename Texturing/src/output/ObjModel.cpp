/*
 * Builds a textured model from a mesh and its atlases and writes it as OBJ, MTL and JPEG files.
 * build_model copies the mesh's vertices and normals, then turns each atlas into a material and a
 * face group with the same name, which is how the OBJ file selects the material. Indices are
 * zero-based in memory and become one-based only when written.
 */
#include "Texturing/src/output/ObjModel.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "Texturing/src/output/MtlMaterial.h"
#include "ivm/image_io.h"
#include "util/exception.h"
#include "util/fs.h"

namespace {

// Numbers sent to the returned stream are written in fixed notation with six decimals.
std::ofstream open_for_writing(const std::string& filename) {
  std::ofstream out(filename, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) throw util::FileException(filename, std::strerror(errno));
  out << std::fixed << std::setprecision(6);
  return out;
}

// Used with the base name for the reference in the MTL file and with the full prefix for the image
// path, so both agree: for prefix out/m, the MTL names m_material0000_map_Kd.jpg and the image
// goes to out/m_material0000_map_Kd.jpg.
std::string texture_name(const std::string& prefix, const std::string& material) {
  return prefix + "_" + material + "_map_Kd.jpg";
}

}  // namespace

void MaterialLib::save_to_files(const std::string& prefix) const {
  const std::string filename = prefix + ".mtl";
  {
    std::ofstream out = open_for_writing(filename);
    const std::string base = util::fs::basename(prefix);
    for (const Material& material : *this) {
      write_mtl_material(out, material.name, texture_name(base, material.name));
    }
    // Closing flushes the buffer, so the check after it also catches errors that appear only in
    // the last write.
    out.close();
    if (out.fail()) throw util::FileException(filename, "Could not write the file");
  }
  for (const Material& material : *this) {
    ivm::image::save_jpg_file(material.diffuse_map, texture_name(prefix, material.name), 100);
  }
}

void ObjModel::save_to_files(const std::string& prefix) const {
  material_lib.save_to_files(prefix);
  const std::string filename = prefix + ".obj";
  std::ofstream out = open_for_writing(filename);
  out << "mtllib " << util::fs::basename(prefix) << ".mtl\n";
  for (const math::Vec3f& v : vertices) {
    out << "v " << static_cast<double>(v[0]) << ' ' << static_cast<double>(v[1]) << ' ' << static_cast<double>(v[2])
        << '\n';
  }
  for (const math::Vec2f& t : texcoords) {
    // OBJ counts v upwards from the bottom of the image, while the model counts it downwards: 0.25
    // is written as 0.75.
    out << "vt " << static_cast<double>(t[0]) << ' ' << static_cast<double>(1.0f - t[1]) << '\n';
  }
  for (const math::Vec3f& n : normals) {
    out << "vn " << static_cast<double>(n[0]) << ' ' << static_cast<double>(n[1]) << ' ' << static_cast<double>(n[2])
        << '\n';
  }
  for (const Group& group : groups) {
    out << "usemtl " << group.material_name << '\n';
    for (const Face& face : group.faces) {
      out << 'f';
      for (int k = 0; k < 3; ++k) {
        out << ' ' << face.vertex_ids[k] + 1 << '/' << face.texcoord_ids[k] + 1 << '/' << face.normal_ids[k] + 1;
      }
      out << '\n';
    }
  }
  out.close();
  if (out.fail()) throw util::FileException(filename, "Could not write the file");
}

namespace tex {

void build_model(ivm::TriangleMesh::ConstPtr mesh, const TextureAtlases& texture_atlases, ObjModel* obj_model) {
  const std::vector<unsigned int>& mesh_faces = mesh->get_faces();
  std::vector<math::Vec3f>& vertices = obj_model->get_vertices();
  std::vector<math::Vec3f>& normals = obj_model->get_normals();
  // Face corners below use the mesh's own vertex numbers without an offset, so obj_model must come
  // in without vertices or normals.
  vertices.insert(vertices.end(), mesh->get_vertices().begin(), mesh->get_vertices().end());
  normals.insert(normals.end(), mesh->get_vertex_normals().begin(), mesh->get_vertex_normals().end());
  std::vector<math::Vec2f>& texcoords = obj_model->get_texture_coords();
  for (const TextureAtlas::Ptr& atlas : texture_atlases) {
    std::ostringstream name;
    // The number is the count of materials so far, padded to four digits: material0000, then
    // material0001.
    name << "material" << std::setw(4) << std::setfill('0') << obj_model->get_material_lib().size();
    if (!atlas->is_finalized()) throw util::Exception("Texture atlas not finalized");
    obj_model->get_material_lib().push_back({name.str(), atlas->get_image()});
    obj_model->get_groups().push_back({name.str(), {}});
    ObjModel::Group& group = obj_model->get_groups().back();
    // Each atlas numbers its texture coordinates from 0, so its ids are shifted by those already
    // in the model: after 300 coordinates, id 5 becomes 305.
    const std::size_t offset = texcoords.size();
    texcoords.insert(texcoords.end(), atlas->get_texcoords().begin(), atlas->get_texcoords().end());
    const TextureAtlas::Faces& faces = atlas->get_faces();
    const TextureAtlas::TexcoordIds& ids = atlas->get_texcoord_ids();
    group.faces.reserve(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
      ObjModel::Face face;
      for (int k = 0; k < 3; ++k) {
        // faces[i] is a face number in the mesh, whereas the texture ids follow the position i in
        // the atlas. Mesh face 7 has its corners at entries 21 to 23.
        face.vertex_ids[k] = mesh_faces[faces[i] * 3 + k];
        face.texcoord_ids[k] = offset + ids[3 * i + k];
        face.normal_ids[k] = face.vertex_ids[k];
      }
      group.faces.push_back(face);
    }
  }
}

}  // namespace tex
