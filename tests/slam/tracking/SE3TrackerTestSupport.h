// Rendered keyframe/frame pairs with true depth for the SE(3) tracker tests,
// and the error measures of a recovered motion.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/scene/Camera.h"
#include "tools/scene/DefaultScene.h"
#include "tools/scene/Renderer.h"
#include "slam/frames/Frame.h"
#include "sophus/se3.hpp"

namespace velan {
namespace se3_testing {

using SE3 = Sophus::SE3Group<double>;

inline double radians(double degrees) { return degrees * M_PI / 180.0; }
inline double degrees(double radians) { return radians * 180.0 / M_PI; }

// A rigid motion from a translation in metres and a rotation vector in degrees.
inline SE3 motionOf(const Eigen::Vector3d& translation, const Eigen::Vector3d& rotationDegrees) {
  return SE3(Sophus::SO3Group<double>::exp(rotationDegrees * (M_PI / 180.0)), translation);
}

inline Eigen::Matrix3f cameraMatrixOf(const scene::PinholeCamera& camera) {
  Eigen::Matrix3f K;
  K << static_cast<float>(camera.fx), 0, static_cast<float>(camera.cx), 0, static_cast<float>(camera.fy),
      static_cast<float>(camera.cy), 0, 0, 1;
  return K;
}

// A frame of the grey bytes of an 8-bit one-channel image.
inline std::unique_ptr<Frame> frameOfImage(int id, const cv::Mat& grey, const Eigen::Matrix3f& K) {
  const cv::Mat bytes = grey.isContinuous() ? grey : grey.clone();
  return std::make_unique<Frame>(id, bytes.cols, bytes.rows, K, 0.0, bytes.data, nullptr, 1);
}

// A flat frame: every pixel the same grey value.
inline std::unique_ptr<Frame> flatFrame(int id, int width, int height, const Eigen::Matrix3f& K, unsigned char grey) {
  return frameOfImage(id, cv::Mat(height, width, CV_8UC1, cv::Scalar(grey)), K);
}

// A scene and a keyframe pose; renders the keyframe once, with its true depth,
// and frames moved relative to it on request.
class RenderedPair {
 public:
  RenderedPair(scene::Scene world, int width, int height, const Eigen::Isometry3d& keyframeToWorld)
      : world_(std::move(world)), camera_(scene::PinholeCamera::forSize(width, height)), keyframePose_(keyframeToWorld) {
    scene::RenderedFrame rendered = render(keyframePose_);
    keyframeImage_ = rendered.image;
    keyframeDepth_ = rendered.depth;
  }

  const scene::PinholeCamera& camera() const { return camera_; }
  Eigen::Matrix3f K() const { return cameraMatrixOf(camera_); }

  // The keyframe with the renderer's depth as its inverse depth (kept where
  // the image gradient allows, as the frame's ground-truth setter does).
  std::unique_ptr<Frame> keyframe(int id = 1) const {
    std::unique_ptr<Frame> frame = frameOfImage(id, keyframeImage_, K());
    frame->setDepthFromGroundTruth(keyframeDepth_.ptr<float>());
    return frame;
  }

  const cv::Mat& keyframeImage() const { return keyframeImage_; }

  // The view of a camera at frameToKeyframe relative to the keyframe
  // (frameToKeyframe maps frame-camera coordinates to keyframe-camera ones).
  cv::Mat imageAt(const SE3& frameToKeyframe) const {
    return render(keyframePose_ * Eigen::Isometry3d(frameToKeyframe.matrix())).image;
  }
  std::unique_ptr<Frame> frameAt(const SE3& frameToKeyframe, int id = 2) const {
    return frameOfImage(id, imageAt(frameToKeyframe), K());
  }
  // A second keyframe at frameToKeyframe with the renderer's depth multiplied
  // by depthScale: its map is the keyframe's scaled by depthScale, so the true
  // keyframe-to-frame similarity is depthScale times frameToKeyframe^-1.
  std::unique_ptr<Frame> keyframeAt(const SE3& frameToKeyframe, double depthScale, int id = 2) const {
    const scene::RenderedFrame rendered = render(keyframePose_ * Eigen::Isometry3d(frameToKeyframe.matrix()));
    std::unique_ptr<Frame> frame = frameOfImage(id, rendered.image, K());
    const cv::Mat depth = rendered.depth * depthScale;
    frame->setDepthFromGroundTruth(depth.ptr<float>());
    return frame;
  }

