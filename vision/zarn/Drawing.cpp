/*
 * Draws overlays into the caller's image by projecting 3D points to pixels and passing them to a
 * few OpenCV primitives. Most 3D routines go through projectAll, which checks the shape of P and
 * returns an empty list when it is wrong, so they test the number of points before indexing.
 * Nearly all shapes then pass through segment or disc, which drop non-finite positions.
 * ImagePutText and drawKeyframe instead call OpenCV directly with their own guards. Nothing is
 * kept between calls, so what is drawn later covers what was drawn earlier.
 */
#include "vision/zarn/Drawing.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace zarn {

namespace {

constexpr int kThickness = 2;
constexpr int kEightConnected = 8;
constexpr int kFontFace = cv::FONT_HERSHEY_PLAIN;

bool isProjection(const cv::Mat& P) { return P.rows == 3 && P.cols == 4 && P.channels() == 1; }

// Accepts any element depth by converting to double first. The conversion to Matx asserts the 3x4
// shape, so callers test isProjection before calling this.
cv::Matx34d asMatx34(const cv::Mat& P) {
  cv::Mat d;
  P.convertTo(d, CV_64F);
  return cv::Matx34d(d);
}

// P X in double precision, kept as single-precision homogeneous values and
// divided by the third one.
cv::Point_<float> project(const cv::Matx34d& P, const cv::Point3_<float>& X) {
  const cv::Vec3d h = P * cv::Vec4d(X.x, X.y, X.z, 1.0);
  const float w = static_cast<float>(h[2]);
  // A point with w = 0 gives infinity or NaN here instead of an error; the finite checks of the
  // callers catch it.
  return {static_cast<float>(h[0]) / w, static_cast<float>(h[1]) / w};
}

bool finite(const cv::Point_<float>& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

void segment(cv::Mat& image, const cv::Point_<float>& a, const cv::Point_<float>& b, const cv::Scalar& colour,
             int thickness = kThickness) {
  // Tested before the conversion to integer points, because infinity and NaN have no integer
  // value. One bad end drops the whole segment.
  if (!finite(a) || !finite(b)) return;
  cv::line(image, cv::Point(a), cv::Point(b), colour, thickness, kEightConnected);
}

void disc(cv::Mat& image, const cv::Point_<float>& centre, int radius, const cv::Scalar& colour) {
  if (!finite(centre)) return;
  cv::circle(image, cv::Point(centre), radius, colour, cv::FILLED, kEightConnected);
}

// The result has either one entry per input point, in the same order, or none when P is not 3x4.
// Points with no finite projection stay in the list so that indices keep their meaning.
std::vector<cv::Point_<float>> projectAll(const cv::Mat& P, const std::vector<cv::Point3_<float>>& points) {
  std::vector<cv::Point_<float>> out;
  if (!isProjection(P)) return out;
  const cv::Matx34d M = asMatx34(P);
  for (const cv::Point3_<float>& X : points) out.push_back(project(M, X));
  return out;
}

// Edges are index pairs into corners and are not range-checked, so callers confirm the corner
// count first. An edge with a non-finite end is skipped while the others are still drawn.
void polygonEdges(cv::Mat& image, const std::vector<cv::Point_<float>>& corners,
                  const std::vector<std::pair<int, int>>& edges, const cv::Scalar& colour) {
  for (const auto& e : edges) segment(image, corners[e.first], corners[e.second], colour);
}

}  // namespace

void ImagePutText(cv::Mat image, std::string text, int line, double scale, cv::Scalar colour) {
  if (image.empty()) return;
  const int halfScale = static_cast<int>(scale * 0.5);
  const int thickness = scale * 0.5 > 0 ? halfScale : 1;
  const int height = static_cast<int>(scale * 25);
  const int baseline = (line + 1) * height;
  int unused = 0;
  const cv::Size size = cv::getTextSize(text, kFontFace, scale, thickness, &unused);
  // The box must be filled before the text is put on it. For a text 20 pixels high on baseline 100
  // it spans rows 70 to 110, leaving room above and below the letters.
  cv::rectangle(image, cv::Point(height, baseline + (-3 * size.height) / 2),
                cv::Point(height + size.width + 5, baseline + size.height / 2), cv::Scalar(0, 0, 0), cv::FILLED,
                kEightConnected);
  cv::putText(image, text, cv::Point(height, baseline), kFontFace, scale, colour, thickness, 3, false);
}

void drawKeyPoints(cv::Mat& image, std::vector<cv::KeyPoint> keypoints) {
  for (const cv::KeyPoint& k : keypoints) drawOneKeyPoint(image, k, 3, cv::Scalar(150, 64, 75));
}

void drawOneKeyPoint(cv::Mat& image, cv::KeyPoint keypoint, int radius, cv::Scalar colour) {
  if (image.empty()) return;
  disc(image, keypoint.pt, radius, colour);
}

std::vector<cv::Point_<float>> projectedPoint(const cv::Mat& P, float length, const cv::Point3_<float>& origin) {
  return projectAll(P, {origin, origin + cv::Point3_<float>(length, 0, 0), origin,
                        origin + cv::Point3_<float>(0, length, 0), origin, origin + cv::Point3_<float>(0, 0, length)});
}

void drawCoordinateSystem(cv::Mat& image, cv::Mat P, float length, cv::Point3_<float> origin) {
  if (image.empty()) return;
  const std::vector<cv::Point_<float>> axes = projectedPoint(P, length, origin);
  if (axes.size() != 6) return;
  segment(image, axes[0], axes[1], cv::Scalar(255, 0, 0));
  segment(image, axes[2], axes[3], cv::Scalar(0, 255, 0));
  segment(image, axes[4], axes[5], cv::Scalar(0, 0, 255));
}

void getMarkerCenter(cv::Point_<float>& centre, cv::Mat& P, float size, float& radius, cv::Point3_<float>& point) {
  const std::vector<cv::Point_<float>> axes = projectedPoint(P, size, point);
  // All checks come before the first write, so centre and radius change together or not at all.
  if (axes.size() != 6 || !finite(axes[0]) || !finite(axes[1])) return;
  centre = axes[0];
  const double dx = static_cast<double>(axes[1].x) - axes[0].x, dy = static_cast<double>(axes[1].y) - axes[0].y;
  // Projected ends (100, 50) and (103, 54) give a radius of 5.
  radius = static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

void draw3DCube(cv::Mat& image, cv::Mat P, double halfSide, cv::Point3_<float> c, cv::Scalar colour) {
  if (image.empty()) return;
  const float a = static_cast<float>(halfSide);
  const float top = static_cast<float>(-2 * halfSide);
  // Corners 0 to 3 go round the base and 4 to 7 round the top in the same order, so corner i + 4
  // lies over corner i. The edge list below depends on this order.
  const std::vector<cv::Point_<float>> corners = projectAll(
      P, {c + cv::Point3_<float>(-a, -a, 0), c + cv::Point3_<float>(a, -a, 0), c + cv::Point3_<float>(a, a, 0),
          c + cv::Point3_<float>(-a, a, 0), c + cv::Point3_<float>(-a, -a, top), c + cv::Point3_<float>(a, -a, top),
          c + cv::Point3_<float>(a, a, top), c + cv::Point3_<float>(-a, a, top)});
  if (corners.size() != 8) return;
  polygonEdges(image, corners,
               {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}},
               colour);
}

void draw3DRectangle(cv::Mat& image, cv::Mat P, double s, cv::Scalar colour) {
  if (image.empty()) return;
  const float a = static_cast<float>(s);
  const std::vector<cv::Point_<float>> corners =
      projectAll(P, {{-a, -a, 0}, {a, -a, 0}, {a, a, 0}, {-a, a, 0}});
  if (corners.size() != 4) return;
  // The first four pairs are the sides, the last two the diagonals.
  polygonEdges(image, corners, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}, {1, 3}}, colour);
}

