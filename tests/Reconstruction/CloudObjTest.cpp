// The cloud object: appends to the source cloud, the build's cameras and
// visibility from the scanner's record, source snapshots and the vertex
// colour look-up.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "CloudTestSupport.h"
#include "Reconstruction/src/CloudObj.h"

namespace {

using namespace cloud_test;
namespace bgi = boost::geometry::index;

// Three points arrive in two batches. The NaN point keeps place 1 in the source lists but gets no
// tree entry, so the tree holds places 0 and 2. The second batch brings two colours for one point,
// and the count follows the points.
TEST(CloudObj, AppendsKeepArrivalOrderAndLeaveNonFinitePointsOutOfTheIndex) {
  CloudObj cloud;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  cloud.fillInRTree({{1, 2, 3}, {nan, 0, 0}}, {{10, 20, 30}, {40, 50, 60}});
  cloud.fillInRTree({{7, 8, 9}}, {{70, 80, 90}, {1, 1, 1}});
  ASSERT_EQ(cloud.sourceCount, 3u);
  ASSERT_EQ(cloud.sourcePoints.size(), 3u);
  EXPECT_EQ(cloud.sourcePoints[2].x, 7);
  EXPECT_EQ(cloud.sourcePoints[2].w, 0);
  EXPECT_EQ(cloud.sourceColors[1].y, 50);
  // NaN compares unequal even to itself, so the stored value has to be tested with isnan.
  EXPECT_TRUE(std::isnan(cloud.sourcePoints[1].x));
  const std::vector<sr::IndexValue> indexed(cloud.sourceTree.begin(), cloud.sourceTree.end());
  ASSERT_EQ(indexed.size(), 2u);
  EXPECT_EQ(indexed[0].second, 0u);
  EXPECT_EQ(indexed[1].second, 2u) << "the index of a value is its place in the source list";
}

TEST(CloudObj, FoldersGetOneFinalSlash) {
  const std::pair<std::string, std::string> cases[] = {{"scan/dir", "scan/dir/"}, {"scan/dir/", "scan/dir/"}, {"", "/"}};
  for (const auto& c : cases) {
    CloudObj cloud;
    const std::vector<Pose> poses = {lookAt({0, 0, -3}, {0, 0, 0})};
    // The empty matrix has no rows, so the record holds no points. The image name is the prefix,
    // the frame's number and ".jpg", here "frame-0.jpg"; the folder is kept apart from it.
    cloud.loadReconstructionData(record(poses, cv::Mat()), "frame-", c.first);
    EXPECT_EQ(cloud.folder, c.second) << c.first;
    ASSERT_EQ(cloud.cameras.size(), 1u);
    EXPECT_EQ(cloud.cameras[0].imageName, "frame-0.jpg");
  }
}

// A record that keeps its visibility as per-keyframe point ranges gives
// every point the same keyframe list as the matrix those ranges stand for.
TEST(CloudObj, PointRangesGiveTheListsOfTheirVisibilityMatrix) {
  struct Case {
    const char* name;
    std::vector<int> pointsPerFrame;
    int frames;
  };
  // In the first case points 0 to 2 belong to keyframe 0 and points 3 and 4 to keyframe 2. With
  // ranges {1, 2, 1} and two frames, the last point's keyframe lies beyond the list, yet the point
  // still needs its own list.
  const Case cases[] = {
      {"keyframes with and without points", {3, 0, 2}, 3},
      {"one keyframe", {4}, 1},
      {"more ranges than frames", {1, 2, 1}, 2},
      {"more frames than ranges", {2, 1}, 4},
      {"no points", {0, 0}, 2},
  };
  for (const Case& c : cases) {
    // This local hides the helper function record() inside the loop.
    ormo::com::ReconstructionParameters record;
    record.pointsPerFrame = c.pointsPerFrame;
    CloudObj fromRanges, fromMatrix;
    fromRanges.fillPtToCamIdxFromRanges(c.frames, c.pointsPerFrame);
    fromMatrix.fillPtToCamIdx(c.frames, record.visibility());
    EXPECT_EQ(fromRanges.sourcePointCameras, fromMatrix.sourcePointCameras) << c.name;
    // Equal results alone would also pass if both sides dropped the same points. The sum of the
    // ranges fixes the number of lists: {1, 2, 1} has to give 4, even for two frames.
    int total = 0;
    for (int n : c.pointsPerFrame) total += n;
    EXPECT_EQ(fromRanges.sourcePointCameras.size(), static_cast<std::size_t>(total)) << c.name;
  }
}

TEST(CloudObj, VisibilityElementsAreTruncatedTowardZero) {
  struct Case {
    const char* name;
    cv::Mat visibility;
    int frames;
    std::vector<std::vector<int>> expected;
  };
  // Each row gives one list with one entry per frame. Truncation turns 0.9 and -0.9 into 0 and
  // -1.5 into -1, so -0.9 does not become the unseen mark -1, as rounding would make it. With no
  // frames each row still gives a list, an empty one.
  const Case cases[] = {
      {"doubles", (cv::Mat_<double>(1, 3) << -1.0, 1.0, 0.9), 3, {{-1, 1, 0}}},
      {"floats as the scanner makes them", (cv::Mat_<float>(2, 2) << 1, -1, -1, 1), 2, {{1, -1}, {-1, 1}}},
      {"integers", (cv::Mat_<int>(1, 2) << 1, -1), 2, {{1, -1}}},
      {"negative fractions", (cv::Mat_<double>(1, 2) << -0.9, -1.5), 2, {{0, -1}}},
      {"columns the matrix lacks read as unseen", (cv::Mat_<float>(1, 1) << 1), 3, {{1, -1, -1}}},
      {"no frame", (cv::Mat_<float>(2, 1) << 1, 1), 0, {{}, {}}},
  };
  for (const Case& c : cases) {
    CloudObj cloud;
    cloud.fillPtToCamIdx(c.frames, c.visibility);
    EXPECT_EQ(cloud.sourcePointCameras, c.expected) << c.name;
  }
}

// The reference inverse of a camera-to-world pose, by Eigen.
void expectWorldToCamera(const CameraModel& camera, const Pose& pose, const std::string& name) {
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) R(r, c) = pose.R.at<double>(r, c);
    t[r] = pose.t.at<double>(r);
  }
  // A pose maps camera to world as X = R * x + t, so the way back is the inverse of R with the
  // translation -Rinv * t. A camera at (0, 0, -3) with R the identity gets (0, 0, 3).
  const Eigen::Matrix3d Rinv = R.inverse();
  const Eigen::Vector3d tinv = -Rinv * t;
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(camera.translation[r], tinv[r], 1e-6) << name;
    // The double matrices are held to 1e-12, while the plain arrays are allowed 1e-6.
    EXPECT_NEAR(camera.translationMat.at<double>(r), tinv[r], 1e-12) << name;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(camera.rotation[r][c], Rinv(r, c), 1e-6) << name;
      EXPECT_NEAR(camera.rotationMat.at<double>(r, c), Rinv(r, c), 1e-12) << name;
      // Rows of worldToCam are four entries long: r = 1, c = 2 reads entry 6. Only the rotation
      // part is compared here.
      EXPECT_FLOAT_EQ(camera.worldToCam[r * 4 + c], static_cast<float>(camera.rotation[r][c])) << name;
    }
  }
}

