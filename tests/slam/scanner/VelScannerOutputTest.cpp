// The scanner's write-outs of a small scan: the PLY and PCD files of the
// cloud-marker points, the YAML file of the keyframe poses, the cloud-marker
// arrays, the move of the scan to its centroid, a frame entry from the last
// scanned keyframe, and a mesh built straight from the record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "Reconstruction/src/Reconstructor.h"
#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"
#include "slam/scanner/PlaneKeyframe.h"
#include "slam/scanner/VelScanner.h"

namespace {

namespace fs = std::filesystem;

// The principal point is the middle of a 3 x 2 image, (3 - 1) / 2 = 1 and (2 - 1) / 2 = 0.5, so
// back-projected points lie symmetrically about the optical axis. Pixel (0, 0) at depth 1 becomes
// (-0.01, -0.005, 1) and pixel (2, 1) becomes (0.01, 0.005, 1).
constexpr float kF = 100, kCx = 1, kCy = 0.5f;

cv::Mat camera() { return (cv::Mat_<double>(3, 3) << kF, 0, kCx, 0, kF, kCy, 0, 0, 1); }

// A file that cannot be opened gives an empty vector, so a test sees it as a wrong line count.
// getline drops the newline but keeps trailing spaces, which lets the header comparisons below
// check them too.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// A 3 x 2 keyframe whose depth map holds `depths` row by row (-1: no point),
// seen with `pose`; each accepted point's colour is (d, 2d, 3d).
struct SmallKeyframe {
  // Three floats for each of the 6 pixels. The record keeps a bare pointer into this vector, so
  // the record may be used only while its SmallKeyframe is alive.
  std::vector<float> rgb = std::vector<float>(18, 10.0f);
  ormo::com::KeyFrameRAWData record;

  SmallKeyframe(const std::vector<float>& depths, const Sophus::Sim3Group<float>& pose) {
    record.rows = 2;
    record.cols = 3;
    record.rgb = rgb.data();
    // The inverse intrinsics: a pixel x maps to (x * 1/f - cx/f) * depth, the same value
    // backProjected computes as (x - cx) / f * depth.
    record.lens = {1 / kF, 1 / kF, -kCx / kF, -kCy / kF};
    // cv::Mat takes a non-const pointer, hence the cast. The clone gives the record its own
    // pixels, since `depths` is usually a temporary made from a braced list.
    record.depthMap = cv::Mat(2, 3, CV_32F, const_cast<float*>(depths.data())).clone();
    for (float d : depths) {
      // `colors` gets an entry for every pixel, even one without a point, while `pointColors`
      // skips those. Depths {1, -1, 1, -1, -1, -1} thus give six colours but two point colours.
      record.colors.emplace_back(d, d, d);
      if (d > 0) record.pointColors.emplace_back(d, 2 * d, 3 * d);
    }
    record.pose = pose;
  }
};

// The identity quaternion has unit length, so the similarity starts with scale 1; tests that need
// another scale call setScale afterwards.
Sophus::Sim3Group<float> translatedBy(float x, float y, float z) {
  return Sophus::Sim3Group<float>(Eigen::Quaternionf::Identity(), Eigen::Vector3f(x, y, z));
}

// A scanner writing into a fresh folder of this test's own, with a 3 x 2 frame.
class ScannerOutput : public ::testing::Test {
 protected:
  // Both settings are made before a test body runs: the folder is where write-outs go, and the 3 x
  // 2 size is what the marker tracker test later expects to find unchanged in the record.
  void SetUp() override {
    scanner.setScannerPath(folder.string());
    scanner.setFrameSize(3, 2);
  }
  std::string path(const std::string& name) const { return temp.file(name); }

