// The pixel selection of the keyframe point-cloud extraction, on hand-made
// inverse-depth fields.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

#include "slam/output/VelOutput3DWrapper.h"
#include "vision/com/BackProjection.h"

namespace {

using velan::InputPointDense;
using velan::VelOutput3DWrapper;
using Pose = Sophus::Sim3Group<float>;

// Width and height differ, so a mix-up of rows and columns shows up in the size checks. The inner
// area without the one-pixel border is 7 x 5 = 35 pixels.
constexpr int kW = 9, kH = 7;
constexpr int kX = 4, kY = 3;  // the pixel the cases look at
// Inverse intrinsics, applied as x * fxi + cxi: the focal length is 300 and the principal point is
// (4, 3), the looked-at pixel, whose ray is therefore the optical axis.
constexpr float kFxi = 1.f / 300.f, kFyi = 1.f / 300.f, kCxi = -4.f / 300.f, kCyi = -3.f / 300.f;

// A field of constant inverse depth and variance; colour (x, y, x + y, 100).
std::vector<InputPointDense> uniformField(float idepth, float idepthVar) {
  // Row-major, pixel (x, y) at y * kW + x. The colour encodes the position, so a value taken from
  // the wrong pixel is noticed.
  std::vector<InputPointDense> field(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      field[y * kW + x] = {idepth, idepthVar, {float(x), float(y), float(x + y), 100.f}};
  return field;
}

// Takes x before y, the opposite of depthMap(y, x). The reference points into the vector and lasts
// only until the field is resized.
InputPointDense& at(std::vector<InputPointDense>& field, int x, int y) {
  return field[y * kW + x];
}

// The eight neighbours of the looked-at pixel, in a fixed order.
const int kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// The similarity keeps its scale in the quaternion's norm: a unit rotation multiplied by 2 is read
// back as poseScale 2. The translation is not scaled.
Pose scaledPose(float scale) {
  Eigen::Quaternionf q(Eigen::AngleAxisf(0.3f, Eigen::Vector3f(0, 1, 0)));
  q.coeffs() *= scale;
  return Pose(q, Eigen::Vector3f(0.5f, -1.f, 2.f));
}

// Rejected pixels hold -1 in the depth map, so a positive depth is the sign of acceptance.
bool accepted(const VelOutput3DWrapper& out, int x, int y) {
  return out.depthMap(y, x) > 0.f;
}

TEST(VelOutput3DWrapperSelection, AcceptanceRules) {
  struct Case {
    const char* name;
    // Runs before the extraction and may change both the field and the wrapper's limits.
    std::function<void(std::vector<InputPointDense>&, VelOutput3DWrapper&)> setUp;
    float poseScale;
    bool accept;
  };
  const Case cases[] = {
      {"reliable plane", [](auto&, auto&) {}, 1.f, true},
      {"no inverse depth", [](auto& f, auto&) { at(f, kX, kY).idepth = 0.f; }, 1.f, false},
      {"negative inverse depth", [](auto& f, auto&) { at(f, kX, kY).idepth = -0.5f; }, 1.f, false},
      {"negative variance, even without a support requirement",
       [](auto& f, auto& out) {
         // With a negative variance v, no squared difference is below 2 * v, so the support is 0.
         // Lowering the requirement to 0 disables that rejection, and the sign of the variance
         // itself has to rule the pixel out.
         at(f, kX, kY).idepthVar = -1e-5f;
         out.minNeighbourSupport = 0;
       },
       1.f, false},
      {"isolated pixel (support 1)",
       [](auto& f, auto&) {
         // The difference of 1 in inverse depth, squared, is far above 2 * 1e-5, so no neighbour
         // supports the pixel and it counts only itself.
         for (auto& d : kNeighbours) at(f, kX + d[0], kY + d[1]).idepth = 2.f;
       },
       1.f, false},
      {"support of 7 of 9",
       [](auto& f, auto&) {
         // Two opposite corners drop out, which leaves 9 - 2 = 7 supporters, the pixel itself
         // included. Together with the next case this pins the default requirement at 7.
         at(f, kX - 1, kY - 1).idepth = 2.f;
         at(f, kX + 1, kY + 1).idepth = 2.f;
       },
       1.f, true},
      {"support of 6 of 9",
       [](auto& f, auto&) {
         // The first three entries of kNeighbours are the row above, so 9 - 3 = 6 supporters
         // remain.
         for (int k = 0; k < 3; ++k) at(f, kX + kNeighbours[k][0], kY + kNeighbours[k][1]).idepth = 2.f;
       },
       1.f, false},
      {"support of 6 with a lowered requirement",
       [](auto& f, auto& out) {
         for (int k = 0; k < 3; ++k) at(f, kX + kNeighbours[k][0], kY + kNeighbours[k][1]).idepth = 2.f;
         out.minNeighbourSupport = 6;
       },
       1.f, true},
      {"neighbours without depth do not support",
       [](auto& f, auto&) {
         for (int k = 0; k < 3; ++k) at(f, kX + kNeighbours[k][0], kY + kNeighbours[k][1]).idepth = -1.f;
       },
       1.f, false},
      {"depth^4 * variance above the relative limit",
       [](auto&, auto& out) { out.relativeVarianceLimit = 0.99e-5f; }, 1.f, false},
      {"depth^4 * variance at the relative limit",
       [](auto&, auto& out) { out.relativeVarianceLimit = 1.01e-5f; }, 1.f, true},
      {"absolute limit passes at pose scale 1",
       [](auto&, auto& out) { out.absoluteVarianceLimit = 1.5e-5f; }, 1.f, true},
      {"absolute limit fails at pose scale 2 (quaternion norm 2)",
       [](auto&, auto& out) { out.absoluteVarianceLimit = 1.5e-5f; }, 2.f, false},
      {"neighbourhood uncertainty just below the bound",
       [](auto& f, auto&) { for (auto& p : f) p.idepthVar = 7.4e-5f; }, 1.f, true},
      {"neighbourhood uncertainty above the bound",
       [](auto& f, auto&) { for (auto& p : f) p.idepthVar = 8e-5f; }, 1.f, false},
      {"one uncertain neighbour among certain ones",
       [](auto& f, auto&) { at(f, kX + 1, kY).idepthVar = 1.f; }, 1.f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Inverse depth 1 and variance 1e-5: depth^4 * variance = 1e-5.
    std::vector<InputPointDense> field = uniformField(1.f, 1e-5f);
    // A new wrapper for each case, because changed limits and collected points would otherwise
    // carry over into the next one.
    VelOutput3DWrapper out;
    c.setUp(field, out);
    // Height comes before width here. The absolute limit applies to depth^4 * variance * scale^2:
    // 1e-5 at scale 1 passes a limit of 1.5e-5, while 4e-5 at scale 2 does not.
    out.flushPC(field, kH, kW, scaledPose(c.poseScale), kFxi, kFyi, kCxi, kCyi);
    EXPECT_FLOAT_EQ(out.poseScale, c.poseScale);
    EXPECT_EQ(accepted(out, kX, kY), c.accept);
  }
}

// The bound on the neighbourhood uncertainty: with a constant variance v over
// the 3x3 block, c = sqrt(9 / W) * 60 * 255 * 0.5 - 20 where
// W = 1/v + 4/(v + 0.0001125) + 4/(v + 0.000225); accepted while c < 85.
TEST(VelOutput3DWrapperSelection, UncertaintyBoundMatchesItsFormula) {
  // 7.4e-5 and 7.6e-5 bracket the bound closely: they give c of about 84.4 and 85.1.
  for (float v : {1e-6f, 2e-5f, 5e-5f, 7.4e-5f, 7.6e-5f, 8e-5f, 1e-4f}) {
    SCOPED_TRACE(v);
    // One term for the centre, four for the direct neighbours and four for the corners. The added
    // variance grows with the squared pixel distance: 0.0001125 for 1 and twice that for 2.
    const double W = 1.0 / v + 4.0 / (v + 0.0001125) + 4.0 / (v + 0.000225);
    const double c = std::sqrt(9.0 / W) * 60 * 255 * 0.5 - 20;
    VelOutput3DWrapper out;
    // Lifts both depth limits out of reach, so that the neighbourhood uncertainty alone decides.
    out.relativeVarianceLimit = out.absoluteVarianceLimit = 1e9f;
    out.flushPC(uniformField(1.f, v), kH, kW, Pose(), kFxi, kFyi, kCxi, kCyi);
    EXPECT_EQ(accepted(out, kX, kY), c < 85.0) << "c = " << c;
  }
}

TEST(VelOutput3DWrapperSelection, BorderIsNeverAcceptedAndInnerPixelsAre) {
  VelOutput3DWrapper out;
  // Depth 2 raises depth^4 * variance to 16 * 1e-5 = 1.6e-4, which the default limits must still
  // admit.
  out.flushPC(uniformField(0.5f, 1e-5f), kH, kW, Pose(), kFxi, kFyi, kCxi, kCyi);
  ASSERT_EQ(out.depthMap.rows, kH);
  ASSERT_EQ(out.depthMap.cols, kW);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool border = x == 0 || y == 0 || x == kW - 1 || y == kH - 1;
      EXPECT_EQ(out.depthMap(y, x), border ? -1.f : 2.f) << x << "," << y;
    }
  }
  EXPECT_EQ(out.rgbColors.size(), size_t((kW - 2) * (kH - 2)));
}

TEST(VelOutput3DWrapperSelection, AcceptedPixelsYieldTheirDataInRowOrder) {
  std::vector<InputPointDense> field = uniformField(1.f, 1e-5f);
  // A depth field that varies slowly: inverse depth 0.5 + 0.001 x.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) at(field, x, y).idepth = 0.5f + 0.001f * x;
  // The slope above changes inverse depth by 0.001 per column; squared, that is 1e-6, below 2 *
  // 1e-5, so inner pixels keep their full support. The scale of 1.7 must show in the distances but
  // not in the depths.
  const Pose pose = scaledPose(1.7f);
  VelOutput3DWrapper out;
  out.flushPC(field, kH, kW, pose, kFxi, kFyi, kCxi, kCyi);

  const size_t n = out.pixelIndices.size();
  ASSERT_EQ(n, size_t((kW - 2) * (kH - 2)));
  ASSERT_EQ(out.depths.size(), n);
  ASSERT_EQ(out.distances.size(), n);
  ASSERT_EQ(out.rgbColors.size(), n);
  // Starting below the first valid index lets the strict comparison hold from the first point on;
  // it then proves both row order and the absence of duplicates.
  int previous = -1;
  for (size_t k = 0; k < n; ++k) {
    const int index = out.pixelIndices[k], x = index % kW, y = index / kW;
    EXPECT_GT(index, previous);
    previous = index;
    EXPECT_FLOAT_EQ(out.depths[k], 1.f / at(field, x, y).idepth);
    EXPECT_EQ(out.depthMap(y, x), out.depths[k]);
    const Eigen::Vector3f P =
        ormo::com::get3DPoint(out.depths[k], pose, x, y, kFxi, kFyi, kCxi, kCyi);
    // The pose's translation is the camera centre in the world, so this is the length of the
    // viewing ray in world units.
    EXPECT_FLOAT_EQ(out.distances[k], (P - pose.translation()).norm());
    // The first three colour values keep their order; the fourth, 100, is dropped.
    EXPECT_EQ(out.rgbColors[k], cv::Point3f(x, y, x + y));
  }
  // The distance from the camera centre is the depth along the ray times the
  // pose's scale: depth * scale * |(x fxi + cxi, y fyi + cyi, 1)|.
  const int x = out.pixelIndices[0] % kW, y = out.pixelIndices[0] / kW;
  // For the first accepted pixel, (1, 1), the ray is about (-0.01, -0.0067, 1). The rotation does
  // not change its length, so the distance is about 1.996 * 1.7 * 1.00007 = 3.393.
  const float ray = Eigen::Vector3f(x * kFxi + kCxi, y * kFyi + kCyi, 1.f).norm();
  EXPECT_NEAR(out.distances[0], out.depths[0] * 1.7f * ray, 1e-4f);
}

TEST(VelOutput3DWrapperSelection, FieldWithoutDepthGivesEmptyCloud) {
  VelOutput3DWrapper out;
  out.flushPC(uniformField(-1.f, -1.f), kH, kW, Pose(), kFxi, kFyi, kCxi, kCyi);
  EXPECT_EQ(cv::countNonZero(out.depthMap != -1.f), 0);
  EXPECT_TRUE(out.rgbColors.empty());
  EXPECT_TRUE(out.depths.empty());
  // pixelColors covers the whole image whether or not a pixel has depth, unlike rgbColors, which
  // holds accepted pixels only.
  ASSERT_EQ(out.pixelColors.size(), size_t(kW * kH));
  EXPECT_EQ(out.pixelColors[kW + 2], cv::Point3f(2, 1, 3));
}

TEST(VelOutput3DWrapperSelection, ShortInputAcceptsNothing) {
  std::vector<InputPointDense> field = uniformField(1.f, 1e-5f);
  // One entry short of kW * kH. The depth map still gets its size, but neither points nor colours
  // are collected.
  field.resize(kW * kH - 1);
  VelOutput3DWrapper out;
  out.flushPC(field, kH, kW, Pose(), kFxi, kFyi, kCxi, kCyi);
  EXPECT_EQ(out.depthMap.size(), cv::Size(kW, kH));
  EXPECT_TRUE(out.depths.empty());
  EXPECT_TRUE(out.pixelColors.empty());
}

TEST(VelOutput3DWrapperSelection, RepeatedExtractionsRenewOnlyDepthMapAndColours) {
  VelOutput3DWrapper out;
  std::vector<InputPointDense> first = uniformField(1.f, 1e-5f);
  out.flushPC(first, kH, kW, Pose(), kFxi, kFyi, kCxi, kCyi);
  const size_t accepted = out.depths.size();

  std::vector<InputPointDense> second = uniformField(-1.f, -1.f);
  at(second, kX, kY) = first[kY * kW + kX];  // isolated, so rejected
  out.flushPC(second, kH, kW, Pose(), kFxi, kFyi, kCxi, kCyi);

  EXPECT_EQ(cv::countNonZero(out.depthMap != -1.f), 0);
  EXPECT_TRUE(out.rgbColors.empty());
  // The per-point vectors keep the first call's 35 entries while rgbColors is emptied, so after a
  // repeated call on one wrapper index k no longer pairs them. pixelColors grows by a whole image
  // per call.
  EXPECT_EQ(out.depths.size(), accepted);
  EXPECT_EQ(out.distances.size(), accepted);
  EXPECT_EQ(out.pixelIndices.size(), accepted);
  EXPECT_EQ(out.pixelColors.size(), size_t(2 * kW * kH));
}

TEST(VelOutput3DWrapperSelection, EverySelectionReseedsTheRandomGenerator) {
  std::srand(1);
  const int firstAfterSeed = std::rand();
  // Moves the generator away from the state of seed 1, so that the match below can only come from
  // the extraction. The generator is global to the process: callers that use std::rand see their
  // sequence restart.
  std::srand(12345);
  for (int i = 0; i < 10; ++i) (void)std::rand();

  VelOutput3DWrapper out;
  out.flushPC(uniformField(1.f, 1e-5f), kH, kW, Pose(), kFxi, kFyi, kCxi, kCyi);
  EXPECT_EQ(std::rand(), firstAfterSeed);

  std::srand(777);
  out.flushPCWriteToFile(uniformField(1.f, 1e-5f), kH, kW, Pose(), kFxi, kFyi, kCxi, kCyi, "");
  EXPECT_EQ(std::rand(), firstAfterSeed);
}

// A fresh, empty folder under the test temp directory.
std::filesystem::path freshFolder(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / name;
  // Needed because some of the written files are appended to: leftovers of an earlier run would
  // change their contents. A folder that does not exist is no error here.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// A file that cannot be opened reads as an empty string, so its absence appears as a text
// mismatch.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(VelOutput3DWrapperSelection, PointWritingVariantCollectsWorldPointsAndWritesOnlyInItsFolder) {
  std::vector<InputPointDense> field = uniformField(-1.f, -1.f);
  // One 3x3 block of depth 2 around the looked-at pixel: only it is accepted.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) at(field, kX + dx, kY + dy) = {0.5f, 1e-5f, {3, 2, 1, 100}};
  const Pose pose = scaledPose(1.f);

  // Without a folder nothing is written, not even into the working directory.
  const std::filesystem::path cwd = freshFolder("output_wrapper_cwd");
  // The working directory belongs to the whole process, so it is restored before the first ASSERT,
  // which could leave the test early.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  VelOutput3DWrapper silent;
  // Even with this flag set, the empty folder name must suppress the output.
  silent.writeToFile = true;
  silent.flushPCWriteToFile(field, kH, kW, pose, kFxi, kFyi, kCxi, kCyi, "");
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::is_empty(cwd));
  // Within the block an edge pixel has 6 supporters and a corner pixel 4, both below 7; only the
  // centre has all 9.
  ASSERT_EQ(silent.points3D.size(), 1u);
  EXPECT_TRUE(silent.depthMap.empty()) << "the point-writing variant leaves the depth map alone";
  EXPECT_TRUE(silent.pixelColors.empty());

