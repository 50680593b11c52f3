// The spatial index of the reconstruction's clouds: a Boost.Geometry R-tree of
// (point, index) values, where the index is the position of the point in the
// list the tree indexes.
//
// Quadratic splitting with at most 16 and at least 4 entries per node. The
// tree's shape follows from the order of insertion, and every query yields its
// matches in one fixed depth-first order, so a first-match query is
// deterministic for a given insertion order.
#pragma once

#include <cstdint>
#include <utility>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

namespace sr {

using IndexPoint = boost::geometry::model::point<float, 3, boost::geometry::cs::cartesian>;
using IndexBox = boost::geometry::model::box<IndexPoint>;
using IndexValue = std::pair<IndexPoint, std::uint32_t>;
using PointIndex = boost::geometry::index::rtree<IndexValue, boost::geometry::index::quadratic<16, 4>>;

}  // namespace sr
