// The tracker object's direct marker add from an encoded picture, and its
// read-out of found marker identifiers.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "support/ConsoleCapture.h"
#include "plugin/Kestor.h"
#include "plugin/VelTrackerEvents.h"
#include "vision/MarkerTrackingSupport.h"

namespace {

// The picture encoded as PNG, padded with zeros to rows x cols x 3 bytes with
// one row (a decoder stops at the picture's end).
std::vector<unsigned char> encodedRow(const cv::Mat& picture, int& cols) {
  std::vector<unsigned char> bytes;
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so only
  // compile in functions returning void.
  EXPECT_TRUE(cv::imencode(".png", picture, bytes));
  // Rounds up to whole 3-byte pixels: 301 encoded bytes give (301 + 2) / 3 = 101 columns, so the
  // resize to 303 appends two zeros and never cuts the picture.
  cols = static_cast<int>((bytes.size() + 2) / 3);
  bytes.resize(static_cast<std::size_t>(cols) * 3, 0);
  return bytes;
}

std::vector<int> eventsOf(velan::Kestor& kestor) {
  // Sized for a full frame's events, since copyEvents gets only a bare pointer; slots it leaves
  // unwritten read as 0.
  std::vector<int> events(kestor::kMaxEventsPerFrame, 0);
  kestor.coordinator().copyEvents(events.data());
  return events;
}

bool contains(const std::vector<int>& events, int code) {
  for (int e : events)
    if (e == code) return true;
  return false;
}

TEST(KestorMarker, AnEncodedPictureBecomesAnImageMarkerAtOnceAndStaysTheCallers) {
  const cv::Mat picture = marker_test::samplePicture("graf1.png", 480);
  ASSERT_FALSE(picture.empty()) << "samples in " << marker_test::kSamples;
  int cols = 0;
  const std::vector<unsigned char> bytes = encodedRow(picture, cols);
  // addMarker receives a raw pointer, so this copy is what shows afterwards that the buffer was
  // not changed.
  const std::vector<unsigned char> copy = bytes;

  velan::Kestor kestor;
  eventsOf(kestor);  // construction's events
  kestor_test::ConsoleCapture quiet;
  ASSERT_TRUE(kestor.addMarker(bytes.data(), 1, cols));
  EXPECT_TRUE(kestor.coordinator().isMarkerAdded());
  EXPECT_TRUE(contains(eventsOf(kestor), ormo::slam::evMarkerAdded)) << "added without a frame";
  EXPECT_EQ(bytes, copy) << "the caller's bytes are left as they were";
}

TEST(KestorMarker, BytesThatAreNoPictureAddNoMarker) {
  std::vector<unsigned char> noise(300);
  // The cast keeps the product modulo 256: index 7 gives 259, stored as 3.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 37);
  // The 300 noise bytes match 1 x 100 x 3, so that case fails on content alone. In the last, 2^20
  // x 2^20 is 2^40 pixels, far past int and the buffer.
  struct Case {
    const char* name;
    const unsigned char* data;
    int rows, cols;
  } cases[] = {{"noise", noise.data(), 1, 100},
               {"null", nullptr, 1, 100},
               {"no rows", noise.data(), 0, 100},
               {"negative columns", noise.data(), 1, -5},
               {"a count past int", noise.data(), 1 << 20, 1 << 20}};
  for (const Case& c : cases) {
    // A new tracker for each case, so no marker or event carries over into the next.
    velan::Kestor kestor;
    eventsOf(kestor);
    kestor_test::ConsoleCapture capture;
    EXPECT_FALSE(kestor.addMarker(c.data, c.rows, c.cols)) << c.name;
    EXPECT_FALSE(kestor.coordinator().isMarkerAdded()) << c.name;
    EXPECT_FALSE(contains(eventsOf(kestor), ormo::slam::evMarkerAdded)) << c.name;
    EXPECT_NE(capture.text().find("addMarker"), std::string::npos) << c.name << ": reported";
  }
}

TEST(KestorMarker, NoMarkerIdentifiersAreKept) {
  velan::Kestor kestor;
  // Starts filled, so an empty result shows that the call cleared the list.
  std::vector<int> ids{4, 5};
  kestor.getFoundMarkerIds(ids);
  EXPECT_TRUE(ids.empty());
}

}  // namespace
