/*
 * Turns the cost table into one label per node of the caller's graph. view_selection cuts the
 * unseen faces loose in a working copy, splits that into components and gives each its own field.
 * The FaceInfo table built from the components translates a face into a field and a site, and both
 * set_neighbors and set_data_costs fill the fields through it. The fields are then iterated one
 * after another and their labels translated back to faces.
 */
#include "Texturing/src/selection/ViewSelection.h"

#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Texturing/src/selection/mrf/LBPGraph.h"
#include "kestor/Console.h"
#include "util/timer.h"

namespace tex {
namespace {

// Equals the 10000000 a site starts with, so entering label 0 never displaces a view label, which
// was only taken for costing less.
constexpr float kUnseenCost = 1e7f;
constexpr float kPottsCost = 1e7f;
// Components above this size report every iteration.
constexpr int kReportSites = 10000;

// Hands over the Potts function; a belief-propagation field is told of its
// form, which makes its message updates linear in the labels.
void set_potts(mrf::Graph* field) {
  if (auto* lbp = dynamic_cast<mrf::LBPGraph*>(field)) {
    lbp->set_potts_smooth_cost(&potts);
  } else {
    field->set_smooth_cost(&potts);
  }
}

}  // namespace

float potts(int /*site1*/, int /*site2*/, int label1, int label2) {
  // Label 0 gains nothing from agreeing with a neighbour: (3, 3) costs 0, while (3, 5), (0, 3) and
  // (0, 0) all cost 1e7.
  return label1 == label2 && label1 != 0 && label2 != 0 ? 0.0f : kPottsCost;
}

std::size_t isolate_unseen_faces(UniGraph* graph, const DataCosts& data_costs) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < data_costs.cols(); ++i) {
    // Without its edges the face ends up in a component of its own, where label 0 is the only
    // label with a cost.
    if (!data_costs.col(static_cast<std::uint32_t>(i)).empty()) continue;
    ++count;
    // A copy: removing edges changes the node's own list.
    const std::vector<std::uint64_t> neighbours = graph->get_adj_nodes(i);
    for (std::uint64_t n : neighbours) graph->remove_edge(i, n);
  }
  zarn::printLine("\t", count, " faces have not been seen by a view.");
  return count;
}

void set_neighbors(const UniGraph& graph, const std::vector<FaceInfo>& face_infos,
                   const std::vector<mrf::Graph::Ptr>& fields) {
  for (std::size_t i = 0; i < graph.num_nodes(); ++i) {
    for (std::uint64_t n : graph.get_adj_nodes(i)) {
      // An edge between faces 2 and 5 is entered at i = 2 and skipped at i = 5; entered twice, its
      // smoothness would count double. Both ends lie in one component, so the field of i also
      // holds the site of n.
      if (i < n) {
        fields[face_infos[i].component]->set_neighbors(static_cast<int>(face_infos[i].id),
                                                       static_cast<int>(face_infos[n].id));
      }
    }
  }
}

void set_data_costs(const std::vector<FaceInfo>& face_infos, const DataCosts& data_costs,
                    const std::vector<mrf::Graph::Ptr>& fields) {
  std::vector<std::vector<mrf::SparseDataCost>> costs(fields.size());
  for (std::size_t r = 0; r < data_costs.rows(); ++r) {
    for (std::vector<mrf::SparseDataCost>& list : costs) list.clear();
    for (const auto& entry : data_costs.row(static_cast<std::uint16_t>(r))) {
      const FaceInfo& info = face_infos[entry.first];
      costs[info.component].push_back({static_cast<int>(info.id), entry.second});
    }
    for (std::size_t c = 0; c < fields.size(); ++c) fields[c]->set_data_costs(static_cast<int>(r + 1), costs[c]);
  }
  for (const mrf::Graph::Ptr& field : fields) {
    const int sites = field->num_sites();
    std::vector<mrf::SparseDataCost> unseen;
    unseen.reserve(static_cast<std::size_t>(sites));
    for (int s = 0; s < sites; ++s) unseen.push_back({s, kUnseenCost});
    // Coming last, label 0 ends each site's list, so the solvers' strict comparisons prefer a view
    // label at equal cost.
    field->set_data_costs(0, unseen);
  }
}

