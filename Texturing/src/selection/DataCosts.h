// The data-cost table of a texturing run: one column per mesh face, one row
// per texture view, a cost in [0, 1e7] for every face a view sees (0 for the
// best views of the face). A face with an empty column is seen by no view.
#pragma once

#include <cstdint>

#include "Texturing/src/SparseTable.h"

namespace tex {

using DataCosts = SparseTable<std::uint32_t, std::uint16_t, float>;

}  // namespace tex
