// The scanner's files: one JPEG and one depth file per recorded keyframe in
// the host's folder, and the cloud-marker file built back from them; for a
// scan of the rendered scene, both put their points on its true surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/ScanGeometry.h"
#include "slam/EngineTestSupport.h"
#include "Reconstruction/src/Reconstructor.h"
#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"
#include "slam/scanner/PlaneKeyframe.h"
#include "slam/scanner/VelScanner.h"
#include "vision/com/CloudMarkerFile.h"

namespace {

using kestor_test::halfCircle;
using kestor_test::median;
using kestor_test::transformed;

namespace fs = std::filesystem;

// These repeat the size and lens of PlaneKeyframe and must stay equal to them, since the expected
// points below are computed from these.
constexpr int kCols = 320, kRows = 240;
constexpr float kF = 300, kCx = 160, kCy = 120;

// PlaneKeyframe's lens holds the inverse of this matrix: 1/300 for the focal lengths, -160/300 and
// -120/300 for the centre.
cv::Mat camera() { return (cv::Mat_<double>(3, 3) << kF, 0, kCx, 0, kF, kCy, 0, 0, 1); }

// A fresh, empty folder of this test's own.
class ScannerFolder : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return temp.file(name); }

  // Has to be declared before folder, which is initialised from it; members are built in the order
  // of their declaration.
  kestor_test::TempFolder temp{"kestor-scanner"};
  const fs::path folder = temp.path();
};

using scanner_test::PlaneKeyframe;

// The pose maps a point p to scale * R * p + t, with R a turn by yaw radians about the y axis. The
// scale is set afterwards, because a unit quaternion gives a scale of 1.
Sophus::Sim3Group<float> scaledPose(float scale, const Eigen::Vector3f& t, float yaw = 0.0f) {
  Sophus::Sim3Group<float> pose(Eigen::Quaternionf(Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitY())), t);
  pose.setScale(scale);
  return pose;
}

std::string slurp(const std::string& path) {
  // A file that cannot be opened yields an empty string, not an error. The stream buffer iterators
  // keep white space, and JPEG bytes are read through here too.
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(ScannerFolder, EveryKeyframeLeavesAnImageAndADepthFileNumberedFromZero) {
  velan::scanner::VelScanner scanner(camera());
  scanner.setScannerPath(folder.string());  // no trailing separator: one is added
  EXPECT_EQ(scanner.getScannerPath(), folder.string() + "/");
  Reconstructor reconstructor;
  for (int k = 0; k < 3; ++k) {
    // The record points into the keyframe's own colour buffer, so the keyframe has to outlive the
    // call that scans it. The seed k gives each one another texture.
    PlaneKeyframe keyframe(2.0f, scaledPose(1.0f, Eigen::Vector3f(0.1f * k, 0, 0)), k);
    ASSERT_TRUE(scanner.scanKeyFrame(&reconstructor, keyframe.record, true));
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order. Comparing the whole sorted list also shows that no
  // further file was left in the folder.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"depthMap-frame-0.dm", "depthMap-frame-1.dm", "depthMap-frame-2.dm",
                                             "frame-0.jpg", "frame-1.jpg", "frame-2.jpg"}));
  EXPECT_EQ(scanner.getReconstructionParameters().width, kCols);
  EXPECT_EQ(scanner.getReconstructionParameters().height, kRows);
}

