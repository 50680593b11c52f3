/*
 * Collects scanned points with their colours, prepares a build's cameras and visibility lists, and
 * looks up colours for mesh vertices. fillInRTree appends to the source cloud under the mutex, and
 * takeSourceSnapshot copies a leading part of it under the same mutex, so a build can work while
 * points keep arriving. loadReconstructionData turns the scanner's record into visibility lists
 * and passes each usable pose to setCameraParameters, which appends the camera.
 * getMeshVerticesColor works on the separate working cloud and relies on tree indices matching
 * positions in colors.
 */
#include "Reconstruction/src/CloudObj.h"

#include <cmath>
#include <iterator>
#include <utility>

#include "Reconstruction/src/Utility.h"
#include "kestor/Console.h"

namespace bgi = boost::geometry::index;

namespace {

bool isFinite(const cv::Point3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool isFinite(const sr::Point3D_<float>& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Element (r, c) of a single-channel matrix of any depth, truncated toward zero.
int truncatedElement(const cv::Mat& m, int r, int c) {
  // Mat::at does no conversion, so the type has to match the stored depth. Float values lose their
  // fraction: 2.9 gives 2 and -0.9 gives 0.
  switch (m.depth()) {
    case CV_8U: return m.at<std::uint8_t>(r, c);
    case CV_8S: return m.at<std::int8_t>(r, c);
    case CV_16U: return m.at<std::uint16_t>(r, c);
    case CV_16S: return m.at<std::int16_t>(r, c);
    case CV_32S: return m.at<std::int32_t>(r, c);
    case CV_32F: return static_cast<int>(m.at<float>(r, c));
    default: return static_cast<int>(m.at<double>(r, c));
  }
}

// The smallest float box that holds every float point closer than radius to v.
sr::IndexBox boxAround(const sr::Point3D_<float>& v, double radius) {
  auto below = [](double bound) {
    float f = static_cast<float>(bound);
    // The cast rounds to the nearest float, which may lie above the bound and cut off points at
    // the edge. For 0.1 it gives about 0.1000000015, so the next float down, about 0.099999994, is
    // used.
    if (static_cast<double>(f) > bound) f = std::nextafter(f, -INFINITY);
    return f;
  };
  auto above = [](double bound) {
    float f = static_cast<float>(bound);
    // Mirror case: 0.7 is cast to about 0.69999999, below the bound, so the next float up, about
    // 0.70000005, is used.
    if (static_cast<double>(f) < bound) f = std::nextafter(f, INFINITY);
    return f;
  };
  return sr::IndexBox(sr::IndexPoint(below(v.x - radius), below(v.y - radius), below(v.z - radius)),
                      sr::IndexPoint(above(v.x + radius), above(v.y + radius), above(v.z + radius)));
}

}  // namespace

// The elements of m must be doubles, since at<double> does not convert, and out needs room for
// rows * cols floats.
void convert_mat_to_float(const cv::Mat& m, float* out) {
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) *out++ = static_cast<float>(m.at<double>(r, c));
}

void CloudObj::fillInRTree(const std::vector<cv::Point3f>& newPoints, const std::vector<cv::Point3f>& newColors) {
  const std::size_t n = std::min(newPoints.size(), newColors.size());
  // Held for the whole batch, so a snapshot sees either none or all of it, with tree, lists and
  // count in agreement.
  std::lock_guard<std::mutex> lock(sourceMutex);
  for (std::size_t k = 0; k < n; ++k) {
    const cv::Point3f& p = newPoints[k];
    // The index is the position the point is about to take in sourcePoints. A skipped point still
    // uses up its number: of three points with a NaN in the second, the tree gets 0 and 2.
    if (isFinite(p)) sourceTree.insert(sr::IndexValue(sr::IndexPoint(p.x, p.y, p.z), sourceCount));
    sourcePoints.emplace_back(p.x, p.y, p.z, 0.0f);
    sourceColors.emplace_back(newColors[k].x, newColors[k].y, newColors[k].z, 0.0f);
    ++sourceCount;
  }
}

std::unique_ptr<SourceSnapshot> CloudObj::takeSourceSnapshot(std::size_t count) const {
  auto snapshot = std::make_unique<SourceSnapshot>();
  std::vector<sr::Point3D_<float>> firstPoints;
  {
    // The lock covers only the copying. If the tree has to be rebuilt, that happens after the
    // block, so fillInRTree is not held up by it.
    std::lock_guard<std::mutex> lock(sourceMutex);
    snapshot->count = std::min<std::size_t>(count, sourceCount);
    snapshot->colors.assign(sourceColors.begin(), sourceColors.begin() + snapshot->count);
    // With no later points the existing tree already covers exactly the requested range, and
    // copying it saves the rebuild.
    if (snapshot->count == sourceCount) {
      snapshot->tree = sourceTree;
      return snapshot;
    }
    firstPoints.assign(sourcePoints.begin(), sourcePoints.begin() + snapshot->count);
  }
  // Points arrived after the build's record: index the first ones again, in
  // the same order, which gives the tree sourceTree was when it held no more.
  for (std::size_t i = 0; i < firstPoints.size(); ++i) {
    const sr::Point3D_<float>& p = firstPoints[i];
    if (isFinite(p))
      snapshot->tree.insert(sr::IndexValue(sr::IndexPoint(p.x, p.y, p.z), static_cast<std::uint32_t>(i)));
  }
  return snapshot;
}

void CloudObj::loadReconstructionData(ormo::com::ReconstructionParameters params, std::string prefix,
                                      std::string newFolder) {
  if (!utility::is_append_slash(newFolder)) newFolder += "/";
  // A matrix with rows but no columns still gives each of its points a list.
  if (params.ptImgIdx.rows == 0)
    fillPtToCamIdxFromRanges(params.framesCount, params.pointsPerFrame);
  else
    fillPtToCamIdx(params.framesCount, params.ptImgIdx);
  // Cleared before the checks below, so a record without frames or without a usable camera matrix
  // leaves no cameras from an earlier build.
  cameras.clear();
  if (params.framesCount <= 0) return;

  cv::Mat K;
  // K stays empty for any other shape, which the next test reports. The conversion to double is
  // needed because setCameraParameters reads K with at<double>.
  if (params.camMatrix.rows == 3 && params.camMatrix.cols == 3 && params.camMatrix.channels() == 1)
    params.camMatrix.convertTo(K, CV_64F);
  if (K.empty()) {
    zarn::printLine("loadReconstructionData: the camera matrix is not 3x3, no camera made");
    return;
  }
  cv::Mat distortion = cv::Mat::zeros(1, 5, CV_64F);

  for (int i = 0; i < params.framesCount; ++i) {
    const std::size_t frame = static_cast<std::size_t>(i);
    if (frame >= params.rotations.size() || frame >= params.translations.size()) continue;
    if (params.rotations[frame].empty() || params.translations[frame].empty()) continue;
    if (params.rotations[frame].total() != 9 || params.translations[frame].total() != 3) {
      zarn::printLine("loadReconstructionData: frame ", i, " has no 3x3 rotation and 3x1 translation, skipped");
      continue;
    }
    // Private copies: the record shares its matrices with the scanner's, which
    // keep their camera-to-world values for the next build.
    cv::Mat R, T;
    // The clone is continuous, so reshape can bring nine elements in any layout, 1 x 9 for
    // instance, to three rows.
    params.rotations[frame].clone().reshape(1, 3).convertTo(R, CV_64F);
    params.translations[frame].clone().reshape(1, 3).convertTo(T, CV_64F);
    R = R.inv(cv::DECOMP_LU);
    // Uses the R already inverted on the line before, so the order matters. For a quarter turn
    // about z, [0 -1 0; 1 0 0; 0 0 1], and t = (1, 2, 3), the result is (-2, 1, -3).
    T = R * (-T);

    CameraModel camera;
    camera.rotationMat = R;
    camera.translationMat = T;
    folder = newFolder;
    const std::string name = utility::getBasename(newFolder + prefix + std::to_string(i) + ".jpg");
    // The keyframes' own size: a principal point in the pixel-centre
    // convention (319.5 for 640 pixels) would make the image a pixel narrower.
    setCameraParameters(K, distortion, name, T, R, camera, cv::Size(params.width, params.height));
  }
}

void CloudObj::fillPtToCamIdx(int frames, const cv::Mat& visibility) {
  sourcePointCameras.clear();
  const int count = std::max(frames, 0);
  // Several channels are spread out as columns, because truncatedElement reads single-channel
  // elements only.
  const cv::Mat single = visibility.channels() == 1 ? visibility : visibility.reshape(1, visibility.rows);
  sourcePointCameras.reserve(static_cast<std::size_t>(single.rows));
  for (int r = 0; r < single.rows; ++r) {
    std::vector<int> row(static_cast<std::size_t>(count), -1);
    // Limits the copy to columns that exist on both sides: 5 frames and 3 columns copy three
    // values and leave two at -1.
    const int known = std::min(count, single.cols);
    for (int c = 0; c < known; ++c) row[static_cast<std::size_t>(c)] = truncatedElement(single, r, c);
    sourcePointCameras.push_back(std::move(row));
  }
}

void CloudObj::fillPtToCamIdxFromRanges(int frames, const std::vector<int>& pointsPerFrame) {
  sourcePointCameras.clear();
  const int count = std::max(frames, 0);
  std::size_t total = 0;
  // A negative count adds nothing, in this total as in the loop below.
  for (int points : pointsPerFrame) total += static_cast<std::size_t>(std::max(points, 0));
  sourcePointCameras.reserve(total);
  for (std::size_t j = 0; j < pointsPerFrame.size(); ++j) {
    std::vector<int> row(static_cast<std::size_t>(count), -1);
    // With 3 frames and counts {2, 1} the lists are {1, -1, -1} twice, then {-1, 1, -1}. A
    // keyframe numbered beyond the frame count still gets its lists, all -1, so the rows stay
    // aligned with the points.
    if (j < row.size()) row[j] = 1;
    for (int k = 0; k < pointsPerFrame[j]; ++k) sourcePointCameras.push_back(row);
  }
}

void CloudObj::setCameraParameters(cv::Mat& K, cv::Mat& distortion, const std::string& name, cv::Mat& T,
                                   cv::Mat& R, CameraModel& camera, cv::Size imageSize) {
  camera.focal = (K.at<double>(0, 0) + K.at<double>(1, 1)) * 0.5;
  camera.k1 = distortion.at<double>(0);
  camera.k2 = distortion.at<double>(1);
  float rotation[9];
  convert_mat_to_float(R, rotation);
  camera.setRotationMatrix(rotation);
  float translation[3];
  convert_mat_to_float(T, translation);
  for (int k = 0; k < 3; ++k) camera.translation[k] = translation[k];
  // Both sides must be positive for the given size to count; otherwise both are derived from the
  // principal point, never one of each.
  const bool sized = imageSize.width > 0 && imageSize.height > 0;
  camera.width = sized ? imageSize.width : 2 * K.at<double>(0, 2);
  camera.height = sized ? imageSize.height : 2 * K.at<double>(1, 2);
  camera.cx = camera.width * 0.5;
  camera.cy = camera.height * 0.5;
  camera.aspect = camera.width / camera.height;
  // Comes after focal length, principal point and pose because it copies them into the float
  // matrices used for projection. It also corrects cameraPos, computed by setRotationMatrix before
  // this translation was in place.
  camera.compute_camera_pos();
  camera.imageName = name;
  // The list receives a copy, so later changes to the caller's camera do not reach it.
  cameras.push_back(camera);
}

std::vector<cv::Point3f> CloudObj::getMeshVerticesColor(const std::vector<sr::Point3D_<float>>& vertices) const {
  std::vector<cv::Point3f> result;
  result.reserve(vertices.size());
  for (const sr::Point3D_<float>& v : vertices) {
    auto closeEnough = [&v](const sr::IndexValue& value) {
      // Widening before subtracting keeps the distance in double, like the bounds handed to
      // boxAround. The comparison is strict, so a point at exactly the radius does not match.
      const double dx = static_cast<double>(value.first.get<0>()) - v.x;
      const double dy = static_cast<double>(value.first.get<1>()) - v.y;
      const double dz = static_cast<double>(value.first.get<2>()) - v.z;
      return std::sqrt(dx * dx + dy * dy + dz * dz) < kColourRadius;
    };
    // The box holds every point the distance test accepts and the query keeps
    // the tree's order, so its first match is the first match of a full scan.
    auto match = tree.qbegin(bgi::covered_by(boxAround(v, kColourRadius)) && bgi::satisfies(closeEnough));
    // A tree filled by a file loader may index points without colours.
    if (match == tree.qend() || match->second >= colors.size()) {
      result.emplace_back(0.0f, 0.0f, 0.0f);
    } else {
      // The index stored in the tree selects the colour, so colors must keep the order in which
      // the points were indexed.
      const sr::Point3D_<float>& c = colors[match->second];
      result.emplace_back(c.x, c.y, c.z);
    }
  }
  return result;
}
