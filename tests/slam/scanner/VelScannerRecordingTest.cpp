// Recording a keyframe in steps, with the scanner guarded by a lock held
// only to reserve the keyframe and to add it to the record: a reader under
// that lock sees a keyframe only once its files are complete, and a
// reservation outlived by its scanner or its index records nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Reconstruction/src/Reconstructor.h"
#include "slam/scanner/KeyframeFileReading.h"
#include "slam/scanner/KeyframeFiles.h"
#include "support/TempFolder.h"
#include "slam/scanner/VelScanner.h"
#include "support/ConsoleCapture.h"

namespace {

namespace fs = std::filesystem;

// A frame has 24 * 18 = 432 pixels. The keyframes below put a point on every third one, which
// makes 144 points per keyframe, the number behind the counts checked further down.
constexpr int kCols = 24, kRows = 18;

cv::Mat camera() { return (cv::Mat_<double>(3, 3) << 20, 0, kCols / 2.0, 0, 20, kRows / 2.0, 0, 0, 1); }

// A keyframe with a depth at every third pixel and a colour per pixel.
struct SmallKeyframe {
  // The record points into this vector, so a SmallKeyframe must outlive every use of its record,
  // including the preparing and recording steps.
  std::vector<float> rgb;
  ormo::com::KeyFrameRAWData record;

  explicit SmallKeyframe(float depth) {
    rgb.assign(static_cast<std::size_t>(3 * kCols * kRows), 0);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<float>((7 * i) % 256);
    record.rows = kRows;
    record.cols = kCols;
    record.rgb = rgb.data();
    // The inverse intrinsics of camera(): 1/20 for the focal length, and -12/20 = -0.6 and -9/20 =
    // -0.45 for the principal point, written as -24/40 and -18/40.
    record.lens = {1 / 20.0f, 1 / 20.0f, -kCols / 40.0f, -kRows / 40.0f};
    record.depthMap = cv::Mat(kRows, kCols, CV_32F, cv::Scalar(-1));
    for (int i = 0; i < kRows * kCols; ++i) {
      // The channels are reversed on the way from the image to the colour lists. Pixel 1 has image
      // values 21, 28, 35 and so gets the colour (35, 28, 21).
      const cv::Point3f colour(rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i]);
      record.colors.push_back(colour);
      // The width 24 is divisible by 3, so the points sit in columns 0, 3, ..., 21 of each row.
      // Point colours are added in the same row-by-row order as the depths.
      if (i % 3 == 0) {
        record.depthMap.at<float>(i / kCols, i % kCols) = depth;
        record.pointColors.push_back(colour);
      }
    }
  }
};

class RecordingFolder : public ::testing::Test {
 protected:
  kestor_test::TempFolder temp{"kestor-recording"};
  // Taken from `temp`, which therefore has to be declared first.
  const fs::path folder = temp.path();
};