// Frame 1 loses its rotation and so gets no camera, but the numbering of the others stays: the
// second camera is still frame-2. The visibility lists keep all three entries, so their positions
// are frame numbers, not places in the camera list.
TEST(CloudObj, CamerasAreTheRecordsFramesWithAPose) {
  Pose tilted = lookAt({1, 2, -3}, {0.5, 0, 0});
  const std::vector<Pose> poses = {tilted, lookAt({0, -2, -2}, {0, 0, 0}), lookAt({-3, 0, 1}, {0, 1, 0})};
  ormo::com::ReconstructionParameters params = record(poses, visibilityOf({0, 2, 2}, 3));
  // Assigning an empty matrix replaces only the record's header; poses[1] keeps its data.
  params.rotations[1] = cv::Mat();
  // Two different focal lengths show that the camera takes their mean, (540 + 548) / 2 = 544.
  params.setCamMatrix(540, 548, 320, 240);
  // Copying a cv::Mat shares its data, so the record and poses[0] hold the same numbers. Only a
  // clone can show whether loading changed them in place.
  const cv::Mat recordedR = params.rotations[0].clone();

  CloudObj cloud;
  // The second load into the same cloud has to replace the cameras and lists. If it appended,
  // there would be four cameras and six lists.
  for (int load = 0; load < 2; ++load) {
    const std::string name = "load " + std::to_string(load);
    cloud.loadReconstructionData(params, "frame-", "scan");
    ASSERT_EQ(cloud.cameras.size(), 2u) << name;
    EXPECT_EQ(cloud.cameras[0].imageName, "frame-0.jpg");
    EXPECT_EQ(cloud.cameras[1].imageName, "frame-2.jpg");
    expectWorldToCamera(cloud.cameras[0], poses[0], name);
    expectWorldToCamera(cloud.cameras[1], poses[2], name);
    const CameraModel& camera = cloud.cameras[0];
    EXPECT_EQ(camera.focal, 544);
    EXPECT_EQ(camera.width, 640);
    EXPECT_EQ(camera.height, 480);
    EXPECT_EQ(camera.cx, 320);
    EXPECT_EQ(camera.cy, 240);
    EXPECT_DOUBLE_EQ(camera.aspect, 640.0 / 480.0);
    EXPECT_EQ(camera.k1, 0);
    EXPECT_EQ(camera.calibration[0], 544.0f);
    EXPECT_EQ(camera.calibration[2], 320.0f);
    EXPECT_EQ(cloud.sourcePointCameras, (std::vector<std::vector<int>>{{1, -1, -1}, {-1, -1, 1}, {-1, -1, 1}}));
  }
  EXPECT_EQ(cv::norm(params.rotations[0], recordedR, cv::NORM_INF), 0) << "the record keeps its poses";
}

