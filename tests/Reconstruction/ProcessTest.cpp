// The voxel filter against its grid-walk definition, its edge cases and
// guards, and the orientation of normals by camera votes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CloudTestSupport.h"
#include "Reconstruction/src/NormalEstimator.h"
#include "Reconstruction/src/Process.h"
#include "support/ConsoleCapture.h"

namespace {

using namespace cloud_test;

// A model whose source cloud holds the points with their colours and the
// given visibility rows (one per point).
void fill(ModelObj& model, const std::vector<cv::Point3f>& points, const std::vector<cv::Point3f>& colours,
          const std::vector<std::vector<int>>& visibility) {
  // Points go in first; row r of the matrix then belongs to source point r, with one column per
  // frame and 1 for seen, -1 for not seen.
  model.fillInRTree(points, colours);
  cv::Mat m(static_cast<int>(visibility.size()), visibility.empty() ? 0 : static_cast<int>(visibility[0].size()),
            CV_64F);
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) m.at<double>(r, c) = visibility[r][c];
  model.fillPtToCamIdx(m.cols, m);
}

// One row per point with a single frame, for tests in which visibility must not keep a point out.
std::vector<std::vector<int>> seenByFrame0(std::size_t n) { return std::vector<std::vector<int>>(n, {1}); }

TEST(VoxelFilter, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<cv::Point3f> points;
    std::vector<cv::Point3f> colours;  // empty: all (1, 2, 3)
    std::vector<std::vector<int>> visibility;  // empty: every point seen by frame 0
    float voxel;
    // A cell gives a point when it holds more members than this: with 2, three are needed; with 0,
    // one is enough. A negative value is the exception and lets nothing through.
    int minPoints;
    // Compared by index, so the points stand in the order in which the filter gives them out.
    std::vector<cv::Point3f> expected;
    std::vector<cv::Point3f> expectedColours;        // checked when not empty
    std::vector<std::vector<int>> expectedCameras;  // checked when not empty
  };
  // The grid starts at the cloud's minimum. In the first case the cells run from 1.2 to 2.2 and
  // from 2.2 to 3.2, holding two and three members. In the second, x = 2.0 ends one cell and
  // starts the next, so it enters both centroids. For the even count, each colour channel is
  // sorted on its own: x gives 10, 20, 30, 40 and so 25, z gives 1, 5, 7, 9 and so 6, a colour
  // that no member has.
  const Case cases[] = {
      {"two members give nothing, three give a point",
       {{1.2f, 1.2f, 1.2f}, {1.4f, 1.4f, 1.4f}, {2.2f, 2.3f, 2.4f}, {2.4f, 2.5f, 2.6f}, {2.6f, 2.7f, 2.8f}},
       {}, {}, 1.0f, 2,
       {{(2.2f + 2.4f + 2.6f) / 3, (2.3f + 2.5f + 2.7f) / 3, (2.4f + 2.6f + 2.8f) / 3}}, {}, {}},
      {"a point on a shared face counts in both cells",
       {{1.0f, 1.2f, 1.2f}, {1.5f, 1.5f, 1.5f}, {2.0f, 1.5f, 1.5f}, {2.5f, 1.5f, 1.5f}, {3.0f, 1.8f, 1.8f}},
       {}, {}, 1.0f, 2,
       {{(1.0f + 1.5f + 2.0f) / 3, (1.2f + 1.5f + 1.5f) / 3, (1.2f + 1.5f + 1.5f) / 3},
        {(2.0f + 2.5f + 3.0f) / 3, (1.5f + 1.5f + 1.8f) / 3, (1.5f + 1.5f + 1.8f) / 3}},
       {}, {}},
      {"a centroid with a zero coordinate gives no point and no colour",
       {{-0.5f, 4.8f, 6.8f}, {0.5f, 5.2f, 7.2f}, {0.0f, 5.0f, 7.0f}}, {}, {}, 2.0f, 2, {}, {}, {}},
      {"the camera list joins the members' frames",
       {{1.1f, 1.1f, 1.1f}, {1.5f, 1.5f, 1.5f}, {1.9f, 1.9f, 1.9f}}, {},
       {{1, -1, -1}, {-1, -1, 1}, {1, -1, -1}}, 1.0f, 2,
       {{1.5f, 1.5f, 1.5f}}, {}, {{1, -1, 1}}},
      {"an even member count takes the mean of the middle colours",
       {{1.1f, 1.1f, 1.1f}, {1.3f, 1.3f, 1.3f}, {1.7f, 1.7f, 1.7f}, {1.9f, 1.9f, 1.9f}},
       {{40, 1, 7}, {10, 2, 5}, {30, 3, 9}, {20, 4, 1}}, {}, 1.0f, 2,
       {{1.5f, 1.5f, 1.5f}}, {{25, 2.5f, 6}}, {}},
      {"a negative minimum lets no cell through",
       {{1.1f, 1.1f, 1.1f}, {1.3f, 1.3f, 1.3f}, {1.7f, 1.7f, 1.7f}}, {}, {}, 1.0f, -1, {}, {}, {}},
      {"minimum 0 keeps a single member",
       {{1.1f, 1.2f, 1.3f}, {2.9f, 2.9f, 2.9f}}, {}, {}, 1.0f, 0,
       {{1.1f, 1.2f, 1.3f}, {2.9f, 2.9f, 2.9f}}, {}, {}},
  };
  for (const Case& c : cases) {
    ModelObj model;
    const std::vector<cv::Point3f> colours =
        c.colours.empty() ? std::vector<cv::Point3f>(c.points.size(), cv::Point3f(1, 2, 3)) : c.colours;
    fill(model, c.points, colours, c.visibility.empty() ? seenByFrame0(c.points.size()) : c.visibility);
    Process::filterWithVoxels(&model, c.voxel, c.minPoints);
    // Points, colours, camera lists and tree must stay the same length, since an index means the
    // same point in the first three. The fatal checks also keep the loop below from reading past
    // the end.
    ASSERT_EQ(model.points.size(), c.expected.size()) << c.name;
    ASSERT_EQ(model.colors.size(), c.expected.size()) << c.name;
    ASSERT_EQ(model.pointCameras.size(), c.expected.size()) << c.name;
    ASSERT_EQ(model.tree.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_NEAR(model.points[i].x, c.expected[i].x, 1e-6) << c.name << " point " << i;
      EXPECT_NEAR(model.points[i].y, c.expected[i].y, 1e-6) << c.name << " point " << i;
      EXPECT_NEAR(model.points[i].z, c.expected[i].z, 1e-6) << c.name << " point " << i;
      EXPECT_EQ(model.points[i].w, 0.0f) << c.name;
      // Colours are compared exactly: the expected medians 25, 2.5 and 6 have exact float values,
      // while the centroids are rounded sums and need a tolerance.
      if (!c.expectedColours.empty()) {
        EXPECT_EQ(model.colors[i].x, c.expectedColours[i].x) << c.name;
        EXPECT_EQ(model.colors[i].y, c.expectedColours[i].y) << c.name;
        EXPECT_EQ(model.colors[i].z, c.expectedColours[i].z) << c.name;
      }
      if (!c.expectedCameras.empty()) {
        EXPECT_EQ(model.pointCameras[i], c.expectedCameras[i]) << c.name;
      }
    }
  }
}

