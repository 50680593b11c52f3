// Image properties of the renderer: determinism, motion as the pinhole model
// predicts it, agreement between pixel formats, texture for every pyramid level.
#include "tools/scene/SceneTestSupport.h"

#include "tools/scene/DefaultScene.h"
#include "tools/scene/Renderer.h"
#include "tools/scene/Trajectory.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

Eigen::Isometry3d translatedX(double t) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation().x() = t;
  return pose;
}

TEST(Render, SamePoseGivesIdenticalImagesWhateverTheThreadCount) {
  const scene::Scene world = scene::defaultScene(7);
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(128, 96);
  const Eigen::Isometry3d pose = scene::makeTrajectory({})[40];
  scene::RenderSettings settings;
  settings.format = scene::PixelFormat::Rgb;
  const scene::RenderedFrame a = scene::render(world, camera, pose, settings);
  scene::RenderSettings oneThread = settings;
  oneThread.threads = 1;
  const scene::RenderedFrame b = scene::render(world, camera, pose, oneThread);
  EXPECT_EQ(cv::norm(a.image, b.image, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(a.depth, b.depth, cv::NORM_INF), 0.0);
  // A scene built again from the same seed is the same scene.
  const scene::RenderedFrame c = scene::render(scene::defaultScene(7), camera, pose, settings);
  EXPECT_EQ(cv::norm(a.image, c.image, cv::NORM_INF), 0.0);
  // Another seed changes the textures, not the geometry.
  const scene::RenderedFrame d = scene::render(scene::defaultScene(8), camera, pose, settings);
  EXPECT_GT(cv::norm(a.image, d.image, cv::NORM_L1) / a.image.total(), 10.0);
  EXPECT_EQ(cv::norm(a.depth, d.depth, cv::NORM_INF), 0.0);
}

// Horizontal shift s with b(x) = a(x + s), by Gauss-Newton on the sum of
// squared differences over the image interior (bicubic resampling of a).
double horizontalShift(const cv::Mat& a, const cv::Mat& b) {
  const cv::Rect inner(8, 8, a.cols - 16, a.rows - 16);
  cv::Mat mapX(a.size(), CV_32F), mapY(a.size(), CV_32F);
  double s = 0.0;
  for (int iteration = 0; iteration < 20; ++iteration) {
    for (int y = 0; y < a.rows; ++y)
      for (int x = 0; x < a.cols; ++x) {
        mapX.at<float>(y, x) = static_cast<float>(x + s);
        mapY.at<float>(y, x) = static_cast<float>(y);
      }
    cv::Mat warped, gradient;
    cv::remap(a, warped, mapX, mapY, cv::INTER_CUBIC);
    cv::Sobel(warped, gradient, CV_64F, 1, 0, 1, 0.5);
    const cv::Mat residual = b(inner) - warped(inner);
    const double step = gradient(inner).dot(residual) / gradient(inner).dot(gradient(inner));
    s += step;
    if (std::abs(step) < 1e-5) break;
  }
  return s;
}

// Moving the camera by t along x in front of a plane at distance d moves the
// image by fx * t / d pixels the other way.
TEST(Render, SidewaysMotionShiftsAFrontalPlaneByFocalTimesBaselineOverDepth) {
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(160, 120);  // fx = 128
  struct Case {
    double distance;
    double shift;  // pixels
  };
  const Case cases[] = {{2.0, 3.0}, {1.2, -5.0}, {2.0, 2.56}, {3.5, -1.37}, {1.0, 0.4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("distance " + std::to_string(c.distance) + ", shift " + std::to_string(c.shift));
    const scene::Scene plane = scene_test::frontalPlane(c.distance);
    const double t = c.shift * c.distance / camera.fx;
    const cv::Mat a = scene::render(plane, camera, Eigen::Isometry3d::Identity()).image;
    const cv::Mat b = scene::render(plane, camera, translatedX(t)).image;

    // For a frontal plane, moving the camera is the same as moving the
    // principal point the other way: the images agree up to rounding.
    scene::PinholeCamera shifted = camera;
    shifted.cx -= c.shift;
    const cv::Mat viaPrincipalPoint = scene::render(plane, shifted, Eigen::Isometry3d::Identity()).image;
    EXPECT_LE(cv::norm(b, viaPrincipalPoint, cv::NORM_INF), 1.0);
    EXPECT_LT(cv::norm(b, viaPrincipalPoint, cv::NORM_L1) / b.total(), 0.01);

    // Measured on the images themselves (the estimator's own interpolation
    // and quantisation errors are about 0.02 px).
    cv::Mat af, bf;
    a.convertTo(af, CV_64F);
    b.convertTo(bf, CV_64F);
    EXPECT_NEAR(horizontalShift(af, bf), c.shift, 0.05);
    if (c.shift == std::round(c.shift)) {
      cv::Mat window;
      cv::createHanningWindow(window, af.size(), CV_64F);
      EXPECT_NEAR(cv::phaseCorrelate(af, bf, window).x, -c.shift, 0.05);
    }
  }
}

TEST(Render, GreyIsTheLuminanceOfRgbAndRgbaAddsOpaqueAlpha) {
  const scene::Scene world = scene::defaultScene();
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(128, 96);
  const Eigen::Isometry3d pose = scene::makeTrajectory({}).front();
  scene::RenderSettings settings;
  settings.format = scene::PixelFormat::Grey;
  const cv::Mat grey = scene::render(world, camera, pose, settings).image;
  settings.format = scene::PixelFormat::Rgb;
  const cv::Mat rgb = scene::render(world, camera, pose, settings).image;
  settings.format = scene::PixelFormat::Rgba;
  const cv::Mat rgba = scene::render(world, camera, pose, settings).image;
  ASSERT_EQ(grey.type(), CV_8UC1);
  ASSERT_EQ(rgb.type(), CV_8UC3);
  ASSERT_EQ(rgba.type(), CV_8UC4);

  cv::Mat converted;
  cv::cvtColor(rgb, converted, cv::COLOR_RGB2GRAY);
  EXPECT_LE(cv::norm(grey, converted, cv::NORM_INF), 1.0);
  std::vector<cv::Mat> channels;
  cv::split(rgba, channels);
  EXPECT_EQ(cv::countNonZero(channels[3] != 255), 0);
  channels.pop_back();
  cv::Mat rgbOfRgba;
  cv::merge(channels, rgbOfRgba);
  EXPECT_EQ(cv::norm(rgb, rgbOfRgba, cv::NORM_INF), 0.0);
  // There is colour, but not much: the scene is mostly grey.
  cv::Mat rg;
  cv::absdiff(channels[0], channels[1], rg);
  EXPECT_GT(cv::mean(rg)[0], 1.0);
  EXPECT_LT(cv::mean(rg)[0], 40.0);
}

TEST(Render, ColourBytesAreInRedGreenBlueOrder) {
  scene::NoiseTextureParams reddish;
  reddish.redExcess = 0.4f;
  reddish.blueExcess = -0.4f;
  scene::Scene s;
  s.addPlane(Eigen::Isometry3d(Eigen::Translation3d(0, 0, 2)), std::make_shared<scene::NoiseTexture>(reddish));
  scene::RenderSettings settings;
  settings.format = scene::PixelFormat::Rgb;
  const cv::Scalar mean =
      cv::mean(scene::render(s, scene::PinholeCamera::forSize(32, 24), Eigen::Isometry3d::Identity(), settings).image);
  EXPECT_GT(mean[0], mean[2] + 50.0);  // byte 0 is red
}

// Mean absolute gradient (central differences, as the tracker takes them) and
// share of pixels above the tracker's minimum useful gradient, for each level
// of a 2x2-averaging pyramid.
struct LevelGradient {
  double mean;
  double shareAboveMinimum;
};
LevelGradient gradientOf(const cv::Mat& grey) {
  cv::Mat f, gx, gy, magnitude;
  grey.convertTo(f, CV_32F);
  cv::Sobel(f, gx, CV_32F, 1, 0, 1, 0.5);
  cv::Sobel(f, gy, CV_32F, 0, 1, 1, 0.5);
  cv::magnitude(gx, gy, magnitude);
  const cv::Mat inner = magnitude(cv::Rect(1, 1, f.cols - 2, f.rows - 2));
  return {cv::mean(inner)[0], cv::countNonZero(inner >= 2.0f) / static_cast<double>(inner.total())};
}

TEST(Render, EveryPyramidLevelDownToOneSixteenthHasGradientEverywhere) {
  const scene::Scene world = scene::defaultScene();
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(640, 480);
  struct View {
    const char* name;
    Eigen::Isometry3d pose;
  };
  const View views[] = {{"start of the default motion", scene::makeTrajectory({}).front()},
                        {"unrelated view", scene::defaultUnrelatedView()}};
  for (const View& v : views) {
    cv::Mat level = scene::render(world, camera, v.pose).image;
    for (int l = 0; l <= 4; ++l) {
      SCOPED_TRACE(std::string(v.name) + ", level " + std::to_string(l));
      const LevelGradient g = gradientOf(level);
      EXPECT_GT(g.mean, 5.0);
      EXPECT_GT(g.shareAboveMinimum, 0.85);
      cv::resize(level, level, cv::Size(level.cols / 2, level.rows / 2), 0, 0, cv::INTER_AREA);
    }
  }
}

TEST(Render, RejectsCamerasAndSettingsItCannotRender) {
  const scene::Scene world = scene_test::frontalPlane(2.0);
  const scene::PinholeCamera good = scene::PinholeCamera::forSize(8, 8);
  scene::PinholeCamera noSize = good;
  noSize.width = 0;
  scene::PinholeCamera noFocal = good;
  noFocal.fy = 0.0;
  scene::RenderSettings settings;
  EXPECT_THROW(scene::render(world, noSize, Eigen::Isometry3d::Identity()), std::invalid_argument);
  EXPECT_THROW(scene::render(world, noFocal, Eigen::Isometry3d::Identity()), std::invalid_argument);
  for (int s : {0, 9}) {
    settings.supersample = s;
    EXPECT_THROW(scene::render(world, good, Eigen::Isometry3d::Identity(), settings), std::invalid_argument) << s;
  }
  EXPECT_THROW(scene::parsePixelFormat("bgr"), std::invalid_argument);
}

}  // namespace
