// The host's marker options, run as a separate process on a rendered
// sequence: a photo marker under a known pose in front of a textured wall,
// seen by a camera that does not move. Without motion the plug-in's odometry
// never tracks, so the marker pose it reports is the marker's pose relative
// to the camera, which is what the rendered ground truth gives.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "HostProcess.h"
#include "support/RenderedMarker.h"
#include "tools/scene/Camera.h"

namespace fs = std::filesystem;

namespace {

using namespace host_test;

const std::string kMarkerPhoto = std::string(KESTOR_OPENCV_SAMPLES_DIR) + "/graf1.png";

// The marker search runs beside the frames and takes several of them; the
// sequence is long enough for a few searches to end within it.
constexpr int kFrameCount = 30;

double radians(double degrees) { return degrees * CV_PI / 180.0; }

// The photo's pose relative to the camera: tilted 15 degrees about x, then
// -10 about y, off the optical axis, 1.3 marker units away.
Eigen::Isometry3d markerToCamera() {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear() = (Eigen::AngleAxisd(radians(15), Eigen::Vector3d::UnitX()) *
                   Eigen::AngleAxisd(radians(-10), Eigen::Vector3d::UnitY()))
                      .toRotationMatrix();
  pose.translation() = Eigen::Vector3d(0.08, -0.05, 1.3);
  return pose;
}

// The rendered marker frame in B, G, R order, for writing.
cv::Mat renderMarkerFrame(const cv::Mat& picture, const Eigen::Isometry3d& pose, const scene::PinholeCamera& camera) {
  cv::Mat bgr;
  cv::cvtColor(kestor_test::renderMarker(picture, pose, camera), bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

struct MarkerLine {
  long frame = -1;
  Eigen::Vector3d position;
  Eigen::Quaterniond quaternion;
  double scale = 0;
  Eigen::Vector2d centre;
};

// The marker lines of the output; a line that begins like one but does not
// parse is a test failure.
std::vector<MarkerLine> markerLines(const std::string& out) {
  static const std::string number = R"((-?\d+\.\d+|-?nan|-?inf))";
  static const std::regex pattern("frame (\\d+): marker position " + number + " " + number + " " + number +
                                  " quaternion " + number + " " + number + " " + number + " " + number + " scale " +
                                  number + " centre " + number + " " + number);
  std::vector<MarkerLine> result;
  for (const std::string& line : lines(out)) {
    if (line.find(": marker position") == std::string::npos) continue;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, pattern)) << "malformed marker line '" << line << "'";
    if (m.empty()) continue;
    const auto v = [&m](int i) { return std::stod(m[i]); };
    MarkerLine parsed;
    parsed.frame = std::stol(m[1]);
    parsed.position = {v(2), v(3), v(4)};
    parsed.quaternion = Eigen::Quaterniond(v(8), v(5), v(6), v(7));
    parsed.scale = v(9);
    parsed.centre = {v(10), v(11)};
    result.push_back(parsed);
  }
  return result;
}

// Frames whose event line lists code 6, the marker found.
std::vector<long> framesWithMarkerFound(const std::string& out) {
  static const std::regex eventLine(R"(frame (\d+): events(( \d+)+))");
  std::vector<long> frames;
  for (const std::string& line : lines(out)) {
    std::smatch m;
    if (!std::regex_match(line, m, eventLine)) continue;
    if (std::regex_search((m[2].str() + " "), std::regex(" 6 "))) frames.push_back(std::stol(m[1]));
  }
  return frames;
}

class HostMarker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = std::make_unique<TempFolder>();
    const cv::Mat picture = cv::imread(kMarkerPhoto, cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty()) << "sample photo missing: " << kMarkerPhoto;
    const scene::PinholeCamera camera = scene::PinholeCamera::forSize(640, 480);
    const cv::Mat frame = renderMarkerFrame(picture, markerToCamera(), camera);
    fs::create_directories(*s_folder / "frames");
    fs::create_directories(*s_folder / "work");
    for (int i = 0; i < kFrameCount; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%03d.png", i);
      ASSERT_TRUE(cv::imwrite((*s_folder / "frames" / name).string(), frame));
    }
    char intrinsics[128];
    std::snprintf(intrinsics, sizeof intrinsics, "%.6f %.6f %.6f %.6f\n", camera.fx, camera.fy, camera.cx, camera.cy);
    writeText(*s_folder / "frames" / "intrinsics.txt", intrinsics);
  }
  static void TearDownTestSuite() { s_folder.reset(); }

  static RunResult run(std::vector<std::string> options) {
    // The paced plug-in: the marker search started with a frame ends before
    // the next frame, so the frames that report the marker are the same on
    // any machine.
    std::vector<std::string> arguments = {"--images", (*s_folder / "frames").string(), "--plugin", kPacedPlugin};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return runHost(arguments, *s_folder / "work");
  }

  static std::unique_ptr<TempFolder> s_folder;
};

