/*
 * Checks the AKAZE and ORB matchers on generated textured images, from the settings their OpenCV
 * objects report to the matches between several frames. An image is wrapped in a FrameInfo, an
 * extraction call fills its keypoints and descriptors, and row k of the descriptors must belong to
 * keypoint k on every road tested here. The roads differ in whether they append, replace or skip
 * when outputs already exist, and the tests pin that down for each. Refused input is recognised by
 * empty or untouched outputs together with a line on the console. Each test builds its own
 * matcher, because the mode switches and public members change all later calls on that object.
 */
#include <gtest/gtest.h>

#include "support/ConsoleCapture.h"

#include <functional>
#include <iostream>
#include <sstream>

#include <opencv2/features2d.hpp>

#include "MatcherTestSupport.h"
#include "vision/com/FrameInfo.h"
#include "vision/match/AkazeMatcher.h"
#include "vision/match/SLAMTrackerMatcher.h"

namespace {

using matcher_test::coordinatorSetUp;
using matcher_test::texturedImage;
using ormo::com::FrameInfo;
using ormo::match::AkazeMatcher;
using ormo::match::SLAMTrackerMatcher;

using kestor_test::ConsoleCapture;

// Reads the settings twice, from the AKAZE object and from the matcher's members, because the two
// can differ: as constructed, the object runs 4 octaves with 4 layers while the members say 5 and
// 2. The members alone do not tell what the detector uses.
TEST(AkazeMatcherTest, SettingsAsOpenCVReportsThem) {
  struct Case {
    const char* name;
    std::function<void(AkazeMatcher&)> setUp;
    int octaves, layers;           // in the AKAZE object
    int memberOctaves, memberLayers;
    int levels;
    float pyramidFactor;
  };
  // Switching scanner mode off is not the same as never touching it: the object's layers drop from
  // 4 to 1 and the member goes from 2 to 1.
  const Case cases[] = {
      {"as constructed", [](AkazeMatcher&) {}, 4, 4, 5, 2, 4, 1.3f},
      {"coordinator", coordinatorSetUp, 5, 2, 5, 2, 5, ormo::slam::MarkerTuning().pyramidFactor},
      {"scanner", [](AkazeMatcher& m) { m.setScannerMode(true); }, 4, 4, 5, 4, 4, 1.3f},
      {"scanner mode off", [](AkazeMatcher& m) { m.setScannerMode(false); }, 4, 1, 5, 1, 4, 1.3f},
  };
  for (const Case& c : cases) {
    AkazeMatcher m;
    c.setUp(m);
    const cv::Ptr<cv::AKAZE>& akaze = m.m_ptrAkaze;
    ASSERT_TRUE(akaze) << c.name;
    EXPECT_EQ(akaze->getDescriptorType(), cv::AKAZE::DESCRIPTOR_KAZE) << c.name;
    EXPECT_EQ(akaze->getDescriptorSize(), 0) << c.name;
    EXPECT_EQ(akaze->getDescriptorChannels(), 3) << c.name;
    // The tolerance leaves room for a threshold that has passed through single precision.
    EXPECT_NEAR(akaze->getThreshold(), 0.003, 1e-9) << c.name;
    EXPECT_EQ(akaze->getDiffusivity(), cv::KAZE::DIFF_PM_G1) << c.name;
    EXPECT_EQ(akaze->getNOctaves(), c.octaves) << c.name;
    EXPECT_EQ(akaze->getNOctaveLayers(), c.layers) << c.name;
    // This is the real row length, 64 floats for the KAZE type, whereas the size setting of 0
    // checked above only asks for the full descriptor.
    EXPECT_EQ(akaze->descriptorSize(), 64) << c.name;
    EXPECT_EQ(akaze->descriptorType(), CV_32F) << c.name;
    EXPECT_EQ(m.m_nOctave, c.memberOctaves) << c.name;
    EXPECT_EQ(m.m_nOctaveLayers, c.memberLayers) << c.name;
    EXPECT_EQ(m.m_iPyramidsLevels, c.levels) << c.name;
    EXPECT_EQ(m.m_pyramidFactor, c.pyramidFactor) << c.name;
    EXPECT_EQ(m.m_threshold, 0.003) << c.name;
    EXPECT_EQ(m.m_maxDistance, 0.3f) << c.name;
    EXPECT_EQ(m.m_ratio, 0.963736f) << c.name;
    EXPECT_EQ(m.m_claheClipLimit, 4) << c.name;
    EXPECT_FALSE(m.m_crossCheck) << c.name;
    EXPECT_FALSE(m.m_pruneWithF) << c.name;
    EXPECT_FALSE(m.m_equalizeHist) << c.name;
    EXPECT_TRUE(m.m_computeDescriptors && m.m_convertToGrey && m.m_useScale) << c.name;
    EXPECT_EQ(m.getScale(), ormo::com::IMAGE_SCALE_ORIGINAL) << c.name;
    EXPECT_NE(dynamic_cast<cv::BFMatcher*>(m.m_ptrMatcher.get()), nullptr) << c.name;
    // The base class's detector and extractor stay null until initializeMatcher() is called;
    // extraction with m_ptrAkaze does not need them.
    EXPECT_FALSE(m.m_ptrDetector) << c.name;
    EXPECT_FALSE(m.m_ptrExtractor) << c.name;
  }
}

// Detector and extractor must be two separate ORB objects with equal settings. ORB itself works on
// one level, while the matcher keeps its own pyramid count of 4.
TEST(AkazeMatcherTest, OrbMatcherSettingsAsOpenCVReportsThem) {
  SLAMTrackerMatcher m;
  ASSERT_TRUE(m.initializeMatcher());
  for (const cv::Ptr<cv::Feature2D>& f : {m.m_ptrDetector, m.m_ptrExtractor}) {
    // The cast gives null for any other feature type, so the assertion below also checks the
    // class.
    const cv::Ptr<cv::ORB> orb = f.dynamicCast<cv::ORB>();
    ASSERT_TRUE(orb);
    EXPECT_EQ(orb->getMaxFeatures(), 400);
    EXPECT_FLOAT_EQ(static_cast<float>(orb->getScaleFactor()), 1.2f);
    EXPECT_EQ(orb->getNLevels(), 1);
    EXPECT_EQ(orb->getEdgeThreshold(), 31);
    EXPECT_EQ(orb->getFirstLevel(), 0);
    EXPECT_EQ(orb->getWTA_K(), 2);
    EXPECT_EQ(orb->getScoreType(), cv::ORB::FAST_SCORE);
    EXPECT_EQ(orb->getPatchSize(), 31);
    EXPECT_EQ(orb->getFastThreshold(), 20);
  }
  EXPECT_NE(m.m_ptrDetector.get(), m.m_ptrExtractor.get());
  EXPECT_EQ(m.m_maxDistance, 1.0f);
  EXPECT_EQ(m.m_ratio, 0.8f);
  EXPECT_EQ(m.m_iPyramidsLevels, 4);
  EXPECT_EQ(m.m_pyramidFactor, 1.3f);

  FrameInfo frame(texturedImage({320, 240}, CV_8UC3, 3));
  m.processOneFrame(frame, false);
  ASSERT_FALSE(frame.keypoints.empty());
  EXPECT_LE(frame.keypoints.size(), 400u);
  EXPECT_EQ(frame.descriptors.rows, static_cast<int>(frame.keypoints.size()));
  // An ORB row is 256 bits, packed into 32 bytes.
  EXPECT_EQ(frame.descriptors.cols, 32);
  EXPECT_EQ(frame.descriptors.type(), CV_8U);
}

// Runs the same image through the CLAHE road, the plain road and the synthetic views; each must
// give 64 floats per keypoint or one row per keypoint. It also fixes what happens when a frame is
// processed twice.
TEST(AkazeMatcherTest, ExtractionRoadsGiveKazeFloatDescriptors) {
  AkazeMatcher m;
  coordinatorSetUp(m);
  const cv::Mat image = texturedImage({320, 240}, CV_8UC3, 1);

  FrameInfo frame(image);
  m.processOneFrameWithCLAHE(frame, false);
  // Baseline for the comparisons below: the count from one pass without the pyramid.
  const std::size_t once = frame.keypoints.size();
  ASSERT_GT(once, 20u);
  EXPECT_EQ(frame.descriptors.type(), CV_32F);
  EXPECT_EQ(frame.descriptors.cols, 64);
  EXPECT_EQ(frame.descriptors.rows, static_cast<int>(once));

  // No already-processed guard on the CLAHE road; processOneFrame then does nothing.
  m.processOneFrameWithCLAHE(frame, false);
  // The second pass appends the same set again, so n keypoints become 2n and the rows grow with
  // them. Callers must not send a frame down this road twice unless they want duplicates.
  EXPECT_EQ(frame.keypoints.size(), 2 * once);
  EXPECT_EQ(frame.descriptors.rows, static_cast<int>(2 * once));
  // The pyramid flag is on here, and still nothing is added, because the frame already holds
  // results.
  m.processOneFrame(frame, true);
  EXPECT_EQ(frame.keypoints.size(), 2 * once);

  FrameInfo pyramid(image);
  m.processOneFrameWithCLAHE(pyramid, true);
  EXPECT_GT(pyramid.keypoints.size(), once);
  EXPECT_EQ(pyramid.descriptors.rows, static_cast<int>(pyramid.keypoints.size()));

  FrameInfo plain(image);
  m.processOneFrame(plain, false);
  EXPECT_FALSE(plain.keypoints.empty());
  EXPECT_EQ(plain.descriptors.cols, 64);

  std::vector<cv::KeyPoint> views;
  cv::Mat viewDescriptors;
  cv::Mat view = image.clone();
  m.processFrameWithMultipleAngles(view, false, views, viewDescriptors);
  // Two identical calls share the same outputs; if each adds the same set, the total is even and
  // the rows keep pace with the keypoints.
  m.processFrameWithMultipleAngles(view, false, views, viewDescriptors);
  EXPECT_EQ(views.size() % 2, 0u);
  EXPECT_EQ(viewDescriptors.rows, static_cast<int>(views.size()));
  EXPECT_EQ(cv::norm(view, image, cv::NORM_INF), 0.0);  // the caller's image is not changed
}

TEST(AkazeMatcherTest, PyramidSwitchAndLevelCount) {
  const cv::Mat image = texturedImage({320, 240}, CV_8UC1, 2);
  AkazeMatcher m;
  // Three records of one image, since a record that already has results would be skipped.
  FrameInfo oneLevel(image), noLevels(image), allLevels(image);
  m.processOneFrame(oneLevel, false);
  m.processOneFrame(allLevels, true);
  // Must come after the two runs above, as it changes the matcher for every later call.
  m.setIPyramidsLevels(0);
  // With the pyramid switched on, a level count of 0 means that not even the original size is
  // searched.
  m.processOneFrame(noLevels, true);
  EXPECT_FALSE(oneLevel.keypoints.empty());
  EXPECT_GT(allLevels.keypoints.size(), oneLevel.keypoints.size());
  EXPECT_TRUE(noLevels.keypoints.empty());
  EXPECT_TRUE(noLevels.descriptors.empty());
}

TEST(AkazeMatcherTest, GreyFrameSkipsEqualisationButNotClahe) {
  const cv::Mat grey = texturedImage({320, 240}, CV_8UC1, 4);
  AkazeMatcher plain, equalising;
  // Set directly on the member; the flag must make no difference for an image that has one channel
  // already.
  equalising.m_equalizeHist = true;
  FrameInfo a(grey), b(grey), c(grey);
  plain.processOneFrameWithCLAHE(a, false);
  equalising.processOneFrameWithCLAHE(b, false);
  plain.processOneFrame(c, false);
  // Stops the test on unequal counts, because cv::norm needs matrices of the same size.
  ASSERT_EQ(a.keypoints.size(), b.keypoints.size());
  EXPECT_EQ(cv::norm(a.descriptors, b.descriptors, cv::NORM_INF), 0.0);
  // CLAHE changes the image, so the plain road finds a different set.
  EXPECT_NE(a.keypoints.size(), c.keypoints.size());
}

TEST(AkazeMatcherTest, WholeImageExtractionReplacesTheOutputs) {
  AkazeMatcher m;
  m.setScannerMode(true);
  // Old content of the wrong length, width and type: appending to it, or keeping any of it, would
  // show in the checks below.
  std::vector<cv::KeyPoint> keypoints(3);
  cv::Mat descriptors = cv::Mat::ones(3, 5, CV_8U);
  m.extractKeyPointsWithDescriptors(texturedImage({320, 240}, CV_8UC3, 5), descriptors, keypoints);
  ASSERT_GT(keypoints.size(), 3u);
  EXPECT_EQ(descriptors.rows, static_cast<int>(keypoints.size()));
  EXPECT_EQ(descriptors.cols, 64);

  // A uniform image has no features. The outputs must then be emptied and not keep the result of
  // the previous call.
  m.extractKeyPointsWithDescriptors(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(90)), descriptors, keypoints);
  EXPECT_TRUE(keypoints.empty());
  EXPECT_TRUE(descriptors.empty());
}

