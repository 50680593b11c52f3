// Small painting helpers for the debug images of the trackers and of the
// depth-map display. They run only when the display settings are on.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace velan {

class Frame;

// A grey colour: below 0 gives 0, above 255 gives 255, otherwise truncated.
cv::Vec3b getGrayCvPixel(float value);

// Paints the blockSize x blockSize block (blockX, blockY) of an 8-bit
// three-channel image, clipped to the image (the trackers draw one block per
// coarse-level pixel).
void setPixelInCvMat(cv::Mat* image, cv::Vec3b colour, int blockX, int blockY, int blockSize);

// Paints every pixel of an 8-bit three-channel image.
void fillCvMat(cv::Mat* image, cv::Vec3b colour);

// Darkens the bottom 30 rows to half and writes line1 above line2 there.
void printMessageOnCVImage(cv::Mat& image, const std::string& line1, const std::string& line2);

// 8-bit three-channel image: the grey image (or (255, 170, 168) without one),
// overlaid with the inverse-depth rainbow where inverse depth and variance are
// both at least 0.
cv::Mat getDepthRainbowPlot(const float* idepth, const float* idepthVar, const float* gray, int width, int height);
// The same for a level of a frame (its depth must have been set).
cv::Mat getDepthRainbowPlot(Frame* frame, int level);

// 8-bit three-channel image of how certain the inverse depth is: at every
// pixel with a positive variance within the 5 x 5 window around it, the mean
// of those variances as a colour from green (certain) to red (a standard
// deviation of kVarRedGreenFullRed or more); the grey image (or black without
// one) elsewhere.
constexpr float kVarRedGreenFullRed = 0.2f;
cv::Mat getVarRedGreenPlot(const float* idepthVar, const float* gray, int width, int height);

// 16-bit image of (int)(depth * 5000) where inverse depth and variance are
// positive, depth^4 * variance <= 1 and that value times scale^2 <= 1; 0
// elsewhere.
cv::Mat getDepthPlot(const float* idepth, const float* idepthVar, const float* gray, int width, int height,
                     float scale);
// The same for a level of a frame, with the scale of its camera-to-world pose.
cv::Mat getDepthPlot(Frame* frame, int level);

}  // namespace velan
