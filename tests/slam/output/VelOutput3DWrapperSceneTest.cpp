// Point clouds of a keyframe rendered from the synthetic scene, with the
// renderer's true depth as the keyframe's depth.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

#include "tools/scene/Camera.h"
#include "tools/scene/DefaultScene.h"
#include "tools/scene/Renderer.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/output/VelOutput3DWrapper.h"

namespace {

using velan::Frame;
using velan::VelOutput3DWrapper;

constexpr int kW = 320, kH = 240;

struct RenderedKeyframe {
  scene::Scene world = scene::defaultScene(3);
  scene::PinholeCamera camera = scene::PinholeCamera::forSize(kW, kH);
  Eigen::Isometry3d cameraToWorld =
      scene::lookAt({0.4, -0.3, -0.6}, scene::defaultSceneCentre());
  scene::RenderedFrame rgb;  // R, G, B bytes
  cv::Mat grey, rgba;

  RenderedKeyframe() {
    scene::RenderSettings settings;
    settings.format = scene::PixelFormat::Rgb;
    rgb = scene::render(world, camera, cameraToWorld, settings);
    cv::cvtColor(rgb.image, grey, cv::COLOR_RGB2GRAY);
    cv::cvtColor(rgb.image, rgba, cv::COLOR_RGB2RGBA);
  }

  Eigen::Matrix3f K() const {
    Eigen::Matrix3f k;
    k << float(camera.fx), 0, float(camera.cx), 0, float(camera.fy), float(camera.cy), 0, 0, 1;
    return k;
  }
};

// The keyframe as the engine would hold it. Its camera-to-world similarity
// has the scene's rotation and translation and scale s (a quaternion of norm
// s), so the depths it holds are the true depths divided by s: back-projected
// through the pose they land on the true surfaces.
std::unique_ptr<Frame> makeKeyframe(const RenderedKeyframe& view, const cv::Mat& colour,
                                    int channels, double s) {
  CV_Assert(colour.empty() || colour.isContinuous());
  auto frame = std::make_unique<Frame>(1, kW, kH, view.K(), 0.0, view.grey.data,
                                       colour.empty() ? nullptr : colour.data, channels);
  Eigen::Quaterniond q(view.cameraToWorld.rotation());
  q.coeffs() *= s;
  frame->pose->camToWorld = Sophus::Sim3Group<double>(q, view.cameraToWorld.translation());

  cv::Mat depth = view.rgb.depth / s;
  frame->setDepthFromGroundTruth(depth.ptr<float>(), 0.5f);
  return frame;
}

// One rendering shared by the tests (rendering is the slow part).
const RenderedKeyframe& renderedView() {
  static const RenderedKeyframe view;
  return view;
}

TEST(VelOutput3DWrapperScene, AcceptedPointsLieOnTheTrueSurfaces) {
  const RenderedKeyframe& view = renderedView();
  for (double s : {1.0, 2.5, 0.4}) {
    SCOPED_TRACE(s);
    std::unique_ptr<Frame> keyframe = makeKeyframe(view, view.rgb.image, 3, s);
    VelOutput3DWrapper out;
    out.publishKeyFrameOnLevel(keyframe.get(), 0, true);
    EXPECT_NEAR(out.poseScale, s, 1e-5 * s);

    const std::vector<cv::Point3f>& points = out.getPoints3D();
    // Most pixels with depth are reliable, except where the scale-free depth
    // grows so large that depth^4 * variance passes the relative limit.
    if (s >= 1.0) {
      ASSERT_GT(points.size(), size_t(0.9 * keyframe->validIdepthCount()));
    }
    ASSERT_GT(points.size(), size_t(kW * kH / 4));
    ASSERT_EQ(out.pixelIndices.size(), points.size());
    double worstDepth = 0, worstSurface = 0;
    for (size_t k = 0; k < points.size(); ++k) {
      const int x = out.pixelIndices[k] % kW, y = out.pixelIndices[k] / kW;
      const double trueDepth = view.rgb.depth.at<float>(y, x);
      worstDepth = std::max(worstDepth, std::abs(out.depths[k] * s - trueDepth) / trueDepth);
      // The distance to the nearest surface, on every third point (it is the
      // costly check).
      if (k % 3 == 0) {
        const Eigen::Vector3d P(points[k].x, points[k].y, points[k].z);
        worstSurface = std::max(worstSurface, view.world.distance(P) / trueDepth);
      }
      // The distance from the camera centre is the true distance.
      const double trueDistance = view.camera.backProject(x, y, trueDepth).norm();
      ASSERT_NEAR(out.distances[k], trueDistance, 1e-3 * trueDistance);
    }
    EXPECT_LT(worstDepth, 0.01);
    EXPECT_LT(worstSurface, 0.01);
  }
}

TEST(VelOutput3DWrapperScene, AcceptanceFollowsTheSelectionRules) {
  const RenderedKeyframe& view = renderedView();
  // At scale 0.4 the held depths reach 15, where depth^4 * variance passes
  // the relative limit.
  for (double s : {1.0, 0.4}) {
    SCOPED_TRACE(s);
    std::unique_ptr<Frame> keyframe = makeKeyframe(view, view.rgb.image, 3, s);
    VelOutput3DWrapper out;
    out.publishKeyFrameOnLevel(keyframe.get(), 0, false);
    const cv::Mat_<float> depth = out.getDepthMap();
    const float* idepth = keyframe->idepth(0);
    const float* idepthVar = keyframe->idepthVar(0);

    int accepted = 0, edgesSeen = 0, tooUncertainSeen = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const bool border = x == 0 || y == 0 || x == kW - 1 || y == kH - 1;
        if (border) {
          ASSERT_EQ(depth(y, x), -1.f) << "border pixel " << x << "," << y;
          continue;
        }
        const int i = y * kW + x;
        // Support: neighbours (and the pixel) with depth close to the pixel's.
        int support = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const float q = idepth[i + dy * kW + dx], d = q - idepth[i];
            support += q > 0 && d * d < 2 * idepthVar[i];
          }
        const double d = 1.0 / idepth[i];
        const double relative = d * d * d * d * idepthVar[i];
        const bool taken = depth(y, x) > 0;
        if (taken) {
          ++accepted;
          ASSERT_GT(idepth[i], 0.f);
          ASSERT_GE(support, out.minNeighbourSupport) << x << "," << y;
          ASSERT_LE(relative, out.relativeVarianceLimit * 1.0001);
          ASSERT_LE(relative * s * s, out.absoluteVarianceLimit * 1.0001);
          ASSERT_FLOAT_EQ(depth(y, x), 1.f / idepth[i]);
        } else {
          ASSERT_EQ(depth(y, x), -1.f);
        }
        // At an occlusion edge the pixel lacks support and is left out.
        if (idepth[i] > 0 && support < out.minNeighbourSupport) {
          ++edgesSeen;
          ASSERT_FALSE(taken) << x << "," << y;
        }
        if (idepth[i] > 0 && support == 9 && relative > 1.0001 * out.relativeVarianceLimit) {
          ++tooUncertainSeen;
          ASSERT_FALSE(taken) << x << "," << y;
        }
      }
    }
    EXPECT_GT(edgesSeen, 0) << "the view shows occlusion edges";
    EXPECT_EQ(tooUncertainSeen > 0, s < 1.0);
    EXPECT_EQ(accepted, int(out.getDepth().size()));
    EXPECT_EQ(out.getRgbColors().size(), size_t(accepted));
  }
}

