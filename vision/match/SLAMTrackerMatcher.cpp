/*
 * Supplies the ORB objects and the Hamming matcher that the inherited extraction and matching
 * routines work with.
 */
#include "vision/match/SLAMTrackerMatcher.h"

namespace ormo {
namespace match {

namespace {

// Detector and extractor are separate objects built from the same settings, so keypoints are
// described under the parameters they were found with.
cv::Ptr<cv::Feature2D> makeOrb() {
  return cv::ORB::create(/*nfeatures=*/400, /*scaleFactor=*/1.2f, /*nlevels=*/1, /*edgeThreshold=*/31,
                         /*firstLevel=*/0, /*WTA_K=*/2, cv::ORB::FAST_SCORE, /*patchSize=*/31,
                         /*fastThreshold=*/20);
}

}  // namespace

SLAMTrackerMatcher::~SLAMTrackerMatcher() = default;

bool SLAMTrackerMatcher::initFeatureDetector() {
  m_ptrDetector = makeOrb();
  return true;
}

bool SLAMTrackerMatcher::initDescriptorExtractor() {
  m_ptrExtractor = makeOrb();
  return true;
}

bool SLAMTrackerMatcher::initDescriptorMatcher() {
  // ORB descriptors are bit strings, so distance is the number of differing bits.
  m_ptrMatcher = cv::DescriptorMatcher::create("BruteForce-Hamming");
  return true;
}

}  // namespace match
}  // namespace ormo