TEST_F(ScannerFolder, TheDepthFileHoldsFourKeysThatPlaceEveryPointWhereTheCloudHasIt) {
  velan::scanner::VelScanner scanner(camera());
  scanner.setScannerPath(folder.string() + "/");
  Reconstructor reconstructor;
  // A keyframe with its own scale 2.5: the file's depth is in the map's scale.
  const Sophus::Sim3Group<float> pose = scaledPose(2.5f, Eigen::Vector3f(0.3f, -0.2f, 1.0f), 0.4f);
  PlaneKeyframe keyframe(2.0f, pose);
  keyframe.record.depthMap.at<float>(0, 0) = -1;  // one pixel without depth
  // pointColors has one entry for each pixel with depth, so the entry of pixel 0 goes along with
  // its depth. colors keeps an entry for every pixel.
  keyframe.record.pointColors.erase(keyframe.record.pointColors.begin());
  ASSERT_TRUE(scanner.scanKeyFrame(&reconstructor, keyframe.record, true));

  const std::string text = slurp(path("depthMap-frame-0.dm"));
  const std::size_t d = text.find("depthMap:"), c = text.find("colors:"), t = text.find("translation:"),
                    r = text.find("rotation:");
  // Checking the last key is enough: npos is the largest value, so a missing earlier key breaks
  // the chain of comparisons below.
  ASSERT_NE(r, std::string::npos);
  EXPECT_TRUE(d < c && c < t && t < r) << "keys in the order depthMap, colors, translation, rotation";

  cv::FileStorage storage(path("depthMap-frame-0.dm"), cv::FileStorage::READ);
  cv::Mat depth, rotation, translation;
  std::vector<cv::Point3f> colors;
  storage["depthMap"] >> depth;
  storage["colors"] >> colors;
  storage["rotation"] >> rotation;
  storage["translation"] >> translation;
  ASSERT_EQ(depth.type(), CV_32FC1);
  ASSERT_EQ(depth.size(), cv::Size(kCols, kRows));
  ASSERT_EQ(rotation.type(), CV_64FC1);
  ASSERT_EQ(rotation.size(), cv::Size(3, 3));
  ASSERT_EQ(translation.type(), CV_64FC1);
  // cv::Size is width by height: this is a column of three rows.
  ASSERT_EQ(translation.size(), cv::Size(1, 3));
  // The scale must be in the depths and not in the rotation; a factor of 2.5 left in it would put
  // 6.25 on the diagonal of the product.
  EXPECT_LT(cv::norm(rotation.t() * rotation, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-6);
  EXPECT_NEAR(cv::determinant(rotation), 1.0, 1e-6);
  // The mark for no depth is not scaled with the others: it stays -1 and does not become -2.5.
  EXPECT_EQ(depth.at<float>(0, 0), -1.0f);
  ASSERT_EQ(colors.size(), keyframe.record.colors.size());
  EXPECT_EQ(colors[1234], keyframe.record.colors[1234]);

  // Rotation, translation and file depth place each pixel on the record's point.
  const std::vector<cv::Point3f>& points = scanner.getReconstructionParameters().points;
  // One point fewer than there are pixels, because pixel 0 has no depth. Each later pixel's point
  // is therefore found at pixel - 1.
  ASSERT_EQ(points.size(), static_cast<std::size_t>(kRows * kCols - 1));
  for (int pixel : {1, 555, kRows * kCols - 1}) {
    // Pixel 555 is x = 235, y = 1. With a file depth of 2.0 * 2.5 = 5 its ray is (75/300 * 5,
    // -119/300 * 5, 5), about (1.25, -1.98, 5).
    const int x = pixel % kCols, y = pixel / kCols;
    const double z = depth.at<float>(y, x);
    const cv::Mat ray = (cv::Mat_<double>(3, 1) << (x - kCx) / kF * z, (y - kCy) / kF * z, z);
    // No scale appears here, since the file's depth already contains it; applying it again would
    // move the points away from the cloud's.
    const cv::Mat world = rotation * ray + translation;
    const cv::Point3f& expected = points[static_cast<std::size_t>(pixel - 1)];
    EXPECT_NEAR(world.at<double>(0), expected.x, 1e-4) << "pixel " << pixel;
    EXPECT_NEAR(world.at<double>(1), expected.y, 1e-4) << "pixel " << pixel;
    EXPECT_NEAR(world.at<double>(2), expected.z, 1e-4) << "pixel " << pixel;
  }
}

TEST_F(ScannerFolder, ARedPatchStaysRedInTheImageFile) {
  velan::scanner::VelScanner scanner(camera());
  scanner.setScannerPath(folder.string());
  PlaneKeyframe keyframe(1.0f, Sophus::Sim3Group<float>());
  // Filling in place keeps the buffer where it is, so record.rgb still points at it. The record's
  // colour lists keep the old texture, and the image has to come from the buffer.
  std::fill(keyframe.rgb.begin(), keyframe.rgb.end(), 0.0f);
  for (int y = 100; y < 140; ++y)
    for (int x = 140; x < 180; ++x) keyframe.rgb[static_cast<std::size_t>(3 * (y * kCols + x))] = 255.0f;  // R
  ASSERT_TRUE(scanner.scanKeyFrame(nullptr, keyframe.record, true));
  const cv::Mat image = cv::imread(path("frame-0.jpg"), cv::IMREAD_COLOR);  // B, G, R
  ASSERT_EQ(image.size(), cv::Size(kCols, kRows));
  // Row 120, column 160 is the middle of the patch, far from its edges, where JPEG compression
  // mixes red with black. The limits of 240 and 15 leave room for the remaining loss.
  const cv::Vec3b centre = image.at<cv::Vec3b>(120, 160);
  EXPECT_GT(centre[2], 240);
  EXPECT_LT(centre[0], 15);
  EXPECT_LT(centre[1], 15);
  // The buffer is R, G, B and the image file's pixels are read as B, G, R, so a swap done in place
  // would show up here as a changed red value.
  EXPECT_EQ(keyframe.rgb[static_cast<std::size_t>(3 * (120 * kCols + 160))], 255.0f) << "the buffer is left as it was";
}

TEST_F(ScannerFolder, AFolderThatCannotBeWrittenIsReportedAndNothingIsWritten) {
  std::ofstream(path("plain-file")) << "x";
  struct Case {
    const char* name;
    std::string folder;
    // An unset folder is a valid state in which nothing is saved, so it gives no message; a folder
    // that was set but cannot be used does.
    bool reported;
  } cases[] = {{"unset", "", false}, {"missing", path("missing"), true}, {"a file", path("plain-file"), true}};
  for (const Case& c : cases) {
    velan::scanner::VelScanner scanner(camera());
    // The capture starts before the folder is set, so the message counts whether setting the
    // folder or recording the keyframe prints it.
    kestor_test::ConsoleCapture capture;
    scanner.setScannerPath(c.folder);
    PlaneKeyframe keyframe(1.0f, Sophus::Sim3Group<float>());
    EXPECT_TRUE(scanner.scanKeyFrame(nullptr, keyframe.record, true)) << c.name;
    EXPECT_EQ(scanner.getReconstructionParameters().framesCount, 1) << c.name << ": the recording goes on";
    EXPECT_FALSE(scanner.saveCloudMarker()) << c.name;
    const std::string text = capture.text();
    EXPECT_EQ(text.find("cannot be written") != std::string::npos, c.reported) << c.name << ": " << text;
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"plain-file"});
  // With an empty folder name a bare file name would land in the working directory, which the
  // listing above does not cover.
  EXPECT_FALSE(fs::exists("frame-0.jpg"));
}

