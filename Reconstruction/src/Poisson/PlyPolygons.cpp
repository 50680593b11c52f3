/*
 * Defines the tables that tell the PLY calls where face and float value-vertex records keep their
 * properties; the vertex offsets 0 to 12 assume four consecutive floats.
 */
#include "Reconstruction/src/Poisson/PlyPolygons.h"

#include <cstddef>

namespace poisson {

PlyProperty face_props[1] = {
    {"vertex_indices", PLY_INT, PLY_INT, int(offsetof(PlyFace, vertices)), 1, PLY_UCHAR, PLY_UCHAR,
     int(offsetof(PlyFace, nr_vertices))}};

template <>
PlyProperty PlyValueVertex<float>::Properties[4] = {
    {"x", PLY_FLOAT, PLY_FLOAT, 0, 0, 0, 0, 0},
    {"y", PLY_FLOAT, PLY_FLOAT, 4, 0, 0, 0, 0},
    {"z", PLY_FLOAT, PLY_FLOAT, 8, 0, 0, 0, 0},
    {"value", PLY_FLOAT, PLY_FLOAT, 12, 0, 0, 0, 0}};

}  // namespace poisson
