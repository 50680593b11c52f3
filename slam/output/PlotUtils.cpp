/*
 * Draws debug images from per-pixel arrays of inverse depth, variance and grey values, with small
 * helpers for painting blocks and text. The overloads taking a Frame fetch one level's arrays and
 * pass them to the array versions, which do the drawing. Colour plots are 8-bit in OpenCV's blue,
 * green, red order, and pixels without a usable estimate fall back to the grey image or a fixed
 * colour. The depth plot is 16-bit and leaves such pixels at 0.
 */
#include "slam/output/PlotUtils.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "slam/depth/DepthMapPixelHypothesis.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"

namespace velan {

cv::Vec3b getGrayCvPixel(float value) {
  unsigned char c;
  if (value < 0)
    c = 0;
  else if (value > 255)
    c = 255;
  else
    c = static_cast<unsigned char>(value);
  return cv::Vec3b(c, c, c);
}

// The block is clipped to the image, so blocks partly or wholly outside are allowed: with 640
// columns and blockSize 3, blockX 213 covers only column 639. The image must hold three 8-bit
// channels, since rows are accessed as Vec3b.
void setPixelInCvMat(cv::Mat* image, cv::Vec3b colour, int blockX, int blockY, int blockSize) {
  const int x0 = std::max(0, blockX * blockSize);
  const int y0 = std::max(0, blockY * blockSize);
  const int x1 = std::min(image->cols, (blockX + 1) * blockSize);
  const int y1 = std::min(image->rows, (blockY + 1) * blockSize);
  for (int y = y0; y < y1; ++y) {
    cv::Vec3b* row = image->ptr<cv::Vec3b>(y);
    for (int x = x0; x < x1; ++x) row[x] = colour;
  }
}

void fillCvMat(cv::Mat* image, cv::Vec3b colour) { image->setTo(cv::Scalar(colour[0], colour[1], colour[2])); }

void printMessageOnCVImage(cv::Mat& image, const std::string& line1, const std::string& line2) {
  const int band = std::min(30, image.rows);
  cv::Mat bottom = image.rowRange(image.rows - band, image.rows);
  // bottom is a view into image, and converting to the same type and size reuses its memory, so
  // this halves the brightness of the image's own last rows. It must come before the text, which
  // would otherwise be dimmed too.
  bottom.convertTo(bottom, -1, 0.5);
  const cv::Scalar textColour(200, 200, 250);
  cv::putText(image, line2, cv::Point(10, image.rows - 5), cv::FONT_HERSHEY_SIMPLEX, 0.4, textColour, 1, cv::LINE_8);
  cv::putText(image, line1, cv::Point(10, image.rows - 18), cv::FONT_HERSHEY_SIMPLEX, 0.4, textColour, 1, cv::LINE_8);
}

cv::Mat getDepthRainbowPlot(const float* idepth, const float* idepthVar, const float* gray, int width, int height) {
  cv::Mat plot(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    cv::Vec3b* row = plot.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) {
      const int i = x + y * width;
      row[x] = gray != nullptr ? getGrayCvPixel(gray[i]) : cv::Vec3b(255, 170, 168);
      // Both values must be non-negative, so pixels marked -1 keep the background chosen above.
      if (idepth[i] >= 0 && idepthVar[i] >= 0) row[x] = DepthMapPixelHypothesis::rainbowColor(idepth[i]);
    }
  }
  return plot;
}

cv::Mat getDepthRainbowPlot(Frame* frame, int level) {
  const float* idepth = frame->idepth(level);
  const float* idepthVar = frame->idepthVar(level);
  // Callers get an empty Mat when the level has no depth arrays and must check for it before using
  // the plot.
  if (idepth == nullptr || idepthVar == nullptr) return cv::Mat();
  return getDepthRainbowPlot(idepth, idepthVar, frame->image(level), frame->width(level), frame->height(level));
}

namespace {

// Mean of the positive variances in the 5 x 5 window around (x, y), clipped
// to the image; 0 when there is none.
float windowMeanVariance(const float* idepthVar, int width, int height, int x, int y) {
  float sum = 0;
  int count = 0;
  for (int dy = -2; dy <= 2; ++dy) {
    const int yy = y + dy;
    // At the corner (0, 0) the clipping leaves a 3 x 3 window.
    if (yy < 0 || yy >= height) continue;
    for (int dx = -2; dx <= 2; ++dx) {
      const int xx = x + dx;
      if (xx < 0 || xx >= width) continue;
      const float v = idepthVar[xx + yy * width];
      if (v > 0) {
        sum += v;
        ++count;
      }
    }
  }
  return count > 0 ? sum / static_cast<float>(count) : 0.0f;
}

}  // namespace

cv::Mat getVarRedGreenPlot(const float* idepthVar, const float* gray, int width, int height) {
  cv::Mat plot(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    cv::Vec3b* row = plot.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) {
      // Because the mean comes from the window, a pixel without its own variance is still coloured
      // when a neighbour within two pixels has one.
      const float variance = windowMeanVariance(idepthVar, width, height, x, y);
      if (!(variance > 0)) {
        row[x] = gray != nullptr ? getGrayCvPixel(gray[x + y * width]) : cv::Vec3b(0, 0, 0);
        continue;
      }
      // Blue, green, red: green fades into red as the deviation grows.
      const float red = std::min(1.0f, std::sqrt(variance) / kVarRedGreenFullRed);
      // A deviation of half kVarRedGreenFullRed gives red 0.5 and the colour (0, 127, 127); from
      // the full value on, the pixel is pure red.
      row[x] = cv::Vec3b(0, static_cast<unsigned char>(255 * (1 - red)), static_cast<unsigned char>(255 * red));
    }
  }
  return plot;
}

cv::Mat getDepthPlot(const float* idepth, const float* idepthVar, const float* /*gray*/, int width, int height,
                     float scale) {
  cv::Mat plot(height, width, CV_16UC1, cv::Scalar(0));
  for (int y = 0; y < height; ++y) {
    unsigned short* row = plot.ptr<unsigned short>(y);
    for (int x = 0; x < width; ++x) {
      const int i = x + y * width;
      if (!(idepth[i] > 0 && idepthVar[i] > 0)) continue;
      const float depth = 1.0f / idepth[i];
      // Since depth is 1 / idepth, its derivative is -depth^2, and the variance of the depth is
      // about depth^4 times that of idepth. For idepth 0.5 and variance 0.01 this is 16 * 0.01 =
      // 0.16.
      const float relative = depth * depth * depth * depth * idepthVar[i];
      // The first test holds whatever the scale, so a scale below 1 cannot loosen the limit; a
      // larger one tightens it. A value of 0.16 passes up to scale 2.5.
      if (relative > 1 || relative * scale * scale > 1) continue;
      // Depth 2 is stored as 10000, and depth 14 would be 70000 and saturates at 65535. The scale
      // affects only the test above, not the stored depth.
      row[x] = cv::saturate_cast<unsigned short>(static_cast<int>(depth * 5000));
    }
  }
  return plot;
}

cv::Mat getDepthPlot(Frame* frame, int level) {
  const float* idepth = frame->idepth(level);
  const float* idepthVar = frame->idepthVar(level);
  if (idepth == nullptr || idepthVar == nullptr) return cv::Mat();
  const float scale = static_cast<float>(frame->pose->getCamToWorld().scale());
  return getDepthPlot(idepth, idepthVar, frame->image(level), frame->width(level), frame->height(level), scale);
}

}  // namespace velan