// Switching descriptors off switches detection off too, even with the pyramid on, so the flag
// cannot be used to get keypoints alone.
TEST(AkazeMatcherTest, WithoutDescriptorsNothingIsDetected) {
  AkazeMatcher m;
  m.m_computeDescriptors = false;
  FrameInfo frame(texturedImage({320, 240}, CV_8UC1, 6));
  m.processOneFrameWithCLAHE(frame, true);
  EXPECT_TRUE(frame.keypoints.empty());
  EXPECT_TRUE(frame.descriptors.empty());
}

TEST(AkazeMatcherTest, UnsupportedImagesAreRefusedWithALine) {
  struct Case {
    const char* name;
    cv::Mat image;
    bool convertToGrey;
    // Runs one extraction road and returns how many keypoints it produced; 0 stands for a refusal.
    std::function<std::size_t(AkazeMatcher&, const cv::Mat&)> road;
  };
  const auto clahe = [](AkazeMatcher& m, const cv::Mat& image) {
    FrameInfo f(image);
    m.processOneFrameWithCLAHE(f, true);
    return f.keypoints.size();
  };
  const auto plain = [](AkazeMatcher& m, const cv::Mat& image) {
    FrameInfo f(image);
    m.processOneFrame(f, true);
    return f.keypoints.size();
  };
  const auto views = [](AkazeMatcher& m, const cv::Mat& image) {
    std::vector<cv::KeyPoint> k;
    cv::Mat d, copy = image.clone();
    m.processFrameWithMultipleAngles(copy, true, k, d);
    return k.size();
  };
  // This road replaces its outputs, so an empty result alone would not prove a refusal. Two dummy
  // keypoints go in: if 2 come out, the outputs were left alone and the result is 0. Otherwise it
  // is the size plus 1, so that even cleared outputs give 1 and fail the test.
  const auto whole = [](AkazeMatcher& m, const cv::Mat& image) {
    std::vector<cv::KeyPoint> k(2);
    cv::Mat d;
    m.extractKeyPointsWithDescriptors(image, d, k);
    return k.size() == 2 ? std::size_t{0} : k.size() + 1;  // unchanged outputs count as refused
  };
  const cv::Mat twoChannels(120, 160, CV_8UC2, cv::Scalar(10, 200));
  const cv::Mat floats = texturedImage({160, 120}, CV_32FC1, 7);
  const cv::Mat colour = texturedImage({160, 120}, CV_8UC3, 7);
  const Case cases[] = {
      {"two channels, CLAHE road", twoChannels, true, clahe},
      {"two channels, plain road", twoChannels, true, plain},
      {"two channels, synthetic views", twoChannels, true, views},
      {"two channels, whole image", twoChannels, true, whole},
      {"two channels without grey conversion", twoChannels, false, plain},
      {"float pixels, CLAHE road", floats, true, clahe},
      {"colour without grey conversion, CLAHE road", colour, false, clahe},
      {"double pixels, plain road", cv::Mat(120, 160, CV_64FC1, cv::Scalar(0.5)), true, plain},
  };
  for (const Case& c : cases) {
    AkazeMatcher m;
    m.m_convertToGrey = c.convertToGrey;
    // Must exist before the call so that it catches the message, and is made anew for each case so
    // that no text carries over from the one before.
    ConsoleCapture capture;
    // Starts at 1 so that a road which throws, and so never assigns, also fails the count check.
    std::size_t found = 1;
    EXPECT_NO_THROW(found = c.road(m, c.image)) << c.name;
    EXPECT_EQ(found, 0u) << c.name;
    EXPECT_NE(capture.text().find("unsupported image"), std::string::npos) << c.name;
  }
}

