// The engine's scanner hand-off and mesh build around the scanner's build
// lock: read-outs that never wait, builds that never overlap, and which
// finished keyframes the scanner receives.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>
#include <memory>
#include <string>
#include <thread>

#include "slam/EngineTestSupport.h"
#include "Reconstruction/CameraCentre.h"
#include "Reconstruction/src/Reconstructor.h"
#include "support/ConsoleCapture.h"
#include "slam/scanner/VelScanner.h"

namespace {

using namespace engine_test;

std::unique_ptr<velan::SlamSystem> smallEngine() {
  Eigen::Matrix3f K;
  K << 128, 0, 80, 0, 128, 60, 0, 0, 1;
  return std::make_unique<velan::SlamSystem>(160, 120, K, false, 1, true);
}

// A bound on waits for a build task that only a hang reaches, also on a
// loaded machine under a sanitizer.
constexpr std::chrono::minutes kHangBound(20);

// Waits (bounded) until no build holds the lock, and takes it back at once.
bool buildLockFreesWithin(velan::scanner::VelScanner& scanner, std::chrono::milliseconds timeout) {
  if (!scanner.tryHoldBuildLockFor(timeout)) return false;
  scanner.releaseBuildLock();
  return true;
}

// Starts a build once the previous task, which has given the lock back, has
// also returned; fails the test only on a hang.
void startOnceThePreviousBuildHasReturned(velan::SlamSystem& engine) {
  const auto end = std::chrono::steady_clock::now() + kHangBound;
  while (!engine.startReconstruction()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the previous build never returned";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(SlamSystemMesh, EveryScannerRecordsFramesOfTheEngineSizeThroughItsCamera) {
  auto engine = smallEngine();
  for (int reset = 0; reset < 2; ++reset) {
    const velan::scanner::VelScanner& scanner = *engine->getScanner();
    EXPECT_EQ(scanner.getFrameWidth(), 160) << "reset " << reset;
    EXPECT_EQ(scanner.getFrameHeight(), 120) << "reset " << reset;
    EXPECT_EQ(scanner.getCameraMatrix().at<double>(0, 2), 80) << "reset " << reset;
    EXPECT_EQ(scanner.getCameraMatrix().at<double>(1, 1), 128) << "reset " << reset;
    engine->resetScanner();
  }
}

TEST(SlamSystemMesh, AnEmptyMeshReadsAsNoMesh) {
  auto engine = smallEngine();
  int vertices = -1, indices = -1, colours = -1;
  EXPECT_FALSE(engine->getMeshVerticesSize(vertices, indices, colours));
  EXPECT_EQ(vertices, 0);
  EXPECT_EQ(indices, 0);
  EXPECT_EQ(colours, 0);
}

TEST(SlamSystemMesh, ReadOutsReportFalseWithoutWritingWhileABuildRuns) {
  auto engine = smallEngine();
  velan::scanner::VelScanner& scanner = *engine->getScanner();
  ASSERT_TRUE(scanner.tryHoldBuildLock());
  int vertices = 7, indices = 7, colours = 7;
  float out[3] = {5, 5, 5};
  EXPECT_FALSE(engine->getMeshVerticesSize(vertices, indices, colours));
  EXPECT_FALSE(engine->getMeshVertices(out, out, out));
  EXPECT_EQ(vertices, 7);
  EXPECT_EQ(out[0], 5);
  scanner.releaseBuildLock();
}

TEST(SlamSystemMesh, ABuildStartsOnlyWhenNoneRuns) {
  auto engine = smallEngine();
  velan::scanner::VelScanner& scanner = *engine->getScanner();

  ASSERT_TRUE(scanner.tryHoldBuildLock());
  {
    kestor_test::ConsoleCapture capture;
    EXPECT_FALSE(engine->startReconstruction());
    EXPECT_EQ(capture.text(), "startReconstruction::skip building mesh\n");
  }
  scanner.releaseBuildLock();

  // The build task takes the lock over and releases it when it ends; the
  // reconstruction of this build yields no surface, so no mesh results.
  EXPECT_TRUE(engine->startReconstruction());
  EXPECT_TRUE(buildLockFreesWithin(scanner, kHangBound));
  int vertices = -1, indices = -1, colours = -1;
  EXPECT_FALSE(engine->getMeshVerticesSize(vertices, indices, colours));
  EXPECT_EQ(vertices, 0);

  engine->setBuildMeshSettings(false, true, true, true);
  EXPECT_TRUE(engine->startReconstruction());
  EXPECT_TRUE(scanner.tryHoldBuildLock()) << "with the build switch off the lock is given back at once";
  scanner.releaseBuildLock();
}

TEST(SlamSystemMesh, TheScannerReceivesFinishedKeyframesFromTheSixthOnWithSlam) {
  scene::TrajectorySettings trajectory;
  // Fast enough for more than five keyframes also with SLAM on.
  trajectory.frames = 200;
  trajectory.step = 0.025;
  const RenderedSequence sequence =
      kestor_test::renderSequence(scene::makeTrajectory(trajectory), 320, 240, scene::PixelFormat::Grey);
  for (bool slam : {false, true}) {
    SCOPED_TRACE(slam ? "SLAM on" : "SLAM off");
    std::srand(1);
    velan::SlamSystem engine(320, 240, cameraMatrixOf(sequence.camera), slam, 1, true);
    const EngineRun run = runEngine(engine, sequence, Start::TrueDepth, true);
    ASSERT_EQ(run.frames.size(), sequence.frames.size());
    const int keyframes = engine.getKeyFrameGraphSize();
    const int expected = slam ? std::max(0, keyframes - 5) : keyframes;
    EXPECT_EQ(engine.getScannedKeyFrameCount(), expected) << keyframes << " keyframes";
    EXPECT_EQ(engine.getScanner()->getReconstructionParameters().framesCount, expected);
    if (slam) {
      EXPECT_GE(keyframes, 6) << "the sequence reaches the scanned keyframes";
    }
  }
}

}  // namespace

namespace {

using kestor_test::centreOf;

// A rendered scan: the keyframe hand-offs fill the source cloud, and the
// engine's build prepares it on the real cloud classes with normals turned
// towards the cameras whose keyframes produced their points. The build goes
// on to the surface, which drops the working points' camera lists, so the
// preparation is repeated here on the scan record with the engine's settings
// (voxel grid 500, 0.02, 2; 7 neighbours) to read them.
TEST(SlamSystemMesh, ABuildOfARenderedScanPreparesOrientedNormals) {
  scene::TrajectorySettings trajectory;
  trajectory.frames = 120;
  trajectory.step = 0.025;
  const RenderedSequence sequence =
      kestor_test::renderSequence(scene::makeTrajectory(trajectory), 320, 240, scene::PixelFormat::Grey);
  std::srand(1);
  velan::SlamSystem engine(320, 240, cameraMatrixOf(sequence.camera), false, 1, true);
  kestor_test::ConsoleCapture capture;
  const EngineRun run = runEngine(engine, sequence, Start::TrueDepth, true);
  ASSERT_TRUE(buildLockFreesWithin(*engine.getScanner(), kHangBound));
  const std::string text = capture.text();
  ASSERT_EQ(run.frames.size(), sequence.frames.size());
  ASSERT_GE(engine.getScannedKeyFrameCount(), 2);
  EXPECT_NE(text.find("Log: Function ajustNormals took "), std::string::npos) << "a build reached the end of prepareCloud";
  // Without a scanner folder the texturing, which writes files, is left out.
  EXPECT_NE(text.find("startBuildMesh: no scanner folder, so no textured model is written"), std::string::npos);
  EXPECT_EQ(text.find("m_multiTexturing"), std::string::npos);

  const ormo::com::ReconstructionParameters& scanned = engine.getScanner()->getReconstructionParameters();
  EXPECT_EQ(engine.getReconstructor()->getModel().sourceCount, scanned.points.size())
      << "every recorded point reached the source cloud";
  Reconstructor prepared;
  prepared.voxelSettings.divisions = 500;
  prepared.voxelSettings.value = 0.02f;
  prepared.voxelSettings.minPoints = 2;
  prepared.fillInRTree(scanned.points, scanned.colors);
  prepared.loadReconstructionData(scanned, "frame-", "");
  prepared.prepareCloud(50, "", 7, 0);
  const ModelObj& model = prepared.getModel();
  ASSERT_GT(model.points.size(), 100u);
  ASSERT_EQ(model.normals.size(), model.points.size());
  ASSERT_EQ(model.pointCameras.size(), model.points.size());
  ASSERT_FALSE(model.cameras.empty());
  std::size_t towards = 0;
  for (std::size_t i = 0; i < model.points.size(); ++i) {
    const Eigen::Vector3d p(model.points[i].x, model.points[i].y, model.points[i].z);
    const Eigen::Vector3d n(model.normals[i].x, model.normals[i].y, model.normals[i].z);
    int facing = 0, away = 0;
    for (std::size_t j = 0; j < model.pointCameras[i].size() && j < model.cameras.size(); ++j) {
      if (model.pointCameras[i][j] == -1) continue;
      (n.dot(centreOf(model.cameras[j]) - p) > 0 ? facing : away) += 1;
    }
    if (facing > away) ++towards;
  }
  EXPECT_GE(static_cast<double>(towards), 0.95 * static_cast<double>(model.points.size()))
      << towards << " of " << model.points.size();
}

}  // namespace

namespace {

// A build stand-in that hands over one triangle once the test opens its gate.
struct GatedBuild {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();

