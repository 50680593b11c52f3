/*
 * Turns one pyramid level of a keyframe into records, keeps the pixels whose depth passes a chain
 * of tests, and hands these to one of two collectors. publishKeyFrameOnLevel stores the settings
 * and publishKeyframe reads the level under the frame's lock, then calls flushPC (depth map and
 * colours) or flushPCWriteToFile (world points and text files). Both run selectPixels with their
 * own callback, so equal input and limits give the same pixels in the same order. selectPixels
 * reads poseScale, which has to be set before it runs. The two text writers print later what the
 * collectors left in the member lists.
 */
#include "slam/output/VelOutput3DWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/frames/PyramidLevels.h"
#include "vision/com/BackProjection.h"

namespace velan {

namespace {

// The grey value three times, then the fourth colour value 100.
void setGrey(InputPointDense& p, float grey) {
  p.color[0] = p.color[1] = p.color[2] = grey;
  p.color[3] = 100.f;
}

// The colour values in reverse buffer order (third, second, first), then 100.
void setColour(InputPointDense& p, const Eigen::Vector3f& c) {
  p.color[0] = c[2];
  p.color[1] = c[1];
  p.color[2] = c[0];
  p.color[3] = 100.f;
}

// Colour of pixel (x, y) of a pyramid level from the level-0 colour copy: the
// mean over the 2^level x 2^level block the level's pixel stands for (the
// same block its grey value is the mean of).
Eigen::Vector3f levelColour(Frame& frame, int level, int x, int y) {
  // At level 1, pixel (3, 2) averages level-0 columns 6 to 7 and rows 4 to 5, four pixels in all.
  if (level == 0) return frame.colorOfPixel(y * frame.width(0) + x);
  const int side = 1 << level;
  Eigen::Vector3f sum = Eigen::Vector3f::Zero();
  for (int dy = 0; dy < side; ++dy)
    for (int dx = 0; dx < side; ++dx)
      sum += frame.colorOfPixel((y * side + dy) * frame.width(0) + x * side + dx);
  return sum / static_cast<float>(side * side);
}

// One record per pixel of the level: inverse depth and variance (-1 when the
// frame has no depth), colour from the colour copy when the frame has one of
// three or four channels, else from the level's grey image.
std::vector<InputPointDense> readLevel(Frame& frame, int level) {
  const int w = frame.width(level), h = frame.height(level);
  std::vector<InputPointDense> points(static_cast<size_t>(w) * h);

  const float* idepth = frame.idepth(level);
  const float* idepthVar = frame.idepthVar(level);
  // Both buffers are required. The -1 written otherwise fails the first test of selectPixels, so
  // such a frame gives colours but no points.
  const bool hasDepth = idepth != nullptr && idepthVar != nullptr;
  const bool colour = frame.imageRGB() != nullptr && frame.channels() >= 3;
  const float* grey = colour ? nullptr : frame.image(level);

  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      InputPointDense& p = points[i];
      p.idepth = hasDepth ? idepth[i] : -1.f;
      p.idepthVar = hasDepth ? idepthVar[i] : -1.f;
      if (colour)
        setColour(p, levelColour(frame, level, x, y));
      else
        setGrey(p, grey[i]);
    }
  }
  return points;
}

cv::Point3f firstThree(const InputPointDense& p) {
  return cv::Point3f(p.color[0], p.color[1], p.color[2]);
}

}  // namespace

void VelOutput3DWrapper::publishKeyFrameOnLevel(Frame* keyframe, int level, bool toFile,
                                                const std::string& folder) {
  // These settings stay in force for later direct calls of publishKeyframe.
  publishLvl = level;
  writeToFile = toFile;
  debugFolder = folder;
  publishKeyframe(keyframe);
}

