// Iterated conditional modes: each sweep visits the sites in order and gives
// each the label with the lowest data plus smoothness cost against its
// neighbours' current labels; later sites see the change at once.
#pragma once

#include <vector>

#include "Texturing/src/selection/mrf/Graph.h"

namespace mrf {

class ICMGraph : public Graph {
 public:
  explicit ICMGraph(int num_sites);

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

  std::vector<Site> sites;
  SmoothCostFunction smooth_cost_func = nullptr;
};

}  // namespace mrf
