/*
 * Pins the defaults, pose handling and copy behaviour of two records that mix plain values with
 * cv::Mat headers. Numbers, the pose and the lists of points are independent in a copy, but a
 * copied cv::Mat still refers to the same buffer, so a write through one record shows in the
 * other. setP stores the pose, the rotated translation and the hasPose flag together, and getR and
 * getT read the pose back.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "vision/com/FrameInfo.h"
#include "vision/com/ReconstructionParameters.h"

namespace {

using ormo::com::FrameInfo;
using ormo::com::ReconstructionParameters;

TEST(FrameInfoTest, FreshRecordHasNoPoseAndIdentityPose) {
  // Being const, the record also shows that getR and getT can be called on a read-only frame.
  const FrameInfo info;
  EXPECT_EQ(info.id, -1);
  EXPECT_FALSE(info.hasPose);
  EXPECT_EQ(cv::norm(info.getR(), cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(info.getT(), cv::NORM_INF), 0.0);
  EXPECT_EQ(info.rotatedT, cv::Vec3f(0, 0, 0));
  EXPECT_TRUE(info.keypoints.empty());
  EXPECT_TRUE(info.images.empty());
}

TEST(FrameInfoTest, SetPStoresPoseAndRotatedTranslation) {
  struct Case {
    const char* name;
    cv::Matx33d R;
    cv::Vec3d t;
    cv::Vec3f rotatedT;
  };
  // rotatedT is R times t. For the quarter turn the first component is 0 * 1 - 1 * 2 = -2 and the
  // second is 1 * 1 = 1, so (1, 2, 3) becomes (-2, 1, 3).
  const Case cases[] = {
      {"identity", cv::Matx33d::eye(), {1, 2, 3}, {1, 2, 3}},
      {"quarter turn about z", cv::Matx33d(0, -1, 0, 1, 0, 0, 0, 0, 1), {1, 2, 3}, {-2, 1, 3}},
      {"half turn about x", cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1), {0.5, -4, 2}, {0.5, 4, -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameInfo info;
    info.setP(cv::Mat(c.R), cv::Mat(c.t));
    EXPECT_TRUE(info.hasPose);
    EXPECT_EQ(info.rotatedT, c.rotatedT);
    const cv::Mat R = info.getR(), t = info.getT();
    // Type and size are asserted first because cv::norm rejects matrices that differ in either.
    // cv::Size is width by height, so (1, 3) means a column of three.
    ASSERT_EQ(R.type(), CV_64F);
    ASSERT_EQ(R.size(), cv::Size(3, 3));
    ASSERT_EQ(t.size(), cv::Size(1, 3));
    EXPECT_EQ(cv::norm(R, cv::Mat(c.R), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(t, cv::Mat(c.t), cv::NORM_INF), 0.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(info.P(i, 3), c.t[i]);
  }
}

TEST(FrameInfoTest, InitPResetsPoseButKeepsFlag) {
  FrameInfo info;
  info.setP(cv::Mat(cv::Matx33d(0, -1, 0, 1, 0, 0, 0, 0, 1)), cv::Mat(cv::Vec3d(1, 2, 3)));
  info.initP();
  // initP restores the identity pose but leaves the flag set, so hasPose alone does not prove that
  // the pose given to setP is still there.
  EXPECT_TRUE(info.hasPose);
  EXPECT_EQ(info.P, (cv::Matx<double, 3, 4>(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0)));
}

TEST(FrameInfoTest, CopySharesPixelsButNotPose) {
  cv::Mat image(4, 5, CV_8UC1, cv::Scalar(7));
  // The constructor shares the caller's buffer as well, which is why the write through copy below
  // reaches image.
  FrameInfo source(image);
  source.id = 3;
  source.setP(cv::Mat::eye(3, 3, CV_64F), cv::Mat(cv::Vec3d(1, 2, 3)));
  source.keypoints.emplace_back(1.f, 2.f, 3.f);

  FrameInfo copy = source;
  copy.image.at<uchar>(2, 3) = 99;
  copy.initP();
  copy.keypoints.clear();

  EXPECT_EQ(image.at<uchar>(2, 3), 99) << "the caller's image is shared, not copied";
  EXPECT_EQ(source.image.at<uchar>(2, 3), 99);
  EXPECT_EQ(source.P(0, 3), 1.0);
  EXPECT_EQ(source.keypoints.size(), 1u);
  EXPECT_EQ(copy.id, 3);
}

TEST(ReconstructionParametersTest, SetCamMatrixMakesFreshDoubleMatrix) {
  ReconstructionParameters params;
  params.setCamMatrix(500, 510, 320, 240);
  const ReconstructionParameters earlier = params;
  // This has to allocate a new matrix: earlier shares the old buffer, so overwriting it in place
  // would change that copy too.
  params.setCamMatrix(1, 2, 3, 4);

  const cv::Matx33d expected(500, 0, 320, 0, 510, 240, 0, 0, 1);
  ASSERT_EQ(earlier.camMatrix.type(), CV_64F);
  EXPECT_EQ(cv::norm(earlier.camMatrix, cv::Mat(expected), cv::NORM_INF), 0.0)
      << "a copy taken earlier keeps its own matrix";
  // The arguments run focal x, focal y, centre x, centre y, so the third lands in row 0, column 2.
  EXPECT_EQ(params.camMatrix.at<double>(0, 2), 3.0);
}

TEST(ReconstructionParametersTest, CopySharesMatricesAndCopiesLists) {
  ReconstructionParameters params;
  params.points = {{1, 2, 3}};
  params.colors = {{4, 5, 6}};
  params.pointsPerFrame = {1};
  params.framesCount = 1;
  params.pointsCount = 1;
  params.ptImgIdx = cv::Mat(1, 1, CV_32F, cv::Scalar(1));

  ReconstructionParameters copy(params);
  copy.points.push_back({7, 8, 9});
  // Written through the copy and read back below from params, whereas the point pushed onto the
  // copy's own list leaves params with one.
  copy.ptImgIdx.at<float>(0, 0) = -1.f;

  EXPECT_EQ(params.points.size(), 1u);
  EXPECT_EQ(params.ptImgIdx.at<float>(0, 0), -1.f) << "matrix buffers are shared by copies";
}

TEST(ReconstructionParametersTest, MoveTakesListsAndCopiesTheRest) {
  ReconstructionParameters params;
  params.points = {{1, 2, 3}, {4, 5, 6}};
  params.colors = {{0, 0, 0}, {1, 1, 1}};
  params.translations = {cv::Mat::zeros(3, 1, CV_64F)};
  params.rotations = {cv::Mat::eye(3, 3, CV_64F)};
  params.pointsPerFrame = {2};
  params.framesCount = 1;
  params.pointsCount = 2;
  params.width = 640;
  params.height = 480;
  params.setCamMatrix(500, 500, 320, 240);

  // The new record must carry the lists, counts, image size and camera matrix. Of the source, only
  // camMatrix is examined afterwards, since the contents of a moved-from list cannot be relied on.
  ReconstructionParameters moved(std::move(params));
  EXPECT_EQ(moved.points.size(), 2u);
  EXPECT_EQ(moved.colors.size(), 2u);
  EXPECT_EQ(moved.translations.size(), 1u);
  EXPECT_EQ(moved.rotations.size(), 1u);
  EXPECT_EQ(moved.pointsPerFrame, std::vector<int>{2});
  EXPECT_EQ(moved.framesCount, 1);
  EXPECT_EQ(moved.pointsCount, 2);
  EXPECT_EQ(moved.width, 640);
  EXPECT_EQ(moved.height, 480);
  EXPECT_EQ(moved.camMatrix.at<double>(0, 0), 500.0);
  // The matrix headers are copied, so the source still refers to the same buffer.
  EXPECT_EQ(params.camMatrix.data, moved.camMatrix.data);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
