// Writes an image for inspection.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace zarn {

// Writes the image with OpenCV's image writer; the format follows the path's
// extension. The writer's result is not checked; OpenCV exceptions propagate.
void ImageToFile(std::string path, cv::Mat image);

}  // namespace zarn
