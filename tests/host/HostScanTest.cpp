// A scan with the host program, run as a separate process on a rendered colour
// orbit: the host waits for the mesh build, reports the keyframe files and the
// textured model of the scan, and writes the mesh it read out, which is the
// surface of the points the scan recorded.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/eigen.hpp>

#include "HostProcess.h"
#include "host/scene/DefaultScene.h"
#include "host/scene/SequenceWriter.h"
#include "host/scene/Trajectory.h"

namespace fs = std::filesystem;

namespace {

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

// Distance from p to the triangle abc: the closest point lies in the face,
// on an edge or at a corner, decided by the barycentric regions.
double distanceToTriangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                          const Eigen::Vector3d& c) {
  const Eigen::Vector3d ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return ap.norm();
  const Eigen::Vector3d bp = p - b;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return bp.norm();
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return (p - (a + d1 / (d1 - d3) * ab)).norm();
  const Eigen::Vector3d cp = p - c;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return cp.norm();
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return (p - (a + d2 / (d2 - d6) * ac)).norm();
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
    return (p - (b + (d4 - d3) / ((d4 - d3) + (d5 - d6)) * (c - b))).norm();
  const double denominator = 1.0 / (va + vb + vc);
  return (p - (a + ab * vb * denominator + ac * vc * denominator)).norm();
}

double distanceToMesh(const Eigen::Vector3d& p, const PlyMesh& mesh) {
  double nearest = std::numeric_limits<double>::infinity();
  for (const Eigen::Vector3i& f : mesh.triangles)
    nearest = std::min(nearest, distanceToTriangle(p, mesh.vertices[f.x()], mesh.vertices[f.y()], mesh.vertices[f.z()]));
  return nearest;
}

// The points of the scan's keyframe files: every pixel with a positive depth,
// back-projected through the camera of the rendered sequence (the engine's
// image is half the frame's size) and the keyframe's rotation and translation.
std::vector<Eigen::Vector3d> scannedPoints(const fs::path& scan, long keyframes, const fs::path& frames) {
  std::ifstream intrinsics(frames / "intrinsics.txt");
  double fx = 0, fy = 0, cx = 0, cy = 0;
  intrinsics >> fx >> fy >> cx >> cy;
  std::vector<Eigen::Vector3d> points;
  for (long i = 0; i < keyframes; ++i) {
    cv::FileStorage file((scan / ("depthMap-frame-" + std::to_string(i) + ".dm")).string(), cv::FileStorage::READ);
    cv::Mat depth, translation, rotation;
    file["depthMap"] >> depth;
    file["translation"] >> translation;
    file["rotation"] >> rotation;
    Eigen::Matrix3d R;
    Eigen::Vector3d t;
    cv::cv2eigen(rotation, R);
    cv::cv2eigen(translation, t);
    const double scale = static_cast<double>(depth.cols) / (2.0 * cx);
    for (int y = 0; y < depth.rows; ++y)
      for (int x = 0; x < depth.cols; ++x) {
        const double z = depth.at<float>(y, x);
        if (z <= 0) continue;
        const Eigen::Vector3d ray((x - cx * scale) / (fx * scale), (y - cy * scale) / (fy * scale), 1.0);
        points.push_back(R * (z * ray) + t);
      }
  }
  return points;
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// A camera's frame rate leaves the mapping the passes that converge depth.
// Under a sanitizer a mapping pass takes several times longer, so the frames
// come slower.
#if defined(__SANITIZE_THREAD__)
constexpr const char* kFrameRate = "8";
#elif defined(__SANITIZE_ADDRESS__)
constexpr const char* kFrameRate = "15";
#else
constexpr const char* kFrameRate = "30";
#endif

TEST(HostScan, ReportsTheScanAndWritesTheSurfaceOfTheScannedPoints) {
  const fs::path& frames = renderedOrbit();
  TempFolder t;
  fs::create_directories(t / "scan");
  // The scan is sparse, so the voxel filter works on coarser voxels.
  const RunResult run = runHost({"--images", frames.string(), "--plugin", kPlugin, "--scanner", (t / "scan").string(),
                                 "--slam", "off", "--realtime", "--fps", kFrameRate, "--quiet", "--voxel", "100,0",
                                 "--mesh",
                                 (t / "mesh.ply").string()},
                                t.path());
  ASSERT_EQ(run.status, 0) << describe(run);

  const ReportLine keyframes = reportLine(run.out, "keyframes recorded");
  ASSERT_TRUE(keyframes.found) << describe(run);
  ASSERT_EQ(keyframes.numbers.size(), 2u) << describe(run);
  EXPECT_GE(std::stol(keyframes.text), 2) << describe(run);
  EXPECT_EQ(keyframes.numbers[0], std::stol(keyframes.text)) << "an image per keyframe";
  EXPECT_EQ(keyframes.numbers[1], std::stol(keyframes.text)) << "a depth file per keyframe";

  const ReportLine model = reportLine(run.out, "textured model");
  ASSERT_TRUE(model.found) << describe(run);
  ASSERT_EQ(model.numbers.size(), 3u) << describe(run);
  EXPECT_TRUE(fs::is_regular_file(model.text)) << model.text;
  EXPECT_EQ(fs::path(model.text).parent_path(), (t / "scan").lexically_normal()) << model.text;
  EXPECT_GT(model.numbers[0], 0) << "vertices";
  EXPECT_GT(model.numbers[1], 0) << "faces";
  EXPECT_GE(model.numbers[2], 1) << "texture images";
  EXPECT_TRUE(fs::is_regular_file(fs::path(model.text).replace_extension(".mtl")));

  const ReportLine mesh = reportLine(run.out, "mesh");
  ASSERT_TRUE(mesh.found) << describe(run);
  ASSERT_EQ(mesh.numbers.size(), 2u) << describe(run);
  EXPECT_GT(mesh.numbers[1], 0) << "triangles";
  const PlyMesh surface = readPly(t / "mesh.ply");
  ASSERT_EQ(static_cast<long>(surface.vertices.size()), mesh.numbers[0]);
  ASSERT_EQ(static_cast<long>(surface.triangles.size()), mesh.numbers[1]);

  // The surface is the scanned points' own: the points that the keyframe
  // files place in the map (its frame and scale) lie on it. Trimming keeps
  // the densely sampled part, so most points, not all, have surface near them.
  const std::vector<Eigen::Vector3d> points = scannedPoints(t / "scan", std::stol(keyframes.text), frames);
  ASSERT_GT(points.size(), 100u);
  Eigen::AlignedBox3d box;
  for (const Eigen::Vector3d& p : points) box.extend(p);
  std::vector<double> offSurface;
  for (const Eigen::Vector3d& p : points) offSurface.push_back(distanceToMesh(p, surface));
  const double relative = median(offSurface) / box.diagonal().norm();
  RecordProperty("median_point_to_surface_per_cloud_size", std::to_string(relative));
  EXPECT_LT(relative, 0.01) << "median distance " << median(offSurface) << " in a cloud of size "
                            << box.diagonal().norm() << " (" << points.size() << " points)";
}

}  // namespace
