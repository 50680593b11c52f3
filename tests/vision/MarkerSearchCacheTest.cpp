// The marker search's use of its recent-match cache, on a marker whose
// descriptors are plain point ids matched by a scripted matcher, with the real
// RANSAC solver on exact planar geometry. And the same on a rendered frame fed
// again and again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "MarkerTrackingSupport.h"
#include "vision/track/Tracker.h"

namespace {

using ormo::slam::Tracker;

// Descriptor rows hold one float: the id of the marker point. A query row
// matches the one train row with the same id; an id found in two train rows
// is ambiguous and rejected, as the ratio test rejects two equally near rows.
class IdMatcher : public ormo::match::AkazeMatcher {
 public:
  void match(const std::vector<cv::KeyPoint>&, const cv::Mat& query, const cv::Mat& train,
             const std::vector<cv::KeyPoint>&, std::vector<cv::DMatch>& matches) override {
    trainSizes.push_back(train.rows);
    matches.clear();
    for (int q = 0; q < query.rows; ++q) {
      int found = -1, count = 0;
      for (int t = 0; t < train.rows; ++t)
        if (train.at<float>(t, 0) == query.at<float>(q, 0)) {
          found = t;
          ++count;
        }
      if (count == 1) matches.emplace_back(q, found, 0.f);
    }
  }
  std::vector<int> trainSizes;  // rows of the train set of every match call
};

constexpr int kMarkerPoints = 300;

cv::Mat camera() { return (cv::Mat_<double>(3, 3) << 800, 0, 320, 0, 800, 240, 0, 0, 1); }

// A tracker holding a marker of 300 points on a grid of the plane z = 0.
struct IdScene {
  IdScene() : tracker(camera(), cv::Mat()), matcher(cv::makePtr<IdMatcher>()) {
    for (int i = 0; i < kMarkerPoints; ++i) {
      tracker.m_markerWorldPoints.emplace_back((i % 20) / 20.0 - 0.5, (i / 20) / 15.0 - 0.5, 0.0);
      tracker.m_markerFrame->keypoints.emplace_back(static_cast<float>(i), 0.f, 3.f);
      tracker.m_markerFrame->descriptors.push_back(static_cast<float>(i));
    }
    tracker.m_initialized = true;
    tracker.setMatcher(matcher);
  }

  // A frame that sees the listed marker points at their true projections;
  // points listed in `displaced` are seen far from them (outliers).
  void frame(const std::vector<int>& ids, const std::set<int>& displaced = {}) {
    keypoints.clear();
    descriptors = cv::Mat();
    std::vector<cv::Point3d> X;
    for (int id : ids) X.push_back(tracker.m_markerWorldPoints[id]);
    std::vector<cv::Point2d> x;
    if (!X.empty())
      cv::projectPoints(X, cv::Vec3d(0.1, -0.2, 0.05), cv::Vec3d(0.02, -0.03, 2.0), camera(), cv::noArray(), x);
    for (size_t k = 0; k < ids.size(); ++k) {
      // Outliers move by 30 to 60 pixels in directions that differ from point to point.
      const double a = ids[k] * 2.39996, r = 30 + (ids[k] * 37) % 31;
      const cv::Point2d p = displaced.count(ids[k]) ? x[k] + cv::Point2d(r * std::cos(a), r * std::sin(a)) : x[k];
      keypoints.emplace_back(cv::Point2f(p), 3.f);
      descriptors.push_back(static_cast<float>(ids[k]));
    }
  }

  bool search() {
    matcher->trainSizes.clear();
    return tracker.trackFeatures(keypoints, descriptors, matchedKeypoints, matchedDescriptors, cv::Mat());
  }

  bool matchedWholeMarker() const {
    return std::find(matcher->trainSizes.begin(), matcher->trainSizes.end(), kMarkerPoints) !=
           matcher->trainSizes.end();
  }

  std::vector<int> cachedIds() const {
    std::vector<int> ids;
    for (int r = 0; r < tracker.m_cacheDescriptors.rows; ++r)
      ids.push_back(static_cast<int>(tracker.m_cacheDescriptors.at<float>(r, 0)));
    return ids;
  }