TEST(VoxelFilter, WalksThatCannotMakeProgressSayWhyAndLeaveNoPoints) {
  struct Case {
    const char* name;
    std::vector<cv::Point3f> points;
    int divisions;
    std::string line;
  };
  // The edge is the box's extent divided by the divisions. Equal points give an extent of 0 and so
  // an edge of 0. In the last case the edge is 64 / 500 = 0.128, but floats near 1e8 lie 8 apart,
  // so 1e8 + 0.128 rounds back to 1e8 and a walk adding the edge would never reach the far side.
  const Case cases[] = {
      {"zero divisions", {{1, 1, 1}, {2, 2, 2}}, 0,
       "filterAutoWithVoxels: voxel divisions must be positive, got 0; no working points\n"},
      {"negative divisions", {{1, 1, 1}, {2, 2, 2}}, -5,
       "filterAutoWithVoxels: voxel divisions must be positive, got -5; no working points\n"},
      {"all points equal", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 500,
       "filterWithVoxels: the source cloud has no extent along an axis; no working points\n"},
      {"a step that no longer advances", {{1e8f, 1e8f, 1e8f}, {1e8f + 64, 1e8f + 64, 1e8f + 64}}, 500,
       "filterWithVoxels: voxel edge 0.128 no longer advances the grid at these coordinates; no working points\n"},
  };
  for (const Case& c : cases) {
    ModelObj model;
    fill(model, c.points, std::vector<cv::Point3f>(c.points.size()), seenByFrame0(c.points.size()));
    // Without a point left over, a filter that returned early and did not clear the working cloud
    // would still pass the emptiness checks below.
    model.points.push_back({5, 5, 5, 0});  // a working cloud of an earlier build
    ormo::com::VoxelSettings settings{c.divisions, 0.02f, 0};
    kestor_test::ConsoleCapture capture;
    EXPECT_EQ(Process::filterAutoWithVoxels(&model, settings), 0) << c.name;
    const std::string text = capture.text();
    // Searched for anywhere in the text, because the filter also writes its own start and end
    // lines.
    EXPECT_NE(text.find(c.line), std::string::npos) << c.name << ":\n" << text;
    EXPECT_TRUE(model.points.empty()) << c.name;
    EXPECT_TRUE(model.tree.empty()) << c.name;
  }
}

