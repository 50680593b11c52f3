#include "Reconstruction/src/Texture.h"

#include <cstdint>
#include <limits>

#include "Reconstruction/src/LogCenter.h"
#include "Texturing/src/ProgressCounter.h"
#include "Texturing/src/RunStopped.h"
#include "Texturing/src/Timer.h"
#include "Texturing/src/VectorFile.h"
#include "Texturing/src/atlas/TextureAtlasGeneration.h"
#include "Texturing/src/graph/AdjacencyGraph.h"
#include "Texturing/src/graph/UniGraph.h"
#include "Texturing/src/mesh/MeshPreparation.h"
#include "Texturing/src/output/ObjModel.h"
#include "Texturing/src/patches/SeamLeveling.h"
#include "Texturing/src/patches/TexturePatchGeneration.h"
#include "Texturing/src/selection/DataCostCalculation.h"
#include "Texturing/src/selection/ViewSelection.h"
#include "Texturing/src/views/DebugEmbeddings.h"
#include "Texturing/src/views/TextureViewGeneration.h"
#include "ivm/mesh_info.h"
#include "kestor/Console.h"
#include "util/fs.h"
#include "util/timer.h"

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
  ivm::MeshInfo info(mesh);
  tex::prepare_mesh(&info, mesh);
  return mesh;
}

void Texture::prepareCamFiles(ModelObj* model) {
  for (const CameraModel& camera : model->cameras) camera.saveToCamFile(std::string(model->folder));
}