  // One cloud-marker frame entry from keypoints at the given pixels of a map
  // of constant depth `depth`, at identity pose; the pixel colours are
  // (B, G, R) = (x + 10, y + 20, 200 + x + 3y).
  void addCloudMarkerFrame(const std::vector<cv::Point2f>& pixels, float depth) {
    std::vector<cv::KeyPoint> keypoints;
    for (const cv::Point2f& p : pixels) keypoints.emplace_back(p, 4.0f);
    // One descriptor row per keypoint. The values are all the same because these tests look at
    // points and colours and never at descriptor contents.
    const cv::Mat descriptors(static_cast<int>(pixels.size()), 4, CV_32F, cv::Scalar(1));
    std::vector<cv::Point3f> colours;
    // Rows run in the outer loop, so the colour of pixel (x, y) lands at index 3y + x, the
    // row-by-row layout of the depth map passed along with it.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) colours.emplace_back(x + 10.0f, y + 20.0f, 200.0f + x + 3 * y);
    scanner.getValidKeypoints(keypoints, descriptors, Sophus::Sim3Group<float>(), colours,
                              cv::Mat(2, 3, CV_32F, cv::Scalar(depth)));
  }

  // Declaration order matters: `folder` is initialised from `temp`, and since members are
  // destroyed in reverse, the scanner is gone before the TempFolder object is.
  kestor_test::TempFolder temp{"kestor-scanner-output"};
  const fs::path folder = temp.path();
  velan::scanner::VelScanner scanner{camera()};
};

// Point of pixel (x, y) at depth d through the test camera at identity pose.
cv::Point3f backProjected(float x, float y, float d) { return {(x - kCx) / kF * d, (y - kCy) / kF * d, d}; }

// Two frame entries with two and one points must come out as a single vertex list, in the order in
// which they were added.
TEST_F(ScannerOutput, ThePlyFileHoldsItsHeaderAndOneLinePerCloudMarkerPoint) {
  addCloudMarkerFrame({{0, 0}, {2, 1}}, 2.0f);
  addCloudMarkerFrame({{1, 0}}, 4.0f);
  // Written twice: the second file replaces the first instead of following it.
  ASSERT_TRUE(scanner.exportPointCloudToPly("cloud"));
  // If this export appended to the file, it would hold 26 lines instead of 13 and the size check
  // below would fail.
  ASSERT_TRUE(scanner.exportPointCloudToPly("cloud"));

  const std::vector<std::string> file = lines(path("cloud.ply"));
  // The trailing spaces after the property names are part of the expected text; removing them here
  // makes the comparison fail.
  const std::vector<std::string> header = {"ply",
                                           "format ascii 1.0",
                                           "element vertex 3",
                                           "property float x ",
                                           "property float y ",
                                           "property float z ",
                                           "property uchar red  ",
                                           "property uchar green  ",
                                           "property uchar blue  ",
                                           "end_header"};
  // The exact size is asserted before the slices and indexes below, which would otherwise run past
  // the end of a short file.
  ASSERT_EQ(file.size(), header.size() + 3);
  EXPECT_EQ(std::vector<std::string>(file.begin(), file.begin() + 10), header);

  // Colours are listed as red, green, blue although the frame stores B, G, R. Pixel (2, 1) has B =
  // 2 + 10 = 12, G = 1 + 20 = 21 and R = 200 + 2 + 3 = 205, so its line must end in 205 21 12.
  struct Expected {
    cv::Point3f point;
    int red, green, blue;
  } expected[] = {{backProjected(0, 0, 2), 200, 20, 10},
                  {backProjected(2, 1, 2), 205, 21, 12},
                  {backProjected(1, 0, 4), 201, 20, 11}};
  for (int k = 0; k < 3; ++k) {
    std::istringstream line(file[static_cast<std::size_t>(10 + k)]);
    float x, y, z;
    int red, green, blue;
    ASSERT_TRUE(line >> x >> y >> z >> red >> green >> blue) << "line " << k;
    // Reading one more token must fail. This catches an extra column, and also a colour written
    // with a fraction, whose tail would be left over after the integer was read.
    std::string rest;
    EXPECT_FALSE(line >> rest) << "line " << k << " has six values";
    EXPECT_FLOAT_EQ(x, expected[k].point.x) << "line " << k;
    EXPECT_FLOAT_EQ(y, expected[k].point.y) << "line " << k;
    EXPECT_FLOAT_EQ(z, expected[k].point.z) << "line " << k;
    EXPECT_EQ(red, expected[k].red) << "line " << k;
    EXPECT_EQ(green, expected[k].green) << "line " << k;
    EXPECT_EQ(blue, expected[k].blue) << "line " << k;
  }
}

// The colour travels as a float whose bits are the packed channels, so this test compares bit
// patterns where the PLY test compares numbers.
TEST_F(ScannerOutput, ThePcdFileHoldsItsHeaderAndPointsWithTheirPackedColours) {
  addCloudMarkerFrame({{0, 0}}, 2.0f);
  addCloudMarkerFrame({{2, 1}, {1, 1}}, 3.0f);
  ASSERT_TRUE(scanner.saveToPCD());

  const std::vector<std::string> file = lines(path("pointcloud.pcd"));
  const std::vector<std::string> header = {"# .PCD v0.7 - Point Cloud Data file format",
                                           "VERSION 0.7",
                                           "FIELDS x y z rgb",
                                           "SIZE 4 4 4 4",
                                           "TYPE F F F F",
                                           "COUNT 1 1 1 1",
                                           "WIDTH 3",
                                           "HEIGHT 1",
                                           "VIEWPOINT 0 0 0 1 0 0 0",
                                           "POINTS 3",
                                           "DATA ascii"};
  ASSERT_EQ(file.size(), header.size() + 3);
  EXPECT_EQ(std::vector<std::string>(file.begin(), file.begin() + 11), header);

  // The packing puts red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. Pixel (0, 0) has R
  // = 200 = 0xC8, G = 20 = 0x14 and B = 10 = 0x0A, giving 0x00C8140A.
  struct Expected {
    cv::Point3f point;
    std::uint32_t rgb;
  } expected[] = {{backProjected(0, 0, 2), 0x00C8140Au},
                  {backProjected(2, 1, 3), 0x00CD150Cu},
                  {backProjected(1, 1, 3), 0x00CC150Bu}};
  for (int k = 0; k < 3; ++k) {
    std::istringstream line(file[static_cast<std::size_t>(11 + k)]);
    // Read as a float, such a packed colour is a tiny number, about 1.8e-38 for 0x00C8140A. The
    // text must carry enough digits to restore it exactly; nine significant digits are enough for
    // any float.
    float x, y, z, packed;
    ASSERT_TRUE(line >> x >> y >> z >> packed) << "line " << k;
    std::string rest;
    EXPECT_FALSE(line >> rest) << "line " << k << " has the four fields of the header";
    EXPECT_FLOAT_EQ(x, expected[k].point.x) << "line " << k;
    EXPECT_FLOAT_EQ(y, expected[k].point.y) << "line " << k;
    EXPECT_FLOAT_EQ(z, expected[k].point.z) << "line " << k;
    std::uint32_t bits;
    // memcpy takes the bits as they are. A cast to an integer would convert the value and give 0,
    // and reading through a cast pointer would break the aliasing rules.
    std::memcpy(&bits, &packed, sizeof bits);
    EXPECT_EQ(bits, expected[k].rgb) << "line " << k << ": 0x00RRGGBB";
  }
}

// The pose lists can be longer than the number of recorded keyframes, so this test makes them
// differ, three poses against two keyframes, and checks that the file follows the keyframes.
TEST_F(ScannerOutput, ThePoseFileHoldsTheKeyframeCountTheCameraAndEveryKeyframePose) {
  const Sophus::Sim3Group<float> first = translatedBy(0.5f, -1, 2);
  Sophus::Sim3Group<float> second(Eigen::Quaternionf(Eigen::AngleAxisf(0.3f, Eigen::Vector3f::UnitY())),
                                  Eigen::Vector3f(1, 2, 3));
  // A scale other than 1 shows whether it leaks into the saved rotation: rotationMatrix(),
  // compared below, is the pure rotation without the factor 2.
  second.setScale(2.0f);
  // The temporary SmallKeyframe lives until the end of the full expression, so the record's
  // pointer into its colours stays valid throughout the call.
  ASSERT_TRUE(scanner.scanKeyFrame(nullptr, SmallKeyframe({1, -1, 1, -1, -1, -1}, first).record, false));
  ASSERT_TRUE(scanner.scanKeyFrame(nullptr, SmallKeyframe({2, 2, -1, -1, -1, -1}, second).record, false));
  // A pose saved beyond the recorded keyframes is not one of them.
  scanner.saveCamPose();
  // These checks establish that the extra pose really was added; without them the count of 2 in
  // the file would prove nothing.
  ASSERT_EQ(scanner.getReconstructionParameters().rotations.size(), 3u);
  ASSERT_EQ(scanner.getReconstructionParameters().translations.size(), 3u);
  // The saved pose repeats the translation of the last keyframe, (1, 2, 3). The infinity norm of
  // the difference is 0 only when all elements match exactly.
  EXPECT_EQ(cv::norm(scanner.getReconstructionParameters().translations[2],
                     cv::Mat((cv::Mat_<double>(3, 1) << 1, 2, 3)), cv::NORM_INF),
            0);
  ASSERT_TRUE(scanner.saveReconstructionDataToYaml("poses"));

  cv::FileStorage storage(path("poses.yaml"), cv::FileStorage::READ);
  ASSERT_TRUE(storage.isOpened());
  EXPECT_EQ(static_cast<int>(storage["FramesCount"]), 2);
  cv::Mat K;
  storage["CamMatrix"] >> K;
  EXPECT_EQ(cv::norm(K, camera(), cv::NORM_INF), 0);
  const Sophus::Sim3Group<float> poses[] = {first, second};
  for (int j = 0; j < 2; ++j) {
    cv::Mat R, t;
    storage["FrameR" + std::to_string(j)] >> R;
    storage["FrameT" + std::to_string(j)] >> t;
    // The shapes are checked before at<double> reads the elements. cv::Size is width first, so
    // Size(1, 3) means a column of three rows.
    ASSERT_EQ(R.size(), cv::Size(3, 3)) << "keyframe " << j;
    ASSERT_EQ(t.size(), cv::Size(1, 3)) << "keyframe " << j;
    const Eigen::Matrix3f rotation = poses[j].rotationMatrix();
    for (int r = 0; r < 3; ++r) {
      // The poses are floats and the file holds doubles in text form, so the comparison allows a
      // small tolerance.
      EXPECT_NEAR(t.at<double>(r), poses[j].translation()[r], 1e-6) << "keyframe " << j;
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(R.at<double>(r, c), rotation(r, c), 1e-6) << "keyframe " << j;
    }
  }
  // Looking up a key that the file lacks gives an empty node, so this shows that the third pose
  // was not written.
  EXPECT_TRUE(storage["FrameR2"].empty());
  EXPECT_TRUE(storage["FrameT2"].empty());
}

// One shift must be applied to three places alike: the record's points, the keyframe translations
// and the cloud-marker points. If one were left out, the cameras or the marker would no longer
// line up with the scan.
TEST_F(ScannerOutput, MovingToTheOriginShiftsPointsTranslationsAndCloudMarkerByTheCentroid) {
  // Record points (identity poses moved in x): (0.1 - 0.01, -0.005, 1),
  // (3 - 0.01, -0.005, 1) and (5 + 0.01, 0.005, 2) at depth 1, 1 and 2.
  ASSERT_TRUE(scanner.scanKeyFrame(nullptr, SmallKeyframe({1, -1, -1, -1, -1, -1}, translatedBy(0.1f, 0, 0)).record,
                                   false));
  ASSERT_TRUE(
      scanner.scanKeyFrame(nullptr, SmallKeyframe({1, -1, -1, -1, -1, 2}, translatedBy(3, 0, 0)).record, false));
  addCloudMarkerFrame({{0, 0}}, 2.0f);
  // This has to be a copy, because the move changes the scanner's own points and the original
  // positions are needed for the comparison.
  const std::vector<cv::Point3f> before = scanner.getReconstructionParameters().points;
  ASSERT_EQ(before.size(), 3u);
  // The per-axis median of the three points.
  const cv::Point3f centroid(before[1].x, before[0].y, before[1].z);

  // The centroid here is (2.99, -0.005, 1). A median keeps to the middle value per axis, whereas a
  // mean would be pulled towards outlying points.
  scanner.movePointCloudToOrigin();
  const ormo::com::ReconstructionParameters& record = scanner.getReconstructionParameters();
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(record.points[k].x, before[k].x - centroid.x) << "point " << k;
    EXPECT_FLOAT_EQ(record.points[k].y, before[k].y - centroid.y) << "point " << k;
    EXPECT_FLOAT_EQ(record.points[k].z, before[k].z - centroid.z) << "point " << k;
  }
  // Only the x translations differ between the keyframes: 0.1 becomes 0.1 - 2.99 = -2.89 and 3
  // becomes 0.01. Their y and z start at 0 and end at minus the centroid.
  const double tx[] = {0.1, 3};
  for (std::size_t j = 0; j < 2; ++j) {
    EXPECT_NEAR(record.translations[j].at<double>(0), tx[j] - centroid.x, 1e-6) << "keyframe " << j;
    EXPECT_NEAR(record.translations[j].at<double>(1), -centroid.y, 1e-6) << "keyframe " << j;
    EXPECT_NEAR(record.translations[j].at<double>(2), -centroid.z, 1e-6) << "keyframe " << j;
  }
  // The marker point moves by the centroid of the record's points and has no part in computing it:
  // z goes from 2 to 2 - 1 = 1.
  const cv::Point3f marker = scanner.getCloudMarkerParameters().framePoints[0][0];
  EXPECT_FLOAT_EQ(marker.x, backProjected(0, 0, 2).x - centroid.x);
  EXPECT_FLOAT_EQ(marker.z, 2 - centroid.z);
}