void view_selection(const DataCosts& data_costs, UniGraph* graph, const Settings& settings) {
  // Checked before any work, since face_infos is sized by the nodes but indexed by table columns.
  if (graph->num_nodes() != data_costs.cols()) {
    throw std::invalid_argument("view_selection: the graph needs one node per data-cost column");
  }
  UniGraph working(*graph);
  isolate_unseen_faces(&working, data_costs);

  std::vector<FaceInfo> face_infos(working.num_nodes());
  std::vector<std::vector<std::uint64_t>> components;
  working.get_subgraphs(0, &components);
  for (std::size_t c = 0; c < components.size(); ++c) {
    // The position in the component becomes the site number; writing the labels back relies on the
    // same order.
    for (std::size_t j = 0; j < components[c].size(); ++j) face_infos[components[c][j]] = {c, j};
  }

  const int num_labels = static_cast<int>(data_costs.rows()) + 1;
  std::vector<mrf::Graph::Ptr> fields;
  fields.reserve(components.size());
  for (const std::vector<std::uint64_t>& component : components) {
    fields.push_back(mrf::Graph::create(static_cast<int>(component.size()), num_labels, mrf::LBP));
  }
  // Neighbours before data costs: the solver sizes its messages when a cost arrives.
  set_neighbors(working, face_infos, fields);
  set_data_costs(face_infos, data_costs, fields);

  std::vector<int> before;
  for (std::size_t c = 0; c < components.size(); ++c) {
    mrf::Graph& field = *fields[c];
    if (settings.smoothness_term == 0) set_potts(&field);
    const int sites = field.num_sites();
    const bool report = sites > kReportSites;
    util::WallTimer timer;
    float last = field.compute_energy();
    // Makes the loop start unless the energy is already 0, which costs that are never negative
    // cannot improve. From 500, diff is -500 and the loop runs; an iteration to 300 gives 200 and
    // continues, a second 300 gives 0 and stops, and 350 instead gives -50, which stops and
    // undoes.
    float diff = 0.0f - last;
    std::string name;
    if (report) {
      std::ostringstream name_stream;
      name_stream << std::setw(4) << std::setfill('0') << c;
      name = name_stream.str();
      zarn::printLine("\tComp\tIter\tEnergy\t\tRuntime");
    }
    int iteration = 0;
    // The labels before the latest iteration: an iteration that raises the
    // energy is undone, so the field never ends worse than it was.
    before.resize(static_cast<std::size_t>(sites));
    while (diff != 0.0f) {
      if (report) zarn::printLine("\t", name, "\t", iteration, "\t", last, "\t", timer.get_elapsed_sec());
      ++iteration;
      for (int j = 0; j < sites; ++j) before[static_cast<std::size_t>(j)] = field.what_label(j);
      const float energy = field.optimize(1);
      diff = last - energy;
      last = energy;
      if (diff <= 0.0f) break;
    }
    const bool undo = diff < 0.0f;
    if (report) {
      zarn::printLine("\t", name, "\t", iteration, "\t", last);
      if (diff == 0.0f) zarn::printLine("\t", name, "\t", "Converged");
      if (diff < 0.0f) zarn::printLine("\t", name, "\t", "Increase of energy - stopping optimization");
    }
    for (std::size_t j = 0; j < components[c].size(); ++j) {
      // The undo happens only here: the field itself keeps the labels of its last iteration.
      const int label = undo ? before[j] : field.what_label(static_cast<int>(j));
      graph->set_label(components[c][j], static_cast<std::uint64_t>(label));
    }
  }
}

}  // namespace tex
