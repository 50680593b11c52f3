// Scans through the plug-in's exports the way the host's main job does: a
// rendered colour orbit, SLAM off, the engine at the frame's own size (or at
// the plug-in's default half size). The keyframe files, the mesh read out
// through the exports and the textured model must describe the scene the
// frames show, and the camera the scan files name must be the frame's camera
// brought to the engine's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "EngineSequenceRun.h"
#include "ScanFolderTest.h"
#include "tools/scene/DefaultScene.h"
#include "tools/scene/Renderer.h"
#include "tools/scene/Trajectory.h"
#include "support/ScanFiles.h"
#include "support/ScanGeometry.h"

namespace {

using namespace kestor_test;
namespace fs = std::filesystem;

// A calibrated camera of a 640 x 480 sensor, its principal point at the
// image centre in the pixel-centre convention (pixel i spans i - 0.5 to i + 0.5).
constexpr int kWidth = 640, kHeight = 480;
scene::PinholeCamera frameCamera() {
  scene::PinholeCamera c;
  c.fx = 525.0, c.fy = 525.0, c.cx = 319.5, c.cy = 239.5;
  c.width = kWidth, c.height = kHeight;
  return c;
}

// The scan's figures (keyframes, points, colours) rest on the mapping passes
// the keyframes get: the tests run on the paced plug-in, whose every frame
// returns once the engine has done its work (mapping, a running mesh build),
// so the frames need no pauses and a loaded machine gives the same scan.
constexpr std::chrono::milliseconds kHoldPeriod(33);

struct MeshReadout {
  std::vector<Eigen::Vector3d> vertices;
  long indices = 0;
};

MeshReadout readMesh() {
  float counts[3] = {0, 0, 0};
  KESTOR_EXPORT_FN(native_getMeshVerticesSize)(&counts[0], &counts[1], &counts[2]);
  std::vector<float> vertices(3 * static_cast<std::size_t>(counts[0]) + 1), indices(static_cast<std::size_t>(counts[1]) + 1),
      colours(3 * static_cast<std::size_t>(counts[2]) + 1);
  KESTOR_EXPORT_FN(native_getMeshVertices)(vertices.data(), indices.data(), colours.data());
  MeshReadout mesh;
  for (std::size_t i = 0; i < static_cast<std::size_t>(counts[0]); ++i)
    mesh.vertices.emplace_back(vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]);
  mesh.indices = static_cast<long>(counts[1]);
  return mesh;
}

// The plug-in's camera matrix in its cloud-marker file.
cv::Mat cloudMarkerCamera(const fs::path& folder) {
  KESTOR_EXPORT_FN(native_saveCloudMarker)();
  cv::FileStorage storage((folder / "ovra_cloudMarker.yaml").string(), cv::FileStorage::READ);
  cv::Mat K;
  if (storage.isOpened()) storage["CamMatrix"] >> K;
  return K;
}

// The focal lengths over the image's longer side that the ".cam" files of the
// mesh builds hold (the first number of their second line).
std::vector<double> camFileFocals(const fs::path& folder) {
  std::vector<double> focals;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".cam") continue;
    std::ifstream in(entry.path());
    std::string first;
    double focal = 0;
    if (std::getline(in, first) && in >> focal) focals.push_back(focal);
  }
  return focals;
}

struct OrbitScan {
  fs::path folder;
  long keyframes = 0;
  MeshReadout mesh;
  cv::Mat cloudMarkerK;
  bool meshArrived = false;
};

