/*
 * Turns a picture, a cloud-marker file or a keyframe-map model into the marker that the base class
 * searches for. The init overloads gather keypoints, descriptors and world points in local
 * variables, check them and call install last, so an early return leaves no half-built marker
 * behind. The three lists share one index, because a match names a descriptor row and that number
 * is then used to look up the keypoint and the point. Matcher and solver have to be set before a
 * marker can be installed.
 */
#include "vision/track/CloudTracker.h"

#include <utility>

#include "vision/com/CloudMarkerFile.h"
#include "vision/com/KeyPointLists.h"
#include "vision/com/MarkerPoints.h"
#include "vision/track/MarkerViews.h"
#include "kestor/Console.h"

namespace ormo {
namespace slam {

namespace {

// The marker's features from the seven synthetic views, then from the image.
void extractWithViews(match::IMatcher& matcher, const std::vector<com::TransformationImages>& views,
                      cv::Mat& image, com::FrameInfo& marker, std::vector<cv::Point3_<double>>& worldPoints) {
  // The keypoint list is new for each view, while the marker's descriptor matrix goes through all
  // the calls. Features are appended in view order so that keypoints, descriptors and world points
  // stay in step.
  for (com::TransformationImages view : views) {
    std::vector<cv::KeyPoint> keypoints;
    matcher.processFrameWithMultipleAngles(view.image, true, keypoints, marker.descriptors);
    // Moves the keypoints back to their marker-image positions.
    com::calculate3dPointsFrom2DMarker(1.0f, view.image, worldPoints, keypoints, view.homography);
    marker.keypoints.insert(marker.keypoints.end(), keypoints.begin(), keypoints.end());
  }
  // The image's own features go to the end of all three lists; another order in just one of them
  // would pair descriptors with the wrong points.
  com::FrameInfo own(image);
  matcher.processOneFrameWithCLAHE(own, true);
  com::initWorldPtsOfFrameInfo(1.0f, image, worldPoints, own.keypoints);
  marker.keypoints.insert(marker.keypoints.end(), own.keypoints.begin(), own.keypoints.end());
  com::insertMat(marker.descriptors, own.descriptors);
}

}  // namespace

CloudTracker::CloudTracker(cv::Mat cameraMatrix, cv::Mat distCoeffs)
    : Tracker(std::move(cameraMatrix), std::move(distCoeffs)) {
  m_neverUpdateStack = true;
}

CloudTracker::~CloudTracker() = default;

bool CloudTracker::init(cv::Mat& image, bool useClahe, cv::Mat rotation) {
  if (image.empty() || image.data == nullptr) return false;
  if (m_initialized) return true;
  if (!m_ptrFeatureMatcher || !m_ptrPnPSolver) return false;

  auto marker = std::make_unique<com::FrameInfo>(image);
  marker->id = 0;
  std::vector<cv::Point3_<double>> worldPoints;
  // m_useMultipleAngles matters only with useClahe on; otherwise the plain extraction runs
  // whatever the flag says.
  if (!useClahe) {
    m_ptrFeatureMatcher->processOneFrame(*marker, true);
    com::initWorldPtsOfFrameInfo(1.0f, image, worldPoints, marker->keypoints);
  } else if (!m_useMultipleAngles) {
    m_ptrFeatureMatcher->processOneFrameWithCLAHE(*marker, true);
    com::initWorldPtsOfFrameInfo(1.0f, image, worldPoints, marker->keypoints);
  } else {
    std::vector<com::TransformationImages> views;
    if (!getTransformationImg(views, m_cameraMatrix, image)) {
      zarn::printLine("Can't add image marker: the marker camera matrix is not 3 x 3");
      return false;
    }
    extractWithViews(*m_ptrFeatureMatcher, views, image, *marker, worldPoints);
  }

  const size_t count = marker->keypoints.size();
  // All three counts must agree: 500 keypoints with 499 descriptor rows are refused, since a row
  // number would no longer name the right point.
  if (count == 0 || static_cast<size_t>(marker->descriptors.rows) != count || worldPoints.size() != count) {
    zarn::printLine("Can't add image marker: no usable features in the ", image.cols, " x ", image.rows, " image");
    return false;
  }
  install(std::move(marker), std::move(worldPoints), {}, rotation);
  // Until a search replaces them, getCurrentWorldPoints hands out all marker points.
  m_currentWorldPoints = m_markerWorldPoints;
  return true;
}

bool CloudTracker::init(const std::string& path, cv::Mat rotation) {
  if (m_initialized) return true;
  if (!m_ptrFeatureMatcher || !m_ptrPnPSolver) return false;

  com::CloudMarkerParameters file;
  std::string error;
  if (!com::readCloudMarkerFile(path, file, error)) {
    zarn::printLine("Can't load cloud marker ", path, ": ", error);
    return false;
  }
  auto marker = std::make_unique<com::FrameInfo>();
  marker->id = 0;
  std::vector<cv::Point3_<double>> worldPoints;
  std::vector<cv::Point3_<float>> colours;
  for (size_t i = 0; i < file.framePoints.size(); ++i) {
    const cv::Mat& descriptors = file.frameDescriptors[i];
    // An empty block has no type or width to compare and passes. With the default settings a
    // single block of 61 columns refuses the whole file, including the blocks already gathered.
    if (!descriptors.empty() &&
        (descriptors.type() != m_cloudDescriptorType || descriptors.cols != m_cloudDescriptorCols)) {
      zarn::printLine("Can't load cloud marker ", path, ": block ", i, " holds descriptors of ", descriptors.cols,
                      " columns of another type than the matcher's ", m_cloudDescriptorCols);
      return false;
    }
    com::insertMat(marker->descriptors, descriptors);
    marker->keypoints.insert(marker->keypoints.end(), file.frameKeypoints[i].begin(), file.frameKeypoints[i].end());
    for (const cv::Point3_<float>& p : file.framePoints[i]) worldPoints.emplace_back(p.x, p.y, p.z);
    colours.insert(colours.end(), file.frameColors[i].begin(), file.frameColors[i].end());
  }
  if (worldPoints.empty()) {
    zarn::printLine("Can't load cloud marker ", path, ": the file holds no marker point");
    return false;
  }
  m_cloudCenter = cv::Point3_<float>(0.f, 0.f, 0.f);
  install(std::move(marker), std::move(worldPoints), std::move(colours), rotation);
  return true;
}

bool CloudTracker::init(std::unique_ptr<com::VelModel>& model, cv::Mat rotation) {
  if (m_initialized) return true;
  if (!model || !m_ptrFeatureMatcher || !m_ptrPnPSolver) return false;
  cv::Mat descriptors = model->getDescriptors(0);
  std::vector<cv::Point3_<double>> worldPoints = model->getAll3DPoints();
  if (worldPoints.empty() || static_cast<size_t>(descriptors.rows) != worldPoints.size()) return false;

  auto marker = std::make_unique<com::FrameInfo>();
  marker->id = 0;
  // The model stays with the caller, and the clone keeps later changes to the marker's descriptors
  // out of the matrix the model handed out.
  marker->descriptors = descriptors.clone();
  marker->keypoints.assign(worldPoints.size(), cv::KeyPoint());
  install(std::move(marker), std::move(worldPoints), {}, rotation);
  return true;
}

void CloudTracker::install(std::unique_ptr<com::FrameInfo> marker, std::vector<cv::Point3_<double>> worldPoints,
                           std::vector<cv::Point3_<float>> colours, cv::Mat& rotation) {
  m_markerFrame = std::move(marker);
  // Points and colours are appended, which relies on both lists being empty before the install;
  // leftovers would shift the point numbers against the descriptor rows. initOverallCache copies
  // what is stored here, so it has to come afterwards.
  m_markerWorldPoints.insert(m_markerWorldPoints.end(), worldPoints.begin(), worldPoints.end());
  m_markerColors.insert(m_markerColors.end(), colours.begin(), colours.end());
  initOverallCache();
  initRnTMatrix();
  initRotationMatrix(rotation);
  m_initialized = true;
}

// Replaces the start pose set by the base constructor, so getRvec also returns an empty matrix
// until a pose is found.
void CloudTracker::initRnTMatrix() {
  m_R = cv::Mat();
  m_T = cv::Mat();
}

void CloudTracker::setNeverUpdateStack(bool) { m_neverUpdateStack = true; }

}  // namespace slam
}  // namespace ormo