TEST(VoxelFilter, AnEmptySourceCloudGivesAnEmptyWorkingCloudAndFramedLogLines) {
  ModelObj model;
  ormo::com::VoxelSettings settings{500, 0.02f, 2};
  kestor_test::ConsoleCapture capture;
  EXPECT_EQ(Process::filterAutoWithVoxels(&model, settings), 2);
  const std::string text = capture.text();
  // The match must begin at position 0, so nothing may be printed before the start line, and it
  // stops before the measured time, which differs from run to run.
  EXPECT_EQ(text.find("Log: Function filterWithVoxels started \nLog: Function filterWithVoxels took "), 0u) << text;
  EXPECT_TRUE(model.points.empty());
}

TEST(VoxelFilter, SourcePointsWithoutAVisibilityRowAreNotFiltered) {
  ModelObj model;
  fill(model, {{1.1f, 1.1f, 1.1f}, {1.2f, 1.2f, 1.2f}}, {{1, 1, 1}, {1, 1, 1}}, seenByFrame0(2));
  // Adds source points 2 and 3 while the visibility matrix keeps its two rows.
  model.fillInRTree({{1.3f, 1.3f, 1.3f}, {1.9f, 1.9f, 1.9f}}, {{2, 2, 2}, {2, 2, 2}});
  Process::filterWithVoxels(&model, 0.5f, 0);
  ASSERT_EQ(model.points.size(), 1u);
  // The mean of 1.1 and 1.2. The point at 1.3 lies in the same cell, from 1.1 to 1.6, and would
  // have moved the mean to 1.2; the one at 1.9 would have given a second point.
  EXPECT_NEAR(model.points[0].x, 1.15f, 1e-6);
}

TEST(VoxelFilter, NonFinitePointsStayOutOfTheGrid) {
  ModelObj model;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  fill(model, {{1.1f, 1.1f, 1.1f}, {nan, 1, 1}, {1.9f, 1.9f, 1.9f}, {1, inf, 1}},
       std::vector<cv::Point3f>(4, cv::Point3f(1, 2, 3)), seenByFrame0(4));
  // Non-finite points keep their place in the source count but do not enter the tree. If they were
  // dropped from the count, the point at 1.9 would move from index 2 to 1 and take another point's
  // visibility row.
  EXPECT_EQ(model.sourceCount, 4u) << "indices keep matching visibility rows";
  EXPECT_EQ(model.sourceTree.size(), 2u);
  // With a minimum of 1, a cell needs two members, so the single result shows that both finite
  // points were found and share a cell.
  Process::filterWithVoxels(&model, 1.0f, 1);
  ASSERT_EQ(model.points.size(), 1u);
  EXPECT_FLOAT_EQ(model.points[0].x, 1.5f);
}

