// Point-cloud extraction from real frames: colours of grey, RGB and RGBA
// inputs, frames without depth, and the frame's use lock.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "slam/frames/Frame.h"
#include "slam/frames/FrameMemory.h"
#include "slam/output/VelOutput3DWrapper.h"

namespace {

using velan::Frame;
using velan::VelOutput3DWrapper;

constexpr int kW = 64, kH = 48;

Eigen::Matrix3f camera() {
  Eigen::Matrix3f K;
  K << 60, 0, 31.5f, 0, 60, 23.5f, 0, 0, 1;
  return K;
}

// Textured bytes (fixed seed), so that every pixel has gradient and takes depth.
std::vector<unsigned char> randomBytes(int count, uint64_t seed) {
  cv::Mat bytes(1, count, CV_8UC1);
  cv::RNG(seed).fill(bytes, cv::RNG::UNIFORM, 0, 256);
  return std::vector<unsigned char>(bytes.data, bytes.data + count);
}

struct Input {
  const char* name;
  int channels;   // values per pixel of the colour bytes
  bool colour;    // colour bytes are given at all
};

// The colour the point cloud stores for level-0 pixel i: the colour values
// reversed for three or four channels, else the grey value three times.
cv::Point3f expectedColour(const Input& in, const std::vector<unsigned char>& grey,
                           const std::vector<unsigned char>& rgb, int i) {
  if (in.colour && in.channels >= 3) {
    const unsigned char* p = &rgb[size_t(i) * in.channels];
    return cv::Point3f(p[2], p[1], p[0]);
  }
  return cv::Point3f(grey[i], grey[i], grey[i]);
}

const Input kInputs[] = {
    {"grey only", 1, false},
    {"one-channel colour bytes", 1, true},
    {"RGB", 3, true},
    {"RGBA", 4, true},
};

class FrameExtraction : public ::testing::Test {
 protected:
  std::unique_ptr<Frame> makeFrame(const Input& in) {
    grey = randomBytes(kW * kH, 7);
    rgb = randomBytes(kW * kH * in.channels, 11 + in.channels);
    return std::make_unique<Frame>(0, kW, kH, camera(), 0.0, grey.data(),
                                   in.colour ? rgb.data() : nullptr, in.channels);
  }
  void setConstantDepth(Frame& frame, float depth) {
    const std::vector<float> depths(kW * kH, depth);
    frame.setDepthFromGroundTruth(depths.data(), 0.5f);
  }
  std::vector<unsigned char> grey, rgb;
};

TEST_F(FrameExtraction, ColoursFollowTheFramesChannelCount) {
  for (const Input& in : kInputs) {
    SCOPED_TRACE(in.name);
    std::unique_ptr<Frame> frame = makeFrame(in);
    setConstantDepth(*frame, 2.f);
    VelOutput3DWrapper out;
    out.publishKeyFrameOnLevel(frame.get(), 0, false);

    ASSERT_EQ(out.pixelColors.size(), size_t(kW * kH));
    int wrong = 0;
    for (int i = 0; i < kW * kH; ++i)
      wrong += out.pixelColors[i] != expectedColour(in, grey, rgb, i);
    EXPECT_EQ(wrong, 0);

    ASSERT_FALSE(out.pixelIndices.empty());
    ASSERT_EQ(out.rgbColors.size(), out.pixelIndices.size());
    for (size_t k = 0; k < out.pixelIndices.size(); ++k)
      ASSERT_EQ(out.rgbColors[k], expectedColour(in, grey, rgb, out.pixelIndices[k]));
    EXPECT_EQ(out.getRgbColors(), out.rgbColors);
  }
}

TEST_F(FrameExtraction, CoarserLevelColoursAreBlockMeans) {
  for (const Input& in : kInputs) {
    SCOPED_TRACE(in.name);
    std::unique_ptr<Frame> frame = makeFrame(in);
    setConstantDepth(*frame, 2.f);
    VelOutput3DWrapper out;
    out.publishKeyFrameOnLevel(frame.get(), 1, false);
    EXPECT_EQ(out.getPublishLvl(), 1);
    ASSERT_EQ(out.depthMap.size(), cv::Size(kW / 2, kH / 2));
    ASSERT_EQ(out.pixelColors.size(), size_t(kW * kH / 4));
    float worst = 0.f;
    for (int y = 0; y < kH / 2; ++y) {
      for (int x = 0; x < kW / 2; ++x) {
        cv::Point3f mean(0, 0, 0);
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            mean += 0.25f * expectedColour(in, grey, rgb, (2 * y + dy) * kW + 2 * x + dx);
        worst = std::max(worst, float(cv::norm(out.pixelColors[y * (kW / 2) + x] - mean)));
      }
    }
    EXPECT_LT(worst, 1e-3f);
  }
}

TEST_F(FrameExtraction, FrameWithoutDepthYieldsNoPoint) {
  std::unique_ptr<Frame> frame = makeFrame(kInputs[2]);
  VelOutput3DWrapper out;
  out.publishKeyFrameOnLevel(frame.get(), 0, false);
  ASSERT_EQ(out.depthMap.size(), cv::Size(kW, kH));
  EXPECT_EQ(cv::countNonZero(out.getDepthMap() != -1.f), 0);
  EXPECT_TRUE(out.getRgbColors().empty());
  EXPECT_EQ(out.pixelColors.size(), size_t(kW * kH));
}

TEST_F(FrameExtraction, ConstantDepthIsReturnedAtAcceptedPixels) {
  std::unique_ptr<Frame> frame = makeFrame(kInputs[2]);
  setConstantDepth(*frame, 3.f);
  VelOutput3DWrapper out;
  out.publishKeyFrameOnLevel(frame.get(), 0, false);
  const cv::Mat depth = out.getDepthMap();
  ASSERT_EQ(depth.type(), CV_32FC1);
  const int accepted = cv::countNonZero(depth > 0.f);
  EXPECT_EQ(accepted, int(out.getDepth().size()));
  // Constant depth and variance: a pixel is taken when its whole 3x3
  // neighbourhood has depth, i.e. two pixels away from the image border (the
  // border itself never gets depth).
  EXPECT_EQ(accepted, (kW - 4) * (kH - 4));
  EXPECT_EQ(cv::countNonZero(depth(cv::Rect(2, 2, kW - 4, kH - 4)) > 0.f), accepted);
  for (float d : out.getDepth()) ASSERT_FLOAT_EQ(d, 3.f);
}

TEST_F(FrameExtraction, ExtractionActivatesTheFrameAndReleasesItsUseLock) {
  std::unique_ptr<Frame> frame = makeFrame(kInputs[3]);
  setConstantDepth(*frame, 2.f);
  velan::FrameMemory& pool = velan::FrameMemory::getInstance();
  const size_t activeBefore = pool.activeFrameCount();
  VelOutput3DWrapper out;
  out.publishKeyFrameOnLevel(frame.get(), 0, false);
  EXPECT_EQ(pool.activeFrameCount(), activeBefore + 1);
  // The use lock is given back after the extraction, so the frame can be minimised.
  EXPECT_TRUE(frame->minimizeInMemory());
}

}  // namespace
