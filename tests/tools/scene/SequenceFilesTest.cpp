// Sequence folder files: ground truth, depth images, intrinsics and the writer.
#include "tools/scene/SceneTestSupport.h"

#include "tools/scene/DefaultScene.h"
#include "tools/scene/SequenceWriter.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <fstream>
#include <limits>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string rather than an error, so a missing file shows
// up as a mismatch with the expected text.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so the next statement can already read it. Earlier content is replaced; a failed write
// goes unreported.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// The jump at frame 150 puts an abrupt change of pose in the data, so the round trip covers more
// than one smooth path.
TEST(GroundTruthFile, RoundTripKeepsTimestampsAndPoses) {
  scene_test::TemporaryFolder folder("groundtruth");
  const scene::Trajectory poses = scene::withJump(scene::makeTrajectory({}), 150, scene::defaultUnrelatedView());
  scene::StampedPoses written;
  for (std::size_t i = 0; i < poses.size(); ++i) written.push_back({i / 30.0, poses[i]});
  const std::string path = (folder.path() / scene::kGroundTruthFileName).string();
  scene::writeGroundTruth(path, written);
  const scene::StampedPoses read = scene::readGroundTruth(path);
  ASSERT_EQ(read.size(), written.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    // Timestamps are written with six decimals, which is off by at most 5e-7: 1/30 becomes
    // 0.033333, about 3.3e-7 too small.
    EXPECT_NEAR(read[i].timestamp, written[i].timestamp, 1e-6) << i;
    EXPECT_NEAR((read[i].pose.translation() - written[i].pose.translation()).norm(), 0.0, 1e-8) << i;
    // The product of one rotation's transpose with the other is the rotation left between them,
    // and its angle is 0 when they agree. This avoids comparing quaternions, where q and -q mean
    // the same rotation.
    EXPECT_NEAR(Eigen::AngleAxisd(read[i].pose.linear().transpose() * written[i].pose.linear()).angle(), 0.0, 1e-8)
        << i;
  }
}

TEST(GroundTruthFile, LinesAreTimestampTranslationQuaternionWithPositiveW) {
  scene_test::TemporaryFolder folder("groundtruth_format");
  Eigen::Isometry3d halfTurn = Eigen::Isometry3d::Identity();
  // A half turn about y has the quaternion x = 0, y = sin(90°) = 1, z = 0, w = cos(90°) = 0. With
  // w at zero its sign cannot settle which of q and -q is written, and the exact text below also
  // fails on a "-0.000000000".
  halfTurn.linear() = Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY()).toRotationMatrix();
  halfTurn.translation() = Eigen::Vector3d(1.5, -2, 0.25);
  const fs::path path = folder.path() / "gt.txt";
  scene::writeGroundTruth(path.string(), {{0.5, Eigen::Isometry3d::Identity()}, {2.0 / 3.0, halfTurn}});
  EXPECT_EQ(readText(path),
            "0.500000 0.000000000 0.000000000 0.000000000 0.000000000 0.000000000 0.000000000 1.000000000\n"
            "0.666667 1.500000000 -2.000000000 0.250000000 0.000000000 1.000000000 0.000000000 0.000000000\n");
}

