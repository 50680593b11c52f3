// A scan with the host program, run as a separate process on a rendered colour
// orbit: the host holds the last frame until the mesh settles, reports the
// keyframe files, the scanned points and the textured model of the scan, and
// writes the mesh it read out, which is the surface of the points the scan
// recorded; the textured model opens and its atlases show the keyframes' colours.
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

#include "support/ScanFiles.h"
#include "support/ScanGeometry.h"
#include "HostProcess.h"
#include "tools/scene/DefaultScene.h"
#include "tools/scene/SequenceWriter.h"
#include "tools/scene/Trajectory.h"

namespace fs = std::filesystem;

namespace {

using namespace kestor_test;

using namespace host_test;

constexpr int kOrbitWidth = 640, kOrbitHeight = 480;

// The camera of the orbit's frames, as its intrinsics.txt gives it.
PixelCamera orbitCamera() {
  const scene::PinholeCamera c = scene::PinholeCamera::forSize(kOrbitWidth, kOrbitHeight);
  return {c.fx, c.fy, c.cx, c.cy};
}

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
    scene::writeSequence(path.string(), scene::defaultScene(1), scene::PinholeCamera::forSize(kOrbitWidth, kOrbitHeight),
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
  const ReportLine scanned = reportLine(run.out, "scanned points");
  ASSERT_TRUE(scanned.found) << describe(run);
  EXPECT_EQ(std::stol(scanned.text), static_cast<long>(points.size())) << "the pixels with depth of the files";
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

  const std::vector<ColourPair> pairs = facesWithTheirKeyframeColour(model, keyframes);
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
      readKeyframes(scan.folder / "scan", scan.keyframeCount(), orbitCamera(), kOrbitWidth);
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
