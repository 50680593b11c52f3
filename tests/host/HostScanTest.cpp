// A scan with the host program, run as a separate process on a rendered colour
// orbit: the host waits for the mesh build, reports the keyframe files and the
// textured model of the scan, and writes the mesh it read out, which is the
// surface of the points the scan recorded; the textured model opens and its
// atlases show the keyframes' colours.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/eigen.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/ScanGeometry.h"
#include "HostProcess.h"
#include "host/scene/DefaultScene.h"
#include "host/scene/SequenceWriter.h"
#include "host/scene/Trajectory.h"

namespace fs = std::filesystem;

namespace {

using kestor_test::closestOnTriangle;
using kestor_test::median;

using namespace host_test;

// An orbit about the scene's centre, rendered once for the tests.
const fs::path& renderedOrbit() {
  static TempFolder folder;
  static const fs::path frames = [] {
    const fs::path path = folder / "frames";
    scene::TrajectorySettings motion;
    motion.motion = scene::Motion::Orbit;
    motion.frames = 300;
    scene::SequenceSettings settings;
    settings.render.format = scene::PixelFormat::Rgb;
    settings.render.supersample = 1;
    scene::writeSequence(path.string(), scene::defaultScene(1), scene::PinholeCamera::forSize(640, 480),
                         scene::makeTrajectory(motion), settings);
    return path;
  }();
  return frames;
}

// The numbers of the report line "<key>: <text> (<n> <word>, <n> <word>, ...)":
// the text before the bracket and the numbers in it.
struct ReportLine {
  bool found = false;
  std::string text;
  std::vector<long> numbers;
};

ReportLine reportLine(const std::string& out, const std::string& key) {
  ReportLine report;
  const std::regex shape("^" + key + R"(: (.*) \((.*)\)$)");
  for (const std::string& line : lines(out)) {
    std::smatch match;
    if (!std::regex_match(line, match, shape)) continue;
    report.found = true;
    report.text = match[1];
    const std::string inside = match[2];
    const std::regex number(R"((\d+) )");
    for (auto it = std::sregex_iterator(inside.begin(), inside.end(), number); it != std::sregex_iterator(); ++it)
      report.numbers.push_back(std::stol((*it)[1]));
  }
  return report;
}

struct PlyMesh {
  std::vector<Eigen::Vector3d> vertices;
  std::vector<Eigen::Vector3i> triangles;
};

// The host's ASCII PLY mesh: positions (colours skipped) and triangles.
PlyMesh readPly(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  long vertexCount = 0, faceCount = 0;
  while (std::getline(in, line) && line != "end_header") {
    if (line.rfind("element vertex ", 0) == 0) vertexCount = std::stol(line.substr(15));
    if (line.rfind("element face ", 0) == 0) faceCount = std::stol(line.substr(13));
  }
  PlyMesh mesh;
  for (long i = 0; i < vertexCount && std::getline(in, line); ++i) {
    std::istringstream fields(line);
    Eigen::Vector3d p;
    fields >> p.x() >> p.y() >> p.z();
    mesh.vertices.push_back(p);
  }
  for (long i = 0; i < faceCount && std::getline(in, line); ++i) {
    std::istringstream fields(line);
    int corners = 0;
    Eigen::Vector3i f;
    fields >> corners >> f.x() >> f.y() >> f.z();
    if (corners == 3) mesh.triangles.push_back(f);
  }
  return mesh;
}

double distanceToMesh(const Eigen::Vector3d& p, const PlyMesh& mesh) {
  double nearest = std::numeric_limits<double>::infinity();
  for (const Eigen::Vector3i& f : mesh.triangles) {
    const Eigen::Vector3d q = closestOnTriangle(p, mesh.vertices[f.x()], mesh.vertices[f.y()], mesh.vertices[f.z()]);
    nearest = std::min(nearest, (q - p).norm());
  }
  return nearest;
}

// One recorded keyframe as its files give it: the depth map (depth in the
// map's scale, -1 without), the pose (camera to map), the image as written
// (B, G, R) and the pinhole of the depth map's size.
struct RecordedKeyframe {
  cv::Mat depth, image;
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
  double fx = 0, fy = 0, cx = 0, cy = 0;