// Random clouds, a share of them moved onto cell faces, edges and corners,
// duplicates and three frames: the filter equals the literal walk bit for bit.
TEST(VoxelFilter, EqualsTheLiteralGridWalkBitForBit) {
  for (const int divisions : {10, 23, 37, 60}) {
    SCOPED_TRACE("divisions " + std::to_string(divisions));
    std::mt19937 random(static_cast<std::uint32_t>(divisions));
    std::vector<cv::Point3f> points = uniformCloud(6000, -1.5f, 2.5f, static_cast<std::uint32_t>(divisions) + 100);
    // Pin the box so that moving points onto faces keeps it.
    points[0] = cv::Point3f(-1.5f, -1.5f, -1.5f);
    points[1] = cv::Point3f(2.5f, 2.5f, 2.5f);
    // The pinned box is 4 long on each axis, from -1.5 to 2.5.
    const float voxel = 4.0f / static_cast<float>(divisions);
    std::vector<float> planes;
    // The planes come from repeated float addition, as in a walk that steps by the edge. Computing
    // -1.5 + k * voxel can round differently and would leave points just beside a face instead of
    // on it.
    for (float x = -1.5f; x < 2.5f; x += voxel) planes.push_back(x);
    // Index 0 is left out because that plane is the box's lower side, not a face between two
    // cells.
    std::uniform_int_distribution<std::size_t> plane(1, planes.size() - 1);
    std::uniform_real_distribution<float> unit(0, 1);
    // Starts at 2 so that the two pinned corners are not moved.
    for (std::size_t i = 2; i < points.size(); ++i) {
      float* axes[3] = {&points[i].x, &points[i].y, &points[i].z};
      // Each axis is moved on its own with a chance of 0.2, so about 38% of the points land on a
      // face, 10% on an edge and 0.8% on a corner, where a point belongs to two, four or eight
      // cells inside the grid.
      for (float* a : axes)
        if (unit(random) < 0.2f) *a = planes[plane(random)];
      if (unit(random) < 0.05f) points[i] = points[i - 1];
    }
    const std::vector<cv::Point3f> colours = randomColours(points.size(), 7);
    std::vector<std::vector<int>> visibility(points.size(), std::vector<int>(3, -1));
    for (std::vector<int>& row : visibility) row[static_cast<std::size_t>(random() % 3)] = 1;

    ModelObj model;
    fill(model, points, colours, visibility);
    // Both minimums run on the same model, so the second round also shows that the filter replaces
    // the earlier working cloud instead of adding to it.
    for (const int minPoints : {0, 2}) {
      Process::filterWithVoxels(&model, voxel, minPoints);
      const LiteralFilter literal = literalVoxelWalk(model, voxel, minPoints);
      // Two empty results would compare equal and prove nothing.
      ASSERT_FALSE(literal.points.empty());
      EXPECT_TRUE(samePoints(model.points, literal.points)) << "minPoints " << minPoints;
      EXPECT_TRUE(samePoints(model.colors, literal.colors)) << "minPoints " << minPoints;
      EXPECT_EQ(model.pointCameras, literal.cameras) << "minPoints " << minPoints;
      // The tree is read in its iteration order, so a different order of the same values counts as
      // a difference.
      EXPECT_TRUE(sameValues(std::vector<sr::IndexValue>(model.tree.begin(), model.tree.end()), literal.treeOrder))
          << "minPoints " << minPoints;
    }
  }
}

// One camera looking along +z, unless stated otherwise.
void orientationModel(ModelObj& model, std::vector<sr::Point3D_<float>> normals,
                      std::vector<std::vector<int>> cameraLists, const std::vector<Eigen::Vector3d>& viewingDirections) {
  // The points share one position because the expected votes depend on the normals and viewing
  // directions alone.
  for (std::size_t i = 0; i < normals.size(); ++i) model.points.push_back({1, 1, 1, 0});
  model.normals = std::move(normals);
  model.pointCameras = std::move(cameraLists);
  for (const Eigen::Vector3d& d : viewingDirections) {
    CameraModel camera;
    // The third row of the world-to-camera rotation is the viewing direction.
    const Eigen::Vector3d z = d.normalized();
    // The cross product needs an axis that is not nearly parallel to z, or its length would
    // approach 0 and the normalised result would be unreliable; hence the change to the y axis
    // from 0.9 on. For z = (0, 0, 1), x becomes (0, -1, 0) and y becomes (1, 0, 0), a right-handed
    // set.
    const Eigen::Vector3d x = (std::abs(z.x()) < 0.9 ? Eigen::Vector3d(1, 0, 0) : Eigen::Vector3d(0, 1, 0)).cross(z).normalized();
    const Eigen::Vector3d y = z.cross(x);
    const float r[9] = {float(x[0]), float(x[1]), float(x[2]), float(y[0]), float(y[1]), float(y[2]),
                        float(z[0]), float(z[1]), float(z[2])};
    camera.setRotationMatrix(r);
    model.cameras.push_back(camera);
  }
}