// A calibration's principal point in the pixel-centre convention (319.5 for
// 640 pixels) leaves the image its recorded size; a record without a size
// stands for twice the principal point.
TEST(CloudObj, CamerasTakeTheRecordedImageSize) {
  struct Case {
    const char* name;
    int width, height;  // recorded
    double expectedWidth, expectedHeight;
  };
  const Case cases[] = {{"recorded 640 x 480", 640, 480, 640, 480}, {"half size", 320, 240, 320, 240},
                        {"no size recorded", 0, 0, 639, 479}};
  for (const Case& c : cases) {
    ormo::com::ReconstructionParameters params = record({lookAt({0, 0, -3}, {0, 0, 0})}, cv::Mat());
    params.setCamMatrix(525, 525, 319.5f, 239.5f);
    params.width = c.width;
    params.height = c.height;
    CloudObj cloud;
    cloud.loadReconstructionData(params, "frame-", "scan");
    ASSERT_EQ(cloud.cameras.size(), 1u) << c.name;
    const CameraModel& camera = cloud.cameras[0];
    EXPECT_EQ(camera.width, c.expectedWidth) << c.name;
    EXPECT_EQ(camera.height, c.expectedHeight) << c.name;
    EXPECT_EQ(camera.focal, 525) << c.name;
    // The principal point follows the image size, not the calibration: 640 gives 320 although
    // 319.5 was set, and 320 gives 160. Without a recorded size, 639 / 2 is 319.5 again.
    EXPECT_DOUBLE_EQ(camera.cx, c.expectedWidth / 2) << c.name;
  }
}