void drawCenterCross(cv::Mat& image, cv::Mat K, int half) {
  if (image.empty() || K.rows != 3 || K.cols != 3 || K.channels() != 1) return;
  cv::Mat Kd;
  // Converted to double so that the at<double> reads below are valid for a float K too.
  K.convertTo(Kd, CV_64F);
  const float cx = static_cast<float>(Kd.at<double>(0, 2)), cy = static_cast<float>(Kd.at<double>(1, 2));
  segment(image, {cx + half, cy}, {cx - half, cy}, cv::Scalar(255, 0, 0));
  segment(image, {cx, cy + half}, {cx, cy - half}, cv::Scalar(0, 255, 0));
}

void drawWorldPoints(std::vector<cv::Point3_<double>>& points, std::vector<cv::Point3_<float>>& colours,
                     cv::Mat& image, cv::Mat& P) {
  if (image.empty() || !isProjection(P)) return;
  const cv::Matx34d M = asMatx34(P);
  // Lists of different length are cut to the shorter one, which keeps both index reads in range.
  const size_t n = std::min(points.size(), colours.size());
  for (size_t i = 0; i < n; ++i) {
    const cv::Point3_<float> X(static_cast<float>(points[i].x), static_cast<float>(points[i].y),
                               static_cast<float>(points[i].z));
    disc(image, project(M, X), 3, cv::Scalar(colours[i].x, colours[i].y, colours[i].z));
  }
}

