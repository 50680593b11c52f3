// What a scan leaves in its scanner folder, read back for the scan tests: the
// keyframe files (depth map, pose, image) and the textured model with its
// atlases, and the check that the model's colours are the keyframes' own.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <opencv2/core/eigen.hpp>
#include <opencv2/imgcodecs.hpp>

namespace kestor_test {

// A pinhole camera in pixels.
struct PixelCamera {
  double fx = 0, fy = 0, cx = 0, cy = 0;
};

// The camera of a frame scaled to an image `scale` times its size, as the
// plug-in scales its intrinsics (1 at the frame's size, 0.5 at half size).
inline PixelCamera scaledCamera(const PixelCamera& frame, double scale) {
  return {frame.fx * scale, frame.fy * scale, frame.cx * scale, frame.cy * scale};
}

// One recorded keyframe as its files give it: the depth map (depth in the
// map's scale, -1 or 0 without), the pose (camera to map), the image as
// written (B, G, R) and the camera of the depth map's size.
struct RecordedKeyframe {
  cv::Mat depth, image;
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
  PixelCamera camera;

  Eigen::Vector3d backProject(int x, int y, double z) const {
    return R * (z * Eigen::Vector3d((x - camera.cx) / camera.fx, (y - camera.cy) / camera.fy, 1.0)) + t;
  }
  // The map point p in this camera: depth (0 or less behind it) and pixel.
  double project(const Eigen::Vector3d& p, Eigen::Vector2d& pixel) const {
    const Eigen::Vector3d q = R.transpose() * (p - t);
    pixel = Eigen::Vector2d(camera.fx * q.x() / q.z() + camera.cx, camera.fy * q.y() / q.z() + camera.cy);
    return q.z();
  }
};

// The keyframe files 0 to count - 1 of a scan of frames frameWidth pixels
// wide seen through frameCamera; each depth map's camera is the frame's
// scaled to the depth map's width.
inline std::vector<RecordedKeyframe> readKeyframes(const std::filesystem::path& scan, long count,
                                                   const PixelCamera& frameCamera, int frameWidth) {
  std::vector<RecordedKeyframe> keyframes;
  for (long i = 0; i < count; ++i) {
    RecordedKeyframe k;
    cv::FileStorage file((scan / ("depthMap-frame-" + std::to_string(i) + ".dm")).string(), cv::FileStorage::READ);
    cv::Mat translation, rotation;
    file["depthMap"] >> k.depth;
    file["translation"] >> translation;
    file["rotation"] >> rotation;
    cv::cv2eigen(rotation, k.R);
    cv::cv2eigen(translation, k.t);
    k.image = cv::imread((scan / ("frame-" + std::to_string(i) + ".jpg")).string(), cv::IMREAD_COLOR);
    k.camera = scaledCamera(frameCamera, static_cast<double>(k.depth.cols) / frameWidth);
    keyframes.push_back(k);
  }
  return keyframes;
}

// Keyframe files numbered from 0 without a gap.
inline long countKeyframeFiles(const std::filesystem::path& scan) {
  long count = 0;
  while (std::filesystem::exists(scan / ("depthMap-frame-" + std::to_string(count) + ".dm"))) ++count;
  return count;
}

// The map points of every pixel with a depth.
inline std::vector<Eigen::Vector3d> scannedPoints(const std::vector<RecordedKeyframe>& keyframes) {
  std::vector<Eigen::Vector3d> points;
  for (const RecordedKeyframe& k : keyframes)
    for (int y = 0; y < k.depth.rows; ++y)
      for (int x = 0; x < k.depth.cols; ++x)
        if (k.depth.at<float>(y, x) > 0) points.push_back(k.backProject(x, y, k.depth.at<float>(y, x)));
  return points;
}

// The textured OBJ with what its MTL names: vertices, faces with their
// texture coordinates and material, and the atlas images. error says what
// does not hold together (an index out of range, a material without image).
struct TexturedFace {
  int corner[3];
  int texcoord[3];
  int material;
};

struct TexturedObj {
  std::vector<Eigen::Vector3d> vertices;
  std::vector<Eigen::Vector2d> texcoords;
  std::vector<TexturedFace> faces;
  std::vector<std::string> materialNames;
  std::vector<cv::Mat> atlases;  // by material, as read (B, G, R)
  std::string error;
};

// The image that an MTL file gives each material ("newmtl" then "map_Kd").
inline std::map<std::string, std::string> materialImages(const std::filesystem::path& mtl) {
  std::map<std::string, std::string> images;
  std::ifstream in(mtl);
  std::string line, current;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, value;
    fields >> key >> value;
    if (key == "newmtl") current = value;
    if (key == "map_Kd") images[current] = value;
  }
  return images;
}