TEST(CloudObj, NoFrameGivesEmptyVisibilityListsAndNoCamera) {
  CloudObj cloud;
  // A matrix of two rows and no columns still counts two points, hence two empty lists rather than
  // none.
  cloud.loadReconstructionData(record({}, cv::Mat(2, 0, CV_32F)), "frame-", "scan/");
  EXPECT_TRUE(cloud.cameras.empty());
  EXPECT_EQ(cloud.sourcePointCameras, (std::vector<std::vector<int>>{{}, {}}));
}

// Both clouds start with the same 3000 points, and one then grows by 2000 more from the same cube.
// A snapshot of 3000 has to match the tree that never saw the later points, including its
// traversal order, because sameValues compares place by place.
TEST(CloudObj, ASnapshotHoldsTheFirstPointsIndexedAsTheyWereThen) {
  const std::vector<cv::Point3f> first = uniformCloud(3000, -1, 1, 3), later = uniformCloud(2000, -1, 1, 4);
  CloudObj alone, grown;
  alone.fillInRTree(first, randomColours(first.size(), 5));
  grown.fillInRTree(first, randomColours(first.size(), 5));
  grown.fillInRTree(later, randomColours(later.size(), 6));
  for (const CloudObj* cloud : {&alone, &grown}) {
    const std::unique_ptr<SourceSnapshot> snapshot = cloud->takeSourceSnapshot(first.size());
    EXPECT_EQ(snapshot->count, first.size());
    EXPECT_EQ(snapshot->colors.size(), first.size());
    EXPECT_TRUE(sameValues(std::vector<sr::IndexValue>(snapshot->tree.begin(), snapshot->tree.end()),
                           std::vector<sr::IndexValue>(alone.sourceTree.begin(), alone.sourceTree.end())));
  }
  // Asking for 1048576 points, more than the cloud has, gives all 5000.
  EXPECT_EQ(grown.takeSourceSnapshot(1u << 20)->count, first.size() + later.size());
}

// A working cloud of one point with colour (1, 2, 3) at the origin.
void oneWorkingPoint(CloudObj& cloud, const sr::Point3D_<float>& p) {
  cloud.points.push_back(p);
  cloud.colors.push_back({1, 2, 3, 0});
  // The tree value carries the place of the point and its colour in the two lists. It is fixed at
  // 0, so the cloud has to be empty before this call.
  cloud.tree.insert(sr::IndexValue(sr::IndexPoint(p.x, p.y, p.z), 0));
}

TEST(CloudObj, VertexColoursComeFromWorkingPointsCloserThanTheRadius) {
  struct Case {
    const char* name;
    sr::Point3D_<float> vertex;
    bool coloured;
  };
  // The limit is strict and applies to the true distance. On the diagonal, 0.07 / sqrt(3) is about
  // 0.0404 per axis, well inside a box of half side 0.07, so a box query without a distance check
  // would wrongly colour that vertex.
  const Case cases[] = {
      {"exactly 0.07 away", {0.07f, 0, 0}, false},
      {"0.0699 away", {0.0699f, 0, 0}, true},
      {"0.07 away on the diagonal", {0.07f / std::sqrt(3.0f), 0.07f / std::sqrt(3.0f), 0.07f / std::sqrt(3.0f)}, false},
      {"0.0699 away on the diagonal", {0.0699f / std::sqrt(3.0f), -0.0699f / std::sqrt(3.0f), 0.0699f / std::sqrt(3.0f)}, true},
      {"on the point", {0, 0, 0}, true},
      {"far", {5, 5, 5}, false},
  };
  CloudObj cloud;
  oneWorkingPoint(cloud, {0, 0, 0, 0});
  for (const Case& c : cases) {
    const std::vector<cv::Point3f> colours = cloud.getMeshVerticesColor({c.vertex});
    ASSERT_EQ(colours.size(), 1u);
    // A vertex without a near point gets black and still takes its place in the result, which
    // keeps colours and vertices aligned.
    EXPECT_EQ(colours[0], c.coloured ? cv::Point3f(1, 2, 3) : cv::Point3f(0, 0, 0)) << c.name;
  }
  EXPECT_TRUE(cloud.getMeshVerticesColor({}).empty());
  // With no working points at all, the vertex also comes out black.
  CloudObj empty;
  EXPECT_EQ(empty.getMeshVerticesColor({{0, 0, 0, 0}}), std::vector<cv::Point3f>{cv::Point3f(0, 0, 0)});
}

