/*
 * Exercises the RANSAC pose solver on synthetic scenes whose pose and inliers are known
 * beforehand. findPoseExt takes two parallel point lists and writes the pose and the inlier
 * indices; with filtering on it also cuts the lists down to the inliers in place, so the tests
 * copy them before the call to have something to compare with. Besides accuracy, the tests pin the
 * limit of 20 inliers, what stays untouched on failure and the values the setters fall back to.
 */
#include "vision/track/PnPRANSACSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "PnPSyntheticScene.h"

using ormo::slam::PnPRANSACSolver;

namespace {

// Largest absolute difference of any element. cv::norm requires equal sizes and types, so
// comparing with the true pose also demands a 3 x 1 result of doubles.
double maxAbsDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

}  // namespace

TEST(PnPRANSACSolver, RecoversPlanarPoseWithThirtyPercentOutliers) {
  // Three of every ten points are outliers: 30 of 100; the inliers carry
  // 0.2 pixels of noise.
  pnptest::Correspondences scene =
      pnptest::makeScene(100, [](int i) { return i % 10 < 3; }, 0.2);
  ASSERT_EQ(scene.inlierIndices.size(), 70u);
  const auto object = scene.object;
  const auto image = scene.image;
  PnPRANSACSolver solver;
  cv::Mat rvec, tvec;
  std::vector<int> inliers;

  ASSERT_TRUE(solver.findPoseExt(scene.object, scene.image, pnptest::cameraMatrix(), cv::Mat(),
                                 rvec, tvec, true, inliers));

  EXPECT_LT(maxAbsDiff(rvec, pnptest::trueRvec()), 1e-3);
  EXPECT_LT(maxAbsDiff(tvec, pnptest::trueTvec()), 1e-3);
  // Only a copy is sorted, to match the ascending truth. The order of inliers itself must survive,
  // because it maps entry k of the filtered lists back to the original entry inliers[k].
  std::vector<int> sorted = inliers;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, scene.inlierIndices);
  EXPECT_EQ(solver.getInliersSize(), static_cast<int>(scene.inlierIndices.size()));

  // The lists now hold the inliers, in the order of the inlier list.
  ASSERT_EQ(scene.object.size(), inliers.size());
  ASSERT_EQ(scene.image.size(), inliers.size());
  for (size_t k = 0; k < inliers.size(); ++k) {
    const cv::Point3f expectedObject(object[inliers[k]]);
    const cv::Point2f expectedImage(image[inliers[k]]);
    EXPECT_EQ(cv::Point3f(scene.object[k]), expectedObject) << "entry " << k;
    EXPECT_EQ(cv::Point2f(scene.image[k]), expectedImage) << "entry " << k;
  }
}

TEST(PnPRANSACSolver, WithoutFilteringKeepsTheLists) {
  // Every fourth point is an outlier, leaving 30 inliers of 40, so filtering would visibly shorten
  // the lists if it ran.
  pnptest::Correspondences scene = pnptest::makeScene(40, [](int i) { return i % 4 == 3; });
  const auto object = scene.object;
  const auto image = scene.image;
  PnPRANSACSolver solver;
  solver.setDoInliersFiltering(false);
  cv::Mat rvec, tvec;
  std::vector<int> inliers;

  ASSERT_TRUE(solver.findPoseExt(scene.object, scene.image, pnptest::cameraMatrix(), cv::Mat(),
                                 rvec, tvec, false, inliers));
  EXPECT_EQ(inliers.size(), scene.inlierIndices.size());
  EXPECT_EQ(scene.object, object);
  EXPECT_EQ(scene.image, image);
}

