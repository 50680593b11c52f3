// Synthetic clouds, keyframe records and the literal voxel walk shared by the
// reconstruction tests and benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "Reconstruction/src/ModelObj.h"
#include "vision/com/Medians.h"
#include "vision/com/ReconstructionParameters.h"

namespace cloud_test {

// n points spread evenly over the sphere of radius r around the origin
// (golden-angle spiral), offset by centre.
inline std::vector<cv::Point3f> sphere(int n, float r, const cv::Point3f& centre = {0, 0, 0}) {
  std::vector<cv::Point3f> points;
  points.reserve(static_cast<std::size_t>(n));
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double rho = std::sqrt(1.0 - z * z);
    const double phi = golden * i;
    points.emplace_back(centre.x + static_cast<float>(r * rho * std::cos(phi)),
                        centre.y + static_cast<float>(r * rho * std::sin(phi)), centre.z + static_cast<float>(r * z));
  }
  return points;
}

inline std::vector<cv::Point3f> uniformCloud(std::size_t n, float lo, float hi, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> coordinate(lo, hi);
  std::vector<cv::Point3f> points(n);
  for (cv::Point3f& p : points) p = cv::Point3f(coordinate(random), coordinate(random), coordinate(random));
  return points;
}

inline std::vector<cv::Point3f> randomColours(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> channel(0, 255);
  std::vector<cv::Point3f> colours(n);
  for (cv::Point3f& c : colours)
    c = cv::Point3f(static_cast<float>(channel(random)), static_cast<float>(channel(random)),
                    static_cast<float>(channel(random)));
  return colours;
}

// Camera-to-world pose of a camera at centre looking at target (optical axis
// +z towards the target), as the scanner records keyframes.
struct Pose {
  cv::Mat R;  // 3x3 double, columns: camera axes in world coordinates
  cv::Mat t;  // 3x1 double: camera centre
};

inline Pose lookAt(const Eigen::Vector3d& centre, const Eigen::Vector3d& target) {
  const Eigen::Vector3d z = (target - centre).normalized();
  Eigen::Vector3d up(0, 1, 0);
  if (std::abs(z.dot(up)) > 0.9) up = Eigen::Vector3d(1, 0, 0);
  const Eigen::Vector3d x = up.cross(z).normalized();
  const Eigen::Vector3d y = z.cross(x);
  Pose pose{cv::Mat(3, 3, CV_64F), cv::Mat(3, 1, CV_64F)};
  for (int r = 0; r < 3; ++r) {
    pose.R.at<double>(r, 0) = x[r];
    pose.R.at<double>(r, 1) = y[r];
    pose.R.at<double>(r, 2) = z[r];
    pose.t.at<double>(r) = centre[r];
  }
  return pose;
}

// A record of frames with these poses over the camera 500 / (320, 240), and
// the given visibility (one row per point, float as the scanner makes it).
inline ormo::com::ReconstructionParameters record(const std::vector<Pose>& poses, const cv::Mat& visibility) {
  ormo::com::ReconstructionParameters params;
  params.setCamMatrix(500, 500, 320, 240);
  params.framesCount = static_cast<int>(poses.size());
  for (const Pose& pose : poses) {
    params.rotations.push_back(pose.R);
    params.translations.push_back(pose.t);
    params.pointsPerFrame.push_back(0);
  }
  params.ptImgIdx = visibility;
  params.pointsCount = visibility.rows;
  params.width = 640;
  params.height = 480;
  return params;
}

// The voxel filter as the grid walk over every cell, with one box query of
// the source tree per cell: the reference the filter must reproduce.
struct LiteralFilter {
  std::vector<sr::Point3D_<float>> points, colors;
  std::vector<std::vector<int>> cameras;
  std::vector<sr::IndexValue> treeOrder;
};

inline LiteralFilter literalVoxelWalk(const CloudObj& cloud, float voxel, int minPoints) {
  namespace bgi = boost::geometry::index;
  LiteralFilter out;
  if (cloud.sourceTree.empty()) return out;
  const sr::IndexBox box = cloud.sourceTree.bounds();
  const float x0 = box.min_corner().get<0>(), y0 = box.min_corner().get<1>(), z0 = box.min_corner().get<2>();
  const float x1 = box.max_corner().get<0>(), y1 = box.max_corner().get<1>(), z1 = box.max_corner().get<2>();
  sr::PointIndex tree;
  std::uint32_t n = 0;
  std::vector<sr::IndexValue> members;
  for (float x = x0; x < x1; x += voxel)
    for (float y = y0; y < y1; y += voxel)
      for (float z = z0; z < z1; z += voxel) {
        members.clear();
        const sr::IndexBox cell(sr::IndexPoint(x, y, z), sr::IndexPoint(x + voxel, y + voxel, z + voxel));
        cloud.sourceTree.query(bgi::covered_by(cell), std::back_inserter(members));
        if (members.size() <= static_cast<std::size_t>(static_cast<std::int64_t>(minPoints))) continue;
        float sx = 0, sy = 0, sz = 0;
        std::vector<sr::Point3D_<float>> colours;
        for (const sr::IndexValue& m : members) {
          sx += m.first.get<0>();
          sy += m.first.get<1>();
          sz += m.first.get<2>();
          colours.push_back(cloud.sourceColors[m.second]);
        }
        const float count = static_cast<float>(members.size());
        const sr::Point3D_<float> c(sx / count, sy / count, sz / count, 0);
        const sr::Point3D_<float> colour = ormo::com::getMedian(colours);
        if (c.x == 0 || c.y == 0 || c.z == 0) continue;
        tree.insert(sr::IndexValue(sr::IndexPoint(c.x, c.y, c.z), n++));
        out.points.push_back(c);
        out.colors.push_back(colour);
        std::vector<int> cameras = cloud.sourcePointCameras[members.front().second];
        for (const sr::IndexValue& m : members) {
          const std::vector<int>& seen = cloud.sourcePointCameras[m.second];
          if (seen.size() != cameras.size()) continue;
          for (std::size_t q = 0; q < seen.size(); ++q)
            if (seen[q] != -1) cameras[q] = seen[q];
        }
        out.cameras.push_back(cameras);
      }
  out.treeOrder.assign(tree.begin(), tree.end());
  return out;
}

inline bool sameValues(const std::vector<sr::IndexValue>& a, const std::vector<sr::IndexValue>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].second != b[i].second || a[i].first.get<0>() != b[i].first.get<0>() ||
        a[i].first.get<1>() != b[i].first.get<1>() || a[i].first.get<2>() != b[i].first.get<2>())
      return false;
  return true;
}

inline bool samePoints(const std::vector<sr::Point3D_<float>>& a, const std::vector<sr::Point3D_<float>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z || a[i].w != b[i].w) return false;
  return true;
}

// A visibility matrix: one row per point, `frames` columns, point i seen only
// by frame owner[i] (1), -1 elsewhere.
inline cv::Mat visibilityOf(const std::vector<int>& owner, int frames) {
  cv::Mat m(static_cast<int>(owner.size()), frames, CV_32F, cv::Scalar(-1));
  for (std::size_t i = 0; i < owner.size(); ++i) m.at<float>(static_cast<int>(i), owner[i]) = 1;
  return m;
}

}  // namespace cloud_test
