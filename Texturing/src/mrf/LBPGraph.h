// Loopy belief propagation in min-sum form: every iteration updates all
// messages along the directed edges together from the previous ones, then
// normalises each message to a minimum of 0; each site then takes the label
// with the lowest data cost plus incoming messages (the first on ties).
// Messages persist between calls, so optimize(1) repeated continues one run.
#pragma once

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

  void set_smooth_cost(SmoothCostFunction func) override { smooth_cost_func = func; }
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

  std::vector<DirectedEdge> edges;
  std::vector<Site> sites;
  SmoothCostFunction smooth_cost_func = nullptr;
};

}  // namespace mrf
