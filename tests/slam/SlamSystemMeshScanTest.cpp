// The whole mesh build on a scan of the rendered scene: the engine scans with
// mesh builds on, and the mesh of its last build is compared with the scene's
// true surfaces and colours after one similarity fit of the keyframe centres.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>
#include <unistd.h>

#include "support/ScanGeometry.h"
#include "slam/EngineTestSupport.h"
#include "Reconstruction/CameraCentre.h"
#include "Reconstruction/src/Reconstructor.h"
#include "support/ConsoleCapture.h"
#include "slam/scanner/VelScanner.h"

namespace {

using kestor_test::centreOf;
using kestor_test::closestOnTriangle;
using kestor_test::halfCircle;
using kestor_test::median;
using kestor_test::transformed;

namespace fs = std::filesystem;
using namespace engine_test;

constexpr int kCols = 320, kRows = 240;

Eigen::Vector3d vectorOf(const cv::Mat& translation) {
  return {translation.at<double>(0), translation.at<double>(1), translation.at<double>(2)};
}

// Items in cubic cells of one size, for "is any item within r of p" queries
// with r at most the cell size: points (one cell each) or triangles (every
// cell their bounding box meets).
class CellGrid {
 public:
  CellGrid(const std::vector<Eigen::Vector3d>& points, double cell) : points(points), cell(cell) {
    for (std::size_t i = 0; i < points.size(); ++i) cells[keyOf(cellOf(points[i]))].push_back(i);
  }
  CellGrid(const std::vector<Eigen::Vector3d>& points, const std::vector<float>& indices, double cell)
      : points(points), cell(cell) {
    for (std::size_t f = 0; f + 2 < indices.size(); f += 3) {
      triangles.push_back({static_cast<std::size_t>(indices[f]), static_cast<std::size_t>(indices[f + 1]),
                           static_cast<std::size_t>(indices[f + 2])});
      const std::array<std::size_t, 3>& t = triangles.back();
      const Eigen::Vector3d& a = points[t[0]];
      const Eigen::Vector3d& b = points[t[1]];
      const Eigen::Vector3d& c = points[t[2]];
      const Eigen::Vector3i lo = cellOf(a.cwiseMin(b).cwiseMin(c)), hi = cellOf(a.cwiseMax(b).cwiseMax(c));
      for (int x = lo.x(); x <= hi.x(); ++x)
        for (int y = lo.y(); y <= hi.y(); ++y)
          for (int z = lo.z(); z <= hi.z(); ++z) cells[keyOf({x, y, z})].push_back(triangles.size() - 1);
    }
  }
  bool anyWithin(const Eigen::Vector3d& p, double r) const {
    const Eigen::Vector3i c = cellOf(p);
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const auto found = cells.find(keyOf(c + Eigen::Vector3i(dx, dy, dz)));
          if (found == cells.end()) continue;
          for (std::size_t i : found->second) {
            const Eigen::Vector3d q =
                triangles.empty() ? points[i]
                                  : closestOnTriangle(p, points[triangles[i][0]], points[triangles[i][1]],
                                                      points[triangles[i][2]]);
            if ((q - p).norm() < r) return true;
          }
        }
    return false;
  }

 private:
  Eigen::Vector3i cellOf(const Eigen::Vector3d& p) const { return (p / cell).array().floor().cast<int>(); }
  static std::int64_t keyOf(const Eigen::Vector3i& c) {
    constexpr std::int64_t kMask = 0x1fffff;
    return ((static_cast<std::int64_t>(c.x()) & kMask) << 42) | ((static_cast<std::int64_t>(c.y()) & kMask) << 21) |
           (static_cast<std::int64_t>(c.z()) & kMask);
  }
  const std::vector<Eigen::Vector3d>& points;
  std::vector<std::array<std::size_t, 3>> triangles;
  double cell;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> cells;
};

// The true colour of the surface point that a view from `eye` sees along the
// ray to p, when that point lies within `tolerance` of p.
bool trueColourAt(const scene::Scene& world, const Eigen::Vector3d& eye, const Eigen::Vector3d& p, double tolerance,
                  double focal, scene::Colour& colour) {
  const Eigen::Vector3d ray = p - eye;
  scene::SceneHit hit;
  if (!world.intersect(eye, ray.normalized(), hit) || std::abs(hit.t - ray.norm()) > tolerance) return false;
  colour = world.surface(hit.surface).texture().sample(hit.uv.x(), hit.uv.y(), hit.t / focal);
  return true;
}