  velan::SlamSystem::MeshBuildStandIn standIn() {
    std::shared_future<void> wait = opened;
    return [wait](const ormo::com::ReconstructionParameters&, velan::SlamSystem::BuiltMesh& mesh) {
      wait.wait();
      mesh.vertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 2}};
      mesh.indices = {0, 1, 2};
      mesh.colors = {{255, 0, 0}, {0, 51, 0}, {0, 0, 102}};
      return true;
    };
  }
};

TEST(SlamSystemMesh, AFinishedBuildIsReadOutWholeWithItsColoursReversedAndScaled) {
  auto engine = smallEngine();
  GatedBuild build;
  engine->setMeshBuildStandIn(build.standIn());
  ASSERT_TRUE(engine->startReconstruction());

  int vertices = -1, indices = -1, colours = -1;
  std::vector<float> v, i, c;
  EXPECT_FALSE(engine->getMeshVerticesSize(vertices, indices, colours)) << "nothing while the build runs";
  EXPECT_FALSE(engine->copyMesh(v, i, c));
  {
    kestor_test::ConsoleCapture capture;
    EXPECT_FALSE(engine->startReconstruction());
    EXPECT_EQ(capture.text(), "startReconstruction::skip building mesh\n");
  }
  build.gate.set_value();
  ASSERT_TRUE(buildLockFreesWithin(*engine->getScanner(), kHangBound));

  ASSERT_TRUE(engine->getMeshVerticesSize(vertices, indices, colours));
  EXPECT_EQ(vertices, 3);
  EXPECT_EQ(indices, 3);
  EXPECT_EQ(colours, 3);
  ASSERT_TRUE(engine->copyMesh(v, i, c));
  EXPECT_EQ(v, (std::vector<float>{0, 0, 1, 1, 0, 1, 0, 1, 2}));
  EXPECT_EQ(i, (std::vector<float>{0, 1, 2}));
  // Third, second, first channel, divided by 255.
  EXPECT_EQ(c, (std::vector<float>{0, 0, 1, 0, 0.2f, 0, 0.4f, 0, 0}));
}