void VelOutput3DWrapper::publishKeyframe(Frame* keyframe) {
  // An unusable level returns before anything is changed, so results of an earlier extraction
  // remain.
  if (keyframe == nullptr || publishLvl < 0 || publishLvl >= PYRAMID_LEVELS) return;
  // Keeps the frame's buffers from being released while they are read.
  std::shared_lock<FrameUseLock> active = keyframe->getActiveLock();

  const int L = publishLvl;
  const int w = keyframe->width(L), h = keyframe->height(L);
  const float fxi = keyframe->fxInv(L), fyi = keyframe->fyInv(L);
  const float cxi = keyframe->cxInv(L), cyi = keyframe->cyInv(L);
  const std::vector<InputPointDense> points = readLevel(*keyframe, L);
  const Sophus::Sim3Group<float> pose = keyframe->pose->getCamToWorld().cast<float>();

  if (writeToFile)
    flushPCWriteToFile(points, h, w, pose, fxi, fyi, cxi, cyi, debugFolder);
  else
    flushPC(points, h, w, pose, fxi, fyi, cxi, cyi);
}

void VelOutput3DWrapper::publishTrackedFrame(Frame* frame) {
  if (frame != nullptr && frame->pose != nullptr) (void)frame->pose->getCamToWorld();
}

template <typename Accept>
void VelOutput3DWrapper::selectPixels(const std::vector<InputPointDense>& points, int h, int w,
                                      Accept&& accept) {
  // Both sides are at least 3 once the product is formed, so the cast never sees a negative width.
  if (w < 3 || h < 3 || points.size() < static_cast<size_t>(w) * h) return;
  const float scale2 = poseScale * poseScale;

  // The border rows and columns lack a full neighbourhood and are never taken.
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const int index = y * w + x;
      const InputPointDense& p = points[index];
      // Drops missing depth and also keeps the division below from meeting zero.
      if (p.idepth <= 0.f) continue;

      const float depth = 1.f / p.idepth;
      // The variance of depth is, to first order, depth^4 times that of inverse depth. Inverse
      // depth 0.5 with variance 0.01 gives 16 * 0.01 = 0.16 and passes the relative limit of 1;
      // with poseScale 3 the second value is 1.44 and the pixel is rejected.
      const float depth4 = depth * depth * depth * depth;
      const float relative = depth4 * p.idepthVar;
      if (relative > relativeVarianceLimit) continue;
      if (relative * scale2 > absoluteVarianceLimit) continue;

      // Neighbourhood support and uncertainty, the pixel itself included.
      int support = 0, n = 0;
      float weightSum = 0.f;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const InputPointDense& q = points[index + dy * w + dx];
          const float diff = q.idepth - p.idepth;
          // With variance 0.00005 at inverse depth 0.5 the difference must stay below 0.01: 0.505
          // supports, 0.52 does not. The pixel supports itself, so the default minimum of 7 lets
          // at most two of its eight neighbours fail. A variance of 0 gives no support at all,
          // because the comparison is strict.
          if (q.idepth > 0.f && diff * diff < 2.f * p.idepthVar) ++support;
          if (q.idepthVar > 0.f) {
            ++n;
            // Each squared pixel step adds 0.0001125 to the variance, so distant neighbours weigh
            // less, and the divisor stays positive.
            weightSum += 1.f / (q.idepthVar + (dx * dx + dy * dy) * 0.005625f * 0.02f);
          }
        }
      }
      // Rules out an empty sum before the division by it.
      if (p.idepthVar < 0.f || weightSum <= 0.f || support < minNeighbourSupport) continue;
      // A harmonic mean of the widened variances. Nine pixels of variance 0.00005 give about
      // 0.000152.
      const float meanVar = static_cast<float>(n) / weightSum;
      if (meanVar <= 0.f) continue;

      // The three steps amount to a bound of about 0.0137 on the standard deviation. The 0.000152
      // above gives c = 188.7, then 74.4, and is accepted; a deviation of 0.02 gives 306, then
      // 133, and is not. The negated comparison also rejects NaN.
      float c = std::sqrt(meanVar) * 60.f * 255.f;
      c = static_cast<float>(c * 0.5 - 20.0);
      if (!(c < 85.f)) continue;

      accept(x, y, index, depth);
    }
  }
}

