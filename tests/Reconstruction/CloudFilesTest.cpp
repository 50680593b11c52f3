// The cloud object's file writer and its YAML and NVM loaders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "Reconstruction/src/CloudObj.h"
#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"

namespace {

// Gives an empty string when the file cannot be opened, so a missing output fails the comparison
// with the expected text.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gives each test a temporary folder with separate source and destination folders, so that an
// image found in the destination can only have been put there by the loader.
class CloudFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    temp = std::make_unique<kestor_test::TempFolder>("kestor-files");
    folder = temp->str();
    source = folder + "/source";
    destination = folder + "/destination";
    ASSERT_EQ(mkdir(source.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(destination.c_str(), 0700), 0);
  }
  void TearDown() override { temp.reset(); }
  void image(const std::string& name, int width, int height) {
    // cv::Mat takes rows before columns, hence height first. A failed assertion leaves only this
    // helper, though the test is still marked as failed.
    ASSERT_TRUE(cv::imwrite(source + "/" + name, cv::Mat(height, width, CV_8UC3, cv::Scalar(10, 20, 30))));
  }
  // The temporary stream is closed at the end of the statement, so the content is on disk before a
  // loader opens it.
  void text(const std::string& name, const std::string& content) { std::ofstream(source + "/" + name) << content; }
  std::unique_ptr<kestor_test::TempFolder> temp;
  std::string folder, source, destination;
};

TEST_F(CloudFiles, PointOnlyObj) {
  CloudObj cloud;
  // Coordinates are written with six decimals, so 1e-7 becomes 0.000000, and the fourth component
  // is left out. One normal for two points is accepted: the two lists are written independently.
  cloud.points = {{1, 2, 3, 0}, {-0.5f, 0, 1e-7f, 0}};
  cloud.normals = {{0, 0, 1, 0}};
  cloud.saveCloudToFiles(folder + "/cloud");
  EXPECT_EQ(readFile(folder + "/cloud.obj"),
            "v 1.000000 2.000000 3.000000\nv -0.500000 0.000000 0.000000\nvn 0.000000 0.000000 1.000000\n");
}

// With the R9T header a camera line holds the name, focal length, nine rotation entries row by
// row, the translation, and two distortion values. A point line holds position, colour and a
// measurement count, then camera index, feature index and image position for each measurement.
TEST_F(CloudFiles, NvmWithRotationMatricesAndTranslations) {
  image("a.jpg", 64, 48);
  image("b.jpg", 32, 16);
  text("scene.nvm",
       "NVM_V3_R9T\n2\n"
       "a.jpg 500 1 0 0 0 1 0 0 0 1 0.1 0.2 0.3 25 0\n"
       "b.jpg 400 0 -1 0 1 0 0 0 0 1 1 2 3 -16 0.5\n"
       "2\n"
       "1 2 3 255 0 0 2 0 5 10.0 11.0 1 6 12.0 13.0\n"
       "-1 0.5 4 0 255 0 1 1 7 1.0 2.0\n");
  CloudObj cloud;
  kestor_test::ConsoleCapture capture;
  EXPECT_TRUE(cloud.loadFromNVM(source + "/scene.nvm", destination));
  // The projections are the measurements summed over the points: 2 + 1 = 3.
  EXPECT_EQ(capture.text(), "2 cameras; 2 3D points; 3 projections\n");
  ASSERT_EQ(cloud.cameras.size(), 2u);
  const CameraModel& b = cloud.cameras[1];
  EXPECT_EQ(b.focal, 400);
  EXPECT_EQ(b.rotation[0][1], -1);
  EXPECT_EQ(b.rotation[1][0], 1);
  EXPECT_EQ(b.translation[2], 3);
  EXPECT_EQ(b.k1, -16);
  EXPECT_EQ(b.k2, 0.5);
  // k1 is kept as read, while radial is k1 divided by the squared focal length: -16 / 160000 =
  // -0.0001.
  EXPECT_EQ(b.radial, -16.0 / (400.0 * 400.0));
  EXPECT_EQ(b.distortionType, -1);
  EXPECT_EQ(b.width, 32);
  EXPECT_EQ(b.height, 16);
  // The file gives no principal point; the expected cx is half the width of the 32-pixel image.
  EXPECT_EQ(b.cx, 16);
  EXPECT_EQ(b.imageName, "b.jpg");
  EXPECT_EQ(cloud.cameras[0].width, 64);
  EXPECT_EQ(cloud.folder, destination + "/");
  EXPECT_FALSE(cv::imread(destination + "/a.jpg").empty()) << "the images are copied into the folder";
  ASSERT_EQ(cloud.points.size(), 2u);
  EXPECT_EQ(cloud.points[1].z, 4);
  EXPECT_EQ(cloud.tree.size(), 2u);
  // Only the camera indices of the measurements are kept here: the first point is seen by cameras
  // 0 and 1, the second by camera 1 alone. The feature indices 5, 6 and 7 do not appear.
  EXPECT_EQ(cloud.pointCameras, (std::vector<std::vector<int>>{{0, 1}, {1}}));
}

