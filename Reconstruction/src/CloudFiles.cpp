// The cloud object's file writer and loaders: point-only OBJ, keyframe-map
// YAML, reconstruction YAML and NVM.
//
// A loader reads the whole file into local lists first and changes the object
// only when the file was read without error: a malformed file prints one line
// and leaves the cloud as it was. A file that cannot be opened reads as empty.
#include <cctype>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "Reconstruction/src/CloudObj.h"
#include "Reconstruction/src/Utility.h"
#include "kestor/Console.h"

namespace {

// Visibility lists of `frames` entries per row of m, elements truncated to int.
std::vector<std::vector<int>> visibilityRows(const cv::Mat& m, int frames) {
  std::vector<std::vector<int>> rows;
  if (m.empty()) return rows;
  cv::Mat values;
  // Channels are laid out as extra columns, so a row of 4 two-channel elements yields 8 values.
  // The conversion to double is what makes the at<double> reads below valid for every stored
  // depth.
  m.reshape(1, m.rows).convertTo(values, CV_64F);
  const int count = std::max(frames, 0);
  for (int r = 0; r < values.rows; ++r) {
    // Columns the matrix lacks keep the -1: with 4 frames and 3 columns, the fourth entry of each
    // list stays -1. Columns beyond the frame count are dropped.
    std::vector<int> row(static_cast<std::size_t>(count), -1);
    for (int c = 0; c < std::min(count, values.cols); ++c) row[static_cast<std::size_t>(c)] = static_cast<int>(values.at<double>(r, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Counts elements only, so a rotation stored as 1 x 9 passes too; asDouble then gives it its three
// rows.
bool isPose(const cv::Mat& R, const cv::Mat& T) { return !R.empty() && !T.empty() && R.total() == 9 && T.total() == 3; }

cv::Mat asDouble(const cv::Mat& m, int rows) {
  cv::Mat out;
  // The clone gives the data one continuous block, which reshape needs to change the number of
  // rows; it also keeps the result apart from the caller's matrix.
  m.clone().reshape(1, rows).convertTo(out, CV_64F);
  return out;
}

// Reads the image in colour and writes it into folder under the same base name.
cv::Mat copyImage(const std::string& from, const std::string& toFolder, const std::string& baseName) {
  // Asked only for a file that exists, the image reader stays quiet.
  cv::Mat image = std::ifstream(from).good() ? cv::imread(from, cv::IMREAD_COLOR) : cv::Mat();
  // An unreadable image writes nothing and is returned empty, so a caller that takes the size from
  // it gets 0 x 0.
  if (!image.empty()) cv::imwrite(toFolder + "/" + baseName, image);
  return image;
}

}  // namespace

void CloudObj::saveCloudToFiles(const std::string& path) const {
  std::ofstream file(path + ".obj", std::ios::out | std::ios::trunc);
  if (!file) return;
  // Fixed notation with six decimals keeps exponents out of the coordinates: 0.00001 is written as
  // 0.000010.
  file << std::fixed << std::setprecision(6);
  for (const sr::Point3D_<float>& p : points) file << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
  for (const sr::Point3D_<float>& n : normals) file << "vn " << n.x << ' ' << n.y << ' ' << n.z << '\n';
}

// Everything is parsed into the three local lists inside the try block, and the members are
// touched only after it. Poses are used as stored, without the inversion that loadFromYAML
// applies. The result is 0 on failure as well, so it tells a caller nothing about success.
int CloudObj::loadFromYAMLSlam(std::string path, std::string prefix, std::string newFolder, cv::Mat K,
                               cv::Mat distortion) {
  std::vector<std::vector<int>> visibility;
  std::vector<CameraModel> newCameras;
  std::vector<sr::Point3D_<float>> newPoints;
  try {
    cv::FileStorage storage(path, cv::FileStorage::READ);
    if (!storage.isOpened()) return 0;
    int size = 0, levels = 0, frames = 0;
    cv::Mat pointsMat, rgbColors, imagesPoints;
    storage["Size"] >> size;
    storage["levels"] >> levels;
    storage["Points"] >> pointsMat;
    storage["RGBColors"] >> rgbColors;
    storage["FramesCount"] >> frames;
    storage["ImagesPoints"] >> imagesPoints;
    // The exceptions thrown here and below end in this method's own catch, which prints the text
    // and returns before any member changes.
    if (size < 0 || frames < 0) throw std::runtime_error("negative \"Size\" or \"FramesCount\"");
    if (size > 0 && (pointsMat.rows < size || pointsMat.total() < static_cast<std::size_t>(size) * 3))
      throw std::runtime_error("\"Points\" holds fewer rows than \"Size\"");
    visibility = visibilityRows(imagesPoints, frames);

    cv::Mat Kd, distortionD;
    if (frames > 0) {
      // Checked only when there are frames to build, so a file with points alone loads without a
      // camera matrix or distortion.
      if (K.total() != 9 || distortion.total() < 2) throw std::runtime_error("camera matrix or distortion missing");
      Kd = asDouble(K, 3);
      distortionD = asDouble(distortion, 1);
    }
    for (int i = 0; i < frames; ++i) {
      cv::Mat descriptors, T, R;
      storage["FrameDescriptors" + std::to_string(i)] >> descriptors;
      storage["FrameT" + std::to_string(i)] >> T;
      storage["FrameR" + std::to_string(i)] >> R;
      CameraModel camera;
      // A frame that lacks either matrix is accepted and keeps the default camera; one that has
      // both in the wrong size rejects the whole file.
      if (!T.empty() && !R.empty()) {
        if (!isPose(R, T)) throw std::runtime_error("frame " + std::to_string(i) + " has no 3x3 rotation and 3x1 translation");
        R = asDouble(R, 3);
        T = asDouble(T, 3);
        camera.rotationMat = R;
        camera.translationMat = T;
        const std::string imagePath = utility::dirname(path) + "/" + prefix + std::to_string(i) + ".jpg";
        const std::string baseName = utility::getBasename(imagePath);
        copyImage(imagePath, newFolder, baseName);
        // One focal length stands for both axes: 520 and 530 give 525.
        camera.focal = (Kd.at<double>(0, 0) + Kd.at<double>(1, 1)) * 0.5;
        camera.k1 = distortionD.at<double>(0);
        camera.k2 = distortionD.at<double>(1);
        float rotation[9], translation[3];
        convert_mat_to_float(R, rotation);
        camera.setRotationMatrix(rotation);
        convert_mat_to_float(T, translation);
        for (int k = 0; k < 3; ++k) camera.translation[k] = translation[k];
        // The image size is inferred from a centred principal point: 320 x 240 gives 640 x 480. It
        // is not compared with the copied image.
        camera.width = 2 * Kd.at<double>(0, 2);
        camera.height = 2 * Kd.at<double>(1, 2);
        camera.aspect = camera.width / camera.height;
        camera.cx = camera.width * 0.5;
        camera.cy = camera.height * 0.5;
        // Has to follow the focal length, principal point, rotation and translation, because it
        // copies all of them into the float matrices. It also renews cameraPos, which
        // setRotationMatrix worked out before the translation was set.
        camera.compute_camera_pos();
        camera.imageName = baseName;
      }
      // Frames without a pose are added too, so within this file camera i stays matched to column
      // i of the visibility lists.
      newCameras.push_back(camera);
    }
    if (size > 0) {
      const cv::Mat rows = asDouble(pointsMat, pointsMat.rows);
      for (int j = 0; j < size; ++j)
        newPoints.emplace_back(static_cast<float>(rows.at<double>(j, 0)), static_cast<float>(rows.at<double>(j, 1)),
                               static_cast<float>(rows.at<double>(j, 2)), 0.0f);
    }
  } catch (const std::exception& e) {
    zarn::printLine("loadFromYAMLSlam: cannot read ", path, ": ", e.what());
    return 0;
  }
  // From here on the file has been read completely and the members may change. Visibility and
  // cameras are appended to what the object already holds.
  pointCameras.insert(pointCameras.end(), visibility.begin(), visibility.end());
  // A file without frames leaves the previous folder in place.
  if (!newCameras.empty()) folder = newFolder + "/";
  cameras.insert(cameras.end(), newCameras.begin(), newCameras.end());
  for (std::size_t j = 0; j < newPoints.size(); ++j) {
    const sr::Point3D_<float>& p = newPoints[j];
    tree.insert(sr::IndexValue(sr::IndexPoint(p.x, p.y, p.z), static_cast<std::uint32_t>(j)));
    points.push_back(p);
  }
  return 0;
}

// Reads all frames into local records first, then rebuilds the source visibility and appends one
// camera per frame. Stored poses are camera-to-world here and are inverted before use. As in
// loadFromYAMLSlam, the result is 0 whether or not the file could be read.
int CloudObj::loadFromYAML(std::string path, std::string prefix, std::string newFolder) {
  if (!utility::is_append_slash(newFolder)) newFolder += "/";
  struct Frame {
    cv::Mat K, R, T;
  };
  std::vector<Frame> frames;
  std::vector<cv::Point3f> colourTriples;
  cv::Mat imagesPoints;
  int frameCount = 0;
  try {
    cv::FileStorage storage(path, cv::FileStorage::READ);
    if (!storage.isOpened()) return 0;
    int size = 0;
    storage["Size"] >> size;
    storage["RGBColorsALL"] >> colourTriples;
    storage["FramesCount"] >> frameCount;
    storage["ImagesPoints"] >> imagesPoints;
    if (frameCount < 0) throw std::runtime_error("negative \"FramesCount\"");
    for (int i = 0; i < frameCount; ++i) {
      Frame frame;
      cv::Mat descriptors;
      storage["FrameDescriptors" + std::to_string(i)] >> descriptors;
      storage["FrameT" + std::to_string(i)] >> frame.T;
      storage["FrameR" + std::to_string(i)] >> frame.R;
      storage["CamMatrix"] >> frame.K;
      // Matrix sizes are checked only for frames that have a pose. The inversion and the
      // at<double> reads after the try block rely on these conversions to three-row double
      // matrices.
      if (!frame.R.empty() && !frame.T.empty()) {
        if (!isPose(frame.R, frame.T) || frame.K.total() != 9)
          throw std::runtime_error("frame " + std::to_string(i) + " has no 3x3 rotation, 3x1 translation and camera matrix");
        frame.R = asDouble(frame.R, 3);
        frame.T = asDouble(frame.T, 3);
        frame.K = asDouble(frame.K, 3);
      }
      frames.push_back(frame);
    }
  } catch (const std::exception& e) {
    zarn::printLine("loadFromYAML: cannot read ", path, ": ", e.what());
    return 0;
  }
  // Replaces the earlier source visibility, so it waits until the whole file has been parsed.
  fillPtToCamIdx(frameCount, imagesPoints);
  // setCameraParameters reads the first two elements as doubles, so the cameras made here get k1 =
  // k2 = 0.
  cv::Mat distortion = cv::Mat::zeros(1, 3, CV_64F);
  for (int i = 0; i < frameCount; ++i) {
    Frame& frame = frames[static_cast<std::size_t>(i)];
    CameraModel camera;
    if (frame.R.empty() || frame.T.empty()) {
      // The default camera holds the place of a frame without a pose, so the cameras after it keep
      // their frame order.
      cameras.push_back(camera);
      continue;
    }
    cv::Mat R = frame.R.inv(cv::DECOMP_LU);
    // Solving x_world = R * x_cam + t for x_cam gives the translation -R^-1 * t, so R must already
    // be the inverse. With an identity rotation, t = (0, 0, 2) becomes (0, 0, -2).
    cv::Mat T = R * (-frame.T);
    camera.rotationMat = R;
    camera.translationMat = T;
    folder = newFolder;
    const std::string name = utility::getBasename(newFolder + prefix + std::to_string(i) + ".jpg");
    setCameraParameters(frame.K, distortion, name, T, R, camera);
  }
  fillInRTree({}, colourTriples);
  return 0;
}

// Parses cameras and points into local records, then fills the members in one pass. A return of
// false does not always mean nothing changed: a file with cameras but no points still replaces the
// cameras and the folder.
bool CloudObj::loadFromNVM(std::string path, std::string newFolder) {
  std::ifstream file(path);
  if (!file) return false;
  std::string header;
  bool matrixForm = false;
  // The header word is optional; a file that starts directly with the camera count is read in
  // quaternion form.
  if (file.peek() == 'N') {
    file >> header;
    matrixForm = header.find("R9T") != std::string::npos;
  }
  long long cameraCount = 0;
  if (!(file >> cameraCount)) {
    zarn::printLine("loadFromNVM: ", path, " has no camera count");
    return false;
  }
  // A file with fewer than two cameras is turned down without a message and without touching the
  // object.
  if (cameraCount <= 1) return false;

  struct NvmCamera {
    std::string name;
    double focal = 0, rotation[9] = {}, three[3] = {}, d = 0, e = 0;
  };
  std::vector<NvmCamera> read;
  // The matrix form has nine rotation numbers followed by a translation, the other form four
  // quaternion numbers followed by the camera centre. A wrong count here would shift every value
  // read after it.
  const int rotationNumbers = matrixForm ? 9 : 4;
  for (long long i = 0; i < cameraCount; ++i) {
    NvmCamera camera;
    bool ok = static_cast<bool>(file >> camera.name >> camera.focal);
    // Testing ok first stops the reading at the first bad number, so one check after the loops
    // covers the whole camera.
    for (int k = 0; ok && k < rotationNumbers; ++k) ok = static_cast<bool>(file >> camera.rotation[k]);
    for (int k = 0; ok && k < 3; ++k) ok = static_cast<bool>(file >> camera.three[k]);
    ok = ok && static_cast<bool>(file >> camera.d >> camera.e);
    if (!ok) {
      zarn::printLine("loadFromNVM: ", path, " ends inside camera ", i, " of ", cameraCount);
      return false;
    }
    read.push_back(camera);
  }

  struct NvmPoint {
    sr::Point3D_<float> p;
    std::vector<int> images;
  };
  std::vector<NvmPoint> readPoints;
  long long pointCount = 0;
  long long projections = 0;
  // A missing, unreadable or zero point count is no error; the cameras are still taken over below.
  const bool hasPoints = static_cast<bool>(file >> pointCount) && pointCount > 0;
  for (long long j = 0; hasPoints && j < pointCount; ++j) {
    float x, y, z;
    int r, g, b;
    long long m = 0;
    bool ok = static_cast<bool>(file >> x >> y >> z >> r >> g >> b >> m) && m >= 0;
    NvmPoint point{sr::Point3D_<float>(x, y, z, 0.0f), {}};
    for (long long k = 0; ok && k < m; ++k) {
      int image, feature;
      float u, v;
      ok = static_cast<bool>(file >> image >> feature >> u >> v);
      // Only the image number is kept. Feature number and position are read to get past them.
      point.images.push_back(image);
    }
    if (!ok) {
      zarn::printLine("loadFromNVM: ", path, " ends inside point ", j, " of ", pointCount);
      return false;
    }
    projections += m;
    readPoints.push_back(std::move(point));
  }

  // All parsing is done, so the members may change now. Cameras already in the list are reused and
  // overwritten field by field.
  cameras.resize(static_cast<std::size_t>(cameraCount));
  folder = newFolder + "/";
  for (std::size_t i = 0; i < read.size(); ++i) {
    const NvmCamera& in = read[i];
    CameraModel& camera = cameras[i];
    camera.focal = in.focal;
    if (matrixForm) {
      camera.SetMatrixRotation(in.rotation);
      for (int k = 0; k < 3; ++k) camera.translation[k] = in.three[k];
    } else {
      camera.SetQuaternionRotation(in.rotation);
      // Computes -R * c from the rotation just set, so the two calls cannot be swapped. Quaternion
      // (1, 0, 0, 0) with centre (0, 0, 2) gives translation (0, 0, -2).
      camera.SetCameraCenterAfterRotation(in.three);
    }
    camera.distortionType = -1;
    // Rescales the coefficient by the squared focal length: 0.25 at focal length 500 becomes
    // 0.000001. k1 below keeps the value as read.
    camera.radial = in.d / (in.focal * in.focal);
    // Relative names are resolved against the directory of the NVM file, not the working
    // directory.
    const std::string imagePath = utility::is_absolute(in.name) ? in.name : utility::dirname(path) + "/" + in.name;
    camera.k1 = in.d;
    camera.k2 = in.e;
    const std::string baseName = utility::getBasename(imagePath);
    const cv::Mat image = copyImage(imagePath, newFolder, baseName);
    // The size comes from the decoded image, since the camera records read above carry none.
    camera.width = image.cols;
    camera.height = image.rows;
    camera.aspect = camera.width / camera.height;
    camera.cx = camera.width * 0.5;
    camera.cy = camera.height * 0.5;
    camera.compute_camera_pos();
    camera.imageName = baseName;
  }
  if (!hasPoints) return false;

  points.resize(static_cast<std::size_t>(pointCount));
  for (std::size_t j = 0; j < readPoints.size(); ++j) {
    const sr::Point3D_<float>& p = readPoints[j].p;
    pointCameras.push_back(readPoints[j].images);
    // The tree stores j beside the position, so a query hit leads back to points[j].
    tree.insert(sr::IndexValue(sr::IndexPoint(p.x, p.y, p.z), static_cast<std::uint32_t>(j)));
    points[j] = p;
  }
  zarn::printLine(cameraCount, " cameras; ", pointCount, " 3D points; ", projections, " projections");
  return true;
}
