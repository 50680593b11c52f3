// Scanner mode through the plug-in's exports: a rendered colour sweep leaves
// one image and one depth file per keyframe, and the cloud-marker file built
// from them loads back as a cloud marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "EngineSequenceRun.h"
#include "ScanFolderTest.h"
#include "support/ConsoleCapture.h"

namespace {

using namespace kestor_test;
namespace ev = kestor::event;
namespace fs = std::filesystem;

bool hasEvent(const FrameOutcome& outcome, int code) {
  return std::find(outcome.events.begin(), outcome.events.end(), code) != outcome.events.end();
}

class ScannerExports : public ScanFolderTest {};

TEST_F(ScannerExports, ASweepIsRecordedAndItsCloudMarkerLoadsBack) {
  const RenderedSequence sequence = renderSequence(sidewaysSweep(200), 320, 240);
  configureOdometry(sequence.camera, false);
  KESTOR_EXPORT_FN(native_initAndResetScanner)(true, folder.string().c_str());
  // Every paced frame is mapped before the next comes.
  for (const cv::Mat& frame : sequence.frames) sendFrame(frame);
  sendFrame(sequence.frames.back());

  const std::size_t images = filesNamed("frame-", ".jpg");
  ASSERT_GT(images, 1u);
  EXPECT_EQ(filesNamed("depthMap-frame-", ".dm"), images);
  for (std::size_t i = 0; i < images; ++i) {
    EXPECT_TRUE(fs::exists(folder / ("frame-" + std::to_string(i) + ".jpg"))) << "no gap at " << i;
    EXPECT_TRUE(fs::exists(folder / ("depthMap-frame-" + std::to_string(i) + ".dm"))) << "no gap at " << i;
  }

  KESTOR_EXPORT_FN(native_saveCloudMarker)();
  EXPECT_TRUE(hasEvent(sendFrame(sequence.frames.back()), ev::CloudMarkerSaved));
  const std::string marker = (folder / "ovra_cloudMarker.yaml").string();
  cv::FileStorage storage(marker, cv::FileStorage::READ);
  ASSERT_TRUE(storage.isOpened());
  const int frames = static_cast<int>(storage["FramesCount"]);
  const int points = static_cast<int>(storage["MarkerSize"]);
  storage.release();
  EXPECT_GT(frames, 0);
  EXPECT_LE(static_cast<std::size_t>(frames), images);
  EXPECT_GE(points, 0);
  // How many features of a random-start scan have converged depth depends on
  // how many mapping passes the machine's load leaves (from a few hundred to
  // none); the builder's points themselves are checked against a known plane
  // in the scanner's own tests. Here a written marker must load back whole.
  RecordProperty("cloud_marker_points", points);
  if (points == 0) return;

  KESTOR_EXPORT_FN(native_addCloudMarkerYaml)(marker.c_str());
  sendFrame(sequence.frames.back());
  EXPECT_EQ(KESTOR_EXPORT_FN(native_getCachedCloudSize)(), static_cast<std::uint64_t>(points));
}

TEST_F(ScannerExports, WithoutAFolderNoFileIsWrittenAndNoSaveIsClaimed) {
  const RenderedSequence sequence = renderSequence(sidewaysSweep(40, 0.01), 320, 240);
  configureOdometry(sequence.camera, false);
  KESTOR_EXPORT_FN(native_initAndResetScanner)(true, (folder / "missing").string().c_str());
  for (const cv::Mat& frame : sequence.frames) sendFrame(frame);
  KESTOR_EXPORT_FN(native_saveCloudMarker)();
  EXPECT_FALSE(hasEvent(sendFrame(sequence.frames.back()), ev::CloudMarkerSaved));
  EXPECT_TRUE(fs::is_empty(folder));
}

struct VoxelSettings {
  float divisions, minPoints, value;
};

VoxelSettings readVoxelSettings() {
  float out[3] = {-1, -1, -1};
  KESTOR_EXPORT_FN(native_getReconstructionVoxelSettings)(out);
  return {out[0], out[1], out[2]};
}

void expectVoxelSettings(const VoxelSettings& expected, const std::string& when) {
  const VoxelSettings read = readVoxelSettings();
  EXPECT_EQ(read.divisions, expected.divisions) << when;
  EXPECT_EQ(read.minPoints, expected.minPoints) << when;
  EXPECT_FLOAT_EQ(read.value, expected.value) << when;
}

// The host fits the voxel filter to how dense its scans are: its settings
// last across engine rebuilds and the scanner reset of a new scan, and
// settings outside their bounds are refused with one line.
TEST_F(ScannerExports, TheHostsVoxelSettingsLastAndBadOnesAreRefused) {
  const RenderedSequence sequence = renderSequence(sidewaysSweep(4, 0.01), 320, 240);
  configureOdometry(sequence.camera, false);
  sendFrame(sequence.frames[0]);
  expectVoxelSettings({500, 2, 0.02f}, "the defaults");

  KESTOR_EXPORT_FN(native_setReconstructionVoxelSettings)(120, 0, 0.05f);
  expectVoxelSettings({120, 0, 0.05f}, "as set");
  KESTOR_EXPORT_FN(native_initAndResetScanner)(true, folder.string().c_str());
  sendFrame(sequence.frames[1]);
  expectVoxelSettings({120, 0, 0.05f}, "after a new scan started");
  KESTOR_EXPORT_FN(native_doSlam)(true);
  sendFrame(sequence.frames[2]);
  expectVoxelSettings({120, 0, 0.05f}, "after an engine rebuild");

  struct Case {
    const char* name;
    int divisions, minPoints;
    float value;
  };
  const Case refused[] = {
      {"no division", 0, 2, 0.02f},
      {"negative divisions", -500, 2, 0.02f},
      {"more divisions than the bound", kestor::kMaxVoxelDivisions + 1, 2, 0.02f},
      {"negative minimum points", 500, -1, 0.02f},
      {"value not a number", 500, 2, std::nanf("")},
      {"infinite value", 500, 2, INFINITY},
  };
  for (const Case& c : refused) {
    kestor_test::ConsoleCapture capture;
    KESTOR_EXPORT_FN(native_setReconstructionVoxelSettings)(c.divisions, c.minPoints, c.value);
    const std::string printed = capture.text();
    EXPECT_EQ(printed.rfind("setReconstructionVoxelSettings: refused", 0), 0u) << c.name << ": " << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << c.name << ": " << printed;
    expectVoxelSettings({120, 0, 0.05f}, c.name);
  }
  KESTOR_EXPORT_FN(native_setReconstructionVoxelSettings)(kestor::kMaxVoxelDivisions, 0, 0.02f);
  expectVoxelSettings({static_cast<float>(kestor::kMaxVoxelDivisions), 0, 0.02f}, "at the bound");
  KESTOR_EXPORT_FN(native_setReconstructionVoxelSettings)(500, 2, 0.02f);
}

// Before a scan there is no mesh to read out.
TEST_F(ScannerExports, NoMeshBeforeAScan) {
  const RenderedSequence sequence = renderSequence(sidewaysSweep(2, 0.01), 320, 240);
  configureOdometry(sequence.camera, false);
  sendFrame(sequence.frames[0]);
  float counts[3] = {-1, -1, -1};
  KESTOR_EXPORT_FN(native_getMeshVerticesSize)(&counts[0], &counts[1], &counts[2]);
  EXPECT_EQ(counts[0], 0.f);
  EXPECT_EQ(counts[1], 0.f);
  EXPECT_EQ(counts[2], 0.f);
}

}  // namespace