TEST(AkazeMatcherTest, BaseRoutinesNeedInitializedObjects) {
  AkazeMatcher m;
  const cv::Mat image = texturedImage({320, 240}, CV_8UC1, 8);
  FrameInfo frame(image);
  // AKAZE describes a keypoint on the evolution level named by its class_id.
  frame.keypoints = {cv::KeyPoint(100.f, 80.f, 12.f, -1.f, 0.f, 0, /*class_id=*/0)};
  {
    ConsoleCapture capture;
    // With no base extractor yet, the call prints a hint naming initializeMatcher and leaves the
    // frame as it was. That is why the same frame can be used again below.
    m.processOnlyDescriptors(frame);
    EXPECT_NE(capture.text().find("initializeMatcher"), std::string::npos);
  }
  EXPECT_TRUE(frame.descriptors.empty());

  ASSERT_TRUE(m.initializeMatcher());
  m.processOnlyDescriptors(frame);
  EXPECT_EQ(frame.descriptors.rows, 1);
  // The full MLDB descriptor has 486 bits, which fill 61 bytes. These rows cannot be compared with
  // the 64-float rows that the extraction roads produce.
  EXPECT_EQ(frame.descriptors.cols, 61);  // the base extractor is AKAZE with OpenCV's defaults (MLDB)
}