  Tracker tracker;
  cv::Ptr<IdMatcher> matcher;
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  std::vector<cv::KeyPoint> matchedKeypoints;
  cv::Mat matchedDescriptors;
};

std::vector<int> range(int from, int to) {
  std::vector<int> r;
  for (int i = from; i < to; ++i) r.push_back(i);
  return r;
}

// n distinct marker points spread over the whole grid.
std::vector<int> spread(int n) {
  std::vector<int> r;
  for (int i = 0; i < n; ++i) r.push_back(i * 7 % kMarkerPoints);
  return r;
}

// The three cache lists describe the same entries, at most 100, each marker
// point once.
void expectConsistentCache(const Tracker& t) {
  ASSERT_EQ(t.m_cacheKeypoints.size(), t.m_cacheMarkerIndices.size());
  ASSERT_EQ(static_cast<size_t>(t.m_cacheDescriptors.rows), t.m_cacheMarkerIndices.size());
  EXPECT_LE(t.m_cacheMarkerIndices.size(), static_cast<size_t>(Tracker::kCacheLimit));
  const std::set<int> unique(t.m_cacheMarkerIndices.begin(), t.m_cacheMarkerIndices.end());
  EXPECT_EQ(unique.size(), t.m_cacheMarkerIndices.size()) << "a marker point is cached twice";
}

// ... and each entry's descriptor is the frame's own descriptor of its point.
void expectConsistentCache(const IdScene& s) {
  expectConsistentCache(s.tracker);
  const std::vector<int> ids = s.cachedIds();
  EXPECT_EQ(ids, s.tracker.m_cacheMarkerIndices);
}

TEST(MarkerSearchCache, FirstSearchTakesTheFirstHundredMatchesThenTheCacheHoldsTheirInliers) {
  IdScene s;
  s.frame(range(0, 150), {3, 7});
  ASSERT_TRUE(s.search());
  EXPECT_TRUE(s.matchedWholeMarker());
  // 150 matches are reported; the first 100 became correspondences, of which
  // the two displaced ones are not inliers.
  EXPECT_EQ(s.matchedKeypoints.size(), 150u);
  EXPECT_EQ(s.matchedDescriptors.rows, 150);
  EXPECT_EQ(s.tracker.m_inliersCount, 98);
  EXPECT_EQ(s.tracker.getCurrentWorldPoints().size(), 98u);
  std::vector<int> expected = range(0, 100);
  expected.erase(std::remove_if(expected.begin(), expected.end(), [](int i) { return i == 3 || i == 7; }),
                 expected.end());
  std::vector<int> cached = s.cachedIds();
  std::sort(cached.begin(), cached.end());
  EXPECT_EQ(cached, expected);
  expectConsistentCache(s);
}

TEST(MarkerSearchCache, TwoFrameKeypointsOfOneMarkerPointGiveOneCorrespondence) {
  IdScene s;
  std::vector<int> ids = range(0, 40);
  ids.insert(ids.begin() + 5, 12);  // point 12 seen twice; the first sighting counts
  s.frame(ids);
  ASSERT_TRUE(s.search());
  EXPECT_EQ(s.matchedKeypoints.size(), 41u);
  EXPECT_EQ(s.tracker.getCurrentWorldPoints().size(), 40u);
  expectConsistentCache(s);
}

TEST(MarkerSearchCache, TwentyMatchesAreNeededBeforeTheOutputsAreWritten) {
  struct Case {
    std::string name;
    std::vector<int> ids;
    std::set<int> displaced;
    bool found;
    bool outputsWritten;
  };
  std::set<int> mostlyDisplaced;
  for (int id : spread(30))
    if (id % 3 != 0) mostlyDisplaced.insert(id);
  const Case cases[] = {
      {"19 matches", spread(19), {}, false, false},
      {"20 matches", spread(20), {}, true, true},
      {"30 matches, about 10 consistent", spread(30), mostlyDisplaced, false, true},
      {"no matches", {}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdScene s;
    s.frame(c.ids, c.displaced);
    s.matchedKeypoints.assign(1, cv::KeyPoint(1, 2, 3));
    EXPECT_EQ(s.search(), c.found);
    EXPECT_EQ(s.matchedKeypoints.size(), c.outputsWritten ? c.ids.size() : 1u);
  }
}

TEST(MarkerSearchCache, TrackedFramesAreMatchedAgainstTheCacheOnly) {
  IdScene s;
  s.frame(range(0, 60));
  ASSERT_TRUE(s.search());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    s.frame(range(10, 60));  // all of it cached
    ASSERT_TRUE(s.search());
    EXPECT_FALSE(s.matchedWholeMarker());
    EXPECT_EQ(s.tracker.getCurrentWorldPoints().size(), 50u);
    expectConsistentCache(s);
    // Entries this frame did not see stay in front, in their order.
    const std::vector<int> cached = s.cachedIds();
    ASSERT_EQ(cached.size(), 60u);
    EXPECT_EQ(std::vector<int>(cached.begin(), cached.begin() + 10), range(0, 10));
  }
}

TEST(MarkerSearchCache, OutliersMatchedThroughTheCacheLeaveIt) {
  IdScene s;
  s.frame(range(0, 60));
  ASSERT_TRUE(s.search());
  s.frame(range(0, 60), {20, 21, 22});
  ASSERT_TRUE(s.search());
  EXPECT_FALSE(s.matchedWholeMarker());
  const std::vector<int> cached = s.cachedIds();
  EXPECT_EQ(cached.size(), 57u);
  for (int outlier : {20, 21, 22}) EXPECT_EQ(std::count(cached.begin(), cached.end(), outlier), 0) << outlier;
  expectConsistentCache(s);
}

// A frame that shows cached points and others: when the cache alone cannot
// give a pose (too few cached matches, or cached matches that do not fit one
// pose) the frame is lost once, and the next search matches the whole marker
// again and finds it, as a new tracker does at once. (Were the cache kept in
// use after a failure, the same frame would be lost for good.)
TEST(MarkerSearchCache, AFrameLostThroughTheCacheIsFoundOnTheNextSearch) {
  struct Case {
    std::string name;
    std::vector<int> ids;
    std::set<int> displaced;
  };
  std::vector<int> fifteenCached = range(100, 115), sixtyCached = range(100, 160);
  for (int i = 200; i < 260; ++i) {
    fifteenCached.push_back(i);
    sixtyCached.push_back(i);
  }
  std::set<int> scattered;
  for (int i = 100; i < 160; ++i)
    if (i % 4 != 0) scattered.insert(i);
  const Case cases[] = {
      {"cache gives 15 matches", fifteenCached, {}},
      {"cached matches fit no pose", sixtyCached, scattered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdScene fresh;
    fresh.frame(c.ids, c.displaced);
    EXPECT_TRUE(fresh.search());

    IdScene s;
    s.frame(range(100, 160));
    ASSERT_TRUE(s.search());
    s.frame(c.ids, c.displaced);
    EXPECT_FALSE(s.search());
    EXPECT_FALSE(s.matchedWholeMarker());
    EXPECT_TRUE(s.search());
    EXPECT_TRUE(s.matchedWholeMarker());
    expectConsistentCache(s);
  }
}

TEST(MarkerSearchCache, FeaturesTheMarkerCannotBeMatchedWithAreRefused) {
  struct Case {
    std::string name;
    cv::Mat descriptors;
    int keypoints;
  };
  const Case cases[] = {
      {"other type", cv::Mat(30, 1, CV_8U, cv::Scalar(1)), 30},
      {"other width", cv::Mat(30, 2, CV_32F, cv::Scalar(1)), 30},
      {"fewer keypoints than rows", cv::Mat(30, 1, CV_32F, cv::Scalar(1)), 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdScene s;
    s.frame(range(0, 30));
    s.descriptors = c.descriptors;
    s.keypoints.resize(c.keypoints);
    EXPECT_FALSE(s.search());
    EXPECT_TRUE(s.matcher->trainSizes.empty());
  }
}

TEST(MarkerSearchCache, EmptyMatcherOrSolverIsIgnored) {
  IdScene s;
  s.tracker.setMatcher(cv::Ptr<ormo::match::IMatcher>());
  s.tracker.setPnPSolver(cv::Ptr<ormo::slam::IPnPSolver>());
  EXPECT_EQ(s.tracker.m_ptrFeatureMatcher.get(), s.matcher.get());
  ASSERT_TRUE(s.tracker.m_ptrPnPSolver);
  s.frame(range(0, 40));
  EXPECT_TRUE(s.search());
}

// The pose solved by one search is a matrix of its own: a header taken of it
// by a reader keeps its values through later searches.
TEST(MarkerSearchCache, EverySolveStoresANewPose) {
  IdScene s;
  s.frame(range(0, 60));
  ASSERT_TRUE(s.search());
  const cv::Mat R = s.tracker.getR(), T = s.tracker.getT();
  const cv::Mat Rcopy = R.clone(), Tcopy = T.clone();
  s.frame(range(0, 60), {1, 2});
  ASSERT_TRUE(s.search());
  EXPECT_NE(R.data, s.tracker.getR().data);
  EXPECT_NE(T.data, s.tracker.getT().data);
  EXPECT_EQ(cv::norm(R, Rcopy, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(T, Tcopy, cv::NORM_INF), 0.0);
}

// The real pipeline: one rendered frame fed five times in a row.
TEST(MarkerSearchCache, TheSameFrameFedFiveTimesIsFoundFiveTimes) {
  using namespace marker_test;
  const cv::Mat picture = samplePicture("baboon.jpg", 480);
  ASSERT_FALSE(picture.empty());
  const scene::PinholeCamera cam = scene::PinholeCamera::forSize(640, 480);
  auto tracker = imageMarkerTracker(rgbOf(picture), cam.cameraMatrix());
  ASSERT_TRUE(tracker);
  const cv::Mat frame = renderMarker(picture, markerPose(20, -15, 30, {0.02, 0.03, 1.4}), cam);
  cv::Mat firstT;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("feed " + std::to_string(i + 1));
    ASSERT_TRUE(search(*tracker, frame));
    expectConsistentCache(*tracker);
    if (i == 0) firstT = tracker->getT().clone();
    EXPECT_LT(cv::norm(tracker->getT(), firstT), 0.005 * cv::norm(firstT));
  }
}

}  // namespace