// Scans the orbit with the host's configuration: the frame's intrinsics,
// SLAM off, scanner mode into folder with the voxel filter of sparse scans,
// and the engine at half the frame's size (resize) or at the frame's own.
// After the last frame the camera is held still until a build's mesh has
// arrived; the session then ends, which waits for a build still running.
OrbitScan scanOrbit(bool resize, const fs::path& folder) {
  const scene::Scene world = scene::defaultScene(1);
  scene::TrajectorySettings motion;
  motion.motion = scene::Motion::Orbit;
  motion.frames = 300;
  const scene::Trajectory poses = scene::makeTrajectory(motion);
  scene::RenderSettings settings;
  settings.format = scene::PixelFormat::Rgb;
  settings.supersample = 1;
  const scene::PinholeCamera camera = frameCamera();

  KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  KESTOR_EXPORT_FN(native_resizeOdometry)(resize);
  KESTOR_EXPORT_FN(native_doSlam)(false);
  KESTOR_EXPORT_FN(native_resetIntrinsicMatrix)(static_cast<float>(camera.fx), static_cast<float>(camera.fy),
                                                 static_cast<float>(camera.cx), static_cast<float>(camera.cy));
  KESTOR_EXPORT_FN(native_setReconstructionVoxelSettings)(100, 0, 0.02f);
  KESTOR_EXPORT_FN(native_initAndResetScanner)(true, folder.string().c_str());

  cv::Mat frame;
  for (const Eigen::Isometry3d& pose : poses) {
    frame = scene::render(world, camera, pose, settings).image;
    sendFrame(frame);
  }
  // The camera held still until a build's mesh has been copied; a bound only
  // a broken build reaches.
  OrbitScan scan;
  const auto holdEnd = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (std::chrono::steady_clock::now() < holdEnd) {
    sendFrame(frame);
    float counts[3] = {0, 0, 0};
    KESTOR_EXPORT_FN(native_getMeshVerticesSize)(&counts[0], &counts[1], &counts[2]);
    if (counts[0] > 0 && counts[1] > 0) {
      scan.meshArrived = true;
      break;
    }
    std::this_thread::sleep_for(kHoldPeriod);
  }
  scan.folder = folder;
  scan.mesh = readMesh();
  scan.cloudMarkerK = cloudMarkerCamera(folder);
  KESTOR_EXPORT_FN(native_onDestroy)();
  scan.keyframes = countKeyframeFiles(folder);
  return scan;
}

class FrameSizeScan : public ScanFolderTest {};

PixelCamera asPixelCamera(const scene::PinholeCamera& c) { return {c.fx, c.fy, c.cx, c.cy}; }

double relativeDifference(double a, double b) { return std::abs(a - b) / std::abs(b); }

// The camera the scan's files name: the cloud marker's matrix and the focal
// length of every ".cam" file are the frame's camera brought to the engine's
// size, at the frame's size and at half of it.
void expectTheFramesCameraAtTheEnginesSize(const OrbitScan& scan, double scale, const char* name) {
  SCOPED_TRACE(name);
  const PixelCamera expected = scaledCamera(asPixelCamera(frameCamera()), scale);
  ASSERT_EQ(scan.cloudMarkerK.rows, 3) << "the cloud marker names its camera";
  ASSERT_EQ(scan.cloudMarkerK.cols, 3);
  const struct {
    const char* entry;
    double read, expected;
  } entries[] = {{"fx", scan.cloudMarkerK.at<double>(0, 0), expected.fx},
                 {"fy", scan.cloudMarkerK.at<double>(1, 1), expected.fy},
                 {"cx", scan.cloudMarkerK.at<double>(0, 2), expected.cx},
                 {"cy", scan.cloudMarkerK.at<double>(1, 2), expected.cy}};
  for (const auto& e : entries)
    EXPECT_LT(relativeDifference(e.read, e.expected), 1e-4) << e.entry << " " << e.read << " for " << e.expected;

  const std::vector<double> focals = camFileFocals(scan.folder);
  ASSERT_FALSE(focals.empty()) << "a mesh build writes its camera files";
  const double longerSide = std::max(kWidth, kHeight) * scale;
  for (double focal : focals)
    EXPECT_LT(relativeDifference(focal, expected.fx / longerSide), 1e-4) << focal * longerSide << " for " << expected.fx;
}