TEST(SlamSystemMesh, ABuildThatThrowsEndsWithItsMessageAndFreesTheLock) {
  auto engine = smallEngine();
  int calls = 0;
  engine->setMeshBuildStandIn([&calls](const ormo::com::ReconstructionParameters&, velan::SlamSystem::BuiltMesh&) -> bool {
    if (++calls == 1) throw std::runtime_error("no surface today");
    return false;
  });
  kestor_test::ConsoleCapture capture;
  ASSERT_TRUE(engine->startReconstruction());
  ASSERT_TRUE(buildLockFreesWithin(*engine->getScanner(), kHangBound));
  ASSERT_TRUE(engine->startReconstruction()) << "the next build starts";
  ASSERT_TRUE(buildLockFreesWithin(*engine->getScanner(), kHangBound));
  EXPECT_NE(capture.text().find("startBuildMesh: no surface today"), std::string::npos);
  EXPECT_EQ(calls, 2);
}

TEST(SlamSystemMesh, WithoutVertexColoursNoOldColoursStayWithTheNewMesh) {
  auto engine = smallEngine();
  GatedBuild build;
  build.gate.set_value();
  engine->setMeshBuildStandIn(build.standIn());
  ASSERT_TRUE(engine->startReconstruction());
  ASSERT_TRUE(buildLockFreesWithin(*engine->getScanner(), kHangBound));
  engine->setBuildMeshSettings(true, false, true, false);
  // The previous task has ended once the lock is free; wait for its future too.
  startOnceThePreviousBuildHasReturned(*engine);
  ASSERT_TRUE(buildLockFreesWithin(*engine->getScanner(), kHangBound));
  int vertices = 0, indices = 0, colours = -1;
  ASSERT_TRUE(engine->getMeshVerticesSize(vertices, indices, colours));
  EXPECT_EQ(vertices, 3);
  EXPECT_EQ(colours, 0);
}

