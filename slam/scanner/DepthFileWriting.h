// The text of a keyframe's depth file, written directly.
//
// The file is OpenCV YAML with the keys "depthMap" (a single-channel float
// matrix), "colors" (a flat sequence of three floats per pixel),
// "translation" (3 x 1 double) and "rotation" (3 x 3 double), in that order.
// The text is the one OpenCV's storage writes for the same values, byte for
// byte: the same matrix headers, number forms (integral values as "12.",
// others in exponent form with 9 significant digits for float and 17 for
// double, so that every value reads back exactly; ".Nan", ".Inf", "-.Inf")
// and line breaks. Only the general writer's cost is left out: at 640 x 480
// it took about a third of a second per keyframe.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velan::scanner {

// Throws std::invalid_argument when a matrix is neither float nor double
// (an empty one of any type is written as OpenCV writes it).
std::string depthFileText(const cv::Mat& depthMap, const std::vector<cv::Point3f>& colors, const cv::Mat& translation,
                          const cv::Mat& rotation);

}  // namespace velan::scanner
