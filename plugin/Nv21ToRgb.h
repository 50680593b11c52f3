// A host's NV21 camera frame converted to RGB on the calling thread.
#pragma once

#include <opencv2/core/mat.hpp>

namespace velan {

// rgb := cv::cvtColor(nv21, rgb, cv::COLOR_YUV2RGB_NV21, 3), byte for byte,
// written into rgb in place when it has the right size and type. nv21 holds
// height + height / 2 rows of width bytes: the luma plane, then the
// interleaved chroma rows. OpenCV hands a conversion of 320 x 240 pixels or
// more to its worker pool, whose idle workers then spin after every frame;
// the plug-in shares that pool with its host, so instead of changing the
// process's setting a frame of even width and height is converted in bands
// of row pairs of at most 2^16 pixels (each band's luma rows with their
// chroma rows), each of which OpenCV converts on the calling thread. Every
// 2 x 2 block reads only its own chroma pair, so the bands give the same
// bytes as one call. Other sizes go to one cv::cvtColor call, with its errors.
void nv21ToRgb(const cv::Mat& nv21, cv::Mat& rgb);

}  // namespace velan
