// Keyframe point-cloud extraction.
//
// From a keyframe's inverse-depth and variance images and its colours,
// publishKeyframe selects the pixels whose depth is reliable (small relative
// and absolute variance, supported by their neighbours, low neighbourhood
// uncertainty) and yields their depth map, colours, camera distances and
// pixel indices.
//
// The lists pixelColors, distances, depths, pixelIndices and points3D are
// never emptied by an extraction (only rgbColors and depthMap are renewed),
// so one extractor per keyframe gives that keyframe's data, and one extractor
// used for several keyframes accumulates them.
//
// Every selection reseeds the process-wide random-number generator with
// srand(1), which the other users of rand() see.
//
// An extractor is used by one thread at a time.
#pragma once

#include <fstream>
#include <opencv2/core.hpp>
#include <sophus/sim3.hpp>
#include <string>
#include <vector>

#include "slam/output/InputPointDense.h"
#include "slam/output/Output3DWrapper.h"

namespace velan {

class VelOutput3DWrapper : public Output3DWrapper {
 public:
  VelOutput3DWrapper() = default;
  ~VelOutput3DWrapper() override = default;

  // Sets the level and the variant, then extracts the keyframe. With
  // writeToFile the world points are collected in points3D, and when
  // debugFolder is not empty two debug text files are written inside it.
  void publishKeyFrameOnLevel(Frame* keyframe, int level, bool writeToFile,
                              const std::string& debugFolder = std::string());

  // The extraction of publishLvl, with the variant chosen by writeToFile.
  // Holds the frame's use lock while it reads the frame. A frame without depth
  // yields no point.
  void publishKeyframe(Frame* keyframe) override;

  // Computes the frame's camera-to-world pose and discards it.
  void publishTrackedFrame(Frame* frame) override;

  // The selection: depthMap (h x w, -1 where no point is accepted) and
  // rgbColors are renewed, every pixel's colour is appended to pixelColors,
  // and each accepted pixel's distance, depth and index are appended.
  // points must hold h * w records, row-major; otherwise nothing is accepted.
  void flushPC(const std::vector<InputPointDense>& points, int h, int w,
               Sophus::Sim3Group<float> pose, float fxi, float fyi, float cxi, float cyi);

  // The point-writing selection: the same tests, but the world point of each
  // accepted pixel goes to points3D (and its distance, depth and index are
  // appended); depthMap, rgbColors and pixelColors are left alone. When
  // folder is not empty, writes folder + "/keyframePixels.txt" (pose
  // quaternion and one line per accepted pixel) and appends world points with
  // colours to folder + "/keyframePoints.txt". Nothing is written elsewhere.
  void flushPCWriteToFile(const std::vector<InputPointDense>& points, int h, int w,
                          Sophus::Sim3Group<float> pose, float fxi, float fyi, float cxi,
                          float cyi, const std::string& folder);

  // Writes "x y z c" per point of points3D, where c is the third colour value
  // of the point's rgbColors entry divided by 255 (0 for a point without a
  // colour entry), then flushes and closes the stream. The folder is unused.
  void writePointCloud(const std::string& folder, std::ofstream& out);

  // Appends "dist: <distance> pts: x y z" per point of points3D to
  // folder + "/distances.txt". A point without a distance ends it with
  // std::out_of_range.
  void writePointCloudDistances(const std::string& folder);

  std::vector<cv::Point3f> getRgbColors() const { return rgbColors; }
  cv::Mat getDepthMap() const { return depthMap.clone(); }
  std::vector<cv::Point3f>& getPoints3D() { return points3D; }
  std::vector<float>& getDistances() { return distances; }  // offered with no caller
  std::vector<float> getDepth() const { return depths; }
  int getPublishLvl() const { return publishLvl; }

  int publishLvl = 0;
  std::vector<cv::Point3f> points3D;     // world points (point-writing variant)
  std::vector<cv::Point3f> rgbColors;    // colour of each accepted pixel
  std::vector<cv::Point3f> pixelColors;  // colour of every pixel, row by row
  std::vector<float> distances;          // distance of each point from the camera centre
  std::vector<float> depths;             // depth of each accepted pixel
  int minNeighbourSupport = 7;
  float relativeVarianceLimit = 1.0f;    // bound on depth^4 * variance
  float absoluteVarianceLimit = 1.0f;    // bound on depth^4 * variance * poseScale^2
  float poseScale = 0.0f;                // norm of the pose quaternion of the last selection
  bool writeToFile = false;
  std::vector<int> pixelIndices;         // y * w + x of each accepted pixel
  cv::Mat_<float> depthMap;              // depth at accepted pixels, -1 elsewhere

 private:
  // Runs the selection tests on every inner pixel and calls accept(x, y,
  // index, depth) for each accepted one.
  template <typename Accept>
  void selectPixels(const std::vector<InputPointDense>& points, int h, int w, Accept&& accept);

  std::string debugFolder;  // where the point-writing variant may write
};

}  // namespace velan