// True when keyframe i's files are there in full: its image is a JPEG of
// the keyframe's size and its depth file holds all four keys.
bool filesComplete(const std::string& folder, int i) {
  std::string bytes, error;
  int width = 0, height = 0;
  // The checks run from left to right and stop at the first failure, so the JPEG size is parsed
  // only from bytes that were read, and compared only if the parse succeeded.
  if (!velan::scanner::readRegularFile(velan::scanner::keyframeImagePath(folder, i), 1 << 20, bytes, error) ||
      !velan::scanner::jpegFrameSize(bytes, width, height) || width != kCols || height != kRows)
    return false;
  if (!velan::scanner::readRegularFile(velan::scanner::keyframeDepthPath(folder, i), 1 << 20, bytes, error))
    return false;
  // Parsing a truncated file can throw. The reader must count that as incomplete and not end the
  // test with an exception.
  try {
    cv::FileStorage storage(bytes, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    cv::Mat depth, rotation;
    std::vector<cv::Point3f> colors;
    storage["depthMap"] >> depth;
    storage["colors"] >> colors;
    storage["rotation"] >> rotation;
    // A key that is missing reads back as an empty matrix or vector, so the size checks also catch
    // absent entries: 432 colours are needed, one per depth pixel.
    return depth.size() == cv::Size(kCols, kRows) && colors.size() == depth.total() && rotation.rows == 3;
  } catch (const cv::Exception&) {
    return false;
  }
}

TEST_F(RecordingFolder, AReaderUnderTheLockSeesOnlyKeyframesWhoseFilesAreComplete) {
  velan::scanner::VelScanner scanner(camera());
  scanner.setScannerPath(folder.string());
  Reconstructor reconstructor;
  std::mutex scannerLock;
  constexpr int kKeyframes = 12;
  // Atomic because the reader polls it without holding the lock.
  std::atomic<bool> recording{true};

  std::thread recorder([&] {
    for (int k = 0; k < kKeyframes; ++k) {
      SmallKeyframe keyframe(1.0f + 0.1f * k);
      // Declared outside the locked block because the slot is needed again for preparing and for
      // recording, after the first lock has been released.
      velan::scanner::KeyframeSlot slot;
      {
        std::lock_guard<std::mutex> lock(scannerLock);
        slot = scanner.reserveKeyframe(true);
      }
      // prepareKeyframe is static and works from the keyframe and the slot, not from the scanner,
      // so it can run without the lock while the reader looks at the record.
      velan::scanner::PreparedKeyframe prepared = velan::scanner::VelScanner::prepareKeyframe(keyframe.record, slot);
      std::lock_guard<std::mutex> lock(scannerLock);
      scanner.recordKeyframe(&reconstructor, keyframe.record, std::move(prepared), slot);
    }
    // Cleared only after the last keyframe has been recorded, so a reader that sees false can
    // count on finding all of them.
    recording = false;
  });

  // Checks under the lock until the recorder is done, then once more.
  const std::string path = scanner.getScannerPath();
  int seen = 0;
  for (bool last = false; !last;) {
    // The flag is read before the record is. If it is already false, this pass sees the finished
    // record and may be the last; reading it after the checks could end the loop without a look at
    // the last keyframes.
    last = !recording;
    // Paces the checks, so that the recorder gets the lock in between.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> lock(scannerLock);
    const ormo::com::ReconstructionParameters& record = scanner.getReconstructionParameters();
    seen = record.framesCount;
    // The count and the per-keyframe lists have to grow together under one lock; a difference
    // would mean the reader had seen a half-added keyframe.
    ASSERT_EQ(record.pointsPerFrame.size(), static_cast<std::size_t>(seen));
    ASSERT_EQ(record.rotations.size(), static_cast<std::size_t>(seen));
    for (int i = 0; i < seen; ++i) ASSERT_TRUE(filesComplete(path, i)) << "keyframe " << i << " of " << seen;
  }
  // The reconstructor is not guarded by the reader's lock, so its model is read only after the
  // recorder thread has ended.
  recorder.join();
  EXPECT_EQ(seen, kKeyframes);
  // 12 keyframes of 144 points make 1728 source points, none lost or added twice.
  EXPECT_EQ(reconstructor.getModel().sourceCount, static_cast<std::size_t>(kKeyframes * kRows * kCols / 3));
}

TEST_F(RecordingFolder, AReservationOutlivedByItsScannerOrItsIndexRecordsNothing) {
  struct Case {
    const char* name;
    // Done between the reservation and the recording; the scanner recorded into.
    std::function<velan::scanner::VelScanner&(velan::scanner::VelScanner& reserving,
                                              velan::scanner::VelScanner& fresh)>
        meanwhile;
    // The count differs because in the second case the keyframe that took the index is itself in
    // the record, while a replaced scanner starts empty.
    int framesAfter;
  };
  const SmallKeyframe keyframe(2.0f);
  const std::vector<Case> cases = {
      {"the scanner was replaced by a new one",
       [](velan::scanner::VelScanner&, velan::scanner::VelScanner& fresh) -> velan::scanner::VelScanner& {
         // The explicit return type in the lambda's head matters: without it the lambda would
         // return a copy, and the caller's reference would not be to the scanner under test.
         return fresh;
       },
       0},
      {"another keyframe took the index",
       [&keyframe](velan::scanner::VelScanner& reserving,
                   velan::scanner::VelScanner&) -> velan::scanner::VelScanner& {
         // Scanning a whole keyframe in between uses up the index the slot was reserved for, so
         // the slot is out of date when it is recorded.
         reserving.scanKeyFrame(nullptr, keyframe.record, false);
         return reserving;
       },
       1},
  };
  for (const Case& c : cases) {
    velan::scanner::VelScanner reserving(camera()), fresh(camera());
    const velan::scanner::KeyframeSlot slot = reserving.reserveKeyframe(false);
    velan::scanner::VelScanner& target = c.meanwhile(reserving, fresh);
    // Taken after the step in between, so that the 144 points of the keyframe that took the index
    // do not count as points added by the refused recording.
    const std::size_t pointsBefore = target.getReconstructionParameters().points.size();
    kestor_test::ConsoleCapture capture;
    EXPECT_FALSE(target.recordKeyframe(nullptr, keyframe.record,
                                       velan::scanner::VelScanner::prepareKeyframe(keyframe.record, slot), slot))
        << c.name;
    EXPECT_EQ(target.getReconstructionParameters().framesCount, c.framesAfter) << c.name;
    EXPECT_EQ(target.getReconstructionParameters().points.size(), pointsBefore) << c.name;
    // The caller gets false, and the console must say so too, since the prepared keyframe is
    // dropped.
    EXPECT_NE(capture.text().find("not recorded"), std::string::npos) << c.name;
  }
}

TEST_F(RecordingFolder, AFolderLostAfterItWasSetLeavesNoFileButTheKeyframeIsRecorded) {
  velan::scanner::VelScanner scanner(camera());
  scanner.setScannerPath(folder.string());
  // The folder goes after the path was accepted, so the failure shows up only when the keyframe's
  // files are to be written.
  fs::remove_all(folder);
  const SmallKeyframe keyframe(2.0f);
  kestor_test::ConsoleCapture capture;
  // Failing to write the files is reported but does not fail the scan: the keyframe still counts
  // in memory with its 144 points.
  EXPECT_TRUE(scanner.scanKeyFrame(nullptr, keyframe.record, true));
  EXPECT_EQ(scanner.getReconstructionParameters().framesCount, 1);
  EXPECT_EQ(scanner.getReconstructionParameters().pointsPerFrame, std::vector<int>{kRows * kCols / 3});
  // The folder must not be created again behind the caller's back.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NE(capture.text().find("cannot write"), std::string::npos);
}

}  // namespace