TEST(SlamSystemMesh, ABuildWithoutTrianglesKeepsThePreviousMesh) {
  auto engine = smallEngine();
  GatedBuild build;
  build.gate.set_value();
  engine->setMeshBuildStandIn(build.standIn());
  ASSERT_TRUE(engine->startReconstruction());
  ASSERT_TRUE(buildLockFreesWithin(*engine->getScanner(), kHangBound));
  engine->setMeshBuildStandIn([](const ormo::com::ReconstructionParameters&, velan::SlamSystem::BuiltMesh& mesh) {
    mesh.vertices.resize(4);  // points, but trimming left no triangle
    return true;
  });
  kestor_test::ConsoleCapture capture;
  startOnceThePreviousBuildHasReturned(*engine);
  ASSERT_TRUE(buildLockFreesWithin(*engine->getScanner(), kHangBound));
  EXPECT_NE(capture.text().find("startBuildMesh: the surface has no triangle left; the previous mesh stays"),
            std::string::npos);
  int vertices = 0, indices = 0, colours = 0;
  ASSERT_TRUE(engine->getMeshVerticesSize(vertices, indices, colours));
  EXPECT_EQ(vertices, 3) << "the first build's mesh";
  EXPECT_EQ(indices, 3);
}

TEST(SlamSystemMesh, DestroyingTheEngineDuringABuildWaitsForIt) {
  auto engine = smallEngine();
  GatedBuild build;
  engine->setMeshBuildStandIn(build.standIn());
  ASSERT_TRUE(engine->startReconstruction());
  std::thread opener([&build] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    build.gate.set_value();
  });
  kestor_test::ConsoleCapture capture;
  engine.reset();
  opener.join();
  const std::string text = capture.text();
  const std::string message = "wait til reconstruction ready\n";
  const std::size_t first = text.find(message);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(message, first + 1), std::string::npos) << "printed once: " << text;
}

}  // namespace
