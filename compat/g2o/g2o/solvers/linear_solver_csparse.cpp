/*
 * Prints one console line naming the matrix size when a sparse Cholesky solve has failed.
 */
#include "g2o/solvers/linear_solver_csparse.h"

#include "kestor/Console.h"

namespace g2o {
namespace detail {

void reportFailedCholesky(int n) {
  zarn::printLine("g2o: sparse Cholesky failed on the ", n, " x ", n,
                  " normal equations (not positive definite or not finite)");
}

}  // namespace detail
}  // namespace g2o
