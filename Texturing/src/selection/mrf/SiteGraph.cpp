#include "Texturing/src/selection/mrf/SiteGraph.h"

namespace mrf {
namespace {

constexpr std::size_t kLabelsReserved = 8;

}  // namespace

SiteGraph::SiteGraph(int num_sites) : sites(static_cast<std::size_t>(num_sites)) {}

void SiteGraph::set_data_costs(int label, const std::vector<SparseDataCost>& costs) {
  for (const SparseDataCost& entry : costs) {
    Site& site = sites.at(static_cast<std::size_t>(entry.site));
    const int cost = static_cast<int>(entry.cost);
    // Sites mostly get a few labels: room for them at once saves the
    // reallocations that dominate filling a large field.
    if (site.labels.empty()) {
      site.labels.reserve(kLabelsReserved);
      site.data_costs.reserve(kLabelsReserved);
    }
    site.labels.push_back(label);
    site.data_costs.push_back(cost);
    if (cost < site.data_cost) {
      site.label = label;
      site.data_cost = cost;
    }
  }
}

}  // namespace mrf