TEST(GroundTruthFile, ReaderSkipsCommentsAndNamesTheBadLine) {
  scene_test::TemporaryFolder folder("groundtruth_errors");
  const fs::path good = folder.path() / "good.txt";
  // Four lines give one pose: the comment, the empty line and the line of blanks are skipped. The
  // quaternion 0 0 0 2 has length 2 and must be scaled to 0 0 0 1.
  writeText(good, "# timestamp tx ty tz qx qy qz qw\n\n1.0 1 2 3 0 0 0 2\n  \n");
  const scene::StampedPoses poses = scene::readGroundTruth(good.string());
  ASSERT_EQ(poses.size(), 1u);
  EXPECT_TRUE(poses[0].pose.linear().isApprox(Eigen::Matrix3d::Identity(), 1e-12));  // normalised
  EXPECT_EQ(poses[0].pose.translation(), Eigen::Vector3d(1, 2, 3));

  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {{"too few numbers", "0 1 2 3 0 0 0 1\n1 1 2 3 0 0 1\n"},
                        {"extra field", "0 1 2 3 0 0 0 1\n1 1 2 3 0 0 0 1 9\n"},
                        {"not a number", "0 1 2 3 0 0 0 1\n1 1 x 3 0 0 0 1\n"},
                        {"zero quaternion", "0 1 2 3 0 0 0 1\n1 1 2 3 0 0 0 0\n"}};
  for (const Case& c : cases) {
    const fs::path bad = folder.path() / "bad.txt";
    writeText(bad, c.text);
    try {
      scene::readGroundTruth(bad.string());
      ADD_FAILURE() << c.name << ": no error";
    } catch (const scene::FileError& e) {
      EXPECT_NE(std::string(e.what()).find(":2:"), std::string::npos) << c.name << ": " << e.what();
    }
  }
  EXPECT_THROW(scene::readGroundTruth((folder.path() / "missing.txt").string()), scene::FileError);
}

// The file holds 16-bit integers, so the largest depth is 65535 / kDepthPngScale; the values place
// that limit between 13.107 and 13.2. The first five values must survive, while the last five must
// all read back as 0.
TEST(DepthFile, RoundTripIsExactToTheFileStepAndMarksUnknownDepthZero) {
  scene_test::TemporaryFolder folder("depth");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Representable depths, then values that are no depth or out of range.
  const float values[] = {1.5f, 2.00013f, 0.0002f, 13.107f, 6.0f, 0.0f, -1.0f, nan, inf, 13.2f};
  cv::Mat depth(1, 10, CV_32F);
  for (int i = 0; i < 10; ++i) depth.at<float>(0, i) = values[i];
  const std::string path = (folder.path() / scene::depthFileName(3)).string();
  scene::writeDepthPng(path, depth);
  // IMREAD_ANYDEPTH keeps the stored 16 bits; without it OpenCV would convert the image to 8 bits
  // and the check could not see the file's real type.
  EXPECT_EQ(cv::imread(path, cv::IMREAD_ANYDEPTH).type(), CV_16U);
  const cv::Mat back = scene::readDepthPng(path);
  ASSERT_EQ(back.size(), depth.size());
  // Rounding to the nearest step is off by at most half a step, 0.5 / kDepthPngScale; the extra
  // 1e-6 leaves room for float rounding.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(back.at<float>(0, i), values[i], 0.5 / scene::kDepthPngScale + 1e-6) << i;
  for (int i = 5; i < 10; ++i) EXPECT_EQ(back.at<float>(0, i), 0.0f) << "value " << values[i];
  EXPECT_THROW(scene::writeDepthPng(path, cv::Mat(2, 2, CV_64F, cv::Scalar(1))), scene::FileError);
  EXPECT_THROW(scene::readDepthPng((folder.path() / "none.png").string()), scene::FileError);
  // This is a readable PNG with the wrong depth, so the reader has to check the pixel type and not
  // just whether decoding worked.
  cv::imwrite((folder.path() / "eight.png").string(), cv::Mat(2, 2, CV_8U, cv::Scalar(7)));
  EXPECT_THROW(scene::readDepthPng((folder.path() / "eight.png").string()), scene::FileError);
}