 private:
  scene::RenderedFrame render(const Eigen::Isometry3d& cameraToWorld) const {
    scene::RenderSettings settings;
    settings.format = scene::PixelFormat::Grey;
    settings.supersample = 1;
    // Rendered on this thread: the result does not depend on the thread count,
    // and the thread sanitizer cannot see the synchronisation of OpenCV's
    // uninstrumented worker pool.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(0);
    scene::RenderedFrame rendered = scene::render(world_, camera_, cameraToWorld, settings);
    cv::setNumThreads(threads);
    return rendered;
  }

  scene::Scene world_;
  scene::PinholeCamera camera_;
  Eigen::Isometry3d keyframePose_;
  cv::Mat keyframeImage_;
  cv::Mat keyframeDepth_;
};

// The project's default scene seen from a little off its centre line.
inline RenderedPair defaultScenePair(int width, int height) {
  return RenderedPair(scene::defaultScene(), width, height,
                      scene::lookAt(Eigen::Vector3d(-0.3, -0.1, 0.3), scene::defaultSceneCentre()));
}

// The 320 x 240 pair of the default scene, rendered once per test program.
inline const RenderedPair& defaultScenePair320() {
  static const RenderedPair pair = defaultScenePair(320, 240);
  return pair;
}

// A picture of 16 x 12 random blocks in four grey levels (0, 85, 170, 255)
// filling the view of a camera at the origin, 3 m in front of it: texture
// whose contrast is far above the tracker's 40-level residual bound even on
// the coarse levels.
inline RenderedPair blockPicturePair(int width, int height) {
  std::mt19937 rng(5);
  cv::Mat blocks(12, 16, CV_8UC1);
  for (int i = 0; i < blocks.rows * blocks.cols; ++i) blocks.data[i] = static_cast<unsigned char>(85 * (rng() % 4));
  cv::Mat picture;
  cv::resize(blocks, picture, cv::Size(256, 192), 0, 0, cv::INTER_NEAREST);
  scene::Scene world = scene::defaultScene();
  Eigen::Isometry3d pictureToWorld = Eigen::Isometry3d::Identity();
  pictureToWorld.translation() = Eigen::Vector3d(0, 0, 3.0);
  world.addImage(picture, pictureToWorld, 6.0);
  return RenderedPair(std::move(world), width, height,
                      scene::lookAt(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 1)));
}

// Errors of an estimated frame-to-keyframe motion against the true one.
struct MotionError {
  double rotationDegrees;  // angle of the rotation between them
  double rmsPixels;        // root mean square reprojection error over the points
  int points;              // points that the true motion keeps in the image
};

// Reprojects keyframe-camera points (count of them) into the frame with the
// true and with the estimated motion.
inline MotionError motionError(const SE3& trueFrameToKeyframe, const SE3& estimatedFrameToKeyframe,
                               const Eigen::Vector3f* points, int count, const scene::PinholeCamera& camera) {
  const SE3 trueToFrame = trueFrameToKeyframe.inverse();
  const SE3 estimatedToFrame = estimatedFrameToKeyframe.inverse();
  double sum2 = 0;
  int used = 0;
  for (int k = 0; k < count; ++k) {
    const Eigen::Vector3d p = points[k].cast<double>();
    const Eigen::Vector3d a = trueToFrame * p;
    const Eigen::Vector3d b = estimatedToFrame * p;
    if (a.z() <= 0 || b.z() <= 0) continue;
    const Eigen::Vector2d pa = camera.project(a);
    if (pa.x() < 0 || pa.y() < 0 || pa.x() > camera.width - 1 || pa.y() > camera.height - 1) continue;
    sum2 += (pa - camera.project(b)).squaredNorm();
    ++used;
  }
  const double angle = (estimatedFrameToKeyframe.inverse() * trueFrameToKeyframe).so3().log().norm();
  return MotionError{degrees(angle), used > 0 ? std::sqrt(sum2 / used) : INFINITY, used};
}

}  // namespace se3_testing
}  // namespace velan