TEST(AjustNormals, VotesOfTheCameras) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    sr::Point3D_<float> normal;
    std::vector<int> cameraList;
    std::vector<Eigen::Vector3d> directions;
    sr::Point3D_<float> expected;
  };
  // A camera votes to keep when d . n is at most 0, and the normal stays only if more than half of
  // the votes keep it. In the tie, the products 1 and -1 give one vote of two, so it flips. A NaN
  // normal is first taken as (1, 1, 1), which is why it ends as all 1 or all -1. In the last case
  // one camera serves three frames: one keep of one vote holds, whereas one of three would flip.
  const Case cases[] = {
      {"facing the camera: kept", {0, 0, -1, 0}, {1}, {{0, 0, 1}}, {0, 0, -1, 0}},
      {"facing away: flipped", {0, 0, 1, 0}, {1}, {{0, 0, 1}}, {0, 0, -1, 0}},
      {"perpendicular (d . n = 0): kept", {1, 0, 0, 0}, {1}, {{0, 0, 1}}, {1, 0, 0, 0}},
      {"a tie flips", {0, 0, 1, 0}, {1, 1}, {{0, 0, 1}, {0, 0, -1}}, {0, 0, -1, 0}},
      {"no vote flips", {0, 0, 1, 0}, {-1}, {{0, 0, 1}}, {0, 0, -1, 0}},
      {"a failed normal without a vote", {nan, nan, nan, 0}, {-1}, {{0, 0, 1}}, {-1, -1, -1, 0}},
      {"a failed normal kept by its camera", {nan, nan, nan, 0}, {1}, {{0, 0, -1}}, {1, 1, 1, 0}},
      {"two of three cameras decide", {0, 1, 0, 0}, {1, 1, 1}, {{0, -1, 0}, {0, -1, 1}, {0, 1, 0}}, {0, 1, 0, 0}},
      {"frames without a camera give no vote", {0, 0, -1, 0}, {1, 1, 1}, {{0, 0, 1}}, {0, 0, -1, 0}},
  };
  for (const Case& c : cases) {
    ModelObj model;
    orientationModel(model, {c.normal}, {c.cameraList}, c.directions);
    kestor_test::ConsoleCapture capture;
    Process::ajustNormals(&model);
    capture.text();
    // Turning a zero component gives -0, which compares equal to the 0 in the table.
    EXPECT_EQ(model.normals[0].x, c.expected.x) << c.name;
    EXPECT_EQ(model.normals[0].y, c.expected.y) << c.name;
    EXPECT_EQ(model.normals[0].z, c.expected.z) << c.name;
  }
}

TEST(AjustNormals, PrintsTheVotesSoFarForAPointWithoutCameraList) {
  ModelObj model;
  // The second point has an empty list, which sets off the print. By then the first point has
  // given two votes, hence 2; the third point's vote comes later and does not show.
  orientationModel(model, {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}}, {{1, 1}, {}, {1, -1}},
                                    {{0, 0, 1}, {0, 0, 1}});
  kestor_test::ConsoleCapture capture;
  Process::ajustNormals(&model);
  const std::string text = capture.text();
  EXPECT_EQ(text.find("Log: Function ajustNormals started \ncountFlip :2\nLog: Function ajustNormals took "), 0u)
      << text;
}

TEST(AjustNormals, AModelWithoutPointsOrCamerasLogsOnlyTheBegin) {
  for (const bool withPoints : {false, true}) {
    ModelObj model;
    orientationModel(model, withPoints ? std::vector<sr::Point3D_<float>>{{0, 0, 1, 0}}
                                                 : std::vector<sr::Point3D_<float>>{},
                                      withPoints ? std::vector<std::vector<int>>{{1}} : std::vector<std::vector<int>>{},
                                      {});
    kestor_test::ConsoleCapture capture;
    Process::ajustNormals(&model);
    // Exact equality: with no points or no cameras the function returns before its end line.
    EXPECT_EQ(capture.text(), "Log: Function ajustNormals started \n") << withPoints;
    if (withPoints) {
      // With cameras present, a normal without a vote is flipped, so the unchanged 1 shows that
      // the function left before any turning.
      EXPECT_EQ(model.normals[0].z, 1.0f);
    }
  }
}

