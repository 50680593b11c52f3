// The reconstruction driver as the engine's mesh build uses it: defaults,
// the growing source cloud, cloud preparation, the order of the build steps,
// vertex colours, and appends that overlap a build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "CloudTestSupport.h"
#include "Reconstruction/src/NormalEstimator.h"
#include "Reconstruction/src/Process.h"
#include "Reconstruction/src/Reconstructor.h"
#include "support/ConsoleCapture.h"

namespace {

using namespace cloud_test;

// A scanned sphere: twelve cameras around it, each point recorded by the
// camera nearest to it, as the scanner hands keyframes over.
struct ScannedSphere {
  // The two vectors run in parallel: colours[i] belongs to points[i], and both go to fillInRTree
  // together.
  std::vector<cv::Point3f> points, colours;
  ormo::com::ReconstructionParameters params;
};

// Builds a unit sphere around (0.1, 0.2, 3.0) with random colours. The tests below repeat that
// centre and radius as literals when they check normals and vertex distances, so a change here has
// to be made there too.
ScannedSphere scannedSphere(int n) {
  ScannedSphere scan;
  scan.points = sphere(n, 1.0f, {0.1f, 0.2f, 3.0f});
  scan.colours = randomColours(scan.points.size(), 3);
  std::vector<Pose> poses;
  std::vector<Eigen::Vector3d> centres;
  // The cameras sit on a sphere of radius 3 around the same centre and look inwards. They are
  // therefore outside the scanned surface, which is why a correctly oriented normal points away
  // from the centre.
  for (const cv::Point3f& c : sphere(12, 3.0f, {0.1f, 0.2f, 3.0f})) {
    centres.emplace_back(c.x, c.y, c.z);
    poses.push_back(lookAt(centres.back(), Eigen::Vector3d(0.1, 0.2, 3.0)));
  }
  // One entry per point, in the order of scan.points, since the visibility record refers to points
  // by that position.
  std::vector<int> owner;
  for (const cv::Point3f& p : scan.points) {
    const Eigen::Vector3d q(p.x, p.y, p.z);
    // The search starts from camera 0 and replaces it only for a strictly smaller distance, so a
    // point equally far from two cameras goes to the one with the lower index.
    int best = 0;
    for (std::size_t j = 1; j < centres.size(); ++j)
      if ((centres[j] - q).norm() < (centres[best] - q).norm()) best = static_cast<int>(j);
    owner.push_back(best);
  }
  scan.params = record(poses, visibilityOf(owner, static_cast<int>(poses.size())));
  return scan;
}

TEST(Reconstructor, StartsEmptyWithItsOwnVoxelSettings) {
  Reconstructor reconstructor;
  EXPECT_EQ(reconstructor.voxelSettings.divisions, 700);
  EXPECT_FLOAT_EQ(reconstructor.voxelSettings.value, 0.02f);
  EXPECT_EQ(reconstructor.voxelSettings.minPoints, 2);
  EXPECT_EQ(reconstructor.getState(), Reconstructor::kNew);
  EXPECT_TRUE(reconstructor.getModel().vertices.empty());
  EXPECT_TRUE(reconstructor.getModel().groups.empty());
  EXPECT_EQ(reconstructor.getModel().sourceCount, 0u);
  // The setter takes divisions, minPoints, value, while the brace form used in later tests, such
  // as {30, 0.02f, 2}, is in the order divisions, value, minPoints. Swapping the two orders would
  // still compile for many literals, so the three distinct values here pin each argument to its
  // field.
  reconstructor.setVoxelSettings(10, 3, 0.5f);
  EXPECT_EQ(reconstructor.voxelSettings.divisions, 10);
  EXPECT_EQ(reconstructor.voxelSettings.minPoints, 3);
  EXPECT_EQ(reconstructor.voxelSettings.value, 0.5f);
}

TEST(Reconstructor, KeyframePointsAndColoursGrowTheSourceCloud) {
  Reconstructor reconstructor;
  reconstructor.fillInRTree({{1, 2, 3}, {4, 5, 6}}, {{10, 20, 30}, {40, 50, 60}});
  // The second call must append and not replace: its single point lands at index 2, after the two
  // of the first batch, and the tree grows to the same count of 3.
  reconstructor.fillInRTree({{7, 8, 9}}, {{70, 80, 90}});
  const ModelObj& model = reconstructor.getModel();
  ASSERT_EQ(model.sourceCount, 3u);
  EXPECT_EQ(model.sourcePoints[2].x, 7);
  EXPECT_EQ(model.sourcePoints[2].w, 0) << "the fourth component is 0";
  EXPECT_EQ(model.sourceColors[1].y, 50);
  EXPECT_EQ(model.sourceTree.size(), 3u);
}

// Each case calls trim, with or without the steps that should come before it, and compares the
// whole console output and the resulting state. A step called too early leaves the state where it
// was. On an empty cloud the steps called in order still advance the state to kTrimmed, although
// both report an error and no vertices appear.
TEST(Reconstructor, BuildStepsOutOfOrderSayWhatIsMissingAndChangeNothing) {
  struct Case {
    const char* name;
    bool prepare;
    bool reconstruct;
    std::string expected;
  };
  const Case cases[] = {
      {"reconstruct first", false, true,
       "Error: need to call prepareCloud function befor reconstruct\nError: need to call reconstruct function before trim\n"},
      {"trim without reconstruct", true, false, "Error: need to call reconstruct function before trim\n"},
      {"in order on an empty cloud", true, true,
       "Log: Function reconstruction started \n"
       "[ERROR Execute reconstruction: no input points, loadPointsSource first]\n"
       "Log: Function trimmSurface started \n"
       "[Trimm Surface ERROR: no polygons, do reconstruction first, call reconstruction()]\n"}};
  for (const Case& c : cases) {
    Reconstructor reconstructor;
    {
      // This inner capture swallows what loading and preparing print. It ends with its block, so
      // the capture below holds only the output of reconstruct and trim, which is compared
      // exactly.
      kestor_test::ConsoleCapture quiet;
      reconstructor.loadReconstructionData(ormo::com::ReconstructionParameters(), "frame-", "/tmp/");
      if (c.prepare) reconstructor.prepareCloud(50, "/tmp/", 7, 0);
    }
    kestor_test::ConsoleCapture capture;
    if (c.reconstruct) reconstructor.reconstruct(9, 1.0f, 3);
    reconstructor.trim();
    EXPECT_EQ(capture.text(), c.expected) << c.name;
    // Traced through the cases: reconstruct without prepare stays kNew, prepare followed by trim
    // alone stays kPrepared, and both steps give kTrimmed.
    const int expectedState = c.prepare && c.reconstruct ? Reconstructor::kTrimmed
                              : c.prepare                ? Reconstructor::kPrepared
                                                         : Reconstructor::kNew;
    EXPECT_EQ(reconstructor.getState(), expectedState) << c.name;
    EXPECT_TRUE(reconstructor.getModel().vertices.empty()) << c.name;
  }
}

TEST(Reconstructor, PrepareCloudFiltersEstimatesAndOrientsInThatOrder) {
  const ScannedSphere scan = scannedSphere(30000);
  Reconstructor reconstructor;
  reconstructor.fillInRTree(scan.points, scan.colours);
  reconstructor.voxelSettings = {30, 0.02f, 2};
  kestor_test::ConsoleCapture capture;
  reconstructor.loadReconstructionData(scan.params, "frame-", "scan");
  reconstructor.prepareCloud(50, "scan", 7, 0);
  const std::string text = capture.text();
  const ModelObj& model = reconstructor.getModel();

  const std::string order[] = {"Log: Function filterWithVoxels started \n", "Log: Function filterWithVoxels took ",
                               "Log: Function estimateNormals started \n", "Normal estimation progress: 0%\n",
                               "Log: Function estimateNormals took ",       "Log: Function ajustNormals started \n",
                               "Log: Function ajustNormals took "};
  // The search resumes just behind the previous match, so the loop checks the order of the lines
  // and not only their presence. The assertion has to stop the test on a miss, because npos plus a
  // length would be a meaningless start for the next search.
  std::size_t at = 0;
  for (const std::string& line : order) {
    const std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " after position " << at << " of\n" << text;
    at = found + line.size();
  }
  EXPECT_EQ(reconstructor.getState(), Reconstructor::kPrepared);
  ASSERT_GT(model.points.size(), 1000u);
  ASSERT_EQ(model.normals.size(), model.points.size());
  // Normals and camera lists are parallel to the filtered points, not to the larger source cloud,
  // so all three sizes must agree before they are indexed together.
  ASSERT_EQ(model.pointCameras.size(), model.points.size());
  ASSERT_EQ(model.cameras.size(), 12u);
  std::size_t outward = 0;
  for (std::size_t i = 0; i < model.points.size(); ++i) {
    // The vector from the sphere's centre to the point is the true outward direction. A positive
    // dot product with the estimated normal means the normal faces the cameras; one point in a
    // thousand may fail.
    const Eigen::Vector3f radial(model.points[i].x - 0.1f, model.points[i].y - 0.2f, model.points[i].z - 3.0f);
    if (radial.dot(Eigen::Vector3f(model.normals[i].x, model.normals[i].y, model.normals[i].z)) > 0) ++outward;
  }
  EXPECT_GE(static_cast<double>(outward), 0.999 * static_cast<double>(model.points.size()));
}

// The neighbour count is the larger of minNeighbours and 30 * minPoints: the
// prepared normals equal an estimation with that count on the same cloud.
TEST(Reconstructor, NormalsComeFromTheLargerNeighbourCount) {
  const ScannedSphere scan = scannedSphere(20000);
  struct Case {
    int minPoints, minNeighbours, k;
  };
  // The three cases take each side of the maximum: 30 * 2 = 60 beats 7, 30 * 0 = 0 loses to 7, and
  // 30 * 1 = 30 loses to 45.
  for (const Case c : {Case{2, 7, 60}, Case{0, 7, 7}, Case{1, 45, 45}}) {
    const std::string name = "minPoints " + std::to_string(c.minPoints) + ", minNeighbours " + std::to_string(c.minNeighbours);
    Reconstructor reconstructor;
    reconstructor.fillInRTree(scan.points, scan.colours);
    reconstructor.voxelSettings = {80, 0.02f, c.minPoints};
    kestor_test::ConsoleCapture capture;
    reconstructor.loadReconstructionData(scan.params, "frame-", "scan");
    reconstructor.prepareCloud(50, "scan", c.minNeighbours, 0);
    // The cast lets the test rerun the estimation on the very cloud that prepareCloud filtered. A
    // second driver would add the filter as another possible source of difference.
    ModelObj& model = const_cast<ModelObj&>(reconstructor.getModel());
    // This has to be a copy, because the estimations below overwrite model.normals in place.
    const std::vector<sr::Point3D_<float>> prepared = model.normals;
    normalEstimator::normalEstimation(model, c.k);
    // The prepared normals were already oriented towards their cameras, so the recomputed ones
    // need the same step, or they could differ in sign alone.
    Process::ajustNormals(&model);
    const std::vector<sr::Point3D_<float>> expected = model.normals;
    // A control run with a clearly different count: 60 when the case expects 7, otherwise 7. If it
    // gave the same normals, the equality check above would prove nothing about k.
    normalEstimator::normalEstimation(model, c.k == 7 ? 60 : 7);
    Process::ajustNormals(&model);
    capture.text();
    EXPECT_TRUE(samePoints(prepared, expected)) << name;
    EXPECT_FALSE(samePoints(prepared, model.normals)) << name << ": the count makes a difference";
  }
}

TEST(Reconstructor, EveryBuildTakesTheCamerasOfItsOwnRecord) {
  const ScannedSphere scan = scannedSphere(2000);
  Reconstructor reconstructor;
  reconstructor.fillInRTree(scan.points, scan.colours);
  ormo::com::ReconstructionParameters first = scan.params;
  // Cuts the first record to 5 of its 12 frames, so that the two builds differ in their number of
  // cameras.
  first.framesCount = 5;
  kestor_test::ConsoleCapture capture;
  reconstructor.loadReconstructionData(first, "frame-", "scan");
  reconstructor.prepareCloud(50, "scan", 7, 0);
  ASSERT_EQ(reconstructor.getModel().cameras.size(), 5u);
  reconstructor.loadReconstructionData(scan.params, "frame-", "scan");
  reconstructor.prepareCloud(50, "scan", 7, 0);
  capture.text();
  const std::vector<CameraModel>& cameras = reconstructor.getModel().cameras;
  // The second build must replace the camera list. Appending to the first one would give 5 + 12 =
  // 17 entries, and the names checked below would start over at index 5.
  ASSERT_EQ(cameras.size(), 12u);
  for (std::size_t i = 0; i < cameras.size(); ++i) EXPECT_EQ(cameras[i].imageName, "frame-" + std::to_string(i) + ".jpg");
}

TEST(Reconstructor, VertexColoursComeFromTheWorkingCloud) {
  // Clusters of three points around (1, 1, 1) and (3, 3, 3): one working point each.
  Reconstructor reconstructor;
  reconstructor.fillInRTree({{0.9f, 0.9f, 0.9f}, {1, 1, 1}, {1.1f, 1.1f, 1.1f}, {2.9f, 2.9f, 2.9f}, {3, 3, 3}, {3.1f, 3.1f, 3.1f}},
                            {{10, 20, 30}, {20, 30, 40}, {30, 40, 50}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  // Two divisions separate the clusters, and the three points of each reach the minimum of 2, so
  // neither voxel is dropped as too thin.
  reconstructor.voxelSettings = {2, 0.02f, 2};
  const std::vector<Pose> poses = {lookAt({0, 0, -5}, {2, 2, 2})};
  kestor_test::ConsoleCapture capture;
  reconstructor.loadReconstructionData(record(poses, visibilityOf({0, 0, 0, 0, 0, 0}, 1)), "frame-", "scan");
  reconstructor.prepareCloud(50, "scan", 7, 0);
  capture.text();
  ASSERT_EQ(reconstructor.getModel().points.size(), 2u);
  // The first two queries lie 0.02 and 0.05 from a cluster's middle point and take its colour. The
  // third, at (2, 2, 2), is about 1.73 from both and stays black. The result has one entry per
  // query, in query order, even where nothing was found.
  const std::vector<cv::Point3f> colours =
      reconstructor.getMeshColors({{1.02f, 1, 1, 0}, {3, 3.05f, 3, 0}, {2, 2, 2, 0}});
  ASSERT_EQ(colours.size(), 3u);
  EXPECT_EQ(colours[0], cv::Point3f(20, 30, 40)) << "the median colour of the voxel";
  EXPECT_EQ(colours[1], cv::Point3f(2, 2, 2));
  EXPECT_EQ(colours[2], cv::Point3f(0, 0, 0)) << "no working point within 0.07";
  EXPECT_TRUE(reconstructor.getMeshColors({}).empty());
}

// The mapping thread keeps appending while a build prepares its cloud: the
// build works on the points its record covers and gives exactly what a
// driver holding only those points gives.
TEST(Reconstructor, AppendsDuringPrepareCloudLeaveTheBuildsSnapshotAlone) {
  const ScannedSphere scan = scannedSphere(60000);
  // Both drivers get the same points and settings; they differ only in whether another thread
  // appends to them during the build.
  Reconstructor quiet, busy;
  for (Reconstructor* r : {&quiet, &busy}) {
    r->fillInRTree(scan.points, scan.colours);
    r->voxelSettings = {40, 0.02f, 2};
  }
  kestor_test::ConsoleCapture capture;
  quiet.loadReconstructionData(scan.params, "frame-", "scan");
  quiet.prepareCloud(50, "scan", 7, 0);

  // Two million points in keyframe-sized batches, within the sphere's box.
  const std::vector<cv::Point3f> extra = uniformCloud(2000000, 2.1f, 3.9f, 9);
  const std::vector<cv::Point3f> extraColours(extra.size(), cv::Point3f(5, 5, 5));
  std::atomic<bool> started{false};
  std::thread mapping([&] {
    // The batch size has to divide the number of extra points exactly, as it does here with 100
    // batches. A shorter last batch would make begin + kBatch run past the end of both vectors.
    constexpr std::size_t kBatch = 20000;
    for (std::size_t begin = 0; begin < extra.size(); begin += kBatch) {
      const std::vector<cv::Point3f> points(extra.begin() + begin, extra.begin() + begin + kBatch);
      const std::vector<cv::Point3f> colours(extraColours.begin() + begin, extraColours.begin() + begin + kBatch);
      busy.fillInRTree(points, colours);
      // Set once the first batch is in. The main thread waits for it, so the busy driver already
      // holds points beyond its record when the build starts.
      started = true;
    }
  });
  while (!started) std::this_thread::yield();
  busy.loadReconstructionData(scan.params, "frame-", "scan");
  busy.prepareCloud(50, "scan", 7, 0);
  // The join comes before any read of the busy model, since the thread writes to its source cloud,
  // and before the vectors it captured by reference go out of scope.
  mapping.join();
  capture.text();

  const ModelObj& a = quiet.getModel();
  const ModelObj& b = busy.getModel();
  // The appended points are kept for later builds: 60000 scanned plus 2000000 extra, if sphere
  // returns the count it is asked for. Only the working cloud compared below is limited to the
  // record.
  EXPECT_EQ(b.sourceCount, scan.points.size() + extra.size());
  ASSERT_GT(a.points.size(), 1000u);
  EXPECT_TRUE(samePoints(a.points, b.points));
  EXPECT_TRUE(samePoints(a.colors, b.colors));
  EXPECT_EQ(a.pointCameras, b.pointCameras);
  EXPECT_TRUE(samePoints(a.normals, b.normals));
}

}  // namespace

namespace {

TEST(Reconstructor, BuildMakesATrimmedColouredMeshOnTheScannedSurface) {
  const ScannedSphere scan = scannedSphere(30000);
  Reconstructor reconstructor;
  reconstructor.fillInRTree(scan.points, scan.colours);
  reconstructor.voxelSettings = {60, 0.02f, 2};
  std::string text;
  {
    // Output is collected in a string that outlives the capture, so that a failed build can show
    // its own log in the assertion message.
    kestor_test::ConsoleCapture capture;
    reconstructor.loadReconstructionData(scan.params, "frame-", "scan");
    reconstructor.prepareCloud(50, "scan", 7, 0);
    reconstructor.reconstruct(9, 1.0f, 3);
    reconstructor.trim();
    text = capture.text();
  }
  ASSERT_FALSE(reconstructor.getModel().vertices.empty()) << text;
  EXPECT_EQ(reconstructor.getState(), Reconstructor::kTrimmed);

  const std::string order[] = {"Log: Function reconstruction started \n", "Log: Function reconstruction took ",
                               "Log: Function trimmSurface started \n",   "Value Range: [",
                               "Trim value = ",                           "Log: Function trimmSurface took ",
                               "Log: Function store trimmend surface started \n",
                               "Log: Function store trimmend surface took "};
  std::size_t at = 0;
  for (const std::string& line : order) {
    const std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found + line.size();
  }

  const ModelObj& model = reconstructor.getModel();
  ASSERT_EQ(model.groups.size(), 1u);
  EXPECT_EQ(model.groups[0].name, "untextureds");
  ASSERT_FALSE(model.groups[0].faces.empty());
  // Face indices are zero-based positions in the vertex list. Since trimming drops vertices, an
  // index at or above the size would mean the faces were not renumbered to match.
  for (const ModelObj::FaceModel& f : model.groups[0].faces)
    for (int k = 0; k < 3; ++k) ASSERT_LT(f.vertexIndex[k], model.vertices.size());
  // The whole sphere was seen, so trimming keeps nearly all of it, and every
  // vertex lies on it.
  std::vector<double> distances;
  // Each entry is the absolute gap between the vertex's distance from the centre and the radius 1,
  // so vertices inside and outside the sphere count alike.
  for (const sr::Point3D_<float>& v : model.vertices)
    distances.push_back(std::fabs(std::sqrt((v.x - 0.1) * (v.x - 0.1) + (v.y - 0.2) * (v.y - 0.2) +
                                            (v.z - 3.0) * (v.z - 3.0)) - 1.0));
  // Sorting gives both limits at once: the middle entry is the median, held to 0.01, and the last
  // is the worst vertex, held to 0.05.
  std::sort(distances.begin(), distances.end());
  EXPECT_LT(distances[distances.size() / 2], 0.01);
  EXPECT_LT(distances.back(), 0.05);

  const std::vector<cv::Point3f> colours = reconstructor.getMeshColors(model.vertices);
  ASSERT_EQ(colours.size(), model.vertices.size());
  std::size_t coloured = 0;
  // getMeshColors answers black where no working point is near, so a colour with any non-zero
  // channel counts as found.
  for (const cv::Point3f& c : colours) coloured += (c.x != 0 || c.y != 0 || c.z != 0) ? 1 : 0;
  EXPECT_GE(coloured, colours.size() * 95 / 100);

  // Trimming again starts from the untrimmed surface and gives the same mesh.
  const std::size_t vertexCount = model.vertices.size();
  {
    kestor_test::ConsoleCapture quiet;
    reconstructor.trim();
  }
  // model is a reference into the driver, so the vertex count had to be copied before the second
  // trim; comparing model.vertices.size() with itself would always pass.
  EXPECT_EQ(reconstructor.getModel().vertices.size(), vertexCount);
}

}  // namespace