TEST_F(ScannerFolder, AFolderNameIsUsedAsItStands) {
  // OpenCV's storage would read options out of a '?' and write elsewhere.
  const fs::path odd = folder / "scan?base64";
  fs::create_directories(odd);
  velan::scanner::VelScanner scanner(camera());
  scanner.setScannerPath(odd.string());
  PlaneKeyframe keyframe(1.0f, Sophus::Sim3Group<float>());
  ASSERT_TRUE(scanner.scanKeyFrame(nullptr, keyframe.record, true));
  ASSERT_TRUE(scanner.saveCloudMarker());
  EXPECT_TRUE(fs::exists(odd / "depthMap-frame-0.dm"));
  EXPECT_TRUE(fs::exists(odd / "frame-0.jpg"));
  EXPECT_TRUE(fs::exists(odd / "ovra_cloudMarker.yaml"));
  std::size_t entries = 0;
  for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++entries;
  // The iterator does not descend, so the odd folder counts as one entry. A file named after the
  // part before the '?' would make it two.
  EXPECT_EQ(entries, 1u) << "nothing written beside the folder";
}

TEST_F(ScannerFolder, TheCloudMarkerLoadsBackWithItsPointsOnTheScannedPlane) {
  velan::scanner::VelScanner scanner(camera());
  scanner.setScannerPath(folder.string());
  Reconstructor reconstructor;
  // Keyframe scale 2 and depth 1.5: the plane lies at z = 3 + 0.5 in the map.
  const Sophus::Sim3Group<float> pose = scaledPose(2.0f, Eigen::Vector3f(0, 0, 0.5f));
  for (int k = 0; k < 2; ++k) {
    PlaneKeyframe keyframe(1.5f, pose, 11 + k);
    ASSERT_TRUE(scanner.scanKeyFrame(&reconstructor, keyframe.record, true));
  }
  ASSERT_TRUE(scanner.saveCloudMarker());

  ormo::com::CloudMarkerParameters marker;
  std::string error;
  ASSERT_TRUE(ormo::com::readCloudMarkerFile(path("ovra_cloudMarker.yaml"), marker, error)) << error;
  ASSERT_EQ(marker.framePoints.size(), 2u);
  std::size_t total = 0;
  for (std::size_t j = 0; j < marker.framePoints.size(); ++j) {
    const std::size_t n = marker.framePoints[j].size();
    // The four lists of a frame run in parallel: entry n of each belongs to the same feature, and
    // the descriptors have one row for it.
    EXPECT_EQ(marker.frameColors[j].size(), n);
    EXPECT_EQ(marker.frameKeypoints[j].size(), n);
    EXPECT_EQ(static_cast<std::size_t>(marker.frameDescriptors[j].rows), n);
    EXPECT_EQ(marker.frameDescriptors[j].type(), CV_32F);
    total += n;
    for (std::size_t k = 0; k < n; ++k) {
      const cv::KeyPoint& keypoint = marker.frameKeypoints[j][k];
      const cv::Point3f& point = marker.framePoints[j][k];
      EXPECT_NEAR(point.z, 3.5f, 1e-4);
      // The point is the back-projection of its own keypoint's pixel.
      EXPECT_NEAR(point.x, (static_cast<int>(keypoint.pt.x) - kCx) / kF * 3.0f, 1e-4);
      EXPECT_NEAR(point.y, (static_cast<int>(keypoint.pt.y) - kCy) / kF * 3.0f, 1e-4);
    }
  }
  // Without a minimum the loop above would pass on a marker that has no points at all.
  EXPECT_GT(total, 20u);
  EXPECT_EQ(static_cast<std::size_t>(marker.markerSize), total);

  // A second save in the life of one scanner appends every keyframe again.
  ASSERT_TRUE(scanner.saveCloudMarker());
  ASSERT_TRUE(ormo::com::readCloudMarkerFile(path("ovra_cloudMarker.yaml"), marker, error)) << error;
  // Two frames from the first save and the same two again make four, so the scanner's marker is
  // not emptied between saves.
  EXPECT_EQ(marker.framePoints.size(), 4u);
  EXPECT_EQ(static_cast<std::size_t>(marker.markerSize), 2 * total);
}

