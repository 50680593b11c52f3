/*
 * Pairs two descriptor sets by a nearest-neighbour search with distance, ratio and optional mutual
 * tests. Both match forms go through ratioMatches, which does the search and filtering; they
 * differ in the ratio bound, in the sorting and in where the keypoints for pruning come from. The
 * search needs m_ptrMatcher, so initDescriptorMatcher must have run first.
 */
#include "vision/match/DescriptorFeatureMatcher.h"

#include <algorithm>

#include "kestor/Console.h"

namespace ormo {
namespace match {

namespace {

// Tests 1 to 3 on one neighbour list (nearest first).
bool passesDistanceAndRatio(const std::vector<cv::DMatch>& neighbours, float maxDistance, double ratio) {
  // Written as a negated less-than so that a NaN distance is rejected too.
  if (neighbours.empty() || !(neighbours[0].distance < maxDistance)) return false;
  // A search in a set of one row yields one neighbour, so such a set never produces a match.
  if (neighbours.size() != 2) return false;
  // With a ratio bound of 0.8, distances 0.2 and 0.3 give 0.667 and pass, while 0.27 and 0.3 give
  // 0.9 and fail as ambiguous.
  const float r = neighbours[0].distance / neighbours[1].distance;  // 0/0 is NaN and fails
  return static_cast<double>(r) < ratio;
}

}  // namespace

DescriptorFeatureMatcher::DescriptorFeatureMatcher() { m_computeDescriptors = true; }

std::vector<cv::DMatch> DescriptorFeatureMatcher::ratioMatches(const cv::Mat& queryDescriptors,
                                                               const cv::Mat& trainDescriptors, double ratio) {
  std::vector<cv::DMatch> accepted;
  if (queryDescriptors.empty() || trainDescriptors.empty()) return accepted;
  if (!m_ptrMatcher) {
    zarn::printLine("DescriptorFeatureMatcher: no descriptor matcher (initDescriptorMatcher not run), no matches");
    return accepted;
  }
  std::vector<std::vector<cv::DMatch>> forward, backward;
  m_ptrMatcher->knnMatch(queryDescriptors, trainDescriptors, forward, 2);
  // The roles are swapped here: backward is indexed by train row and its trainIdx values are query
  // rows. A query set of one row therefore fails the two-neighbour test on this side.
  if (m_crossCheck) m_ptrMatcher->knnMatch(trainDescriptors, queryDescriptors, backward, 2);

  for (std::size_t q = 0; q < forward.size(); ++q) {
    const std::vector<cv::DMatch>& neighbours = forward[q];
    if (!passesDistanceAndRatio(neighbours, m_maxDistance, ratio)) continue;
    if (m_crossCheck) {
      const int t = neighbours[0].trainIdx;
      if (t < 0 || static_cast<std::size_t>(t) >= backward.size()) continue;
      const std::vector<cv::DMatch>& back = backward[t];
      if (!passesDistanceAndRatio(back, m_maxDistance, ratio)) continue;
      // Keeps the pair only if the train row points back to this query row.
      if (back[0].trainIdx != static_cast<int>(q)) continue;
    }
    accepted.push_back(neighbours[0]);
  }
  return accepted;
}

void DescriptorFeatureMatcher::match(const std::vector<cv::KeyPoint>& queryKeypoints, const cv::Mat& queryDescriptors,
                                     const cv::Mat& trainDescriptors, const std::vector<cv::KeyPoint>& trainKeypoints,
                                     std::vector<cv::DMatch>& matches) {
  matches = ratioMatches(queryDescriptors, trainDescriptors, m_ratio);
  // Pruning needs point positions, so it is skipped when either keypoint list is empty.
  if (m_pruneWithF && !matches.empty() && !queryKeypoints.empty() && !trainKeypoints.empty())
    PruneMatchesBasedOnF(queryKeypoints, trainKeypoints, matches);
}

void DescriptorFeatureMatcher::match(com::FrameInfo& query, com::FrameInfo& train, std::vector<cv::DMatch>& matches) {
  matches = ratioMatches(query.descriptors, train.descriptors, kFrameRecordRatio);
  // The stable sort keeps matches of equal distance in query order, which makes the result
  // repeatable.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const cv::DMatch& a, const cv::DMatch& b) { return a.distance < b.distance; });
  if (m_pruneWithF && !matches.empty() && !query.keypoints.empty() && !train.keypoints.empty())
    PruneMatchesBasedOnF(query.keypoints, train.keypoints, matches);
}

void DescriptorFeatureMatcher::processOneFrame(com::FrameInfo& frame, bool usePyramid) {
  MatcherBase::processOneFrame(frame, usePyramid);
}

}  // namespace match
}  // namespace ormo
