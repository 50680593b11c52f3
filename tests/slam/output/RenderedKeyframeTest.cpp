// Point clouds of a keyframe rendered from the project's synthetic scene with
// its true depth: the points must lie on the scene's surfaces.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "tools/scene/Camera.h"
#include "tools/scene/DefaultScene.h"
#include "tools/scene/Renderer.h"
#include "slam/depth/DepthMapPixelHypothesis.h"
#include "slam/frames/Frame.h"
#include "slam/Settings.h"
#include "slam/tracking/TrackingReference.h"

namespace velan {
namespace {

class RenderedKeyframeTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  void SetUp() override {
    world = scene::defaultScene();
    camera = scene::PinholeCamera::forSize(kWidth, kHeight);
    cameraToWorld = scene::lookAt(Eigen::Vector3d(0.3, -0.4, 0.2), scene::defaultSceneCentre());
    scene::RenderSettings settings;
    settings.format = scene::PixelFormat::Grey;
    settings.supersample = 1;
    settings.surfaceIds = true;
    // Rendered on this thread: the result does not depend on the thread count,
    // and the thread sanitizer cannot see the synchronisation of OpenCV's
    // uninstrumented worker pool.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(0);
    rendered = scene::render(world, camera, cameraToWorld, settings);
    cv::setNumThreads(threads);
    ASSERT_EQ(rendered.image.type(), CV_8UC1);
    ASSERT_EQ(rendered.depth.type(), CV_32F);

    Eigen::Matrix3f K;
    K << camera.fx, 0, camera.cx, 0, camera.fy, camera.cy, 0, 0, 1;
    const cv::Mat grey = rendered.image.isContinuous() ? rendered.image : rendered.image.clone();
    keyframe = std::make_unique<Frame>(7, kWidth, kHeight, K, 0.0, grey.data, nullptr, 1);
    trueDepth = rendered.depth.isContinuous() ? rendered.depth : rendered.depth.clone();
  }

  // Depth at every pixel, each with the same variance.
  void setDenseTrueDepth() {
    std::vector<DepthMapPixelHypothesis> hypotheses(kWidth * kHeight);
    const float* depth = trueDepth.ptr<float>();
    for (int i = 0; i < kWidth * kHeight; ++i) {
      ASSERT_GT(depth[i], 0.0f) << "the room is closed: every ray hits";
      hypotheses[i] = DepthMapPixelHypothesis(1.0f / depth[i], 1.0f / depth[i], 0.01f, 0.01f, 5);
    }
    keyframe->setDepth(hypotheses.data());
  }

  // The plane surface under every level-0 pixel of block (x, y) of the given
  // size, or -1 when the block covers several surfaces or a box.
  int onePlaneUnder(int x, int y, int block) const {
    const int id = rendered.surfaceIds.at<int>(y * block, x * block);
    if (id < 0 || world.surface(id).kind() != scene::Surface::Kind::Plane) return -1;
    for (int v = y * block; v < (y + 1) * block; ++v)
      for (int u = x * block; u < (x + 1) * block; ++u)
        if (rendered.surfaceIds.at<int>(v, u) != id) return -1;
    return id;
  }

  // Distance from the world position of point k of a level to the nearest surface.
  double surfaceDistance(const TrackingReference& reference, int level, int k) const {
    const Eigen::Vector3d inCamera = reference.pointPositions[level][k].cast<double>();
    return world.distance(cameraToWorld * inCamera);
  }

  scene::Scene world;
  scene::PinholeCamera camera;
  Eigen::Isometry3d cameraToWorld;
  scene::RenderedFrame rendered;
  std::unique_ptr<Frame> keyframe;
  cv::Mat trueDepth;
};

TEST_F(RenderedKeyframeTest, FullResolutionPointsLieOnTheTrueSurfaces) {
  keyframe->setDepthFromGroundTruth(trueDepth.ptr<float>(), 1.0f);
  ASSERT_GT(keyframe->validIdepthCount(), 1000) << "the scene must be textured enough to keep depth";
  TrackingReference reference;
  reference.importFrame(keyframe.get());
  reference.makePointCloud(0);
  ASSERT_EQ(reference.pointCount[0], keyframe->validIdepthCount()) << "every kept pixel (none on the border) is a point";
  for (int k = 0; k < reference.pointCount[0]; ++k) {
    const int i = reference.pointPixelIndex[0][k];
    const float depth = trueDepth.ptr<float>()[i];
    ASSERT_NEAR(reference.pointPositions[0][k].z(), depth, 1e-5f * depth) << "point " << k;
    ASSERT_LT(surfaceDistance(reference, 0, k), 1e-4 * depth) << "point " << k << " at pixel " << i;
  }
}

// On a plane the inverse depth is affine in the pixel coordinates, so with
// depth at every pixel a coarser level's block mean of inverse depth lands on
// the plane at the block centre. Blocks that cover one plane only are
// checked; blocks across an edge, a crease or a box are not on one surface.
TEST_F(RenderedKeyframeTest, CoarserLevelPointsOfBlocksOnOnePlaneLieOnThatPlane) {
  setDenseTrueDepth();
  TrackingReference reference;
  reference.importFrame(keyframe.get());
  for (int level = 1; level < PYRAMID_LEVELS; ++level) {
    reference.makePointCloud(level);
    const int count = reference.pointCount[level];
    const int w = keyframe->width(level);
    const int block = 1 << level;
    int checked = 0;
    for (int k = 0; k < count; ++k) {
      const int i = reference.pointPixelIndex[level][k];
      const int surface = onePlaneUnder(i % w, i / w, block);
      if (surface < 0) continue;
      ++checked;
      const double depth = reference.pointPositions[level][k].z();
      ASSERT_LT(surfaceDistance(reference, level, k), 1e-4 * depth)
          << "level " << level << ", pixel " << i << ", surface " << surface;
    }
    EXPECT_GT(checked, count / 3) << "level " << level << ": enough blocks lie on one plane";
  }
}

}  // namespace
}  // namespace velan
