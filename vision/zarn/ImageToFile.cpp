/*
 * Hands the path and image unchanged to OpenCV's image writer.
 */
#include "vision/zarn/ImageToFile.h"

#include <opencv2/imgcodecs.hpp>

namespace zarn {

void ImageToFile(std::string path, cv::Mat image) { cv::imwrite(path, image); }

}  // namespace zarn