std::vector<std::string> Texture::camFileNames(const ModelObj& model) {
  std::vector<std::string> names;
  for (const CameraModel& camera : model.cameras) {
    const std::string& image = camera.imageName;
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

namespace {

// The whole run; RunStopped ends it before anything is written.
void run(ModelObj* model, const Arguments& args, int width, int height) {
  Timer timer;
  timer.measure("Start");
  util::WallTimer whole;

  if (!util::fs::dir_exists(util::fs::dirname(args.output_prefix).c_str())) {
    tex::stop_run({"Destination directory does not exist!"});
  }

  ivm::TriangleMesh::Ptr mesh = load_and_prepare_mesh_from_obj(model);
  std::vector<tex::TextureView> views;
  const tex::CameraFileList camera_files = Texture::camFileNames(*model);
  tex::generate_texture_views(args.scene_descriptor, &views, width, height, &camera_files);
  if (views.size() > std::numeric_limits<std::uint16_t>::max()) {
    tex::stop_run({"Too many views: at most 65535 are supported"});
  }
  const ivm::MeshInfo info(mesh);
  timer.measure("Loading");

  UniGraph graph(mesh->get_faces().size() / 3);
  tex::build_adjacency_graph(mesh, info, &graph);

  if (!args.labeling_file.empty()) {
    const std::vector<std::uint64_t> labeling = vector_from_file<std::uint64_t>(args.labeling_file);
    if (labeling.size() != graph.num_nodes()) tex::stop_run({});
    for (std::uint64_t label : labeling) {
      if (label > views.size()) tex::stop_run({});
    }
    for (std::size_t i = 0; i < labeling.size(); ++i) graph.set_label(i, labeling[i]);
  } else {
    util::WallTimer selection_timer;
    tex::DataCosts data_costs(static_cast<std::uint32_t>(graph.num_nodes()), static_cast<std::uint16_t>(views.size()));
    if (!args.data_cost_file.empty()) {
      tex::DataCosts::load_from_file(args.data_cost_file, &data_costs);
      zarn::printLine("done.");
    } else {
      tex::calculate_data_costs(mesh, &views, args.settings, &data_costs);
      if (args.write_intermediate_results) {
        tex::DataCosts::save_to_file(data_costs, args.output_prefix + "_data_costs.spt");
        zarn::printLine("done.");
      }
    }
    timer.measure("Calculating data costs");
    tex::view_selection(data_costs, &graph, args.settings);
    timer.measure("Running MRF optimization");
    zarn::printLine("\tTook: ", selection_timer.get_elapsed_sec(), "s");
    if (args.write_intermediate_results) {
      std::vector<std::uint64_t> labeling(graph.num_nodes());
      for (std::size_t i = 0; i < labeling.size(); ++i) labeling[i] = graph.get_label(i);
      vector_to_file(args.output_prefix + "_labeling.vec", labeling);
    }
  }

  tex::TextureAtlases atlases;
  {
    tex::VertexProjectionInfos vertex_projection_infos;
    tex::TexturePatches patches;
    tex::generate_texture_patches(graph, mesh, info, &views, args.settings, &vertex_projection_infos, &patches);
    if (args.settings.global_seam_leveling) {
      tex::global_seam_leveling(graph, mesh, info, vertex_projection_infos, &patches);
      timer.measure("Running global seam leveling");
    } else {
      // The validity masks come from a colour adjustment by zero.
      ProgressCounter progress("Calculating validity masks for texture patches", patches.size());
      for (const TexturePatch::Ptr& patch : patches) {
        progress.progress();
        patch->adjust_colors(std::vector<math::Vec3f>(patch->get_texcoords().size(), math::Vec3f(0.0f, 0.0f, 0.0f)));
        progress.inc();
      }
      timer.measure("Calculating texture patch validity masks");
    }
    if (args.settings.local_seam_leveling) {
      tex::local_seam_leveling(graph, mesh, vertex_projection_infos, &patches);
    }
    timer.measure("Running local seam leveling");
    tex::generate_texture_atlases(&patches, &atlases);
  }

  {
    ObjModel obj_model;
    tex::build_model(mesh, atlases, &obj_model);
    timer.measure("Building OBJ model");
    ObjModel::save(obj_model, args.output_prefix);
    zarn::printLine("\tSaving model... done.");
    timer.measure("Saving");
  }
  zarn::printLine("Whole texturing procedure took: ", whole.get_elapsed_sec(), "s");
  timer.measure("Total");
  if (args.write_timings) timer.write_to_file(args.output_prefix + "_timings.csv");

  if (args.write_view_selection_model) {
    atlases.clear();
    zarn::printLine("Generating debug texture patches:");
    tex::generate_debug_embeddings(&views);
    {
      tex::VertexProjectionInfos vertex_projection_infos;
      tex::TexturePatches patches;
      tex::generate_texture_patches(graph, mesh, info, &views, args.settings, &vertex_projection_infos, &patches);
      tex::generate_texture_atlases(&patches, &atlases);
    }
    zarn::printLine("Building debug objmodel:");
    ObjModel debug_model;
    tex::build_model(mesh, atlases, &debug_model);
    ObjModel::save(debug_model, args.output_prefix + "_view_selection");
    zarn::printLine("\tSaving model... done.");
  }
}

}  // namespace

bool Texture::largeScaleProjection(ModelObj* model, const Arguments& args, int width, int height) {
  try {
    run(model, args, width, height);
  } catch (const tex::RunStopped&) {
    // The message is on the error stream; the mesh build goes on.
    return false;
  }
  return true;
}

void Texture::projectTextureToOBJ(ModelObj* model) {
  model->texCoords.clear();
  if (model->cameras.empty()) return;
  projectTextureToModelObj(model, &model->cameras.back());
}

void Texture::projectTextureToModelObj(ModelObj* model, CameraModel* camera) {
  LogCenter::getInstance()->logMethodTimeBegin("projectTextureToOBJ");
  zarn::printLine(" ", model->vertices.size());
  for (const sr::Point3D_<float>& vertex : model->vertices) model->texCoords.push_back(camera->get_texture_coords(vertex));
  if (!model->groups.empty()) {
    ModelObj::GroupModel& group = model->groups.front();
    group.name = camera->imageName;
    model->materials.add_material(camera->imageName, MaterialModel{camera->imageName});
    for (ModelObj::FaceModel& face : group.faces) {
      for (int k = 0; k < 3; ++k) face.texCoordIndex[k] = face.vertexIndex[k];
    }
  }
  LogCenter::getInstance()->logMethodTimeEnd("projectTextureToOBJ");
}
