// Rigid alignment and scale between two corresponding 3D point sets.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace ormo {
namespace com {

// R and t such that B ~ R A + t: both sets are centred on their means, the
// first min(n, 7) centred pairs give H = A^T B, R = V U^T from the SVD of H
// (a reflection is corrected by negating R's third column, with two console
// lines), t = -R mean(A) + mean(B). Lists of different or zero length leave
// R and t untouched. `scale` is not read.
void getRigidTransformation(const std::vector<cv::Point3_<double>>& A, const std::vector<cv::Point3_<double>>& B,
                            cv::Mat& R, cv::Mat& t, const float& scale);

// n / sum(|o_i - cO| / |m_i - cM|) over the pairs of odometry point o_i and
// marker point m_i, with cO, cM the per-axis medians of the two lists (the
// harmonic mean of the marker-to-odometry distance ratios). Pairs whose marker point
// sits on the marker median carry no ratio and are left out (0 when none is
// left). Lists that are empty or of different lengths print five lines
// (starting "ERROR in VelTracker::getScale") and give 0.
double getScale(const std::vector<cv::Point3_<double>>& odometryPoints, const cv::Point3_<double>& odometryT,
                const std::vector<cv::Point3_<double>>& markerPoints, const cv::Point3_<double>& markerT);

}  // namespace com
}  // namespace ormo