TEST_F(ScannerFolder, AScanWithoutKeyframesWritesAMarkerWithoutFrames) {
  velan::scanner::VelScanner scanner(camera());
  scanner.setScannerPath(folder.string());
  ASSERT_TRUE(scanner.saveCloudMarker());
  cv::FileStorage storage(path("ovra_cloudMarker.yaml"), cv::FileStorage::READ);
  EXPECT_EQ(static_cast<int>(storage["FramesCount"]), 0);
  EXPECT_EQ(static_cast<int>(storage["MarkerSize"]), 0);
  cv::Mat K;
  storage["CamMatrix"] >> K;
  // The matrix holds whole numbers, which survive the text unchanged, so the difference can be
  // required to be exactly zero.
  EXPECT_EQ(cv::norm(K, camera(), cv::NORM_INF), 0);
}

TEST_F(ScannerFolder, AKeyframeWithoutImageOrWithABrokenDepthFileIsSkipped) {
  velan::scanner::VelScanner scanner(camera());
  scanner.setScannerPath(folder.string());
  for (int k = 0; k < 3; ++k) {
    PlaneKeyframe keyframe(1.0f, Sophus::Sim3Group<float>(), 20 + k);
    ASSERT_TRUE(scanner.scanKeyFrame(nullptr, keyframe.record, true));
  }
  fs::remove(path("frame-0.jpg"));
  // The file still parses as YAML, but its depthMap is a number and the other keys are absent, so
  // it is the content that has to be refused.
  std::ofstream(path("depthMap-frame-1.dm")) << "%YAML:1.0\n---\ndepthMap: 3\n";
  kestor_test::ConsoleCapture capture;
  ASSERT_TRUE(scanner.saveCloudMarker());
  const std::string text = capture.text();
  EXPECT_NE(text.find("keyframe 0 skipped"), std::string::npos) << text;
  EXPECT_NE(text.find("depthMap-frame-1.dm"), std::string::npos) << text;
  EXPECT_EQ(scanner.getCloudMarkerParameters().framePoints.size(), 1u) << "only keyframe 2 remains";
}