// Without R9T in the header, a camera's pose is a quaternion, scalar first, followed by its centre
// instead of a translation. The second camera names an image that was never written, which must
// not make the load fail or shift the camera indices.
TEST_F(CloudFiles, NvmWithQuaternionsAndCentres) {
  image("a.jpg", 8, 8);
  // 90 degrees about z, centre (1, 0, 0): t = -R c = (0, -1, 0).
  text("scene.nvm",
       "NVM_V3\n2\n"
       "a.jpg 300 0.70710678 0 0 0.70710678 1 0 0 0 0\n"
       "missing.jpg 300 1 0 0 0 0 0 0 0 0\n"
       "1\n0.5 0.5 0.5 0 0 0 1 0 0 1 1\n");
  CloudObj cloud;
  kestor_test::ConsoleCapture capture;
  EXPECT_TRUE(cloud.loadFromNVM(source + "/scene.nvm", destination));
  capture.text();
  ASSERT_EQ(cloud.cameras.size(), 2u);
  // The quaternion has only eight digits, so the pose is compared within a tolerance.
  EXPECT_NEAR(cloud.cameras[0].rotation[0][1], -1, 1e-7);
  EXPECT_NEAR(cloud.cameras[0].translation[0], 0, 1e-7);
  EXPECT_NEAR(cloud.cameras[0].translation[1], -1, 1e-7);
  EXPECT_EQ(cloud.cameras[1].width, 0) << "an unreadable image gives a camera of size 0";
}

TEST_F(CloudFiles, RejectedNvmFilesLeaveTheCloudAsItWas) {
  struct Case {
    const char* name;
    std::string content;
    bool printsLine;
  };
  // The single camera is refused silently, while the malformed files also print a line. The third
  // file stops after 8 of a camera's 10 numbers, and the fourth announces two points but holds
  // one.
  const Case cases[] = {
      {"a single camera", "1\na.jpg 500 1 0 0 0 0 0 0 0 0\n1\n0 0 0 0 0 0 0\n", false},
      {"no camera count", "NVM_V3\nabc\n", true},
      {"a file ending inside a camera", "NVM_V3\n2\na.jpg 500 1 0 0 0 0 0 0\n", true},
      {"a file ending inside a point", "NVM_V3\n2\na.jpg 1 1 0 0 0 0 0 0 0 0\nb.jpg 1 1 0 0 0 0 0 0 0 0\n2\n1 2 3 0 0 0 1 0 0 1 1\n", true},
  };
  for (const Case& c : cases) {
    text("bad.nvm", c.content);
    CloudObj cloud;
    // Placeholder contents: three cameras and one point, counts that a partly applied load would
    // change.
    cloud.cameras.resize(3);
    cloud.points.push_back({7, 7, 7, 0});
    kestor_test::ConsoleCapture capture;
    EXPECT_FALSE(cloud.loadFromNVM(source + "/bad.nvm", destination)) << c.name;
    // Output is expected exactly when printsLine is set.
    EXPECT_EQ(capture.text().empty(), !c.printsLine) << c.name;
    EXPECT_EQ(cloud.cameras.size(), 3u) << c.name;
    EXPECT_EQ(cloud.points.size(), 1u) << c.name;
    EXPECT_TRUE(cloud.pointCameras.empty()) << c.name;
    EXPECT_EQ(cloud.folder, "") << c.name;
  }
  CloudObj cloud;
  EXPECT_FALSE(cloud.loadFromNVM(source + "/no-such-file.nvm", destination));
}

