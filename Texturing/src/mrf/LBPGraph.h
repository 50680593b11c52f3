// Loopy belief propagation in min-sum form: every iteration updates all
// messages along the directed edges together from the previous ones, then
// normalises each message to a minimum of 0; each site then takes the label
// with the lowest data cost plus incoming messages (the first on ties).
// Messages persist between calls, so optimize(1) repeated continues one run.
#pragma once

#include <cstdint>
#include <vector>

#include "Texturing/src/mrf/Graph.h"

namespace mrf {

class LBPGraph : public Graph {
 public:
  // One message entry per label of the target site, in that site's order.
  struct DirectedEdge {
    DirectedEdge(int source, int target) : source(source), target(target) {}
    int source;
    int target;
    std::vector<float> new_msg;
    std::vector<float> old_msg;
  };

  explicit LBPGraph(int num_sites);

  void set_smooth_cost(SmoothCostFunction func) override {
    smooth_cost_func = func;
    smooth_ready = false;
  }
  void set_data_costs(int label, const std::vector<SparseDataCost>& costs) override;
  void set_neighbors(int site1, int site2) override;
  float compute_energy() override;
  float optimize(int num_iterations) override;
  int what_label(int site) override { return sites.at(site).label; }
  int num_sites() override { return static_cast<int>(sites.size()); }

 private:
  float smooth(int s1, int s2, int l1, int l2) const {
    return smooth_cost_func != nullptr ? smooth_cost_func(s1, s2, l1, l2) : 0.0f;
  }

  // The smoothness costs, read once by the first optimize after a change:
  // they depend only on the edge and the labels, and looking them up is far
  // cheaper than calling the function in every iteration. When every edge
  // has a Potts form (one cost for all pairs of different labels and no
  // higher cost for any pair of equal labels), only that cost and the
  // cheaper equal pairs are kept, and a message update takes time linear in
  // the labels; otherwise every pair's cost is kept.
  void prepare_smooth_costs();
  // Whether edge e has a Potts form; if so, appends its cheaper equal pairs.
  bool read_potts_edge(std::size_t e);
  void fill_smooth_table();
  // The message of edge e from the source's data costs and belief.
  void update_message_table(std::size_t e, const std::vector<float>& belief, float* out) const;
  void update_message_potts(std::size_t e, const std::vector<float>& belief, float* out) const;
  // optimize keeps the messages of all edges in two flat arrays (edge e's
  // entries from msg_offsets[e]); the edges' own lists hold them while the
  // field is being set up.
  void pack_messages();
  void unpack_messages();

  // A pair of equal labels of a Potts edge that costs less than the edge's
  // cost of different labels: target label index, source label index, cost.
  struct EqualPair {
    std::uint32_t target_index;
    std::uint32_t source_index;
    float cost;
  };

  std::vector<DirectedEdge> edges;
  std::vector<Site> sites;
  SmoothCostFunction smooth_cost_func = nullptr;
  bool smooth_ready = false;
  // Potts form: per edge the cost of different labels and its cheaper equal
  // pairs (edge e's from pair_offsets[e]).
  bool potts_form = false;
  std::vector<float> different_costs;
  std::vector<EqualPair> equal_pairs;
  std::vector<std::size_t> pair_offsets;
  // Otherwise every label pair of edge e from smooth_offsets[e], target
  // label major.
  std::vector<float> smooth_table;
  std::vector<std::size_t> smooth_offsets;
  bool packed = false;
  std::vector<std::size_t> msg_offsets;
  std::vector<float> old_msgs;
  std::vector<float> new_msgs;
};

}  // namespace mrf