TEST_F(ScannerOutput, TheCachedCloudPutsEveryFrameAfterTheOneBeforeWithinTheRoomGiven) {
  addCloudMarkerFrame({{0, 0}, {2, 1}}, 2.0f);
  addCloudMarkerFrame({{1, 0}}, 4.0f);
  // This size counts frame entries, not points; a buffer for the points has to be sized from
  // markerSize, which is 3 here.
  EXPECT_EQ(scanner.getCachedCloudSize(), 2) << "frame entries";
  ASSERT_EQ(scanner.getCloudMarkerParameters().markerSize, 3);

  // Room for four points while three exist. The fill values -7 and 99 cannot be mistaken for the
  // scan's output, so an untouched fourth slot shows where the writing stopped.
  std::vector<float> xyz(3 * 4, -7.0f);
  std::vector<unsigned char> rgb(3 * 4, 99);
  // The last argument is the room in points, not in floats or bytes, and the return value is the
  // number of points written.
  ASSERT_EQ(scanner.getCachedPointCloud(xyz.data(), rgb.data(), 4), 3u);
  EXPECT_FLOAT_EQ(xyz[2], 2.0f);
  EXPECT_FLOAT_EQ(xyz[5], 2.0f);
  EXPECT_FLOAT_EQ(xyz[8], 4.0f) << "the second frame follows the first";
  EXPECT_FLOAT_EQ(xyz[6], backProjected(1, 0, 4).x);
  // The second point starts at byte 3, and its channels keep the stored blue, green, red order,
  // unlike the PLY file, which starts with red.
  EXPECT_EQ(rgb[3], 12);   // pixel (2, 1): B = 12
  EXPECT_EQ(rgb[4], 21);   // G = 21
  EXPECT_EQ(rgb[5], 205);  // R = 205
  EXPECT_EQ(xyz[9], -7.0f) << "nothing past the points";

  // With room for two of the three points, the copy must stop after the first frame; a third point
  // would need elements 6 to 8 of a vector of six.
  std::vector<float> small(3 * 2, -7.0f);
  std::vector<unsigned char> smallRgb(3 * 2, 99);
  EXPECT_EQ(scanner.getCachedPointCloud(small.data(), smallRgb.data(), 2), 2u) << "never past the room given";
}