TEST(IntrinsicsFile, RoundTripAndLayout) {
  scene_test::TemporaryFolder folder("intrinsics");
  const fs::path path = folder.path() / scene::kIntrinsicsFileName;
  scene::writeIntrinsics(path.string(), scene::PinholeCamera::forSize(640, 480));
  EXPECT_EQ(readText(path), "512 512 320 240\n");
  scene::PinholeCamera odd = scene::PinholeCamera::forSize(333, 111);
  // Making fy differ from fx exposes swapped fields. It also has more digits than a stream's
  // default precision of six, which would store 266.412 and fail the comparison.
  odd.fy = 266.41234567;
  scene::writeIntrinsics(path.string(), odd);
  // The file has only fx, fy, cx and cy, so the image size has to come from the caller.
  const scene::PinholeCamera back = scene::readIntrinsics(path.string(), 333, 111);
  EXPECT_DOUBLE_EQ(back.fx, odd.fx);
  EXPECT_DOUBLE_EQ(back.fy, odd.fy);
  EXPECT_DOUBLE_EQ(back.cx, odd.cx);
  EXPECT_DOUBLE_EQ(back.cy, odd.cy);
  EXPECT_EQ(back.width, 333);
  writeText(path, "512 512\n");
  EXPECT_THROW(scene::readIntrinsics(path.string(), 640, 480), scene::FileError);
}

TEST(SequenceWriter, WritesFramesDepthGroundTruthAndIntrinsicsThatReadBack) {
  scene_test::TemporaryFolder folder("sequence");
  const fs::path out = folder.path() / "nested" / "seq";  // missing parents are created
  const scene::Scene world = scene::defaultScene();
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(48, 32);
  scene::TrajectorySettings motion;
  motion.frames = 3;
  const scene::Trajectory poses = scene::makeTrajectory(motion);
  scene::SequenceSettings settings;
  settings.render.format = scene::PixelFormat::Rgb;
  settings.fps = 25.0;
  int reported = 0;
  // The callback must run once per frame, in order: written has to be 1, 2, 3. It holds reported
  // by reference, so that variable must outlive the writeSequence call.
  settings.progress = [&](int written, int total) {
    EXPECT_EQ(written, reported + 1);
    EXPECT_EQ(total, 3);
    reported = written;
  };
  scene::writeSequence(out.string(), world, camera, poses, settings);
  EXPECT_EQ(reported, 3);

  const scene::StampedPoses truth = scene::readGroundTruth((out / scene::kGroundTruthFileName).string());
  ASSERT_EQ(truth.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    // The time follows settings.fps: frame 1 is at 1 / 25 = 0.04 s.
    EXPECT_NEAR(truth[i].timestamp, i / 25.0, 1e-6);
    EXPECT_TRUE(truth[i].pose.isApprox(poses[i], 1e-8));
    // Rendering the same pose again gives identical pixels and PNG is lossless, so the colour
    // comparison below can demand a difference of exactly 0. Depth cannot, as it is rounded to the
    // file's step.
    const scene::RenderedFrame expected = scene::render(world, camera, poses[i], settings.render);
    // The PNG holds ordinary colour; OpenCV reads it back as B, G, R.
    cv::Mat stored = cv::imread((out / scene::frameFileName(i)).string(), cv::IMREAD_UNCHANGED), rgb;
    // imread reports failure with an empty image, which this assertion catches before cvtColor
    // would throw on it.
    ASSERT_EQ(stored.type(), CV_8UC3);
    cv::cvtColor(stored, rgb, cv::COLOR_BGR2RGB);
    EXPECT_EQ(cv::norm(rgb, expected.image, cv::NORM_INF), 0.0);
    const cv::Mat depth = scene::readDepthPng((out / scene::depthFileName(i)).string());
    EXPECT_LE(cv::norm(depth, expected.depth, cv::NORM_INF), 0.5 / scene::kDepthPngScale + 1e-6);
  }
  const scene::PinholeCamera intrinsics = scene::readIntrinsics((out / scene::kIntrinsicsFileName).string(), 48, 32);
  EXPECT_DOUBLE_EQ(intrinsics.fx, camera.fx);
  EXPECT_DOUBLE_EQ(intrinsics.cy, camera.cy);
}