// The keyframe's own JPEG with a frame header that claims width x height.
std::string withClaimedSize(std::string jpeg, int width, int height) {
  // Starts after the two bytes that open a JPEG and goes from segment to segment. The bound
  // guarantees that the bytes up to at + 8, the last one written below, exist.
  for (std::size_t at = 2; at + 9 <= jpeg.size();) {
    const unsigned marker = static_cast<unsigned char>(jpeg[at + 1]);
    // The length is stored high byte first. The casts matter where char is signed: a byte such as
    // 0xFF would otherwise turn negative and spoil the sum.
    const std::size_t length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    // C0 and C2 mark the frame headers of baseline and progressive JPEGs. After the marker and
    // length come one precision byte, then height and width in two bytes each.
    if (marker == 0xC0 || marker == 0xC2) {
      // High byte first again: a height of 6000 is 0x1770, written as 17 and 70, and a width of
      // 8000 is 0x1F40, written as 1F and 40.
      jpeg[at + 5] = static_cast<char>(height >> 8);
      jpeg[at + 6] = static_cast<char>(height & 0xFF);
      jpeg[at + 7] = static_cast<char>(width >> 8);
      jpeg[at + 8] = static_cast<char>(width & 0xFF);
      return jpeg;
    }
    // The length counts its own two bytes but not the marker's two. A segment of length 16 at
    // position 2 leads on to 20.
    at += 2 + length;
  }
  ADD_FAILURE() << "no frame header in the keyframe's JPEG";
  return jpeg;
}