TEST(AkazeMatcherTest, DescribingGivenKeypointsKeepsOneRowPerKeypoint) {
  // ORB cannot describe a keypoint within its edge threshold of the border; that
  // keypoint gets a zero row, so row k still belongs to keypoint k.
  SLAMTrackerMatcher m;
  ASSERT_TRUE(m.initializeMatcher());
  const cv::Mat image = texturedImage({320, 240}, CV_8UC1, 8);
  FrameInfo own(image);
  m.processOneFrame(own, false);
  // Keypoints 0 and 1 are used below.
  ASSERT_GT(own.keypoints.size(), 2u);
  FrameInfo described(image);
  // The keypoint that cannot be described sits in the middle, so dropping it would move the last
  // row up and break the pairing.
  described.keypoints = {own.keypoints[0], cv::KeyPoint(2.f, 2.f, 31.f), own.keypoints[1]};
  m.processOnlyDescriptors(described);
  ASSERT_EQ(described.keypoints.size(), 3u);
  EXPECT_EQ(described.keypoints[1].pt, cv::Point2f(2.f, 2.f));
  ASSERT_EQ(described.descriptors.rows, 3);
  EXPECT_EQ(described.descriptors.cols, 32);
  // An L1 norm of 0 means that every byte of the row is zero.
  EXPECT_EQ(cv::norm(described.descriptors.row(1), cv::NORM_L1), 0.0);
  // A Hamming distance of 0 shows that describing a given keypoint yields the same bits as
  // detecting and describing it in one go.
  EXPECT_EQ(cv::norm(described.descriptors.row(0), own.descriptors.row(0), cv::NORM_HAMMING), 0.0);

  // A record that already has descriptors is left alone.
  const cv::Mat before = described.descriptors.clone();
  m.processOnlyDescriptors(described);
  EXPECT_EQ(described.descriptors.rows, 3);
  EXPECT_EQ(cv::norm(described.descriptors, before, cv::NORM_INF), 0.0);
}