void drawTrackedPointsOF(cv::Mat& image, const std::vector<ormo::com::TrackedPoint>& points) {
  if (image.empty()) return;
  for (const ormo::com::TrackedPoint& p : points) {
    if (!p.draw) continue;
    const cv::Point_<float> reference(p.refPoint), current(p.currPoint);
    disc(image, reference, 2, cv::Scalar(255, 0, 0));
    disc(image, current, 2, cv::Scalar(0, 150, 0));
    segment(image, reference, current, cv::Scalar(150, 150, 255), 1);
  }
}

void drawKeyframe(cv::Mat& image, cv::Mat R, cv::Mat t, cv::Mat K, float size) {
  if (image.empty() || R.rows != 3 || R.cols != 3 || t.total() != 3 || K.rows != 3 || K.cols != 3) return;
  cv::Mat Rd, td, Kd;
  R.convertTo(Rd, CV_64F);
  t.convertTo(td, CV_64F);
  K.convertTo(Kd, CV_64F);
  const cv::Matx33d rot(Rd), cam(Kd);
  // With x_cam = R X + t, the camera centre is the X that maps to zero, which is -R^T t. The
  // reshape lets t be a row or a column.
  const cv::Vec3d o = -(rot.t() * cv::Vec3d(td.reshape(1, 3)));
  cv::Vec3d axis[3];
  for (int r = 0; r < 3; ++r) {
    const cv::Vec3d row(rot(r, 0), rot(r, 1), rot(r, 2));
    const double n = cv::norm(row);
    // Written as a negation so that a NaN length is rejected along with zero, before the division.
    if (!(n > 0)) return;
    // Row r of R is the camera's axis r in marker coordinates. Each is scaled to length size, so
    // size 0.2 puts the face 0.2 ahead of the centre, reaching 0.1 to either side.
    axis[r] = row * (size / n);
  }
  const cv::Vec3d& x = axis[0];
  const cv::Vec3d& y = axis[1];
  const cv::Vec3d& z = axis[2];
  // The corners run round the outline, as fillConvexPoly needs; swapping two neighbours would make
  // the outline cross itself.
  const cv::Vec3d corners[4] = {o + z + x / 2 + y / 2, o + z + x / 2 - y / 2, o + z - x / 2 - y / 2,
                                o + z - x / 2 + y / 2};
  std::vector<cv::Point> polygon;
  for (const cv::Vec3d& c : corners) {
    const cv::Vec3d h = cam * c;
    const double px = h[0] / h[2], py = h[1] / h[2];
    // The 1e9 bound keeps the casts below within the range of int. One rejected corner abandons
    // the whole shape, since nothing has been drawn yet.
    if (!std::isfinite(px) || !std::isfinite(py) || std::abs(px) > 1e9 || std::abs(py) > 1e9) return;
    polygon.emplace_back(static_cast<int>(px), static_cast<int>(py));
  }
  cv::fillConvexPoly(image, polygon, cv::Scalar(255, 0, 0), kEightConnected);
}

}  // namespace zarn