// A point count of 0 also returns false, but unlike a malformed file it leaves the cameras that
// were read in the cloud. The result alone therefore does not tell whether the cloud was changed.
TEST_F(CloudFiles, NvmWithoutPointsKeepsItsCameras) {
  text("scene.nvm", "NVM_V3\n2\na.jpg 1 1 0 0 0 0 0 0 0 0\nb.jpg 1 1 0 0 0 0 0 0 0 0\n0\n");
  CloudObj cloud;
  EXPECT_FALSE(cloud.loadFromNVM(source + "/scene.nvm", destination));
  EXPECT_EQ(cloud.cameras.size(), 2u);
  EXPECT_TRUE(cloud.points.empty());
}

TEST_F(CloudFiles, KeyframeMapYaml) {
  image("kf-0.jpg", 20, 10);
  {
    // The storage lives in its own block, so its destructor finishes and closes the file before
    // the loader reads it.
    cv::FileStorage storage(source + "/map.yml", cv::FileStorage::WRITE);
    storage << "Size" << 3 << "levels" << 4;
    storage << "Points" << (cv::Mat_<double>(3, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 9);
    storage << "RGBColors" << cv::Mat::zeros(3, 3, CV_64F);
    storage << "FramesCount" << 2;
    // One row per point and one column per frame, with -1 where the frame does not see the point.
    // Entries are cut to integers, so 0.9 in the last row is expected as 0 in pointCameras, not
    // rounded to 1.
    storage << "ImagesPoints" << (cv::Mat_<double>(3, 2) << 1, -1, -1, 1, 0.9, -1);
    storage << "FrameT0" << (cv::Mat_<double>(3, 1) << 0.5, 0, 0);
    storage << "FrameR0" << cv::Mat::eye(3, 3, CV_64F);
  }
  // The intrinsics come from the caller rather than the file. The two focal lengths differ so that
  // the expected 101 can only be their mean, (100 + 102) / 2.
  const cv::Mat K = (cv::Mat_<double>(3, 3) << 100, 0, 10, 0, 102, 5, 0, 0, 1);
  CloudObj cloud;
  EXPECT_EQ(cloud.loadFromYAMLSlam(source + "/map.yml", "kf-", destination, K, cv::Mat::zeros(1, 5, CV_64F)), 0);
  EXPECT_EQ(cloud.pointCameras, (std::vector<std::vector<int>>{{1, -1}, {-1, 1}, {0, -1}}));
  ASSERT_EQ(cloud.cameras.size(), 2u);
  const CameraModel& camera = cloud.cameras[0];
  EXPECT_EQ(camera.focal, 101);
  EXPECT_EQ(camera.translation[0], 0.5) << "the pose is used as stored";
  EXPECT_EQ(camera.rotation[1][1], 1);
  EXPECT_EQ(camera.width, 20);
  EXPECT_EQ(camera.imageName, "kf-0.jpg");
  // The empty camera keeps its place, so that a camera's index stays equal to its frame number.
  EXPECT_EQ(cloud.cameras[1].focal, 0) << "a frame without pose gets an empty camera";
  EXPECT_EQ(cloud.folder, destination + "/");
  EXPECT_FALSE(cv::imread(destination + "/kf-0.jpg").empty());
  ASSERT_EQ(cloud.points.size(), 3u);
  // Each row of Points is one point, so the third is (7, 8, 9).
  EXPECT_EQ(cloud.points[2].y, 8);
  EXPECT_EQ(cloud.tree.size(), 3u);
}

TEST_F(CloudFiles, ReconstructionYaml) {
  {
    cv::FileStorage storage(source + "/scan.yml", cv::FileStorage::WRITE);
    storage << "Size" << 2;
    storage << "RGBColorsALL" << std::vector<cv::Point3f>{{1, 2, 3}, {4, 5, 6}};
    storage << "FramesCount" << 2;
    // Single precision here, where the keyframe map stores doubles; the visibility is expected in
    // sourcePointCameras rather than pointCameras.
    storage << "ImagesPoints" << (cv::Mat_<float>(2, 2) << 1, -1, -1, 1);
    // Camera-to-world: at (0, 0, -2), turned 90 degrees about z.
    storage << "FrameT0" << (cv::Mat_<double>(3, 1) << 0, 0, -2);
    storage << "FrameR0" << (cv::Mat_<double>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
    // Frame 1 gets a translation but no rotation, and half a pose must count as none.
    storage << "FrameT1" << (cv::Mat_<double>(3, 1) << 1, 1, 1);
    storage << "CamMatrix" << (cv::Mat_<double>(3, 3) << 500, 0, 320, 0, 500, 240, 0, 0, 1);
  }
  CloudObj cloud;
  EXPECT_EQ(cloud.loadFromYAML(source + "/scan.yml", "frame-", destination), 0);
  EXPECT_EQ(cloud.sourcePointCameras, (std::vector<std::vector<int>>{{1, -1}, {-1, 1}}));
  ASSERT_EQ(cloud.cameras.size(), 2u);
  const CameraModel& camera = cloud.cameras[0];
  // Inverting the stored pose transposes the rotation, so the 1 at row 1, column 0 moves to row 0,
  // column 1. The translation becomes -R^T c: the turn about z leaves (0, 0, -2) as it is, and the
  // sign change gives 2.
  EXPECT_EQ(camera.rotation[0][1], 1) << "world-to-camera: the inverse rotation";
  EXPECT_EQ(camera.translation[2], 2);
  EXPECT_EQ(camera.imageName, "frame-0.jpg");
  // No image was written for this test, so the width does not depend on reading one.
  EXPECT_EQ(camera.width, 640);
  EXPECT_EQ(cloud.cameras[1].focal, 0) << "frame 1 has no rotation";
  EXPECT_EQ(cloud.folder, destination + "/");
  EXPECT_EQ(cloud.sourceCount, 0u) << "the file's points are not read";
}

TEST_F(CloudFiles, MalformedYamlLeavesTheCloudAsItWas) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The cases fail at different depths: while parsing the text, on a count that parses but is out
  // of range, and on a matrix that reads well but has the wrong shape for a rotation.
  const Case cases[] = {
      {"not YAML", "%YAML:1.0\n---\nSize: [1, 2\n"},
      {"a negative frame count", "%YAML:1.0\n---\nSize: 0\nFramesCount: -3\n"},
      {"a rotation that is no 3x3 matrix",
       "%YAML:1.0\n---\nSize: 0\nFramesCount: 1\nFrameT0: !!opencv-matrix\n   rows: 3\n   cols: 1\n   dt: d\n"
       "   data: [ 0., 0., 0. ]\nFrameR0: !!opencv-matrix\n   rows: 1\n   cols: 2\n   dt: d\n   data: [ 1., 0. ]\n"
       "CamMatrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ 1., 0., 0., 0., 1., 0., 0., 0., 1. ]\n"},
  };
  const cv::Mat K = cv::Mat::eye(3, 3, CV_64F);
  for (const Case& c : cases) {
    text("bad.yml", c.content);
    CloudObj cloud;
    // Placeholder contents, so that clearing the cloud before the file has proved readable would
    // show up below.
    cloud.cameras.resize(1);
    cloud.sourcePointCameras = {{1}};
    kestor_test::ConsoleCapture capture;
    // Both loaders return 0 here just as they do after a successful load, so the failure is
    // recognised by the printed line and the unchanged cloud. They run on the same object, one
    // after the other, so neither may disturb it.
    EXPECT_EQ(cloud.loadFromYAML(source + "/bad.yml", "frame-", destination), 0) << c.name;
    EXPECT_EQ(cloud.loadFromYAMLSlam(source + "/bad.yml", "frame-", destination, K, cv::Mat::zeros(1, 5, CV_64F)), 0)
        << c.name;
    const std::string lines = capture.text();
    // Each message starts with its loader's own name, which shows that both of them reported the
    // file.
    EXPECT_NE(lines.find("loadFromYAML: cannot read"), std::string::npos) << c.name << ": " << lines;
    EXPECT_NE(lines.find("loadFromYAMLSlam: cannot read"), std::string::npos) << c.name << ": " << lines;
    EXPECT_EQ(cloud.cameras.size(), 1u) << c.name;
    EXPECT_EQ(cloud.sourcePointCameras, (std::vector<std::vector<int>>{{1}})) << c.name;
    EXPECT_TRUE(cloud.points.empty()) << c.name;
  }
}

}  // namespace
