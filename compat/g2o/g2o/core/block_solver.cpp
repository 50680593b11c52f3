/*
 * Prints the block solver's diagnostics to the console and leaves the failure itself to the
 * caller's return value. A marginalised vertex is reported as such even if its dimension is wrong
 * too.
 */
#include "g2o/core/block_solver.h"

#include "kestor/Console.h"

namespace g2o {
namespace detail {

void reportUnsupportedVertex(int id, int dimension, bool marginalized, int poseDim) {
  if (marginalized) {
    zarn::printLine("g2o: vertex ", id, " is marginalised, which the block solver does not support");
  } else {
    zarn::printLine("g2o: vertex ", id, " has dimension ", dimension, ", the block solver takes ", poseDim);
  }
}

void reportNonFiniteSystem(int unknowns) {
  zarn::printLine("g2o: the normal equations over ", unknowns, " unknowns are not finite");
}

}  // namespace detail
}  // namespace g2o