TEST_F(ScannerOutput, WriteOutsWithoutAFolderOrWithAPathForANameWriteNothing) {
  // The fixture's scanner has a folder and a point to write, so in its cases a refusal can come
  // only from the name.
  addCloudMarkerFrame({{0, 0}}, 2.0f);
  velan::scanner::VelScanner unset(camera());
  struct Case {
    const char* name;
    velan::scanner::VelScanner* scanner;
    std::string fileName;
  } cases[] = {{"no folder", &unset, "cloud"},
               {"a path", &scanner, "../escaped"},
               {"a sub-folder", &scanner, "sub/cloud"},
               {"empty", &scanner, ""}};
  for (const Case& c : cases) {
    // A new capture per case keeps one case's message from satisfying the next. It spans both
    // calls, so it shows that at least one of them reported something.
    kestor_test::ConsoleCapture capture;
    EXPECT_FALSE(c.scanner->exportPointCloudToPly(c.fileName)) << c.name;
    EXPECT_FALSE(c.scanner->saveReconstructionDataToYaml(c.fileName)) << c.name;
    EXPECT_FALSE(capture.text().empty()) << c.name << ": reported";
  }
  EXPECT_FALSE(unset.saveToPCD());
  // The folder check covers the sub-folder and empty names, but "../escaped" would land next to
  // the folder, so its parent is looked at separately.
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(fs::exists(folder.parent_path() / "escaped.ply"));
}

