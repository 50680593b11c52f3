// What both solvers keep of a field and do alike: the sites with their data
// costs and current labels, the smoothness function, and the site's label
// choice while the data costs come in.
#pragma once

#include <vector>

#include "Texturing/src/selection/mrf/Graph.h"

namespace mrf {

class SiteGraph : public Graph {
 public:
  explicit SiteGraph(int num_sites);

  void set_smooth_cost(SmoothCostFunction func) override { smooth_cost_func = func; }
  void set_data_costs(int label, const std::vector<SparseDataCost>& costs) override;
  int what_label(int site) override { return sites.at(site).label; }
  int num_sites() override { return static_cast<int>(sites.size()); }

 protected:
  float smooth(int s1, int s2, int l1, int l2) const {
    return smooth_cost_func != nullptr ? smooth_cost_func(s1, s2, l1, l2) : 0.0f;
  }

  std::vector<Site> sites;
  SmoothCostFunction smooth_cost_func = nullptr;
};

}  // namespace mrf
