/*
 * Hands the model's mesh and cameras to the texturing run, and separately projects the vertices
 * into one camera. For a run, prepareCamFiles must have written the camera files first, because
 * largeScaleProjection passes on only their names. The single-camera projection needs no files and
 * writes its result straight into the model.
 */
#include "Reconstruction/src/Texture.h"

#include "Reconstruction/src/LogCenter.h"
#include "kestor/Console.h"
#include "util/exception.h"

// Vertices are copied in their order, so the model's vertex indexes stay valid in the mesh. A
// model without groups gives a mesh without faces.
ivm::TriangleMesh::Ptr load_and_prepare_mesh_from_obj(const ModelObj* model) {
  ivm::TriangleMesh::Ptr mesh = ivm::TriangleMesh::create();
  std::vector<math::Vec3f>& vertices = mesh->get_vertices();
  vertices.reserve(model->vertices.size());
  for (const sr::Point3D_<float>& p : model->vertices) vertices.emplace_back(p.x, p.y, p.z);
  std::vector<unsigned int>& faces = mesh->get_faces();
  if (!model->groups.empty()) {
    for (const ModelObj::FaceModel& face : model->groups.front().faces) {
      for (int k = 0; k < 3; ++k) {
        // A face naming a missing vertex would make every later step read
        // out of range.
        if (face.vertexIndex[k] >= vertices.size()) throw util::Exception("Model face names a missing vertex");
        faces.push_back(static_cast<unsigned int>(face.vertexIndex[k]));
      }
    }
  }
  return tex::prepared_mesh(mesh);
}

void Texture::prepareCamFiles(ModelObj* model) {
  for (const CameraModel& camera : model->cameras) camera.saveToCamFile(std::string(model->folder));
}

std::vector<std::string> Texture::camFileNames(const ModelObj& model) {
  std::vector<std::string> names;
  for (const CameraModel& camera : model.cameras) {
    const std::string& image = camera.imageName;
    // Swaps a four-character ending for ".cam": "keyframe_12.jpg" becomes "keyframe_12.cam". A
    // name shorter than four characters is kept whole, which also keeps the subtraction from
    // wrapping below zero.
    names.push_back((image.size() >= 4 ? image.substr(0, image.size() - 4) : image) + ".cam");
  }
  return names;
}

bool Texture::largeScaleProjection(ModelObj* model, std::string name, int width, int height,
                                   bool keep_unseen_faces) {
  Arguments args;
  args.scene_descriptor = model->folder;
  args.output_prefix = model->folder + name;
  args.settings.keep_unseen_faces = keep_unseen_faces;
  return largeScaleProjection(model, args, width, height);
}

bool Texture::largeScaleProjection(ModelObj* model, const Arguments& args, int width, int height) {
  // The mesh is passed as a function, so it is built only once the run has found its destination
  // folder. An exception for a bad face index passes through to the caller, since run_texturing
  // catches only RunStopped.
  return tex::run_texturing([model] { return load_and_prepare_mesh_from_obj(model); }, camFileNames(*model), width,
                            height, args);
}

void Texture::projectTextureToOBJ(ModelObj* model) {
  // Cleared before the camera test, so a model without cameras ends up with no coordinates, and a
  // repeated call does not append to the old ones.
  model->texCoords.clear();
  if (model->cameras.empty()) return;
  projectTextureToModelObj(model, &model->cameras.back());
}

void Texture::projectTextureToModelObj(ModelObj* model, CameraModel* camera) {
  LogCenter::getInstance()->logMethodTimeBegin("projectTextureToOBJ");
  zarn::printLine(" ", model->vertices.size());
  // Adds one coordinate per vertex in vertex order. The list must be empty on entry, as
  // projectTextureToOBJ ensures, because the faces below rely on coordinate i belonging to vertex
  // i.
  for (const sr::Point3D_<float>& vertex : model->vertices) model->texCoords.push_back(camera->get_texture_coords(vertex));
  if (!model->groups.empty()) {
    ModelObj::GroupModel& group = model->groups.front();
    group.name = camera->imageName;
    model->materials.add_material(camera->imageName, MaterialModel{camera->imageName});
    for (ModelObj::FaceModel& face : group.faces) {
      // A face on vertices 4, 7 and 9 gets texture coordinates 4, 7 and 9.
      for (int k = 0; k < 3; ++k) face.texCoordIndex[k] = face.vertexIndex[k];
    }
  }
  LogCenter::getInstance()->logMethodTimeEnd("projectTextureToOBJ");
}