std::unique_ptr<TempFolder> HostMarker::s_folder;

TEST_F(HostMarker, ReportsAPhotoMarkerWhereItWasRendered) {
  const RunResult result = run({"--marker", kMarkerPhoto});
  ASSERT_EQ(result.status, 0) << describe(result);
  const std::vector<MarkerLine> found = markerLines(result.out);
  ASSERT_FALSE(found.empty()) << "no frame reported the marker\n" << describe(result);

  // One marker line per frame whose events report the find, and the summary counts them.
  std::vector<long> lineFrames;
  for (const MarkerLine& line : found) lineFrames.push_back(line.frame);
  EXPECT_EQ(lineFrames, framesWithMarkerFound(result.out)) << describe(result);
  EXPECT_NE(result.out.find("marker found in " + std::to_string(found.size()) + " frames\n"), std::string::npos)
      << describe(result);

  const Eigen::Isometry3d truth = markerToCamera();
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(640, 480);
  const Eigen::Vector2d trueCentre = camera.project(truth.translation());
  const Eigen::Quaterniond trueRotation(truth.linear());
  // The centre comes from the marker search alone. The pose record depends on
  // the odometry: a line with scale 1 was written for a lost frame and holds
  // the marker relative to the camera, which must match the rendered pose.
  bool centreClose = false;
  for (const MarkerLine& line : found) {
    centreClose = centreClose || (line.centre - trueCentre).norm() < 3.0;
    if (line.scale != 1.0) continue;
    const double positionError = (line.position - truth.translation()).norm() / truth.translation().norm();
    const double rotationError = line.quaternion.normalized().angularDistance(trueRotation) * 180.0 / CV_PI;
    EXPECT_LT(positionError, 0.05) << "frame " << line.frame << "\n" << describe(result);
    EXPECT_LT(rotationError, 3.0) << "frame " << line.frame << "\n" << describe(result);
  }
  EXPECT_TRUE(centreClose) << "no marker line within 3 pixels of the centre " << trueCentre.transpose() << "\n"
                           << describe(result);
}

TEST_F(HostMarker, RunsWithoutAFindWhenThePlugInCannotSearch) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string warning;  // a part of the standard error; empty: none expected
    bool quiet = false;
  };
  writeText(*s_folder / "unloadable.yaml", "%YAML:1.0\nnot: a cloud marker\n");
  ASSERT_TRUE(cv::imwrite((*s_folder / "blank.png").string(), cv::Mat(120, 160, CV_8UC3, cv::Scalar(90, 90, 90))));
  const std::vector<Case> cases = {
      {"a cloud marker file the plug-in cannot load, quietly",
       {"--cloud-marker", (*s_folder / "unloadable.yaml").string(), "--quiet"}, "", true},
      {"a featureless marker image", {"--marker", (*s_folder / "blank.png").string()},
       "the plug-in did not take the marker image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--max-frames", "10"});
    const RunResult result = run(options);
    ASSERT_EQ(result.status, 0) << describe(result);
    EXPECT_TRUE(markerLines(result.out).empty()) << describe(result);
    EXPECT_NE(result.out.find("marker found in 0 frames\n"), std::string::npos) << describe(result);
    EXPECT_NE(result.out.find("frames fed: 10\n"), std::string::npos) << describe(result);
    if (c.quiet) {
      EXPECT_EQ(result.out.find(": events"), std::string::npos) << describe(result);
    }
    if (c.warning.empty()) {
      EXPECT_EQ(result.err, "") << describe(result);
    } else {
      EXPECT_NE(result.err.find(c.warning), std::string::npos) << describe(result);
    }
  }
}

}  // namespace