// Every refusal and every failed solve leaves the pose outputs and the
// caller's lists as they were; only a solve that ran reports its inliers.
TEST(PnPRANSACSolver, BoundariesAndRefusals) {
  struct Case {
    std::string name;
    int points;
    int outlier;  // index of the one outlier, or -1
    int dropImagePoints;
    cv::Mat camera;
    bool expected;
    bool solverRuns;
    int expectedInliers;
  };
  const cv::Mat k = pnptest::cameraMatrix();
  // Twenty is needed twice: 19 pairs are refused before solving, while 20 pairs with point 11
  // displaced are solved but fail with 19 inliers. The 2 x 2 camera matrix has to end in a false
  // return, as an exception leaving findPoseExt would fail the test.
  const std::vector<Case> cases = {
      {"19 correspondences", 19, -1, 0, k, false, false, 0},
      {"20 correspondences, 19 inliers", 20, 11, 0, k, false, true, 19},
      {"20 correspondences, all inliers", 20, -1, 0, k, true, true, 20},
      {"object and image lists differ", 25, -1, 1, k, false, false, 0},
      {"empty camera matrix", 30, -1, 0, cv::Mat(), false, false, 0},
      {"camera matrix OpenCV cannot use", 30, -1, 0, cv::Mat::eye(2, 2, CV_64F), false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pnptest::Correspondences scene =
        pnptest::makeScene(c.points, [&c](int i) { return i == c.outlier; });
    // Shortens only the image list, for example to 24 entries against 25 object points.
    scene.image.resize(scene.image.size() - c.dropImagePoints);
    const auto object = scene.object;
    const auto image = scene.image;
    const cv::Mat rvecBefore = (cv::Mat_<double>(3, 1) << 9, 8, 7);
    const cv::Mat tvecBefore = (cv::Mat_<double>(3, 1) << 6, 5, 4);
    // Cloned because assigning a cv::Mat shares its buffer: a write by the solver would then
    // change the expected values too and go unnoticed.
    cv::Mat rvec = rvecBefore.clone(), tvec = tvecBefore.clone();
    // The address reveals a reallocated output, which comparing the values alone would miss.
    const uchar* rvecData = rvec.data;
    std::vector<int> inliers = {-5};  // a sentinel that only a RANSAC run replaces
    PnPRANSACSolver solver;

    const bool solved = solver.findPoseExt(scene.object, scene.image, c.camera, cv::Mat(), rvec,
                                           tvec, false, inliers);

    EXPECT_EQ(solved, c.expected);
    if (c.solverRuns) {
      EXPECT_EQ(static_cast<int>(inliers.size()), c.expectedInliers);
      EXPECT_EQ(solver.getInliersSize(), c.expectedInliers);
    } else {
      EXPECT_EQ(inliers, std::vector<int>{-5});
    }
    if (!c.expected) {
      EXPECT_EQ(rvec.data, rvecData);
      EXPECT_EQ(maxAbsDiff(rvec, rvecBefore), 0.0);
      EXPECT_EQ(maxAbsDiff(tvec, tvecBefore), 0.0);
      EXPECT_EQ(scene.object, object);
      EXPECT_EQ(scene.image, image);
    } else {
      EXPECT_LT(maxAbsDiff(rvec, pnptest::trueRvec()), 1e-3);
    }
  }
}

TEST(PnPRANSACSolver, SettersReplaceUnusableValues) {
  struct Case {
    int iterations;
    int expectedIterations;
    float error;
    float expectedError;
  };
  // Zero and negative inputs become 100 iterations and an error of 0.1; a count of 1 is already
  // usable and is kept.
  const Case cases[] = {{0, 100, 0.0f, 0.1f}, {-3, 100, -1.0f, 0.1f}, {1, 1, 0.5f, 0.5f},
                        {500, 500, 4.0f, 4.0f}};
  for (const Case& c : cases) {
    // A fresh solver per case, so a value left by one row cannot pass for the fallback in the
    // next.
    PnPRANSACSolver solver;
    solver.setIterationsCount(c.iterations);
    solver.setReprojectionError(c.error);
    EXPECT_EQ(solver.getIterationsCount(), c.expectedIterations) << "iterations " << c.iterations;
    EXPECT_FLOAT_EQ(solver.getReprojectionError(), c.expectedError) << "error " << c.error;
  }
}