  // The pixel lies on the optical axis, so the point is the rotated (0, 0, 2) plus the
  // translation, about (1.091, -1, 3.911).
  const Eigen::Vector3f P = ormo::com::get3DPoint(2.f, pose, kX, kY, kFxi, kFyi, kCxi, kCyi);
  EXPECT_EQ(silent.points3D[0], cv::Point3f(P.x(), P.y(), P.z()));
  EXPECT_EQ(silent.depths, std::vector<float>{2.f});
  EXPECT_EQ(silent.pixelIndices, std::vector<int>{kY * kW + kX});

  // With a folder, both debug files go there; the point file is appended to.
  const std::filesystem::path folder = freshFolder("output_wrapper_debug");
  VelOutput3DWrapper out;
  out.flushPCWriteToFile(field, kH, kW, pose, kFxi, kFyi, kCxi, kCyi, folder.string());
  out.flushPCWriteToFile(field, kH, kW, pose, kFxi, kFyi, kCxi, kCyi, folder.string());
  EXPECT_EQ(out.points3D.size(), 2u);

  const Eigen::Quaternionf& q = pose.quaternion();
  std::ostringstream pixels, points;
  // Compared character by character, including the irregular spaces around the line breaks.
  // Numbers use the default stream precision.
  pixels << "quat : x : y : z:w \n"
         << q.x() << " : " << q.y() << " : " << q.z() << " : " << q.w() << " \n "
         << "array idx : x : y :  depth : distance \n"
         << kY * kW + kX << " : " << kX << " : " << kY << " : " << 2 << " : "
         << out.distances[0] << "\n";
  points << P.x() << " " << P.y() << " " << P.z() << " 3 2 1\n";
  // One entry after two calls: this file is rewritten each time and lists only the current call's
  // pixels.
  EXPECT_EQ(readFile(folder / "keyframePixels.txt"), pixels.str());
  EXPECT_EQ(readFile(folder / "keyframePoints.txt"), points.str() + points.str());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(VelOutput3DWrapperSelection, PointCloudWriters) {
  VelOutput3DWrapper out;
  out.points3D = {{1, 2, 3}, {4, 5, 6}};
  // One colour for two points: the second point is still written, with 0 in its last column.
  out.rgbColors = {{0, 0, 255}};
  out.distances = {7.5f, 8.f};
  const std::filesystem::path folder = freshFolder("output_wrapper_clouds");

  std::ofstream cloud(folder / "cloud.txt");
  out.writePointCloud("unused", cloud);
  // The writer closes the caller's stream, which also flushes it, so the file can be read back at
  // once.
  EXPECT_FALSE(cloud.is_open());
  EXPECT_EQ(readFile(folder / "cloud.txt"), "1 2 3 1\n4 5 6 0\n");

  out.writePointCloudDistances(folder.string());
  out.writePointCloudDistances(folder.string());
  const std::string line1 = "dist: 7.5 pts: 1 2 3\ndist: 8 pts: 4 5 6\n";
  EXPECT_EQ(readFile(folder / "distances.txt"), line1 + line1);

  // Leaves one distance for two points; the mismatch must raise an exception rather than read past
  // the end.
  out.distances.pop_back();
  EXPECT_THROW(out.writePointCloudDistances(folder.string()), std::out_of_range);
}

}  // namespace