TEST_F(ScannerOutput, TheMarkerTrackerCameraLeavesTheRecordAlone) {
  // The scanner switches OpenCV's OpenCL use on wherever OpenCL is there.
  EXPECT_EQ(cv::ocl::useOpenCL(), cv::ocl::haveOpenCL());
  scanner.init();
  // The arguments are fx, fy, cx and cy, as the matrix expected below shows; all four differ so
  // that a swap would be noticed.
  scanner.resetCameraIntrinsicMatrixMarkerTracker(200, 210, 80, 60);
  EXPECT_EQ(cv::norm(scanner.getCameraMatrix(), cv::Mat((cv::Mat_<double>(3, 3) << 200, 0, 80, 0, 210, 60, 0, 0, 1)),
                     cv::NORM_INF),
            0);
  // The new frame size is twice the principal point: 2 * 80 = 160 wide and 2 * 60 = 120 high.
  EXPECT_EQ(scanner.getFrameWidth(), 160);
  EXPECT_EQ(scanner.getFrameHeight(), 120);
  const ormo::com::ReconstructionParameters& record = scanner.getReconstructionParameters();
  // The record must go on describing the camera its keyframes were scanned with, here the
  // constructor's matrix and the 3 x 2 size from SetUp, or its saved camera would not fit its
  // points.
  EXPECT_EQ(cv::norm(record.camMatrix, camera(), cv::NORM_INF), 0) << "the record keeps its camera";
  EXPECT_EQ(record.width, 3);
  EXPECT_EQ(record.height, 2);
}