  Eigen::Vector3d backProject(int x, int y, double z) const {
    return R * (z * Eigen::Vector3d((x - cx) / fx, (y - cy) / fy, 1.0)) + t;
  }
  // The map point p in this camera: depth (0 or less behind it) and pixel.
  double project(const Eigen::Vector3d& p, Eigen::Vector2d& pixel) const {
    const Eigen::Vector3d q = R.transpose() * (p - t);
    pixel = Eigen::Vector2d(fx * q.x() / q.z() + cx, fy * q.y() / q.z() + cy);
    return q.z();
  }
};

// The keyframe files of a scan of the rendered sequence in frames (whose
// intrinsics the engine scales to its image, half the frame's size).
std::vector<RecordedKeyframe> readKeyframes(const fs::path& scan, long count, const fs::path& frames) {
  std::ifstream intrinsics(frames / "intrinsics.txt");
  double fx = 0, fy = 0, cx = 0, cy = 0;
  intrinsics >> fx >> fy >> cx >> cy;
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
    const double scale = static_cast<double>(k.depth.cols) / (2.0 * cx);
    k.fx = fx * scale, k.fy = fy * scale, k.cx = cx * scale, k.cy = cy * scale;
    keyframes.push_back(k);
  }
  return keyframes;
}

std::vector<Eigen::Vector3d> scannedPoints(const std::vector<RecordedKeyframe>& keyframes) {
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
std::map<std::string, std::string> materialImages(const fs::path& mtl) {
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

TexturedObj readObj(const fs::path& path) {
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

// The mean colour of the 3 x 3 pixels around (x, y), clipped to the image:
// a pixel of registration error then changes the colour of the scene's
// fine-grained textures less.
cv::Vec3b meanAround(const cv::Mat& image, int x, int y) {
  cv::Vec3d sum(0, 0, 0);
  int count = 0;
  for (int v = std::max(0, y - 1); v <= std::min(image.rows - 1, y + 1); ++v)
    for (int u = std::max(0, x - 1); u <= std::min(image.cols - 1, x + 1); ++u, ++count)
      sum += cv::Vec3d(image.at<cv::Vec3b>(v, u));
  return cv::Vec3b(cv::saturate_cast<uchar>(sum[0] / count), cv::saturate_cast<uchar>(sum[1] / count),
                   cv::saturate_cast<uchar>(sum[2] / count));
}

// The atlas colour at the face's centroid in texture space (the OBJ's v runs upwards).
cv::Vec3b atlasColour(const TexturedObj& obj, const TexturedFace& face) {
  const Eigen::Vector2d t =
      (obj.texcoords[face.texcoord[0]] + obj.texcoords[face.texcoord[1]] + obj.texcoords[face.texcoord[2]]) / 3.0;
  const cv::Mat& atlas = obj.atlases[static_cast<std::size_t>(face.material)];
  const int x = std::clamp(static_cast<int>(t.x() * (atlas.cols - 1) + 0.5), 0, atlas.cols - 1);
  const int y = std::clamp(static_cast<int>((1.0 - t.y()) * (atlas.rows - 1) + 0.5), 0, atlas.rows - 1);
  return meanAround(atlas, x, y);
}

// The median recorded depth in the 7 x 7 window around a pixel, 0 without any.
double recordedDepthNear(const cv::Mat& depth, int x, int y) {
  std::vector<float> found;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx) {
      const int u = x + dx, v = y + dy;
      if (u < 0 || v < 0 || u >= depth.cols || v >= depth.rows) continue;
      if (depth.at<float>(v, u) > 0) found.push_back(depth.at<float>(v, u));
    }
  if (found.empty()) return 0;
  std::nth_element(found.begin(), found.begin() + static_cast<long>(found.size() / 2), found.end());
  return found[found.size() / 2];
}

// The image colour of the map point in the first keyframe whose recorded
// depth near its pixel agrees with the point's depth within 2 %.
bool colourInAKeyframeThatSeesIt(const Eigen::Vector3d& p, const std::vector<RecordedKeyframe>& keyframes,
                                 cv::Vec3b& colour) {
  for (const RecordedKeyframe& k : keyframes) {
    Eigen::Vector2d pixel;
    const double z = k.project(p, pixel);
    const int x = static_cast<int>(std::lround(pixel.x())), y = static_cast<int>(std::lround(pixel.y()));
    if (z <= 0 || x < 3 || y < 3 || x >= k.depth.cols - 3 || y >= k.depth.rows - 3) continue;
    const double recorded = recordedDepthNear(k.depth, x, y);
    if (recorded <= 0 || std::abs(recorded - z) > 0.02 * z) continue;
    colour = meanAround(k.image, x, y);
    return true;
  }
  return false;
}

struct ColourPair {
  cv::Vec3b atlas, seen;
};

// The share of pairs whose atlas colour lies within `tolerance` per channel
// of the seen colour after the atlas's tone mapping: linear intensities
// ((c / 255)^2.2) map by one gain and offset, fitted by least squares over
// all pairs and channels, then the display gamma (1 / 2.2) is applied.
double fractionWithinAfterToneMapping(const std::vector<ColourPair>& pairs, double tolerance) {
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


// One scan of the rendered orbit by the host program, in a folder of its own.
struct HostScanRun {
  TempFolder folder;
  RunResult run;

  HostScanRun() {
    fs::create_directories(folder / "scan");
    // The scan is sparse, so the voxel filter works on coarser voxels. The
    // paced plug-in maps every frame and builds the mesh of every keyframe
    // before the next frame, so the scan's figures are those of any machine.
    run = runHost({"--images", renderedOrbit().string(), "--plugin", kPacedPlugin, "--scanner",
                   (folder / "scan").string(), "--slam", "off", "--quiet",
                   "--voxel", "100,0", "--mesh", (folder / "mesh.ply").string()},
                  folder.path());
  }

  // The keyframe count of the report, 0 without that line.
  long keyframeCount() const {
    const ReportLine line = reportLine(run.out, "keyframes recorded");
    return line.found ? std::stol(line.text) : 0;
  }
};

// The report names the keyframe files and the textured model of the scan.
void expectTheScanReport(const HostScanRun& scan) {
  const RunResult& run = scan.run;
  const ReportLine keyframes = reportLine(run.out, "keyframes recorded");
  ASSERT_TRUE(keyframes.found) << describe(run);
  ASSERT_EQ(keyframes.numbers.size(), 2u) << describe(run);
  EXPECT_GE(scan.keyframeCount(), 2) << describe(run);
  EXPECT_EQ(keyframes.numbers[0], scan.keyframeCount()) << "an image per keyframe";
  EXPECT_EQ(keyframes.numbers[1], scan.keyframeCount()) << "a depth file per keyframe";

  const ReportLine model = reportLine(run.out, "textured model");
  ASSERT_TRUE(model.found) << describe(run);
  ASSERT_EQ(model.numbers.size(), 3u) << describe(run);
  EXPECT_TRUE(fs::is_regular_file(model.text)) << model.text;
  EXPECT_EQ(fs::path(model.text).parent_path(), (scan.folder / "scan").lexically_normal()) << model.text;
  EXPECT_GT(model.numbers[0], 0) << "vertices";
  EXPECT_GT(model.numbers[1], 0) << "faces";
  EXPECT_GE(model.numbers[2], 1) << "texture images";
}

// The mesh written is the surface of the scanned points.
void expectTheSurfaceOfTheScannedPoints(const HostScanRun& scan, const std::vector<RecordedKeyframe>& keyframes) {
  const RunResult& run = scan.run;
  const ReportLine mesh = reportLine(run.out, "mesh");
  ASSERT_TRUE(mesh.found) << describe(run);
  ASSERT_EQ(mesh.numbers.size(), 2u) << describe(run);
  EXPECT_GT(mesh.numbers[1], 0) << "triangles";
  const PlyMesh surface = readPly(scan.folder / "mesh.ply");
  ASSERT_EQ(static_cast<long>(surface.vertices.size()), mesh.numbers[0]);
  ASSERT_EQ(static_cast<long>(surface.triangles.size()), mesh.numbers[1]);

  // The surface is the scanned points' own: the points that the keyframe
  // files place in the map (its frame and scale) lie on it. Trimming keeps
  // the densely sampled part, so most points, not all, have surface near them.
  const std::vector<Eigen::Vector3d> points = scannedPoints(keyframes);
  ASSERT_GT(points.size(), 100u);
  Eigen::AlignedBox3d box;
  for (const Eigen::Vector3d& p : points) box.extend(p);
  std::vector<double> offSurface;
  for (const Eigen::Vector3d& p : points) offSurface.push_back(distanceToMesh(p, surface));
  const double relative = median(offSurface) / box.diagonal().norm();
  ::testing::Test::RecordProperty("median_point_to_surface_per_cloud_size", std::to_string(relative));
  EXPECT_LT(relative, 0.01) << "median distance " << median(offSurface) << " in a cloud of size "
                            << box.diagonal().norm() << " (" << points.size() << " points)";
}

// The textured model opens and its atlases show the keyframes' colours.
void expectATexturedModelWithTheKeyframesColours(const HostScanRun& scan,
                                                 const std::vector<RecordedKeyframe>& keyframes) {
  const RunResult& run = scan.run;
  const ReportLine line = reportLine(run.out, "textured model");
  ASSERT_TRUE(line.found) << describe(run);
  const TexturedObj model = readObj(line.text);
  ASSERT_TRUE(model.error.empty()) << model.error;
  EXPECT_EQ(static_cast<long>(model.vertices.size()), line.numbers[0]);
  EXPECT_EQ(static_cast<long>(model.faces.size()), line.numbers[1]);
  ASSERT_EQ(model.atlases.size(), static_cast<std::size_t>(line.numbers[2]));
  for (const cv::Mat& atlas : model.atlases) {
    ASSERT_FALSE(atlas.empty()) << "every texture image loads";
    EXPECT_EQ(atlas.cols, atlas.rows) << "square atlases";
  }

  // Each face's atlas colour against the colour of its centre in a keyframe
  // that sees it: the keyframe whose recorded depth there agrees with the
  // centre's (the depth files are sparse, so only some faces can be checked).
  std::vector<ColourPair> pairs;
  for (const TexturedFace& face : model.faces) {
    const Eigen::Vector3d centre = (model.vertices[face.corner[0]] + model.vertices[face.corner[1]] +
                                    model.vertices[face.corner[2]]) / 3.0;
    cv::Vec3b seen;
    if (!colourInAKeyframeThatSeesIt(centre, keyframes, seen)) continue;
    pairs.push_back({atlasColour(model, face), seen});
  }
  ASSERT_GT(pairs.size(), 50u) << "faces that a keyframe's depth confirms";
  // The atlases are tone-mapped: a linear map of the views' linear intensity
  // before the display gamma. Fitted from the pairs, it is undone, and the
  // colours then agree. The differences left spread smoothly from 0 (a pixel
  // of registration error on the scene's fine textures, JPEG): with the
  // paced plug-in, on every run, 87 % of the 1701 faces checked lie within
  // 25 (97 % within 40). Colours taken from the wrong place in the atlas (the
  // pairs' atlas colours shuffled) put only about 40 % within 40.
  const double close = fractionWithinAfterToneMapping(pairs, 25.0);
  ::testing::Test::RecordProperty("faces_checked", static_cast<int>(pairs.size()));
  ::testing::Test::RecordProperty("fraction_within_25", std::to_string(close));
  EXPECT_GE(close, 0.8) << pairs.size() << " faces checked";
}

// One scan serves the three checks.
TEST(HostScan, ReportsTheScanAndWritesItsSurfaceAndATexturedModelOfItsColours) {
  const HostScanRun scan;
  ASSERT_EQ(scan.run.status, 0) << describe(scan.run);
  // The keyframe files, read once for the two checks that use them.
  const std::vector<RecordedKeyframe> keyframes =
      readKeyframes(scan.folder / "scan", scan.keyframeCount(), renderedOrbit());
  {
    SCOPED_TRACE("the report");
    expectTheScanReport(scan);
  }
  {
    SCOPED_TRACE("the surface");
    expectTheSurfaceOfTheScannedPoints(scan, keyframes);
  }
  {
    SCOPED_TRACE("the textured model");
    expectATexturedModelWithTheKeyframesColours(scan, keyframes);
  }
}

}  // namespace
