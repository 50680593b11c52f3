// Helpers of the depth-map tests: frames rendered from the project's scene
// with their true depth, synthetic frames, and known poses between frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "tools/scene/Camera.h"
#include "tools/scene/DefaultScene.h"
#include "tools/scene/Renderer.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FrameTestSupport.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/Settings.h"

namespace velan {
namespace depthmap_test {

// The small camera of the synthetic stereo pairs: 160 x 128 pixels, focal
// length 200, the principal point at the centre.
namespace synthetic_camera {
constexpr int kWidth = 160, kHeight = 128;
constexpr float kFocal = 200.0f;

inline Eigen::Matrix3f syntheticK() { return testing_support::cameraMatrix(kFocal, kFocal, 80, 64); }
}  // namespace synthetic_camera

inline Eigen::Matrix3f cameraMatrix(const scene::PinholeCamera& camera) {
  Eigen::Matrix3f K;
  K << static_cast<float>(camera.fx), 0, static_cast<float>(camera.cx), 0, static_cast<float>(camera.fy),
      static_cast<float>(camera.cy), 0, 0, 1;
  return K;
}

// A frame of grey bytes (CV_8UC1).
inline std::shared_ptr<Frame> frameFromGrey(int id, const cv::Mat& grey, const Eigen::Matrix3f& K) {
  const cv::Mat continuous = grey.isContinuous() ? grey : grey.clone();
  return std::make_shared<Frame>(id, grey.cols, grey.rows, K, 0.0, continuous.data, nullptr, 1);
}

// A frame of float intensities (CV_32FC1).
inline std::shared_ptr<Frame> frameFromFloat(int id, const cv::Mat& image, const Eigen::Matrix3f& K) {
  const cv::Mat continuous = image.isContinuous() ? image : image.clone();
  return std::make_shared<Frame>(id, image.cols, image.rows, K, 0.0, continuous.ptr<float>());
}

inline Sophus::Sim3Group<double> toSim3(const Eigen::Isometry3d& pose, double scale = 1.0) {
  Sophus::Sim3Group<double> sim(Eigen::Quaterniond(pose.rotation()), pose.translation());
  sim.setScale(scale);
  return sim;
}

// Makes frame a child of keyframe with the true relative pose. The
// keyframe's coordinates are its metric camera coordinates divided by
// keyframeUnit (the metres per map unit after scale normalisation).
inline void attachTo(Frame& frame, const Eigen::Isometry3d& framePose, Frame& keyframe,
                     const Eigen::Isometry3d& keyframePose, double keyframeUnit = 1.0) {
  Eigen::Isometry3d frameToKeyframe = keyframePose.inverse() * framePose;
  frameToKeyframe.translation() /= keyframeUnit;
  frame.pose->setParent(keyframe.pose, toSim3(frameToKeyframe));
}

// The default scene seen by the default camera of a size.
class RenderedScene {
 public:
  explicit RenderedScene(int width = 320, int height = 240)
      : world(scene::defaultScene()), camera(scene::PinholeCamera::forSize(width, height)) {}

  struct View {
    std::shared_ptr<Frame> frame;
    cv::Mat depth;  // CV_32F metres along the optical axis
    Eigen::Isometry3d pose;
  };

  View render(int id, const Eigen::Isometry3d& pose, int supersample = 2) const {
    scene::RenderSettings settings;
    settings.format = scene::PixelFormat::Grey;
    settings.supersample = supersample;
    scene::RenderedFrame rendered = scene::render(world, camera, pose, settings);
    View view;
    view.frame = frameFromGrey(id, rendered.image, K());
    view.depth = rendered.depth.isContinuous() ? rendered.depth : rendered.depth.clone();
    view.pose = pose;
    return view;
  }

  Eigen::Matrix3f K() const { return cameraMatrix(camera); }
  int width() const { return camera.width; }
  int height() const { return camera.height; }

  scene::Scene world;
  scene::PinholeCamera camera;
};

// A start view of the scene with the back wall, floor and boxes in sight.
inline Eigen::Isometry3d startView() { return scene::lookAt(Eigen::Vector3d(0, 0, 0), scene::defaultSceneCentre()); }

// The start view moved by offset along its own axes.
inline Eigen::Isometry3d movedView(const Eigen::Isometry3d& from, const Eigen::Vector3d& offset) {
  Eigen::Isometry3d pose = from;
  pose.translation() += from.rotation() * offset;
  return pose;
}

// Restores the settings a depth-map test may change.
class SettingsGuard {
 public:
  SettingsGuard()
      : multi(multiThreading),
        subpixel(useSubpixelStereo),
        negative(allowNegativeIdepths),
        plot(plotStereoImages),
        display(debugDisplay.load()) {}
  ~SettingsGuard() {
    multiThreading = multi;
    useSubpixelStereo = subpixel;
    allowNegativeIdepths = negative;
    plotStereoImages = plot;
    debugDisplay = display;
  }

 private:
  bool multi, subpixel, negative, plot;
  int display;
};

}  // namespace depthmap_test
}  // namespace velan