void VelOutput3DWrapper::flushPC(const std::vector<InputPointDense>& points, int h, int w,
                                 Sophus::Sim3Group<float> pose, float fxi, float fyi, float cxi,
                                 float cyi) {
  std::srand(1);
  rgbColors.clear();
  h = std::max(h, 0);
  w = std::max(w, 0);
  // Renewed before the size check, so input that is too short leaves a map of -1 and not the
  // previous keyframe's depths.
  depthMap = cv::Mat_<float>(h, w, -1.f);
  const size_t count = static_cast<size_t>(w) * h;
  if (points.size() < count) return;

  pixelColors.reserve(pixelColors.size() + count);
  // Rejected pixels are included, so pixelIndices can index this block. The indices restart at 0
  // for each keyframe while pixelColors keeps growing.
  for (size_t i = 0; i < count; ++i) pixelColors.push_back(firstThree(points[i]));

  poseScale = pose.quaternion().norm();
  const Eigen::Vector3f centre = pose.translation();
  selectPixels(points, h, w, [&](int x, int y, int index, float depth) {
    const Eigen::Vector3f P = ormo::com::get3DPoint(depth, pose, x, y, fxi, fyi, cxi, cyi);
    // Measured along the ray in world coordinates, so it generally differs from the depth stored
    // beside it.
    distances.push_back((P - centre).norm());
    depths.push_back(depth);
    pixelIndices.push_back(index);
    depthMap(y, x) = depth;
    rgbColors.push_back(firstThree(points[index]));
  });
}

void VelOutput3DWrapper::flushPCWriteToFile(const std::vector<InputPointDense>& points, int h,
                                            int w, Sophus::Sim3Group<float> pose, float fxi,
                                            float fyi, float cxi, float cyi,
                                            const std::string& folder) {
  std::srand(1);
  poseScale = pose.quaternion().norm();
  const Eigen::Vector3f centre = pose.translation();

  std::ofstream pixelFile, pointFile;
  if (!folder.empty()) {
    // The pixel file is replaced by each extraction, while the point file gathers the points of
    // all of them. If either cannot be opened, the selection still fills the lists.
    pixelFile.open(folder + "/keyframePixels.txt", std::ios::out | std::ios::trunc);
    pointFile.open(folder + "/keyframePoints.txt", std::ios::out | std::ios::app);
    const Eigen::Quaternionf& q = pose.quaternion();
    pixelFile << "quat : x : y : z:w \n"
              << q.x() << " : " << q.y() << " : " << q.z() << " : " << q.w() << " \n "
              << "array idx : x : y :  depth : distance \n";
  }

  selectPixels(points, h, w, [&](int x, int y, int index, float depth) {
    const Eigen::Vector3f P = ormo::com::get3DPoint(depth, pose, x, y, fxi, fyi, cxi, cyi);
    const float distance = (P - centre).norm();
    points3D.emplace_back(P.x(), P.y(), P.z());
    distances.push_back(distance);
    depths.push_back(depth);
    pixelIndices.push_back(index);
    if (pixelFile.is_open()) {
      pixelFile << index << " : " << x << " : " << y << " : " << depth << " : " << distance
                << "\n";
    }
    if (pointFile.is_open()) {
      const float* c = points[index].color;
      pointFile << P.x() << " " << P.y() << " " << P.z() << " " << c[0] << " " << c[1] << " "
                << c[2] << "\n";
    }
  });
}

void VelOutput3DWrapper::writePointCloud(const std::string& /*folder*/, std::ofstream& out) {
  for (size_t j = 0; j < points3D.size(); ++j) {
    const cv::Point3f& p = points3D[j];
    // Colours are matched by position. They come from flushPC and the points from
    // flushPCWriteToFile, so entry j fits point j when both ran on the same keyframe and points3D
    // holds that keyframe alone.
    const float c = j < rgbColors.size() ? rgbColors[j].z / 255.f : 0.f;
    out << p.x << " " << p.y << " " << p.z << " " << c << "\n";
  }
  out.flush();
  out.close();
}

void VelOutput3DWrapper::writePointCloudDistances(const std::string& folder) {
  std::ofstream out(folder + "/distances.txt", std::ios::out | std::ios::app);
  for (size_t j = 0; j < points3D.size(); ++j) {
    const cv::Point3f& p = points3D[j];
    // flushPC appends distances without points, so the pairing relies on both lists having been
    // filled together by flushPCWriteToFile.
    out << "dist: " << distances.at(j) << " pts: " << p.x << " " << p.y << " " << p.z << "\n";
  }
}

}  // namespace velan
