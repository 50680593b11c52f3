#include "Reconstruction/src/CloudObj.h"

void CloudObj::fillInRTree(const std::vector<cv::Point3f>& points, const std::vector<cv::Point3f>& colors) {
  sourcePoints.reserve(sourcePoints.size() + points.size());
  sourceColors.reserve(sourceColors.size() + points.size());
  for (std::size_t k = 0; k < points.size() && k < colors.size(); ++k) {
    sourcePoints.emplace_back(points[k].x, points[k].y, points[k].z, 0.0f);
    sourceColors.emplace_back(colors[k].x, colors[k].y, colors[k].z, 0.0f);
    ++sourceCount;
  }
}

std::vector<cv::Point3f> CloudObj::getMeshVerticesColor(const std::vector<sr::Point3D_<float>>& vertices) const {
  constexpr float kRadius = 0.07f;
  std::vector<cv::Point3f> result;
  result.reserve(vertices.size());
  for (const sr::Point3D_<float>& v : vertices) {
    float best = kRadius * kRadius;
    cv::Point3f colour(0, 0, 0);
    for (std::size_t i = 0; i < sourcePoints.size(); ++i) {
      const float dx = sourcePoints[i].x - v.x, dy = sourcePoints[i].y - v.y, dz = sourcePoints[i].z - v.z;
      const float d2 = dx * dx + dy * dy + dz * dz;
      if (d2 <= best) {
        best = d2;
        colour = cv::Point3f(sourceColors[i].x, sourceColors[i].y, sourceColors[i].z);
      }
    }
    result.push_back(colour);
  }
  return result;
}
