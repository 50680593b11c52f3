/*
 * Supplies the move constructor, camera matrix and visibility matrix of a scan record. The
 * visibility is derived by treating the points as consecutive blocks, one per keyframe, so points
 * and pointsPerFrame must have been appended in the same order.
 */
#include "vision/com/ReconstructionParameters.h"

#include <utility>

namespace ormo {
namespace com {

// The source's lists end up empty but its counters keep their values, so assign to a moved-from
// record before using it again.
ReconstructionParameters::ReconstructionParameters(ReconstructionParameters&& other) noexcept
    : colors(std::move(other.colors)),
      points(std::move(other.points)),
      framesCount(other.framesCount),
      pointsCount(other.pointsCount),
      translations(std::move(other.translations)),
      rotations(std::move(other.rotations)),
      pointsPerFrame(std::move(other.pointsPerFrame)),
      camMatrix(other.camMatrix),
      ptImgIdx(other.ptImgIdx),
      width(other.width),
      height(other.height) {}

void ReconstructionParameters::setCamMatrix(float fx, float fy, float cx, float cy) {
  cv::Mat K = cv::Mat::eye(3, 3, CV_64F);
  K.at<double>(0, 0) = fx;
  K.at<double>(0, 2) = cx;
  K.at<double>(1, 1) = fy;
  K.at<double>(1, 2) = cy;
  camMatrix = K;
}

cv::Mat ReconstructionParameters::visibility() const {
  // This result shares the record's buffer, so writing to it changes the record; the matrix made
  // below is independent.
  if (ptImgIdx.rows > 0) return ptImgIdx;
  int total = 0;
  for (int count : pointsPerFrame) total += count > 0 ? count : 0;
  const int frames = static_cast<int>(pointsPerFrame.size());
  if (total == 0 || frames == 0) return cv::Mat();
  // Counts {2, 0, 3} give a 5 x 3 matrix: rows 0 and 1 are set in column 0, rows 2 to 4 in column
  // 2, and column 1 stays -1.
  cv::Mat matrix(total, frames, CV_32F, cv::Scalar(-1));
  int row = 0;
  for (int j = 0; j < frames; ++j) {
    const int count = pointsPerFrame[static_cast<std::size_t>(j)];
    if (count > 0) matrix(cv::Rect(j, row, 1, count)).setTo(1);
    row += count > 0 ? count : 0;
  }
  return matrix;
}

}  // namespace com
}  // namespace ormo
