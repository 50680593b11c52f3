// The data of a scan handed from the scanner to the surface reconstruction.
//
// The scanner owns one record and appends to it keyframe by keyframe; every
// mesh build takes a copy by value. After each scanned keyframe:
//   colors.size() == points.size() == sum(pointsPerFrame) == pointsCount,
//   translations, rotations and pointsPerFrame hold framesCount entries.
// Every point is seen by the keyframe that added it, so the visibility is
// kept as per-keyframe point ranges (pointsPerFrame); visibility() gives it
// as a matrix, pointsCount x framesCount float, 1 where point i came from
// keyframe j and -1 elsewhere. A record made elsewhere may hold that matrix
// in ptImgIdx instead; the scanner's record leaves ptImgIdx empty, which
// keeps its memory linear in the points.
// Copies share the two matrices' buffers with the source and copy the lists.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace ormo {
namespace com {

struct ReconstructionParameters {
  std::vector<cv::Point3_<float>> colors;  // one colour per point, parallel to points
  std::vector<cv::Point3_<float>> points;  // world points of every scanned keyframe
  int framesCount = 0;                     // number of scanned keyframes
  int pointsCount = 0;                     // sum of pointsPerFrame
  std::vector<cv::Mat> translations;       // per keyframe: 3x1 double translation of its pose
  std::vector<cv::Mat> rotations;          // per keyframe: 3x3 double rotation (scale removed)
  std::vector<int> pointsPerFrame;         // points added by each keyframe, in order
  cv::Mat camMatrix;                       // 3x3 double [fx 0 cx; 0 fy cy; 0 0 1]
  cv::Mat ptImgIdx;                        // point-to-keyframe visibility matrix, or empty (see above)
  int width = 0;                           // image width
  int height = 0;                          // image height

  ReconstructionParameters() = default;
  ReconstructionParameters(const ReconstructionParameters&) = default;
  ReconstructionParameters& operator=(const ReconstructionParameters&) = default;
  // Takes over the five lists; the rest is copied (matrix headers shared).
  ReconstructionParameters(ReconstructionParameters&& other) noexcept;
  ReconstructionParameters& operator=(ReconstructionParameters&&) = default;

  // camMatrix becomes a fresh 3x3 double [fx 0 cx; 0 fy cy; 0 0 1], so copies
  // taken earlier keep their own matrix.
  void setCamMatrix(float fx, float fy, float cx, float cy);

  // The visibility matrix: ptImgIdx when the record holds one (any matrix
  // with rows), otherwise
  // made from pointsPerFrame (empty without points).
  cv::Mat visibility() const;
};

}  // namespace com
}  // namespace ormo
