/*
 * Lowers the energy by greedy sweeps straight over the sites. Neighbour lists hold site numbers,
 * entered at both ends, so compute_energy and optimize read a neighbour's current label directly
 * and keep nothing between sweeps but the labels and their data costs.
 */
#include "Texturing/src/selection/mrf/ICMGraph.h"

#include <limits>

namespace mrf {

ICMGraph::ICMGraph(int num_sites) : SiteGraph(num_sites) {}

void ICMGraph::set_neighbors(int site1, int site2) {
  Site& a = sites.at(static_cast<std::size_t>(site1));
  Site& b = sites.at(static_cast<std::size_t>(site2));
  a.neighbors.push_back(site2);
  b.neighbors.push_back(site1);
}

float ICMGraph::compute_energy() {
  float energy = 0.0f;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const Site& site = sites[i];
    energy += static_cast<float>(site.data_cost);
    for (int n : site.neighbors) energy += smooth(static_cast<int>(i), n, site.label, sites[n].label);
  }
  return energy;
}

float ICMGraph::optimize(int num_iterations) {
  for (int iteration = 0; iteration < num_iterations; ++iteration) {
    for (std::size_t i = 0; i < sites.size(); ++i) {
      Site& site = sites[i];
      float best = std::numeric_limits<float>::max();
      for (std::size_t j = 0; j < site.labels.size(); ++j) {
        float cost = static_cast<float>(site.data_costs[j]);
        for (int n : site.neighbors) cost += smooth(static_cast<int>(i), n, site.labels[j], sites[n].label);
        // On a tie the label entered first wins, and a site without labels stays as it is. With
        // data costs 5 and 3, and a smoothness cost of 10 on the second label only, the totals are
        // 5 and 13, so the first is taken.
        if (cost < best) {
          best = cost;
          site.label = site.labels[j];
          site.data_cost = site.data_costs[j];
        }
      }
    }
  }
  return compute_energy();
}

}  // namespace mrf