class MeshScan : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("kestor-mesh-scan-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

// A bound that only a hung build reaches: under ThreadSanitizer one build of
// this scan takes about a minute.
constexpr std::chrono::seconds kBuildBound(600);

// Waits (bounded) until no build holds the lock, and takes it back at once.
bool buildEndsWithin(velan::SlamSystem& engine, std::chrono::seconds timeout) {
  velan::scanner::VelScanner& scanner = *engine.getScanner();
  if (!scanner.tryHoldBuildLockFor(timeout)) return false;
  scanner.releaseBuildLock();
  return true;
}

// Starts one build right after the previous one has given the lock back, waits
// for it and returns what it printed. The previous build task may still be
// returning then; the new build must start all the same.
std::string buildCapturingLines(velan::SlamSystem& engine) {
  kestor_test::ConsoleCapture capture;
  if (!buildEndsWithin(engine, kBuildBound) || !engine.startReconstruction()) return capture.text();
  buildEndsWithin(engine, kBuildBound);
  return capture.text();
}

// One group whose faces name vertices of the model only.
void expectOneGroupWithValidIndices(const ModelObj& model, const std::string& name) {
  ASSERT_EQ(model.groups.size(), 1u);
  EXPECT_EQ(model.groups[0].name, name);
  EXPECT_FALSE(model.groups[0].faces.empty());
  std::size_t outside = 0;
  for (const ModelObj::FaceModel& face : model.groups[0].faces)
    for (std::uint64_t index : face.vertexIndex) outside += index >= model.vertices.size() ? 1 : 0;
  EXPECT_EQ(outside, 0u) << "face indices outside the " << model.vertices.size() << " vertices";
}

// The engine, started from the first view's true depth, scans a rendered
// half circle without SLAM with mesh builds and vertex colours on; after one
// fit of the keyframe centres to the true ones, its last build's mesh must lie
// on the scene's surfaces, cover what was scanned and carry the scene's
// colours. A second scan after a scanner reset builds with its own cameras.
TEST_F(MeshScan, TheMeshOfARenderedScanLiesOnTheTrueSurfacesWithTheirColours) {
  const RenderedSequence colour = kestor_test::renderSequence(halfCircle(200), kCols, kRows);
  const RenderedSequence grey = kestor_test::greyOf(colour);
  const scene::Scene world = scene::defaultScene(1);

  EngineSettingsGuard settings;
  std::srand(1);
  velan::SlamSystem engine(kCols, kRows, cameraMatrixOf(grey.camera), false, 1, true);
  // Vertex colours on; the textured model is left out (it costs seconds).
  engine.setBuildMeshSettings(true, false, true, true);
  // The scan's points come from the first keyframe, semi-dense over some 9 m
  // of room: the default filter (500 divisions, cells of more than 2 points)
  // would keep few of them. 100 divisions give cells of about 9 cm, below the
  // spacing of the solver's nodes on this cloud (about 14 cm), and every
  // scanned cell is kept.
  engine.setReconVoxelSettings(100, 0, 0.02f);
  engine.setScannerPath(folder.string());
  const EngineRun run = runEngine(engine, grey, Start::TrueDepth, true, &colour.frames);
  ASSERT_EQ(run.frames.size(), grey.frames.size()) << "every frame tracked";
  ASSERT_TRUE(buildEndsWithin(engine, kBuildBound));
  const int keyframes = engine.getScannedKeyFrameCount();
  ASSERT_GE(keyframes, 4);

  // One last build of the whole scan: the driver's log, the trim's value
  // lines and the store step, in this order.
  const std::string text = buildCapturingLines(engine);
  const std::size_t log = text.find("Log: "), range = text.find("Value Range: ["),
                    trimValue = text.find("Trim value = "),
                    stored = text.find("Log: Function store trimmend surface started");
  ASSERT_NE(stored, std::string::npos) << text;
  EXPECT_TRUE(log < range && range < trimValue && trimValue < stored) << text;

  // The engine's model after the simple texture step: its one group uses the
  // last keyframe's image; it has every keyframe's camera.
  const ModelObj& model = engine.getReconstructor()->getModel();
  expectOneGroupWithValidIndices(model, "frame-" + std::to_string(keyframes - 1) + ".jpg");
  EXPECT_EQ(model.cameras.size(), static_cast<std::size_t>(keyframes));

  const ormo::com::ReconstructionParameters& scanned = engine.getScanner()->getReconstructionParameters();
  ASSERT_EQ(scanned.framesCount, keyframes);
  {
    // The driver alone on the same record and settings leaves the trimmed
    // surface in one group "untextureds".
    Reconstructor driver;
    driver.setVoxelSettings(100, 0, 0.02f);
    driver.fillInRTree(scanned.points, scanned.colors);
    driver.loadReconstructionData(scanned, "frame-", folder.string());
    driver.prepareCloud(50, "", 7, 0);
    driver.reconstruct(9, 1.0f, 3);
    driver.trim();
    EXPECT_EQ(driver.getState(), Reconstructor::kTrimmed);
    expectOneGroupWithValidIndices(driver.getModel(), "untextureds");
  }

  std::vector<float> vertices, indices, colours;
  ASSERT_TRUE(engine.copyMesh(vertices, indices, colours));
  const std::size_t vertexCount = vertices.size() / 3;
  ASSERT_EQ(vertexCount, model.vertices.size());
  ASSERT_EQ(colours.size(), vertices.size()) << "one colour per vertex";
  ASSERT_FALSE(indices.empty());

  // The fit: keyframe centres of the record to the true centres of the
  // frames they were made from (without SLAM a keyframe keeps its frame's
  // tracked pose).
  std::vector<PosePair> pairs;
  std::size_t firstFrame = 0;
  for (int k = 0; k < keyframes; ++k) {
    const Eigen::Vector3d t = vectorOf(scanned.translations[static_cast<std::size_t>(k)]);
    std::size_t frame = 0;
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t f = 0; f < run.frames.size(); ++f) {
      const double gap = (run.frames[f].pose.translation() - t).norm();
      if (gap < nearest) nearest = gap, frame = f;
    }
    ASSERT_LT(nearest, 1e-5) << "keyframe " << k << ": its centre is a tracked frame's";
    if (k == 0) firstFrame = frame;
    Eigen::Matrix3d R;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) R(r, c) = scanned.rotations[static_cast<std::size_t>(k)].at<double>(r, c);
    pairs.push_back({t, Eigen::Quaterniond(R), grey.truth[frame]});
  }
  const Eigen::Matrix4d toTruth = kestor_test::alignCentres(pairs, 0, pairs.size());
  const double scale = kestor_test::scaleOf(toTruth);
  const Eigen::Vector3d firstCentre = grey.truth[firstFrame].translation();

  // The scanned points, mapped: the surfaces the keyframes saw.
  std::vector<Eigen::Vector3d> seen;
  std::vector<double> viewingDistances, seenGaps;
  for (const cv::Point3f& q : scanned.points) {
    seen.push_back(transformed(toTruth, {q.x, q.y, q.z}));
    viewingDistances.push_back((seen.back() - firstCentre).norm());
  }
  ASSERT_GT(seen.size(), 1000u);
  for (std::size_t i = 0; i < seen.size(); i += 5) seenGaps.push_back(world.distance(seen[i]));
  const double viewing = median(viewingDistances);
  const double seenGap = median(seenGaps) / viewing;

  // Every vertex, mapped, lies on a true surface.
  std::vector<Eigen::Vector3d> mapped;
  std::vector<double> surfaceGaps;
  for (std::size_t i = 0; i < vertexCount; ++i) {
    mapped.push_back(transformed(toTruth, {vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]}));
    surfaceGaps.push_back(world.distance(mapped.back()));
  }
  const double surfaceGap = median(surfaceGaps) / viewing;
  EXPECT_LT(surfaceGap, 0.015) << "median vertex distance to the surfaces over the viewing distance " << viewing;

  // The mesh covers what the keyframes saw: most scanned points have the
  // surface within 1 % of the viewing distance (twice the scanned points' own
  // median distance to the true surfaces, which the fit sets; 95 % of them
  // do on this scan).
  const double coverRadius = 0.01 * viewing;
  const CellGrid triangles(mapped, indices, coverRadius);
  std::size_t covered = 0, tried = 0;
  for (std::size_t i = 0; i < seen.size(); i += 3, ++tried)
    covered += triangles.anyWithin(seen[i], coverRadius) ? 1 : 0;
  const double coverage = static_cast<double>(covered) / static_cast<double>(tried);
  EXPECT_GT(coverage, 0.9) << "scanned points with the mesh within " << coverRadius << " m";

  // Vertex colours. A vertex takes the colour of a working point within
  // 0.07 of it, and the trim (at half the largest sample depth) keeps surface
  // where no point is: there the vertex stays black. Near the scanned points
  // (within 3 cm) all but a few vertices must have a colour.
  const CellGrid seenGrid(seen, 0.03);
  std::size_t nonZero = 0, supported = 0, supportedNonZero = 0;
  for (std::size_t i = 0; i < vertexCount; ++i) {
    const bool set = std::max({colours[3 * i], colours[3 * i + 1], colours[3 * i + 2]}) > 0;
    nonZero += set ? 1 : 0;
    if (!seenGrid.anyWithin(mapped[i], 0.03)) continue;
    ++supported;
    supportedNonZero += set ? 1 : 0;
  }
  const double setColours = static_cast<double>(nonZero) / static_cast<double>(vertexCount);
  const double setNearPoints = static_cast<double>(supportedNonZero) / static_cast<double>(supported);
  EXPECT_GE(setNearPoints, 0.95) << supportedNonZero << " of the " << supported << " vertices near scanned points";
  EXPECT_GE(setColours, 0.7) << "all vertices";

  // The colours set are those of the true surfaces, compared where the first
  // view sees the surface along the ray to the vertex; as the reference, the
  // scanned points' own colours (B, G, R) under the same comparison.
  const double tolerance = 0.01 * viewing;
  std::vector<double> colourGaps, pointColourGaps, chanceGaps;
  std::vector<scene::Colour> truths;
  for (std::size_t i = 0; i < vertexCount; i += 3) {
    const Eigen::Vector3f c(colours[3 * i], colours[3 * i + 1], colours[3 * i + 2]);
    scene::Colour truth;
    if (c.maxCoeff() <= 0 || !trueColourAt(world, firstCentre, mapped[i], tolerance, grey.camera.fx, truth)) continue;
    colourGaps.push_back((c - truth).cwiseAbs().maxCoeff());
    truths.push_back(truth);
  }
  for (std::size_t i = 0; i < seen.size(); i += 7) {
    scene::Colour truth;
    if (!trueColourAt(world, firstCentre, seen[i], tolerance, grey.camera.fx, truth)) continue;
    const cv::Point3f& q = scanned.colors[i];
    pointColourGaps.push_back((Eigen::Vector3f(q.z, q.y, q.x) / 255.0f - truth).cwiseAbs().maxCoeff());
  }
  // Chance: the true colours of vertices paired at random.
  for (std::size_t i = 0; i < truths.size(); ++i)
    chanceGaps.push_back((truths[i] - truths[(i * 7919 + 13) % truths.size()]).cwiseAbs().maxCoeff());
  ASSERT_GT(colourGaps.size(), 100u);
  const double colourGap = median(colourGaps), pointColourGap = median(pointColourGaps),
               chanceGap = median(chanceGaps);
  EXPECT_LT(colourGap, pointColourGap + 0.03) << "median largest channel difference to the true colour";
  EXPECT_LT(colourGap, 0.6 * chanceGap) << "median largest channel difference to the true colour";

  ::testing::Test::RecordProperty("keyframes", keyframes);
  ::testing::Test::RecordProperty("scanned_points", static_cast<int>(seen.size()));
  ::testing::Test::RecordProperty("vertices", static_cast<int>(vertexCount));
  ::testing::Test::RecordProperty("triangles", static_cast<int>(indices.size() / 3));
  ::testing::Test::RecordProperty("fit_scale", std::to_string(scale));
  ::testing::Test::RecordProperty("viewing_distance_m", std::to_string(viewing));
  ::testing::Test::RecordProperty("scanned_points_gap_over_viewing", std::to_string(seenGap));
  ::testing::Test::RecordProperty("vertex_gap_over_viewing", std::to_string(surfaceGap));
  ::testing::Test::RecordProperty("coverage", std::to_string(coverage));
  ::testing::Test::RecordProperty("coloured_vertices", std::to_string(setColours));
  ::testing::Test::RecordProperty("coloured_vertices_near_points", std::to_string(setNearPoints));
  ::testing::Test::RecordProperty("colour_gap", std::to_string(colourGap));
  ::testing::Test::RecordProperty("scanned_colour_gap", std::to_string(pointColourGap));
  ::testing::Test::RecordProperty("chance_colour_gap", std::to_string(chanceGap));

  // A second scan after a scanner reset, on the way back: its build has the
  // cameras of its own keyframes only.
  engine.resetScanner();
  const unsigned nextId = static_cast<unsigned>(grey.frames.size() + 1);
  const Eigen::Quaterniond noPrior(1, 0, 0, 0);
  for (unsigned back = 1; back < grey.frames.size() / 2; ++back) {
    const std::size_t i = grey.frames.size() - 1 - back;
    ASSERT_TRUE(engine.trackFrame(grey.frames[i].data, colour.frames[i].data, nextId + back, true,
                                  (nextId + back) / 30.0, 3, noPrior))
        << "frame " << i << " on the way back";
  }
  const std::string secondText = buildCapturingLines(engine);
  ASSERT_NE(secondText.find("Log: Function filterWithVoxels started"), std::string::npos) << secondText;
  const ormo::com::ReconstructionParameters& second = engine.getScanner()->getReconstructionParameters();
  ASSERT_GE(second.framesCount, 1);
  const std::vector<CameraModel>& cameras = engine.getReconstructor()->getModel().cameras;
  ASSERT_EQ(cameras.size(), static_cast<std::size_t>(second.framesCount));
  for (std::size_t k = 0; k < cameras.size(); ++k)
    EXPECT_LT((centreOf(cameras[k]) - vectorOf(second.translations[k])).norm(), 1e-4) << "camera " << k;
  ::testing::Test::RecordProperty("second_scan_keyframes", second.framesCount);
}

}  // namespace
