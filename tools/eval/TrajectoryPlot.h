// A top view of two camera paths as a plain SVG file: the x-z plane of the
// truth's world (x to the right, z up), both paths at one scale, with axes,
// a legend and a scale bar.
#pragma once

#include <Eigen/Core>

#include <string>
#include <vector>

namespace eval {

// The SVG text. `truth` and `estimate` are drawn as one polyline each, with a
// dot where they start; `caption` is printed under the title.
std::string topViewSvg(const std::vector<Eigen::Vector3d>& truth, const std::vector<Eigen::Vector3d>& estimate,
                       const std::string& caption);

// Writes topViewSvg() to the file; throws EvalError when it cannot be written.
void writeTopViewSvg(const std::string& path, const std::vector<Eigen::Vector3d>& truth,
                     const std::vector<Eigen::Vector3d>& estimate, const std::string& caption);

// The round length (1, 2 or 5 times a power of ten) nearest below `length`;
// `length` must be positive and finite.
double roundLength(double length);

}  // namespace eval
