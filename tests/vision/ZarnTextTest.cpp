/*
 * Pins down the exact text produced by the conversion helpers and the PCD header writer, and the
 * silence of the logging calls. It also covers the performance evaluator, which keeps its
 * checkpoints in static members: one test expects them to stay empty while collecting is disabled,
 * the other fills them by hand with fixed times and must empty them again. The expected strings
 * are compared character for character, so any change of format or rounding shows up here.
 */
#include <gtest/gtest.h>

#include "support/ConsoleCapture.h"

#include <iostream>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>

#include "vision/zarn/Log.h"
#include "vision/zarn/PcdHeader.h"
#include "vision/zarn/PerformanceEvaluator.h"
#include "vision/zarn/TextConversions.h"

namespace {

using kestor_test::ConsoleCapture;

// Rotation entries are converted one by one as 180 * value / 3.14 and cut to an integer, so 1
// becomes 57.32 and prints as 57. Translations are cut, not rounded, to two decimals: 1.239 gives
// 1.23 and -0.019 gives -0.01. Matrices of the wrong shape give an empty string.
TEST(ZarnTextTest, ConversionsGiveTheExactStrings) {
  cv::Mat_<double> turn(3, 3);
  turn << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  cv::Mat_<double> mixed(3, 3);
  // This is no valid rotation; the conversion treats its entries independently, so it doesn't need
  // one.
  mixed << 3.14, -1.57, 0.01, 0, 0, 0, 0, 0, 0;
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {"bool false", zarn::boolToString(false), "false"},
      {"bool true", zarn::boolToString(true), "true"},
      {"negative int", zarn::dIntToString(-7), "-7"},
      {"zero int", zarn::dIntToString(0), "0"},
      {"half", zarn::dFloatToString(0.5f), "0.5"},
      {"six significant digits", zarn::dFloatToString(1234567.0f), "1.23457e+06"},
      {"whole float", zarn::dFloatToString(3.0f), "3"},
      {"empty matrix", zarn::convertMatToString(cv::Mat()), "Mat(0)[]"},
      {"2x2 matrix", zarn::convertMatToString((cv::Mat_<int>(2, 2) << 1, 2, 3, 4)), "Mat(2,2)[1, 2;\n 3, 4]"},
      {"identity rotation", zarn::rotationVectorToString(cv::Mat::eye(3, 3, CV_64F)),
       "[57,0,0]\n[0,57,0]\n[0,0,57]\n"},
      {"quarter turn", zarn::rotationVectorToString(turn), "[0,-57,0]\n[57,0,0]\n[0,0,57]\n"},
      // 180 * 3.14 / 3.14 = 180; -1.57 gives -90; 0.01 gives 0.57 which truncates to 0.
      {"truncation toward zero", zarn::rotationVectorToString(mixed), "[180,-90,0]\n[0,0,0]\n[0,0,0]\n"},
      {"empty rotation", zarn::rotationVectorToString(cv::Mat()), ""},
      {"rotation of wrong shape", zarn::rotationVectorToString(cv::Mat::zeros(3, 1, CV_64F)), ""},
      {"translation", zarn::translationVectorToString((cv::Mat_<double>(3, 1) << 1.239, -0.5, 2)),
       "[1.23,-0.5,2]"},
      {"negative translation cut", zarn::translationVectorToString((cv::Mat_<double>(3, 1) << -0.019, 10.999, 0)),
       "[-0.01,10.99,0]"},
      {"empty translation", zarn::translationVectorToString(cv::Mat()), ""},
      {"short translation", zarn::translationVectorToString(cv::Mat::zeros(2, 1, CV_64F)), ""},
  };
  // The conversions already ran while the table was built; the loop only compares, and the name
  // tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(ZarnTextTest, PcdHeaderHasElevenLines) {
  struct Case {
    int count;
    const char* width;
    const char* points;
  };
  for (const Case& c : {Case{0, "WIDTH 0", "POINTS 0"}, Case{1234, "WIDTH 1234", "POINTS 1234"}}) {
    std::stringstream out;
    // Text already in the stream must survive, so the header is written at the current position.
    out << "before\n";
    zarn::savePCDHeader(out, c.count);
    // With HEIGHT 1 the cloud is a plain list, so WIDTH and POINTS both carry the count. DATA has
    // to come last because a PCD reader takes what follows it as point data.
    const std::string expected = std::string("before\n") +
                                 "# .PCD v0.7 - Point Cloud Data file format\n"
                                 "VERSION 0.7\n"
                                 "FIELDS x y z rgb\n"
                                 "SIZE 4 4 4 4\n"
                                 "TYPE F F F F\n"
                                 "COUNT 1 1 1 1\n" +
                                 c.width + "\n" + "HEIGHT 1\n" + "VIEWPOINT 0 0 0 1 0 0 0\n" + c.points + "\n" +
                                 "DATA ascii\n";
    EXPECT_EQ(out.str(), expected) << "count " << c.count;
  }
}