TEST(SequenceWriter, RefusesFoldersItMustNotOrCannotWrite) {
  scene_test::TemporaryFolder folder("refuse");
  const scene::Scene world = scene_test::frontalPlane(2.0);
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(8, 8);
  const scene::Trajectory one{Eigen::Isometry3d::Identity()};
  // This regular file serves twice below, as the output path itself and as the parent of one.
  writeText(folder.path() / "a_file", "x");
  fs::create_directories(folder.path() / "busy");
  writeText(folder.path() / "busy" / "notes.txt", "keep");
  struct Case {
    const char* name;
    fs::path out;
  };
  const Case cases[] = {{"path is a file", folder.path() / "a_file"},
                        {"parent is a file", folder.path() / "a_file" / "seq"},
                        {"folder not empty", folder.path() / "busy"},
                        {"no folder given", fs::path()}};
  for (const Case& c : cases) {
    EXPECT_THROW(scene::writeSequence(c.out.string(), world, camera, one), scene::FileError) << c.name;
  }
  // The table accepts any FileError; this asks for the specific type, which callers can catch to
  // suggest overwriting.
  EXPECT_THROW(scene::writeSequence((folder.path() / "busy").string(), world, camera, one), scene::FolderNotEmpty);
  // A refusal must leave the folder's existing content untouched.
  EXPECT_EQ(readText(folder.path() / "busy" / "notes.txt"), "keep");

  // An empty trajectory is a mistake in the arguments and not in the folder, hence
  // invalid_argument instead of FileError.
  EXPECT_THROW(scene::writeSequence((folder.path() / "empty").string(), world, camera, {}), std::invalid_argument);
  scene::PinholeCamera broken = camera;
  broken.width = 0;
  EXPECT_THROW(scene::writeSequence((folder.path() / "bad").string(), world, broken, one), std::invalid_argument);
  // Holds only if the camera is checked before the output folder is created.
  EXPECT_FALSE(fs::exists(folder.path() / "bad")) << "a rejected camera leaves no folder behind";
}

TEST(SequenceWriter, OverwriteReplacesAnEarlierSequenceAndKeepsOtherFiles) {
  scene_test::TemporaryFolder folder("overwrite");
  const std::string out = folder.str();
  const scene::Scene world = scene_test::frontalPlane(2.0);
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(8, 8);
  scene::TrajectorySettings motion;
  motion.frames = 4;
  // Runs without overwrite, which works because the folder is still empty. The other files are
  // therefore added afterwards; put there first, they would make this call throw FolderNotEmpty.
  scene::writeSequence(out, world, camera, scene::makeTrajectory(motion));
  // The last three names nearly match those of a sequence: a short number, an added suffix, a
  // letter among the digits. Cleaning up by prefix or extension alone would delete them.
  for (const char* other : {"notes.txt", "frame_12.png", "depth_000001.png.bak", "frame_00000a.png"})
    writeText(folder.path() / other, "keep");

  // Two frames replace four, so the files numbered 2 and 3 are left over from the first run and
  // must be removed, or the folder would mix two sequences.
  motion.frames = 2;
  scene::SequenceSettings settings;
  settings.overwrite = true;
  scene::writeSequence(out, world, camera, scene::makeTrajectory(motion), settings);
  EXPECT_TRUE(fs::exists(folder.path() / scene::frameFileName(1)));
  EXPECT_FALSE(fs::exists(folder.path() / scene::frameFileName(2))) << "stale frame left behind";
  EXPECT_FALSE(fs::exists(folder.path() / scene::depthFileName(3))) << "stale depth left behind";
  // Two entries show that the ground truth was replaced; appending would give six.
  EXPECT_EQ(scene::readGroundTruth((folder.path() / scene::kGroundTruthFileName).string()).size(), 2u);
  // A deleted file reads as an empty string, so this comparison catches removal as well as changed
  // content.
  for (const char* other : {"notes.txt", "frame_12.png", "depth_000001.png.bak", "frame_00000a.png"})
    EXPECT_EQ(readText(folder.path() / other), "keep") << other;
}

}  // namespace