inline TexturedObj readObj(const std::filesystem::path& path) {
  TexturedObj obj;
  std::ifstream in(path);
  std::string line, mtl;
  int material = -1;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "mtllib") fields >> mtl;
    if (key == "v") {
      Eigen::Vector3d v;
      fields >> v.x() >> v.y() >> v.z();
      obj.vertices.push_back(v);
    }
    if (key == "vt") {
      Eigen::Vector2d t;
      fields >> t.x() >> t.y();
      obj.texcoords.push_back(t);
    }
    if (key == "usemtl") {
      std::string name;
      fields >> name;
      obj.materialNames.push_back(name);
      material = static_cast<int>(obj.materialNames.size()) - 1;
    }
    if (key == "f") {
      TexturedFace face{};
      face.material = material;
      char slash;
      int normal;
      for (int c = 0; c < 3; ++c) fields >> face.corner[c] >> slash >> face.texcoord[c] >> slash >> normal;
      for (int c = 0; c < 3; ++c) {
        --face.corner[c], --face.texcoord[c];
        if (face.corner[c] < 0 || face.corner[c] >= static_cast<int>(obj.vertices.size()) ||
            face.texcoord[c] < 0 || face.texcoord[c] >= static_cast<int>(obj.texcoords.size()))
          obj.error = "index out of range in '" + line + "'";
      }
      if (material < 0) obj.error = "a face before any usemtl";
      obj.faces.push_back(face);
    }
  }
  const std::map<std::string, std::string> images = materialImages(path.parent_path() / mtl);
  for (const std::string& name : obj.materialNames) {
    const auto image = images.find(name);
    if (image == images.end()) {
      obj.error = "material " + name + " has no image in " + mtl;
      obj.atlases.emplace_back();
      continue;
    }
    obj.atlases.push_back(cv::imread((path.parent_path() / image->second).string(), cv::IMREAD_COLOR));
  }
  for (const Eigen::Vector2d& t : obj.texcoords)
    if (t.x() < 0 || t.x() > 1 || t.y() < 0 || t.y() > 1) obj.error = "a texture coordinate outside [0, 1]";
  return obj;
}

// The newest "textured_<name>.obj" of a scanner folder; empty without one.
inline std::filesystem::path newestTexturedModel(const std::filesystem::path& scan) {
  std::filesystem::path newest;
  std::filesystem::file_time_type newestTime{};
  for (const auto& entry : std::filesystem::directory_iterator(scan)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("textured_", 0) != 0 || entry.path().extension() != ".obj") continue;
    const auto written = std::filesystem::last_write_time(entry.path());
    if (newest.empty() || written > newestTime) newest = entry.path(), newestTime = written;
  }
  return newest;
}

// The mean colour of the 3 x 3 pixels around (x, y), clipped to the image:
// a pixel of registration error then changes the colour of the scene's
// fine-grained textures less.
inline cv::Vec3b meanAround(const cv::Mat& image, int x, int y) {
  cv::Vec3d sum(0, 0, 0);
  int count = 0;
  for (int v = std::max(0, y - 1); v <= std::min(image.rows - 1, y + 1); ++v)
    for (int u = std::max(0, x - 1); u <= std::min(image.cols - 1, x + 1); ++u, ++count)
      sum += cv::Vec3d(image.at<cv::Vec3b>(v, u));
  return cv::Vec3b(cv::saturate_cast<uchar>(sum[0] / count), cv::saturate_cast<uchar>(sum[1] / count),
                   cv::saturate_cast<uchar>(sum[2] / count));
}

