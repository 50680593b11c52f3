/*
 * Textures a mesh from a set of views and saves the result as an OBJ model. The run loads mesh and
 * views, gives each face a label naming its view, cuts texture patches from the labelled views,
 * packs them into atlases and writes the model. The graph, with one node per face, carries the
 * labels from selection to patch generation, so they must be final before patches are made. The
 * views are shared and changed in place by the debug model, which therefore comes last.
 */
#include "Texturing/src/TexturingRun.h"

#include <cstdint>
#include <limits>
#include <vector>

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
#include "ivm/mesh_info.h"
#include "kestor/Console.h"
#include "util/fs.h"
#include "util/timer.h"

namespace tex {

namespace {

std::vector<TextureView> load_views(const Arguments& args, const CameraFileList& camera_files, int width,
                                    int height) {
  std::vector<TextureView> views;
  generate_texture_views(args.scene_descriptor, &views, width, height, &camera_files);
  // The data-cost table numbers its views with 16 bits.
  if (views.size() > std::numeric_limits<std::uint16_t>::max()) {
    stop_run({"Too many views: at most 65535 are supported"});
  }
  return views;
}

// The labels of a labeling file, which must name one view (or none) per face.
void read_labeling(const std::string& labeling_file, std::size_t num_views, UniGraph* graph) {
  const std::vector<std::uint64_t> labeling = vector_from_file<std::uint64_t>(labeling_file);
  if (labeling.size() != graph->num_nodes()) stop_run({});
  // Every label is checked before the first is set, so a bad file leaves the graph's labels
  // untouched. With 5 views, labels 0 to 5 pass and 6 stops the run; the extra value leaves room
  // for "no view".
  for (std::uint64_t label : labeling) {
    if (label > num_views) stop_run({});
  }
  for (std::size_t i = 0; i < labeling.size(); ++i) graph->set_label(i, labeling[i]);
}

// Data costs (read or computed) and the view selection on them.
void select_views(ivm::TriangleMesh::ConstPtr mesh, std::vector<TextureView>* views, const Arguments& args,
                  Timer* timer, UniGraph* graph) {
  util::WallTimer selection_timer;
  // One column per face and one row per view. The 16-bit cast loses nothing because load_views has
  // already stopped runs with more than 65535 views.
  DataCosts data_costs(static_cast<std::uint32_t>(graph->num_nodes()), static_cast<std::uint16_t>(views->size()));
  if (!args.data_cost_file.empty()) {
    // The file must have exactly the table's dimensions, or a util::FileException leaves the run
    // and reaches the caller of run_texturing.
    DataCosts::load_from_file(args.data_cost_file, &data_costs);
    zarn::printLine("done.");
  } else {
    calculate_data_costs(mesh, views, args.settings, &data_costs);
    // Only freshly computed costs are saved; costs that came from a file are not written again.
    if (args.write_intermediate_results) {
      DataCosts::save_to_file(data_costs, args.output_prefix + "_data_costs.spt");
      zarn::printLine("done.");
    }
  }
  timer->measure("Calculating data costs");
  view_selection(data_costs, graph, args.settings);
  timer->measure("Running MRF optimization");
  zarn::printLine("\tTook: ", selection_timer.get_elapsed_sec(), "s");
  if (args.write_intermediate_results) {
    // One 64-bit label per face in face order, the layout read_labeling expects, so a later run on
    // the same faces and views can take this file and skip the selection.
    std::vector<std::uint64_t> labeling(graph->num_nodes());
    for (std::size_t i = 0; i < labeling.size(); ++i) labeling[i] = graph->get_label(i);
    vector_to_file(args.output_prefix + "_labeling.vec", labeling);
  }
}

// Without global seam levelling the validity masks come from a colour
// adjustment by zero.
void compute_validity_masks(const TexturePatches& patches) {
  // The closing line appears when inc() has been called once per patch, so the loop must not skip
  // it. Without patches nothing is printed.
  ProgressCounter progress("Calculating validity masks for texture patches", patches.size());
  for (const TexturePatch::Ptr& patch : patches) {
    progress.progress();
    // One zero adjustment for each texture coordinate of the patch.
    patch->adjust_colors(std::vector<math::Vec3f>(patch->get_texcoords().size(), math::Vec3f(0.0f, 0.0f, 0.0f)));
    progress.inc();
  }
}

// Texture patches, levelled along their seams, packed into atlases.
TextureAtlases build_atlases(const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh, const ivm::MeshInfo& info,
                             std::vector<TextureView>* views, const Settings& settings, Timer* timer) {
  VertexProjectionInfos vertex_projection_infos;
  TexturePatches patches;
  // Also fills the vertex projections, which both seam levelling steps read, so it has to run
  // before them.
  generate_texture_patches(graph, mesh, info, views, settings, &vertex_projection_infos, &patches);
  if (settings.global_seam_leveling) {
    global_seam_leveling(graph, mesh, info, vertex_projection_infos, &patches);
    timer->measure("Running global seam leveling");
  } else {
    compute_validity_masks(patches);
    timer->measure("Calculating texture patch validity masks");
  }
  if (settings.local_seam_leveling) local_seam_leveling(graph, mesh, vertex_projection_infos, &patches);
  // Measured even when local levelling is switched off, so the step keeps its entry in the
  // timings.
  timer->measure("Running local seam leveling");
  TextureAtlases atlases;
  generate_texture_atlases(&patches, &atlases);
  return atlases;
}

// Serves the debug model; run() goes through the same steps itself so that it can time building
// and saving separately.
void save_model(ivm::TriangleMesh::ConstPtr mesh, const TextureAtlases& atlases, const std::string& prefix) {
  ObjModel obj_model;
  build_model(mesh, atlases, &obj_model);
  ObjModel::save(obj_model, prefix);
  zarn::printLine("\tSaving model... done.");
}

// The same labels with every view's image replaced by its debug card, so
// the model shows which view textures which face.
void write_view_selection_model(const UniGraph& graph, ivm::TriangleMesh::ConstPtr mesh, const ivm::MeshInfo& info,
                                std::vector<TextureView>* views, const Arguments& args) {
  zarn::printLine("Generating debug texture patches:");
  // Overwrites the images in the caller's views, so the real atlases must be finished by now.
  generate_debug_embeddings(views);
  TextureAtlases atlases;
  {
    // The block drops projections and patches before the model is built; only the atlases are
    // needed after it.
    VertexProjectionInfos vertex_projection_infos;
    TexturePatches patches;
    generate_texture_patches(graph, mesh, info, views, args.settings, &vertex_projection_infos, &patches);
    generate_texture_atlases(&patches, &atlases);
  }
  zarn::printLine("Building debug objmodel:");
  save_model(mesh, atlases, args.output_prefix + "_view_selection");
}

// The whole run; RunStopped ends it before anything is written.
void run(const MeshSource& load_mesh, const CameraFileList& camera_files, int width, int height,
         const Arguments& args) {
  Timer timer;
  timer.measure("Start");
  util::WallTimer whole;

  // Checked before the mesh and images are loaded, so a missing folder costs no work. Callers that
  // do not test the folder themselves rely on this.
  if (!util::fs::dir_exists(util::fs::dirname(args.output_prefix).c_str())) {
    stop_run({"Destination directory does not exist!"});
  }

  const ivm::TriangleMesh::Ptr mesh = load_mesh();
  std::vector<TextureView> views = load_views(args, camera_files, width, height);
  // Built from the mesh as load_mesh returns it; the faces must not change afterwards, since info
  // and the graph both describe them.
  const ivm::MeshInfo info(mesh);
  timer.measure("Loading");

  // The face list is flat with three vertex indexes per face, so 12 indexes make 4 nodes.
  UniGraph graph(mesh->get_faces().size() / 3);
  build_adjacency_graph(mesh, info, &graph);
  if (!args.labeling_file.empty()) {
    // A labeling file replaces both data costs and view selection, so data_cost_file is not read
    // in that case.
    read_labeling(args.labeling_file, views.size(), &graph);
  } else {
    select_views(mesh, &views, args, &timer, &graph);
  }

  {
    // Atlases and model live only in this block and are gone before the debug model builds its
    // own.
    TextureAtlases atlases = build_atlases(graph, mesh, info, &views, args.settings, &timer);
    ObjModel obj_model;
    build_model(mesh, atlases, &obj_model);
    timer.measure("Building OBJ model");
    ObjModel::save(obj_model, args.output_prefix);
    zarn::printLine("\tSaving model... done.");
    timer.measure("Saving");
  }
  zarn::printLine("Whole texturing procedure took: ", whole.get_elapsed_sec(), "s");
  timer.measure("Total");
  // Written after "Total" so that entry is included; the time for the debug model below is not.
  if (args.write_timings) timer.write_to_file(args.output_prefix + "_timings.csv");

  if (args.write_view_selection_model) write_view_selection_model(graph, mesh, info, &views, args);
}

}  // namespace

ivm::TriangleMesh::Ptr prepared_mesh(ivm::TriangleMesh::Ptr mesh) {
  // This adjacency serves the preparation only. Preparing can remove faces, so run() builds a new
  // MeshInfo from the finished mesh.
  ivm::MeshInfo info(mesh);
  prepare_mesh(&info, mesh);
  return mesh;
}

bool run_texturing(const MeshSource& load_mesh, const CameraFileList& camera_files, int width, int height,
                   const Arguments& args) {
  // Turns only RunStopped into false; file errors and other exceptions go on to the caller.
  try {
    run(load_mesh, camera_files, width, height, args);
  } catch (const RunStopped&) {
    // The message is on the error stream; the caller carries on.
    return false;
  }
  return true;
}

}  // namespace tex
