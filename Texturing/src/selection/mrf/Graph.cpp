/*
 * Maps a SOLVER_TYPE to a concrete solver, returned through the shared base pointer with
 * neighbours and costs still unset.
 */
#include "Texturing/src/selection/mrf/Graph.h"

#include "Texturing/src/selection/mrf/ICMGraph.h"
#include "Texturing/src/selection/mrf/LBPGraph.h"

namespace mrf {

Graph::Ptr Graph::create(int num_sites, int /*num_labels*/, SOLVER_TYPE type) {
  if (type == ICM) return std::make_shared<ICMGraph>(num_sites);
  return std::make_shared<LBPGraph>(num_sites);
}

}  // namespace mrf