// Keyframe 1's image or depth file replaced by something no keyframe leaves:
// the builder refuses it in one line naming the file, skips that keyframe
// only, and returns (a FIFO must not block it, a device must not be read
// without end, deep nesting must not exhaust the parser's stack, a huge
// claimed image must not be decoded).
TEST_F(ScannerFolder, AKeyframeFileThatNoKeyframeLeavesIsRefusedAndItsKeyframeSkipped) {
  struct Case {
    const char* name;
    const char* file;  // of keyframe 1
    // Called with the path of the finished file once all three keyframes are recorded; it has to
    // remove that file before putting something else there.
    std::function<void(const fs::path&)> replace;
  };
  const auto write = [](const fs::path& p, const std::string& bytes) {
    // Removing first makes the write create a new file. The new content is already complete in
    // bytes, even where it was derived from the old file.
    fs::remove(p);
    std::ofstream(p, std::ios::binary) << bytes;
  };
  const auto fifo = [](const fs::path& p) {
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  };
  const auto zeroDevice = [](const fs::path& p) {
    fs::remove(p);
    // The device reports a size of 0 yet delivers bytes without end, so a limit on the reported
    // size alone would not stop a reader.
    fs::create_symlink("/dev/zero", p);
  };
  const auto folderInstead = [](const fs::path& p) {
    fs::remove(p);
    fs::create_directory(p);
  };
  const auto hugeSparse = [](const fs::path& p) {
    fs::remove(p);
    std::ofstream(p).close();
    // The suffix makes the shift a 64-bit one; 1 << 32 would overflow an int.
    fs::resize_file(p, 1ull << 32);  // 4 GB of holes: no disk used
  };
  const Case cases[] = {
      {"image FIFO", "frame-1.jpg", fifo},
      {"depth file FIFO", "depthMap-frame-1.dm", fifo},
      {"image linked to /dev/zero", "frame-1.jpg", zeroDevice},
      {"depth file linked to /dev/zero", "depthMap-frame-1.dm", zeroDevice},
      {"image is a folder", "frame-1.jpg", folderInstead},
      {"depth file of 4 GB", "depthMap-frame-1.dm", hugeSparse},
      {"image claiming 8000 x 6000", "frame-1.jpg",
       [&](const fs::path& p) { write(p, withClaimedSize(slurp(p.string()), 8000, 6000)); }},
      {"image that is no JPEG", "frame-1.jpg", [&](const fs::path& p) { write(p, std::string(4000, 'x')); }},
      {"depth file of 200000 nested brackets", "depthMap-frame-1.dm",
       [&](const fs::path& p) { write(p, "%YAML:1.0\n---\ndepthMap: " + std::string(200000, '[') + "\n"); }},
      {"depth file of 100000 nested sequences", "depthMap-frame-1.dm", [&](const fs::path& p) {
         std::string text = "%YAML:1.0\n---\ndepthMap:\n";
         // Each "- " opens a sequence inside the previous one, all on a single line. This nests
         // without brackets, so counting brackets would not notice the depth.
         for (int i = 0; i < 100000; ++i) text += "- ";
         write(p, text + "1\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The FIFO, link or folder of the previous case must be gone before new keyframes are written
    // under the same names. remove_all deletes a link and not its target.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // A new scanner for each case starts numbering at 0 again and has an empty marker; a reused
    // one would add its frames to those of earlier cases.
    velan::scanner::VelScanner scanner(camera());
    scanner.setScannerPath(folder.string());
    for (int k = 0; k < 3; ++k) {
      PlaneKeyframe keyframe(1.0f, Sophus::Sim3Group<float>(), 20 + k);
      ASSERT_TRUE(scanner.scanKeyFrame(nullptr, keyframe.record, true));
    }
    const fs::path hostile = folder / c.file;
    c.replace(hostile);

    // Begins after the recording, so only the builder's own output is searched below.
    kestor_test::ConsoleCapture capture;
    // launch::async forces a separate thread. A deferred call would run only inside get(), and the
    // time limit could not catch a block.
    auto build = std::async(std::launch::async, [&] { return scanner.saveCloudMarker(); });
    if (build.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the builder blocked on " << hostile;
      // Give a blocked reader a writer and an end of file, so that the test can finish.
      const int writer = ::open(hostile.c_str(), O_WRONLY | O_NONBLOCK);
      // Without O_NONBLOCK this open would itself wait for a reader; with it, it fails at once
      // when there is none. Closing the only writer gives the reader its end of file.
      if (writer >= 0) ::close(writer);
    }
    // get() waits until the builder has finished, so the output and the marker are read only after
    // its thread is done with them. A refused file does not make the save fail.
    EXPECT_TRUE(build.get());
    const std::string text = capture.text();
    std::istringstream lines(text);
    int naming = 0;
    for (std::string line; std::getline(lines, line);) {
      // Lines that do not name the replaced file are ignored; each one that does must also say
      // that the keyframe is skipped.
      if (line.find(c.file) == std::string::npos) continue;
      ++naming;
      EXPECT_NE(line.find("skipped"), std::string::npos) << line;
    }
    EXPECT_EQ(naming, 1) << "one line refuses the file:\n" << text;
    // Two frames show that the refusal costs only its own keyframe and that the builder goes on to
    // keyframe 2 after it.
    EXPECT_EQ(scanner.getCloudMarkerParameters().framePoints.size(), 2u) << "keyframes 0 and 2 remain";
  }
}

// --- A scan of the rendered scene --------------------------------------------

// One keyframe's depth file as read back; R and t hold its pose once the
// matrices have the expected types and shapes.
struct DepthFile {
  // In the order in which they stand in the file, so a test can check the order as well as the
  // names.
  std::vector<std::string> keys;
  cv::Mat depth, rotation, translation;
  // Zero is no rotation, so a file whose matrices were not accepted cannot pass for one with an
  // identity pose.
  Eigen::Matrix3d R = Eigen::Matrix3d::Zero();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
};

DepthFile readDepthFile(const std::string& path) {
  DepthFile file;
  cv::FileStorage storage(path, cv::FileStorage::READ);
  for (const cv::String& key : storage.root().keys()) file.keys.push_back(key);
  storage["depthMap"] >> file.depth;
  storage["rotation"] >> file.rotation;
  storage["translation"] >> file.translation;
  // at<double> does not convert: on another element type or shape it would misread memory. The
  // copy is therefore made only after both matrices are checked.
  if (file.rotation.type() == CV_64FC1 && file.rotation.size() == cv::Size(3, 3) &&
      file.translation.type() == CV_64FC1 && file.translation.size() == cv::Size(1, 3)) {
    for (int r = 0; r < 3; ++r) {
      file.t[r] = file.translation.at<double>(r);
      for (int c = 0; c < 3; ++c) file.R(r, c) = file.rotation.at<double>(r, c);
    }
  }
  return file;
}

// The engine, started from the first view's true depth and run without SLAM
// on colour frames, records its keyframes; the files alone, after one fit of
// the keyframe centres, must rebuild the scene's geometry.
TEST_F(ScannerFolder, ARenderedScanPutsTheDepthFilesAndTheCloudMarkerOnTheTrueSurfaces) {
  using namespace engine_test;
  const RenderedSequence colour = kestor_test::renderSequence(halfCircle(200), kCols, kRows);
  const RenderedSequence grey = kestor_test::greyOf(colour);
  const scene::Scene world = scene::defaultScene(1);
  const scene::PinholeCamera& lens = grey.camera;

  EngineSettingsGuard settings;
  std::srand(1);
  velan::SlamSystem engine(kCols, kRows, cameraMatrixOf(lens), false, 1, true);
  engine.setBuildMeshSettings(false, false, false, false);
  // Set before the run, because the files are written while the keyframes are recorded.
  engine.setScannerPath(folder.string());
  const EngineRun run = runEngine(engine, grey, Start::TrueDepth, true, &colour.frames);
  // The search below uses an index into run.frames to pick from grey.truth, which is right only if
  // no frame is missing.
  ASSERT_EQ(run.frames.size(), grey.frames.size()) << "every frame tracked";
  const int keyframes = engine.getScannedKeyFrameCount();
  ASSERT_GE(keyframes, 4);

  // Each depth file: the four keys with their types and shapes, and a pose
  // that is the tracked pose of one of the frames.
  std::vector<DepthFile> files;
  std::vector<PosePair> pairs;
  for (int i = 0; i < keyframes; ++i) {
    SCOPED_TRACE("keyframe " + std::to_string(i));
    files.push_back(readDepthFile(path("depthMap-frame-" + std::to_string(i) + ".dm")));
    // The type and shape checks that follow also ensure that R and t were filled in, since
    // readDepthFile copies them under the same conditions.
    const DepthFile& file = files.back();
    ASSERT_EQ(file.keys, (std::vector<std::string>{"depthMap", "colors", "translation", "rotation"}));
    ASSERT_EQ(file.depth.type(), CV_32FC1);
    ASSERT_EQ(file.depth.size(), cv::Size(kCols, kRows));
    ASSERT_EQ(file.rotation.type(), CV_64FC1);
    ASSERT_EQ(file.rotation.size(), cv::Size(3, 3));
    ASSERT_EQ(file.translation.type(), CV_64FC1);
    ASSERT_EQ(file.translation.size(), cv::Size(1, 3));
    EXPECT_LT(cv::norm(file.rotation.t() * file.rotation, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-6);
    EXPECT_NEAR(cv::determinant(file.rotation), 1.0, 1e-6);

    // Without SLAM a keyframe keeps the pose its frame was tracked with: that
    // frame's true pose is the keyframe's.
    std::size_t frame = 0;
    // Starts at infinity so that the first frame is always taken; after that only a strictly
    // smaller gap replaces it, and the earlier of two equal frames stays.
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t f = 0; f < run.frames.size(); ++f) {
      const double gap = (run.frames[f].pose.translation() - file.t).norm();
      if (gap < nearest) nearest = gap, frame = f;
    }
    ASSERT_LT(nearest, 1e-5) << "the keyframe's centre is a tracked frame's";
    // The frame was chosen by its centre alone; the rotation is compared entry by entry to confirm
    // that the whole pose is that frame's.
    EXPECT_LT((run.frames[frame].pose.rotationMatrix() - file.R).lpNorm<Eigen::Infinity>(), 1e-5);
    // Pairs the pose read from the file, not the engine's, with the frame's true one, so the fit
    // rests on what the files contain.
    pairs.push_back({file.t, Eigen::Quaterniond(file.R), grey.truth[frame]});
  }

  // One similarity of the keyframe centres to the true ones for the whole scan.
  const Eigen::Matrix4d toTruth = kestor_test::alignCentres(pairs, 0, pairs.size());
  const double scale = kestor_test::scaleOf(toTruth);

  // Every depth pixel, back-projected as the files say, lies on a surface
  // (every fifth pixel is measured: the distance is the costly part).
  std::vector<double> surfaceGaps, viewingDepths;
  int withDepth = 0;
  for (const DepthFile& file : files)
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kCols; ++x) {
        const double depth = file.depth.at<float>(y, x);
        // The count goes up only for pixels with depth, because || stops at the first true
        // condition. Pixels number 0, 5, 10 and so on are measured, and withDepth ends as the
        // count of all pixels with depth.
        if (depth <= 0 || withDepth++ % 5 != 0) continue;
        // From right to left: the pixel's point in the camera, the file's pose into the engine's
        // map, then the fitted similarity into the true scene.
        const Eigen::Vector3d p = transformed(toTruth, file.R * lens.backProject(x, y, depth) + file.t);
        surfaceGaps.push_back(world.distance(p));
        // The file's depth is in the map's scale, so it is multiplied by the fitted scale to be
        // comparable with the surface distances.
        viewingDepths.push_back(scale * depth);
      }
  // More than 19200 pixels over all keyframes, of which every fifth was measured, so the medians
  // rest on at least 3841 values.
  ASSERT_GT(withDepth, kCols * kRows / 4);
  const double viewing = median(viewingDepths);
  // Dividing by the viewing depth makes the limit relative: at a median depth of 2 m, 0.01 allows
  // a median gap of 2 cm.
  const double fileGap = median(surfaceGaps) / viewing;
  EXPECT_LT(fileGap, 0.01) << "median distance to the surfaces over the viewing depth " << viewing << " m";

  // The cloud marker built from the files: its points lie on the same surfaces.
  ASSERT_TRUE(engine.saveCloudMarker());
  ormo::com::CloudMarkerParameters marker;
  std::string error;
  ASSERT_TRUE(ormo::com::readCloudMarkerFile(path("ovra_cloudMarker.yaml"), marker, error)) << error;
  std::vector<double> markerGaps;
  // The marker's points are already in the map, so only the similarity is applied. It is the one
  // fitted from the depth files, which ties both outputs to the same frame of reference.
  for (const std::vector<cv::Point3f>& points : marker.framePoints)
    for (const cv::Point3f& q : points) markerGaps.push_back(world.distance(transformed(toTruth, {q.x, q.y, q.z})));
  ASSERT_GT(markerGaps.size(), 100u);
  // Uses the depth files' median viewing depth, so both gaps are measured against the same length.
  const double markerGap = median(markerGaps) / viewing;
  EXPECT_LT(markerGap, 0.01) << "median distance of the marker's points over the viewing depth";
}

}  // namespace