TEST(VelOutput3DWrapperScene, GreyRgbAndRgbaInputsGiveTheImagesColours) {
  const RenderedKeyframe& view = renderedView();
  struct Case {
    const char* name;
    cv::Mat colour;
    int channels;
  };
  const Case cases[] = {
      {"grey", cv::Mat(), 1}, {"RGB", view.rgb.image, 3}, {"RGBA", view.rgba, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Frame> keyframe = makeKeyframe(view, c.colour, c.channels, 1.0);
    VelOutput3DWrapper out;
    out.publishKeyFrameOnLevel(keyframe.get(), 0, false);
    ASSERT_EQ(out.pixelColors.size(), size_t(kW * kH));
    int wrong = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        cv::Point3f expected;
        if (c.channels == 1) {
          const float g = view.grey.at<uchar>(y, x);
          expected = {g, g, g};
        } else {
          // R, G, B bytes are stored reversed: B, G, R.
          const cv::Vec3b p = view.rgb.image.at<cv::Vec3b>(y, x);
          expected = {float(p[2]), float(p[1]), float(p[0])};
        }
        wrong += out.pixelColors[y * kW + x] != expected;
      }
    }
    EXPECT_EQ(wrong, 0);
    for (size_t k = 0; k < out.pixelIndices.size(); ++k)
      ASSERT_EQ(out.rgbColors[k], out.pixelColors[out.pixelIndices[k]]);
  }
}

}  // namespace
