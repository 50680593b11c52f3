// Debug drawing into an image: text lines on a dark box, keypoints, projected
// coordinate frames, cubes and rectangles, and the projected position and
// apparent size of a 3D point.
//
// Colours are given in the image's own channel order (the fourth component
// is 0). A projection matrix P is 3x4 (K [R | t]); a point X maps to the pixel
// P (x, y, z, 1) divided by its third component, rounded to the nearest
// integer. Lines are 2 pixels thick and 8-connected unless a routine says
// otherwise. OpenCV clips every shape to the image (or the image region the
// matrix header shows), so nothing is written outside it.
//
// The routines keep no state and report no error: an empty image, a P or K of
// the wrong size, or a point that projects to no finite position draw nothing
// (getMarkerCenter then leaves its outputs unchanged).
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/com/TrackedPoint.h"

namespace zarn {

// One line of a text block: line height H = int(scale * 25), baseline
// (line + 1) * H, left edge H, plain Hershey font, thickness int(scale / 2)
// (1 when that is not above 0), on a black box around the text.
void ImagePutText(cv::Mat image, std::string text, int line, double scale, cv::Scalar colour);

// Every keypoint as a filled circle of radius 3 in (150, 64, 75).
void drawKeyPoints(cv::Mat& image, std::vector<cv::KeyPoint> keypoints);
// A filled circle of the radius at the keypoint's position.
void drawOneKeyPoint(cv::Mat& image, cv::KeyPoint keypoint, int radius, cv::Scalar colour);

// The projections of origin, origin + (length, 0, 0), origin,
// origin + (0, length, 0), origin, origin + (0, 0, length): the x, y and z
// axes as the pairs (0, 1), (2, 3), (4, 5). Empty when P is not 3x4.
std::vector<cv::Point_<float>> projectedPoint(const cv::Mat& P, float length, const cv::Point3_<float>& origin);

// The three axes of projectedPoint in (255, 0, 0), (0, 255, 0) and (0, 0, 255).
void drawCoordinateSystem(cv::Mat& image, cv::Mat P, float length, cv::Point3_<float> origin);

// centre := the projection of point; radius := the projected length of a
// segment of the given size along x from it.
void getMarkerCenter(cv::Point_<float>& centre, cv::Mat& P, float size, float& radius, cv::Point3_<float>& point);

// The cube standing on the plane z = c.z around c: base corners c + (+-s, +-s, 0),
// top corners at z offset -2s; base, top and the four sides.
void draw3DCube(cv::Mat& image, cv::Mat P, double halfSide, cv::Point3_<float> baseCentre, cv::Scalar colour);

// The square (+-s, +-s, 0) around the origin with its two diagonals.
void draw3DRectangle(cv::Mat& image, cv::Mat P, double s, cv::Scalar colour);

// A cross at the principal point of the 3x3 camera matrix K: horizontal in
// (255, 0, 0), vertical in (0, 255, 0), each 2 * half long.
void drawCenterCross(cv::Mat& image, cv::Mat K, int half);

// Each point as a filled circle of radius 3 in the colour of the same index
// (points without a colour are skipped).
void drawWorldPoints(std::vector<cv::Point3_<double>>& points, std::vector<cv::Point3_<float>>& colours,
                     cv::Mat& image, cv::Mat& P);

// For every point with its draw flag set: its reference position (radius 2,
// (255, 0, 0)), its current position (radius 2, (0, 150, 0)) and a 1-pixel
// line between them in (150, 150, 255).
void drawTrackedPointsOF(cv::Mat& image, const std::vector<ormo::com::TrackedPoint>& points);

// The camera of pose (R, t) (marker to camera) as a filled quadrilateral in
// (255, 0, 0): the face at distance size in front of its centre, size wide.
void drawKeyframe(cv::Mat& image, cv::Mat R, cv::Mat t, cv::Mat K, float size);

}  // namespace zarn