TEST(ZarnTextTest, LoggingPrintsNothing) {
  // Capturing starts before the first call so that nothing printed by any of the overloads is
  // missed.
  ConsoleCapture capture;
  zarn::Log::i("message", "source");
  zarn::Log::d("message", "source");
  zarn::Log::e("message", "source");
  zarn::Log::d("a", "b", "c");
  zarn::Log::e("a", "b", "c");
  zarn::infoMessage("message", "source");
  zarn::warningMessage("message", "source");
  zarn::errorMessage("message", "source");
  EXPECT_EQ(capture.text(), "");
}

TEST(ZarnTextTest, DisabledEvaluatorRecordsNothingAndReportsZero) {
  using zarn::PerformanceEvaluator;
  PerformanceEvaluator::collect("extractKeyPoints");
  PerformanceEvaluator::collect("extractKeyPointsEnd");
  PerformanceEvaluator::startNewRound(true);
  PerformanceEvaluator::analyze();
  // These lists are static, so this also relies on other tests in the process leaving them empty.
  EXPECT_TRUE(PerformanceEvaluator::currentCheckpoints.empty());
  EXPECT_TRUE(PerformanceEvaluator::overAllCheckPoints.empty());
  EXPECT_TRUE(PerformanceEvaluator::analyzedResult.empty());
  // -1 stands for a name that isn't recorded.
  EXPECT_EQ(PerformanceEvaluator::getCheckpointIdx("extractKeyPoints"), -1);
  EXPECT_EQ(PerformanceEvaluator::printResult("x"), "");
  EXPECT_EQ(PerformanceEvaluator::showStats(3), "");
  EXPECT_EQ(PerformanceEvaluator::getTotalTimeOfOneRound(), 0.0f);
  // Negative and too large indices are included: with no checkpoints at all, each must return 0
  // without reading the list.
  for (int i : {-1, 0, 1, 2, 5}) {
    EXPECT_EQ(PerformanceEvaluator::getElapsedTimeInMiliSec(i), 0.0f) << i;
    EXPECT_EQ(PerformanceEvaluator::getElapsedTimeInMicroSec(i), 0.0f) << i;
  }
}

TEST(ZarnTextTest, ElapsedTimesReadOnlyExistingCheckpoints) {
  using zarn::PerformanceEvaluator;
  using std::chrono::nanoseconds;
  // Fixed time points replace the clock, which makes the differences exact: b is 5 ms after a, and
  // c is 2.5 ms after b.
  const PerformanceEvaluator::TimePoint start{nanoseconds(1000000000)};
  PerformanceEvaluator::currentCheckpoints = {{"a", start},
                                              {"b", start + nanoseconds(5000000)},
                                              {"c", start + nanoseconds(7500000)}};
  // From the first to the last checkpoint 7.5 ms pass, reported as 7 because milliseconds are
  // counted whole before the conversion to float.
  EXPECT_EQ(PerformanceEvaluator::getTotalTimeOfOneRound(), 7.0f);
  EXPECT_EQ(PerformanceEvaluator::getElapsedTimeInMiliSec(2), 2.0f);  // 2.5 ms in whole milliseconds
  // Index i measures from checkpoint i - 1 to i. The same 2.5 ms keep their fraction here, as 2500
  // microseconds.
  EXPECT_EQ(PerformanceEvaluator::getElapsedTimeInMicroSec(2), 2500.0f);
  // Although b has a predecessor 5 ms earlier, indices below 2 report 0.
  EXPECT_EQ(PerformanceEvaluator::getElapsedTimeInMiliSec(1), 0.0f);  // below 2
  EXPECT_EQ(PerformanceEvaluator::getElapsedTimeInMiliSec(3), 0.0f);  // past the last checkpoint
  EXPECT_EQ(PerformanceEvaluator::getElapsedTimeInMicroSec(3), 0.0f);
  EXPECT_EQ(PerformanceEvaluator::getCheckpointIdx("b"), 1);
  // Without this the static list would leak into the test above when tests are shuffled or
  // repeated.
  PerformanceEvaluator::currentCheckpoints.clear();
}

}  // namespace