TEST(AkazeMatcherTest, FrameListMatchingKeysAndReference) {
  AkazeMatcher m;
  const cv::Mat image = texturedImage({320, 240}, CV_8UC1, 9);
  std::vector<FrameInfo> frames;
  // Crops of equal size that start 0, 4 and 9 pixels to the right, so neighbouring frames show
  // nearly the same texture, slightly shifted.
  for (int shift : {0, 4, 9}) frames.emplace_back(image(cv::Rect(shift, 0, 300, 240)).clone());
  const ormo::match::FramePairMatches all = m.CrossMatch(frames);
  // Three frames form three pairs, and each pair is stored under both orders of its key: 3 * 2 =
  // 6.
  EXPECT_EQ(all.size(), 6u);
  for (const auto& [key, matches] : all) {
    // at() throws when the mirrored key is missing, so the lookup is itself a check.
    const auto& mirrored = all.at({key.second, key.first});
    ASSERT_EQ(mirrored.size(), matches.size());
    if (!matches.empty()) {
      // In the mirrored list query and train change places, while the matches keep their order.
      EXPECT_EQ(mirrored[0].queryIdx, matches[0].trainIdx);
    }
  }
  EXPECT_GT(all.at({0, 2}).size(), 20u);

  // Both values lie outside the indices 0 to 2 and fall back to the last frame. Frame 2 is then
  // paired with 0 and 1 in both orders, which gives the 4 entries.
  for (int reference : {-1, 3}) {
    std::vector<FrameInfo> list(frames.begin(), frames.end());
    const ormo::match::FramePairMatches one = m.matchOneToMany(list, reference);
    EXPECT_EQ(one.size(), 4u) << reference;
    EXPECT_EQ(one.count({2, 0}), 1u) << reference;
    EXPECT_EQ(one.count({1, 2}), 1u) << reference;
  }
  // A lone frame has no partner, so both calls return an empty result, even with a valid reference
  // index.
  std::vector<FrameInfo> single(1, frames[0]);
  EXPECT_TRUE(m.CrossMatch(single).empty());
  EXPECT_TRUE(m.matchOneToMany(single, 0).empty());
}

}  // namespace
