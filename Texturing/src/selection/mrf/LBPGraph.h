// Loopy belief propagation in min-sum form: every iteration updates all
// messages along the directed edges together from the previous ones, then
// normalises each message to a minimum of 0; each site then takes the label
// with the lowest data cost plus incoming messages (the first on ties).
// Messages persist between calls, so optimize(1) repeated continues one run.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Texturing/src/selection/mrf/SiteGraph.h"

namespace mrf {

class LBPGraph : public SiteGraph {
 public:
  // One message entry per label of the target site, in that site's order
  // (while the field changes, only the entries computed so far).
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
    potts_declared = false;
    smooth_ready = false;
  }
  // Stores a smoothness function that the caller knows to have a Potts form
  // on every edge: one cost for all pairs of different labels, and for a
  // pair of equal labels a cost no higher than that. The solver then calls
  // it only for one pair of different labels and for the pairs of equal
  // labels of each edge, instead of for every pair, and gets the same
  // messages as from every pair. (Should an equal pair it reads cost more,
  // it reads every pair after all.)
  void set_potts_smooth_cost(SmoothCostFunction func) {
    smooth_cost_func = func;
    potts_declared = true;
    smooth_ready = false;
  }
  void set_data_costs(int label, const std::vector<SparseDataCost>& costs) override;
  void set_neighbors(int site1, int site2) override;
  float compute_energy() override;
  float optimize(int num_iterations) override;
 private:
  // optimize works on flat copies of the field, laid out by site: each
  // site's data costs as floats, its incoming edges, and their messages
  // next to each other (one block per incoming edge, in the order of the
  // site's list). A site's update then reads one stretch of memory and
  // writes the messages of its outgoing edges, the reverses of its incoming
  // ones. The edges' own lists hold the messages while the field changes,
  // and only as far as they were computed: a label added since starts at 0.
  void pack_messages();
  void unpack_messages();

  // The smoothness costs, read once by the first optimize after a change:
  // they depend only on the edge and the labels, and looking them up is far
  // cheaper than calling the function in every iteration. When every edge
  // has a Potts form (one cost for all pairs of different labels and no
  // higher cost for any pair of equal labels), only that cost and the
  // cheaper equal pairs are kept, and a message update takes time linear in
  // the labels; otherwise every pair's cost is kept.
  void prepare_smooth_costs();
  // Whether edge e has a Potts form; if so, appends its cheaper equal pairs
  // and returns its cost of different labels in *different. The first
  // calls the function for every label pair, the second (for a declared
  // Potts form) for one pair of different labels and the equal pairs.
  bool read_potts_edge(std::size_t e, float* different);
  bool read_declared_potts_edge(std::size_t e, float* different);
  // Whether the equal pairs appended from first_pair on cost no more than
  // different; drops those that cost as much (they change no minimum).
  bool keep_cheaper_pairs(std::size_t first_pair, float different);
  void fill_smooth_table();

  // Each site's label with the lowest data cost (the first on ties), as
  // the update gives it when no messages arrive.
  void choose_cheapest_labels();
  // One iteration's messages out of site s (normalised), from old_msgs into
  // new_msgs; belief has room for the labels of any site, terms for the
  // equal pairs of any edge.
  void update_site(std::size_t s, float* belief, float* terms);
  // The normalised message of the edge at position p of the incoming lists
  // (the reverse of that incoming edge) from the source's costs and belief.
  void update_message_potts(std::size_t p, const float* costs, const float* belief, std::size_t source_labels,
                            float* terms, float* out) const;
  // The same for edge e from the table of every pair.
  void update_message_table(std::size_t e, const float* costs, const float* belief, std::size_t source_labels,
                            float* out) const;

  // A pair of equal labels of a Potts edge that costs less than the edge's
  // cost of different labels: target label index, source label index, cost.
  struct EqualPair {
    std::uint32_t target_index;
    std::uint32_t source_index;
    float cost;
  };

  std::vector<DirectedEdge> edges;
  // The ends of every edge in a compact list, so that the energy reads no
  // more than it needs.
  struct EdgeEnds {
    int source;
    int target;
  };
  std::vector<EdgeEnds> edge_ends;

  bool packed = false;
  bool potts_declared = false;
  bool smooth_ready = false;
  bool potts_form = false;  // every edge has a Potts form
  // The flat copies, made by the first optimize after a change (fields
  // without edges, such as view selection's many single faces, need none).
  struct Flat {
    std::vector<std::size_t> label_offsets;  // site s's labels from label_offsets[s]
    std::vector<int> site_labels;
    std::vector<int> site_int_costs;
    std::vector<float> site_costs;  // the same as floats
    std::vector<std::size_t> in_offsets;  // site s's incoming edges from in_offsets[s]
    std::vector<int> in_edges;
    std::vector<std::size_t> in_msg_offsets;  // site s's incoming messages from in_msg_offsets[s]
    // Per position p in in_edges: where the message of the reverse edge lies
    // and its length (the label count of the edge's target).
    std::vector<std::size_t> reverse_offsets;
    std::vector<std::uint32_t> reverse_sizes;
    std::vector<std::size_t> msg_offsets;  // per edge
    std::vector<float> old_msgs;
    std::vector<float> new_msgs;
    // Each site's (label, label index) pairs sorted, from label_offsets[s],
    // for finding the equal pairs of an edge in linear time.
    std::vector<std::pair<int, std::uint32_t>> sorted_labels;
    // Potts form, by position in in_edges (standing for the reverse edge):
    // the cost of different labels and the cheaper equal pairs.
    std::vector<float> different_costs;
    std::vector<EqualPair> equal_pairs;
    std::vector<std::size_t> pair_offsets;
    // Otherwise every label pair of edge e from smooth_offsets[e], target
    // label major.
    std::vector<float> smooth_table;
    std::vector<std::size_t> smooth_offsets;
  };
  std::unique_ptr<Flat> flat;
};

}  // namespace mrf
