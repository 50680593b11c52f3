// Iterated conditional modes: each sweep visits the sites in order and gives
// each the label with the lowest data plus smoothness cost against its
// neighbours' current labels; later sites see the change at once.
#pragma once

#include "Texturing/src/selection/mrf/SiteGraph.h"

namespace mrf {

class ICMGraph : public SiteGraph {
 public:
  explicit ICMGraph(int num_sites);

  void set_neighbors(int site1, int site2) override;
  float compute_energy() override;
  float optimize(int num_iterations) override;
};

}  // namespace mrf
