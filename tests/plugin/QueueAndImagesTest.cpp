// Command queue and the wrapping of host buffers as images.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "plugin/ByteArrayToMat.h"
#include "plugin/TaskQueue.h"

namespace {

// Appends its id to the test's log when executed, so the log shows which commands ran and in what
// order. The log is held by reference and must outlive any execution.
struct RecordingCommand : zarn::ICommand {
  RecordingCommand(std::vector<int>& log, int id) : log(log), id(id) {}
  void execute() override { log.push_back(id); }
  std::vector<int>& log;
  int id;
};

TEST(TaskQueue, PullsInArrivalOrderAndIgnoresNull) {
  zarn::TaskQueue queue;
  std::vector<int> log;
  queue.addCommand(std::make_unique<RecordingCommand>(log, 1));
  // A stored null would look like an empty queue to the loop below and end it after command 1; so
  // four calls must leave three entries.
  queue.addCommand(nullptr);
  queue.addCommand(std::make_unique<RecordingCommand>(log, 2));
  queue.addCommand(std::make_unique<RecordingCommand>(log, 3));
  EXPECT_EQ(queue.queueSize(), 3);
  while (auto command = queue.pullCommand()) command->execute();
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(queue.pullCommand(), nullptr);
}

TEST(TaskQueue, ResetDiscardsWithoutRunning) {
  zarn::TaskQueue queue;
  std::vector<int> log;
  queue.addCommand(std::make_unique<RecordingCommand>(log, 1));
  queue.reset();
  // The size shows that the command is gone, the empty log that reset did not execute it on the
  // way out.
  EXPECT_EQ(queue.queueSize(), 0);
  EXPECT_TRUE(log.empty());
}

TEST(ByteArrayToMat, ChannelCountsAndSizes) {
  // 96 bytes, just enough for the largest accepted case, 4 x 6 with four channels.
  std::vector<unsigned char> bytes(4 * 6 * 4, 7);
  struct Case {
    int rows, cols, channels;
    bool empty;
    int type;
  };
  // Two or five channels, no rows or a negative column count must give an empty image; the type of
  // those cases is never compared.
  const Case cases[] = {{4, 6, 1, false, CV_8UC1}, {4, 6, 3, false, CV_8UC3}, {4, 6, 4, false, CV_8UC4},
                        {4, 6, 2, true, 0},        {4, 6, 5, true, 0},        {0, 6, 3, true, 0},
                        {4, -1, 3, true, 0}};
  for (const Case& c : cases) {
    const cv::Mat image = velan::byteArrayToMat(bytes.data(), c.rows, c.cols, c.channels, false, false, false, "t");
    EXPECT_EQ(image.empty(), c.empty) << c.rows << "x" << c.cols << "x" << c.channels;
    if (!c.empty) {
      EXPECT_EQ(image.type(), c.type);
      EXPECT_EQ(image.data, bytes.data()) << "pixels must not be copied";
    }
  }
}

TEST(ByteArrayToMat, FlipWithoutDecodeWritesIntoTheCallersBuffer) {
  std::vector<unsigned char> bytes = {1, 1, 2, 2, 3, 3};  // three rows of two
  // The result is ignored on purpose: the flip has to show in the bytes themselves, with the row
  // order reversed.
  velan::byteArrayToMat(bytes.data(), 3, 2, 1, false, true, false, "t");
  EXPECT_EQ(bytes, (std::vector<unsigned char>{3, 3, 2, 2, 1, 1}));
}

TEST(ByteArrayToMat, DecodesAnEncodedPicture) {
  cv::Mat picture(5, 7, CV_8UC3, cv::Scalar(10, 20, 30));
  std::vector<unsigned char> encoded;
  ASSERT_TRUE(cv::imencode(".png", picture, encoded));
  std::vector<unsigned char> original = encoded;
  // For encoded input the call describes the byte stream, one row of encoded.size() bytes; the 5 x
  // 7 size comes out of the decoding.
  const cv::Mat decoded =
      velan::byteArrayToMat(encoded.data(), 1, static_cast<int>(encoded.size()), 1, true, true, false, "t");
  ASSERT_EQ(decoded.rows, 5);
  ASSERT_EQ(decoded.cols, 7);
  // PNG is lossless and the picture has a single colour, so even the flipped result must match
  // exactly.
  EXPECT_EQ(cv::norm(decoded, picture, cv::NORM_INF), 0.0);
  EXPECT_EQ(encoded, original) << "a flip after decoding must not touch the encoded bytes";

  // Bytes that are no picture must give an empty image, not an exception.
  std::vector<unsigned char> garbage(32, 1);
  EXPECT_TRUE(velan::byteArrayToMat(garbage.data(), 1, 32, 1, true, false, false, "t").empty());
}

}  // namespace