using scanner_test::PlaneKeyframe;

TEST(VelScannerLastKeyframe, AnImageOfTheLastKeyframeGivesAFrameEntryOnItsPlane) {
  velan::scanner::VelScanner scanner((cv::Mat_<double>(3, 3) << 300, 0, 160, 0, 300, 120, 0, 0, 1));
  // Scale 2 and depth 1.5 in the keyframe's scale: the plane lies at z = 1 + 3.
  Sophus::Sim3Group<float> pose = translatedBy(0, 0, 1);
  // A keyframe point p goes to scale * p + translation, so depth 1.5 becomes 2 * 1.5 + 1 = 4.
  // Forgetting the scale would give 2.5, which the loop below rejects.
  pose.setScale(2.0f);
  PlaneKeyframe keyframe(1.5f, pose, 11);
  ASSERT_TRUE(scanner.scanKeyFrame(nullptr, keyframe.record, false));

  scanner.matchPointCloudKeyPoints(keyframe.texture);
  const ormo::com::CloudMarkerParameters& marker = scanner.getCloudMarkerParameters();
  ASSERT_EQ(marker.framePoints.size(), 1u);
  const std::vector<cv::Point3f>& points = marker.framePoints[0];
  // Without a minimum count the loop below could pass by checking nothing.
  ASSERT_GT(points.size(), 20u) << "the blobs give keypoints with depth";
  // Points, keypoints, descriptor rows and colours are parallel lists: index k must mean the same
  // keypoint in all of them.
  ASSERT_EQ(marker.frameKeypoints[0].size(), points.size());
  ASSERT_EQ(marker.frameDescriptors[0].rows, static_cast<int>(points.size()));
  EXPECT_EQ(marker.markerSize, static_cast<int>(points.size()));
  for (std::size_t k = 0; k < points.size(); ++k) {
    const cv::KeyPoint& keypoint = marker.frameKeypoints[0][k];
    // Keypoints have sub-pixel positions, but depth and colour come from the truncated pixel. A
    // keypoint at x = 200.7 uses column 200, so its point has x = 3 * 40 / 300 = 0.4.
    const int x = static_cast<int>(keypoint.pt.x), y = static_cast<int>(keypoint.pt.y);
    EXPECT_NEAR(points[k].z, 4.0f, 1e-4) << "point " << k;
    EXPECT_NEAR(points[k].x, 3.0f * (x - 160) / 300.0f, 1e-4) << "point " << k;
    // Colours are stored row by row for a 320-pixel-wide image; pixel (5, 2) is entry 2 * 320 + 5
    // = 645.
    EXPECT_EQ(marker.frameColors[0][k], keyframe.record.colors[static_cast<std::size_t>(y * 320 + x)])
        << "point " << k << ": the colour of its own pixel";
  }
}