// A sphere scanned by cameras around it, each point seen by the camera that
// produced it: estimated normals of either sign all end up outward.
TEST(AjustNormals, TurnsTheNormalsOfAScannedSphereOutward) {
  const std::vector<cv::Point3f> points = sphere(20000, 1.0f);
  std::vector<Pose> poses;
  std::vector<Eigen::Vector3d> centres;
  for (const cv::Point3f& c : sphere(12, 3.0f)) {
    centres.emplace_back(c.x, c.y, c.z);
    // Each camera looks at the sphere's centre, so its viewing direction is opposite to its own
    // position. For a point on the near side, d . n is then negative for the outward normal, which
    // gets a keep vote.
    poses.push_back(lookAt(centres.back(), Eigen::Vector3d::Zero()));
  }
  std::vector<int> owner;
  for (const cv::Point3f& p : points) {
    // Finds the nearest camera, the one most directly in front of the point. On equal distances
    // the strict comparison keeps the lower index.
    int best = 0;
    for (std::size_t j = 1; j < centres.size(); ++j)
      if ((centres[j] - Eigen::Vector3d(p.x, p.y, p.z)).norm() < (centres[best] - Eigen::Vector3d(p.x, p.y, p.z)).norm())
        best = static_cast<int>(j);
    owner.push_back(best);
  }
  ModelObj model;
  model.fillInRTree(points, std::vector<cv::Point3f>(points.size(), cv::Point3f(9, 9, 9)));
  model.loadReconstructionData(record(poses, visibilityOf(owner, static_cast<int>(poses.size()))), "frame-", "/tmp");
  ASSERT_EQ(model.cameras.size(), poses.size());
  // Every source point becomes a working point of its own.
  Process::filterWithVoxels(&model, 0.004f, 0);
  // Points on the unit sphere lie about 0.025 apart on average, some six voxel edges, so sharing a
  // cell is rare. The bound leaves room for those that do and for points dropped for a zero
  // coordinate.
  ASSERT_GT(model.points.size(), 19000u);
  kestor_test::ConsoleCapture capture;
  // Estimation must come first: it fills the normals that the votes then turn, and its own choice
  // of sign is arbitrary.
  Process::estimateNormals(&model, 30);
  Process::ajustNormals(&model);
  capture.text();
  std::size_t outward = 0;
  for (std::size_t i = 0; i < model.points.size(); ++i) {
    const sr::Point3D_<float>& p = model.points[i];
    const sr::Point3D_<float>& n = model.normals[i];
    // The sphere is centred on the origin, so the position itself points outward and a positive
    // product means an outward normal.
    if (p.x * n.x + p.y * n.y + p.z * n.z > 0) ++outward;
  }
  EXPECT_GE(static_cast<double>(outward), 0.999 * static_cast<double>(model.points.size()));
}

TEST(Process, VectorHelpers) {
  const float a[3] = {1, 2, 3}, b[3] = {-4, 5, 0.5f};
  // 1 * -4 + 2 * 5 + 3 * 0.5 = 7.5; with a length of 2 the last term is left out, giving 6.
  EXPECT_EQ(dot_product(a, b, 3), 7.5f);
  EXPECT_EQ(dot_product(a, b, 2), 6.0f);
  // The result is the plain dot product of the three components, neither an angle nor divided by
  // the lengths.
  EXPECT_EQ(angelBetweenVectors(a, b), 7.5f);
  // True for a positive product. The perpendicular pair below gives 0 and false, the same boundary
  // as in the camera votes.
  EXPECT_TRUE(is_flip_normal(a, b));
  const float c[3] = {0, 0, 1}, d[3] = {1, 0, 0};
  EXPECT_FALSE(is_flip_normal(c, d));
  float v[3] = {1, -2, 0};
  // Changes the array in place. The check on v[2] accepts either sign of zero, since 0 and -0
  // compare equal.
  flipNormal(v);
  EXPECT_EQ(v[0], -1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], -0.0f);
}

}  // namespace
