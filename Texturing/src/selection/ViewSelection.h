// View selection: every face gets the label of the view that textures it
// (k for texture view k − 1) or 0 when no view shows it. The choice is a
// Markov random field on the face adjacency graph with the data costs and a
// Potts smoothness term, split into the graph's connected components (faces
// no view sees are cut loose first) and solved component by component with
// loopy belief propagation for as long as each iteration lowers the energy;
// an iteration that raises it is undone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Texturing/src/Settings.h"
#include "Texturing/src/graph/UniGraph.h"
#include "Texturing/src/selection/DataCosts.h"
#include "Texturing/src/selection/mrf/Graph.h"

namespace tex {

// Where a face lives in the split field: its component and its site there.
struct FaceInfo {
  std::uint64_t component;
  std::uint64_t id;
};

// 0 when both labels are equal and non-zero, 1e7 otherwise.
float potts(int site1, int site2, int label1, int label2);

// Removes every edge of each face whose table column is empty, prints
// "\t<count> faces have not been seen by a view." and returns the count.
std::size_t isolate_unseen_faces(UniGraph* graph, const DataCosts& data_costs);

// Enters every edge of graph once (from its smaller node) into the field of
// its component.
void set_neighbors(const UniGraph& graph, const std::vector<FaceInfo>& face_infos,
                   const std::vector<mrf::Graph::Ptr>& fields);

// Hands each field the costs of labels 1 … V (row r of the table is label
// r + 1), then label 0 at 1e7 for every site.
void set_data_costs(const std::vector<FaceInfo>& face_infos, const DataCosts& data_costs,
                    const std::vector<mrf::Graph::Ptr>& fields);

// graph has one node per table column; on return every node carries its
// label. Components of more than 10000 faces print their iteration table.
// std::invalid_argument when the graph and the table disagree in size.
void view_selection(const DataCosts& data_costs, UniGraph* graph, const Settings& settings);

}  // namespace tex