// The look-up equals the first match of a predicate query over the whole
// tree, on a dense cloud where most vertices have many candidates.
TEST(CloudObj, TheBoundedColourQueryEqualsAFullScan) {
  CloudObj cloud;
  // With 20000 points in a unit cube, a sphere of radius 0.07 well inside it holds about 29 of
  // them, so the choice among candidates really matters.
  const std::vector<cv::Point3f> points = uniformCloud(20000, -0.5f, 0.5f, 11);
  const std::vector<cv::Point3f> colours = randomColours(points.size(), 12);
  for (std::size_t i = 0; i < points.size(); ++i) {
    cloud.points.push_back({points[i].x, points[i].y, points[i].z, 0});
    cloud.colors.push_back({colours[i].x, colours[i].y, colours[i].z, 0});
    cloud.tree.insert(sr::IndexValue(sr::IndexPoint(points[i].x, points[i].y, points[i].z), static_cast<std::uint32_t>(i)));
  }
  std::vector<sr::Point3D_<float>> vertices;
  for (const cv::Point3f& v : uniformCloud(3000, -0.6f, 0.6f, 13)) vertices.push_back({v.x, v.y, v.z, 0});
  // Vertices exactly 0.07 from a point along an axis.
  for (std::size_t i = 0; i < 200; ++i) vertices.push_back({points[i].x + 0.07f, points[i].y, points[i].z, 0});
  const std::vector<cv::Point3f> looked = cloud.getMeshVerticesColor(vertices);
  ASSERT_EQ(looked.size(), vertices.size());
  std::size_t coloured = 0;
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    const sr::Point3D_<float>& v = vertices[k];
    std::vector<sr::IndexValue> matches;
    // The predicate gives the tree no bounds to prune with, so every value is tested. The
    // differences are taken in double, since float rounding could flip a vertex near the limit.
    cloud.tree.query(bgi::satisfies([&v](const sr::IndexValue& value) {
                       const double dx = double(value.first.get<0>()) - v.x, dy = double(value.first.get<1>()) - v.y,
                                    dz = double(value.first.get<2>()) - v.z;
                       return std::sqrt(dx * dx + dy * dy + dz * dz) < 0.07;
                     }),
                     std::back_inserter(matches));
    cv::Point3f expected(0, 0, 0);
    if (!matches.empty()) {
      // The expected colour is that of the first match in tree order, which need not be the
      // nearest point. A change of traversal order or of the chosen candidate shows up here.
      const sr::Point3D_<float>& c = cloud.colors[matches.front().second];
      expected = cv::Point3f(c.x, c.y, c.z);
      ++coloured;
    }
    ASSERT_EQ(looked[k], expected) << "vertex " << k;
  }
  // Guards against a comparison of black with black: of the 3200 vertices, more than 1600 must
  // have found a colour.
  EXPECT_GT(coloured, vertices.size() / 2);
}

TEST(CloudObj, MatricesToFloats) {
  const cv::Mat m = (cv::Mat_<double>(2, 2) << 1.5, -2, 1e-3, 4);
  float out[4];
  // Values go out row by row, so entry (1, 0) lands in out[2]. The two off-diagonal values differ,
  // so a transposed copy would fail. The caller supplies room for every element.
  convert_mat_to_float(m, out);
  EXPECT_EQ(out[0], 1.5f);
  EXPECT_EQ(out[1], -2.0f);
  EXPECT_EQ(out[2], 1e-3f);
  EXPECT_EQ(out[3], 4.0f);
}

}  // namespace