// The median distance of the mesh's vertices (up to 1000 of them, evenly
// picked) to their nearest scanned point.
double medianVertexToPoints(const std::vector<Eigen::Vector3d>& vertices, const std::vector<Eigen::Vector3d>& points) {
  const std::size_t step = std::max<std::size_t>(1, vertices.size() / 1000);
  std::vector<double> distances;
  for (std::size_t i = 0; i < vertices.size(); i += step) {
    double nearest = std::numeric_limits<double>::infinity();
    for (const Eigen::Vector3d& p : points) nearest = std::min(nearest, (p - vertices[i]).squaredNorm());
    distances.push_back(std::sqrt(nearest));
  }
  return median(std::move(distances));
}

// At the frame's size the keyframes carry dense depth: the mesh read out is
// the surface of their points and the textured model shows their colours.
TEST_F(FrameSizeScan, AtTheFramesSizeTheScanGivesDenseKeyframesTheirSurfaceAndTheirColours) {
  const OrbitScan scan = scanOrbit(false, folder);
  ASSERT_TRUE(scan.meshArrived) << "no mesh within ten minutes of the last frame";

  ASSERT_GE(scan.keyframes, 2);
  EXPECT_EQ(filesNamed("depthMap-frame-", ".dm"), static_cast<std::size_t>(scan.keyframes)) << "numbered from 0, no gap";
  EXPECT_EQ(filesNamed("frame-", ".jpg"), static_cast<std::size_t>(scan.keyframes)) << "an image per keyframe";

  const std::vector<RecordedKeyframe> keyframes =
      readKeyframes(folder, scan.keyframes, asPixelCamera(frameCamera()), kWidth);
  for (const RecordedKeyframe& k : keyframes) {
    EXPECT_EQ(k.depth.cols, kWidth) << "depth at the frame's size";
    EXPECT_EQ(k.depth.rows, kHeight);
  }
  const std::vector<Eigen::Vector3d> points = scannedPoints(keyframes);
  RecordProperty("scanned_points", static_cast<int>(points.size()));
  RecordProperty("keyframes", static_cast<int>(scan.keyframes));
  EXPECT_GT(points.size(), 20000u) << "pixels with depth over " << scan.keyframes << " keyframes";

  {
    SCOPED_TRACE("the mesh read out");
    ASSERT_GT(scan.mesh.vertices.size(), 100u);
    EXPECT_GT(scan.mesh.indices, 0);
    Eigen::AlignedBox3d box;
    for (const Eigen::Vector3d& p : points) box.extend(p);
    const double relative = medianVertexToPoints(scan.mesh.vertices, points) / box.diagonal().norm();
    RecordProperty("median_vertex_to_points_per_cloud_size", std::to_string(relative));
    EXPECT_LT(relative, 0.01) << scan.mesh.vertices.size() << " vertices, " << points.size() << " points";
  }
  {
    SCOPED_TRACE("the textured model");
    const fs::path path = newestTexturedModel(folder);
    ASSERT_FALSE(path.empty()) << "a textured model";
    const TexturedObj model = readObj(path);
    ASSERT_TRUE(model.error.empty()) << model.error;
    RecordProperty("textured_faces", static_cast<int>(model.faces.size()));
    const std::vector<ColourPair> pairs = facesWithTheirKeyframeColour(model, keyframes);
    ASSERT_GT(pairs.size(), 50u) << "faces that a keyframe's depth confirms, of " << model.faces.size();
    // As in the host's scan: after undoing the atlas's tone mapping about
    // nine in ten faces lie within 40 grey levels of the keyframe's colour,
    // colours from the wrong place in the atlas about four in ten.
    const double close = fractionWithinAfterToneMapping(pairs, 40.0);
    RecordProperty("fraction_within_40", std::to_string(close));
    EXPECT_GE(close, 0.85) << pairs.size() << " faces checked";
  }
  expectTheFramesCameraAtTheEnginesSize(scan, 1.0, "at the frame's size");
}

TEST_F(FrameSizeScan, AtHalfTheFramesSizeTheScanNamesTheHalvedCamera) {
  const OrbitScan scan = scanOrbit(true, folder);
  ASSERT_TRUE(scan.meshArrived) << "no mesh within ten minutes of the last frame";
  expectTheFramesCameraAtTheEnginesSize(scan, 0.5, "at half the frame's size");
}

}  // namespace