// The atlas colour at the face's centroid in texture space (the OBJ's v runs upwards).
inline cv::Vec3b atlasColour(const TexturedObj& obj, const TexturedFace& face) {
  const Eigen::Vector2d t =
      (obj.texcoords[face.texcoord[0]] + obj.texcoords[face.texcoord[1]] + obj.texcoords[face.texcoord[2]]) / 3.0;
  const cv::Mat& atlas = obj.atlases[static_cast<std::size_t>(face.material)];
  const int x = std::clamp(static_cast<int>(t.x() * (atlas.cols - 1) + 0.5), 0, atlas.cols - 1);
  const int y = std::clamp(static_cast<int>((1.0 - t.y()) * (atlas.rows - 1) + 0.5), 0, atlas.rows - 1);
  return meanAround(atlas, x, y);
}

// The median recorded depth in the window of `radius` pixels around a pixel,
// 0 without any.
inline double recordedDepthNear(const cv::Mat& depth, int x, int y, int radius) {
  std::vector<float> found;
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) {
      const int u = x + dx, v = y + dy;
      if (u < 0 || v < 0 || u >= depth.cols || v >= depth.rows) continue;
      if (depth.at<float>(v, u) > 0) found.push_back(depth.at<float>(v, u));
    }
  if (found.empty()) return 0;
  std::nth_element(found.begin(), found.begin() + static_cast<long>(found.size() / 2), found.end());
  return found[found.size() / 2];
}

// The image colour of the map point in the first keyframe whose recorded
// depth near its pixel agrees with the point's depth within 2 %. The window
// is 7 x 7 pixels at 320 pixels of width and grows with the keyframe's width,
// so it covers the same part of the view at every engine size.
inline bool colourInAKeyframeThatSeesIt(const Eigen::Vector3d& p, const std::vector<RecordedKeyframe>& keyframes,
                                        cv::Vec3b& colour) {
  for (const RecordedKeyframe& k : keyframes) {
    const int radius = std::max(3, 3 * k.depth.cols / 320);
    Eigen::Vector2d pixel;
    const double z = k.project(p, pixel);
    const int x = static_cast<int>(std::lround(pixel.x())), y = static_cast<int>(std::lround(pixel.y()));
    if (z <= 0 || x < radius || y < radius || x >= k.depth.cols - radius || y >= k.depth.rows - radius) continue;
    const double recorded = recordedDepthNear(k.depth, x, y, radius);
    if (recorded <= 0 || std::abs(recorded - z) > 0.02 * z) continue;
    colour = meanAround(k.image, x, y);
    return true;
  }
  return false;
}

struct ColourPair {
  cv::Vec3b atlas, seen;
};

// Each face's atlas colour against the colour of its centre in a keyframe
// that sees it: the keyframe whose recorded depth there agrees with the
// centre's (the depth files are sparse, so only some faces can be paired).
inline std::vector<ColourPair> facesWithTheirKeyframeColour(const TexturedObj& model,
                                                            const std::vector<RecordedKeyframe>& keyframes) {
  std::vector<ColourPair> pairs;
  for (const TexturedFace& face : model.faces) {
    const Eigen::Vector3d centre =
        (model.vertices[face.corner[0]] + model.vertices[face.corner[1]] + model.vertices[face.corner[2]]) / 3.0;
    cv::Vec3b seen;
    if (!colourInAKeyframeThatSeesIt(centre, keyframes, seen)) continue;
    pairs.push_back({atlasColour(model, face), seen});
  }
  return pairs;
}

// The share of pairs whose atlas colour lies within `tolerance` per channel
// of the seen colour after the atlas's tone mapping: linear intensities
// ((c / 255)^2.2) map by one gain and offset, fitted by least squares over
// all pairs and channels, then the display gamma (1 / 2.2) is applied.
inline double fractionWithinAfterToneMapping(const std::vector<ColourPair>& pairs, double tolerance) {
  const auto linear = [](double c) { return std::pow(c / 255.0, 2.2); };
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const ColourPair& pair : pairs)
    for (int c = 0; c < 3; ++c) {
      const double x = linear(pair.seen[c]), y = linear(pair.atlas[c]);
      n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
  const double gain = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double offset = (sy - gain * sx) / n;
  int close = 0;
  for (const ColourPair& pair : pairs) {
    bool within = true;
    for (int c = 0; c < 3; ++c) {
      const double mapped = 255.0 * std::pow(std::clamp(gain * linear(pair.seen[c]) + offset, 0.0, 1.0), 1 / 2.2);
      within = within && std::abs(mapped - pair.atlas[c]) <= tolerance;
    }
    close += within;
  }
  return static_cast<double>(close) / static_cast<double>(pairs.size());
}

}  // namespace kestor_test