TEST_F(ScannerOutput, BuildingAMeshFromTheRecordSavesTheModel) {
  // This local scanner hides the fixture's, whose camera is made for 3 x 2 frames. It never gets a
  // scanner path, so the output folder is handed to buildMesh directly.
  velan::scanner::VelScanner scanner((cv::Mat_<double>(3, 3) << 300, 0, 160, 0, 300, 120, 0, 0, 1));
  Reconstructor reconstructor;
  reconstructor.voxelSettings = {60, 0.02f, 2};  // voxels as coarse as the small scan needs
  // A bowl: depth 2 at the centre, further away towards the sides.
  for (int k = 0; k < 2; ++k) {
    PlaneKeyframe keyframe(2.0f, translatedBy(0.2f * k, 0, 0), 11);
    // The depth grows with the squared distance from (160, 120). At pixel (0, 0) that is (25600 +
    // 14400) / 100 = 400, times 0.002 = 0.8, so the depth there is 2.8.
    for (int y = 0; y < PlaneKeyframe::kRows; ++y)
      for (int x = 0; x < PlaneKeyframe::kCols; ++x)
        keyframe.record.depthMap.at<float>(y, x) =
            2.0f + 0.002f * static_cast<float>((x - 160) * (x - 160) + (y - 120) * (y - 120)) / 100.0f;
    ASSERT_TRUE(scanner.scanKeyFrame(&reconstructor, keyframe.record, false));
  }
  std::string text;
  {
    // The inner scope ends the capture before the assertions run, and the text is kept so that a
    // failed mesh build can show what was printed.
    kestor_test::ConsoleCapture capture;
    scanner.buildMesh(folder.string() + "/", &reconstructor, 3);
    text = capture.text();
  }
  const ModelObj& model = reconstructor.getModel();
  // An empty model stops the test here; otherwise the depth loop below would pass without looking
  // at a vertex.
  ASSERT_FALSE(model.vertices.empty()) << text;
  EXPECT_EQ(reconstructor.getState(), Reconstructor::kSaved);
  // Every vertex lies within the depths the scan covers.
  for (const sr::Point3D_<float>& v : model.vertices) {
    // The bounds leave 0.1 on either side of the scanned depths 2.0 to 2.8 for the inexact surface
    // the voxels give.
    ASSERT_GT(v.z, 1.9f);
    ASSERT_LT(v.z, 2.9f);
  }
  // The number 3 passed to buildMesh ends up in the file name.
  EXPECT_TRUE(fs::exists(folder / "al_3.obj"));
}

}  // namespace
