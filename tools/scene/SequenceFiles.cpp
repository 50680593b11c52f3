/*
 * Reads and writes the files of a sequence folder: poses and intrinsics as text, depth as scaled
 * 16-bit PNG. Writers of text open the file, format the values and then check the stream once at
 * the end, while readers check the input as they parse it. Failures of the stream, the image codec
 * or the format all reach the caller as FileError.
 */
#include "tools/scene/SequenceFiles.h"

#include <opencv2/imgcodecs.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace scene {

namespace {

// Zero padding to six digits makes alphabetical order equal frame order up to index 999999.
std::string numbered(const char* prefix, int index) {
  char name[64];
  std::snprintf(name, sizeof(name), "%s_%06d.png", prefix, index);
  return name;
}

std::ofstream openForWriting(const std::string& path) {
  std::ofstream out(path);
  if (!out) throw FileError("cannot write '" + path + "'");
  return out;
}

// The shortest text that reads back as exactly the same double.
std::string shortest(double v) {
  // The shortest form of a double needs at most 24 characters, so the buffer suffices. to_chars
  // adds no terminating zero, which is why the string is built from result.ptr.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof(text), v);
  return std::string(text, result.ptr);
}

// Text may still sit in the stream's buffer, and the destructor would drop a write error silently.
// Flushing first brings a full disk to light while it can still be reported.
void finish(std::ofstream& out, const std::string& path) {
  out.flush();
  if (!out) throw FileError("writing '" + path + "' failed");
}

}  // namespace

std::string frameFileName(int index) { return numbered("frame", index); }
std::string depthFileName(int index) { return numbered("depth", index); }

void writeGroundTruth(const std::string& path, const StampedPoses& poses) {
  std::ofstream out = openForWriting(path);
  for (const StampedPose& p : poses) {
    Eigen::Quaterniond q(p.pose.linear());
    q.normalize();
    // q and -q are the same rotation, so the sign can be chosen freely: (0, 0, 0.6, -0.8) is
    // written as (0, 0, -0.6, 0.8).
    if (q.w() < 0.0) q.coeffs() = -q.coeffs();
    const Eigen::Vector3d t = p.pose.translation();
    char line[256];
    std::snprintf(line, sizeof(line), "%.6f %.9f %.9f %.9f %.9f %.9f %.9f %.9f\n", p.timestamp, t.x(), t.y(), t.z(),
                  q.x(), q.y(), q.z(), q.w());
    out << line;
  }
  finish(out, path);
}

StampedPoses readGroundTruth(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw FileError("cannot read '" + path + "'");
  StampedPoses poses;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // A carriage return counts as blank, so empty lines of files with Windows line endings are
    // skipped too.
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line);
    double v[8];
    for (double& x : v) fields >> x;
    std::string rest;
    // The first test catches missing or malformed numbers, the second anything left after the
    // eighth.
    if (!fields || (fields >> rest)) {
      throw FileError(path + ":" + std::to_string(number) + ": expected 8 numbers \"timestamp tx ty tz qx qy qz qw\"");
    }
    // Eigen's constructor takes w first, whereas the file has it last.
    Eigen::Quaterniond q(v[7], v[4], v[5], v[6]);
    // Written as a negated comparison so that NaN is refused as well. The normalisation below
    // removes the rounding of the decimals in the file, without which the matrix would not be an
    // exact rotation.
    if (!(q.norm() > 1e-6)) throw FileError(path + ":" + std::to_string(number) + ": zero quaternion");
    StampedPose p;
    p.timestamp = v[0];
    p.pose.linear() = q.normalized().toRotationMatrix();
    p.pose.translation() = Eigen::Vector3d(v[1], v[2], v[3]);
    poses.push_back(p);
  }
  return poses;
}

void writeDepthPng(const std::string& path, const cv::Mat& depth) {
  if (depth.empty() || depth.type() != CV_32F) throw FileError("depth map for '" + path + "' must be CV_32F");
  cv::Mat units(depth.size(), CV_16U);
  for (int y = 0; y < depth.rows; ++y) {
    const float* d = depth.ptr<float>(y);
    std::uint16_t* u = units.ptr<std::uint16_t>(y);
    for (int x = 0; x < depth.cols; ++x) {
      // The range is tested after rounding. 2.5 m becomes 12500; 14 m would be 70000, which does
      // not fit, and becomes 0.
      const double scaled = std::round(double(d[x]) * kDepthPngScale);
      u[x] = (std::isfinite(scaled) && scaled > 0.0 && scaled <= 65535.0) ? static_cast<std::uint16_t>(scaled) : 0;
    }
  }
  bool written = false;
  try {
    written = cv::imwrite(path, units);
  } catch (const cv::Exception&) {
    written = false;
  }
  if (!written) throw FileError("cannot write '" + path + "'");
}

cv::Mat readDepthPng(const std::string& path) {
  // Without IMREAD_ANYDEPTH OpenCV would reduce the values to 8 bits. An 8-bit file keeps its type
  // and fails the check below.
  const cv::Mat units = cv::imread(path, cv::IMREAD_ANYDEPTH);
  if (units.empty()) throw FileError("cannot read depth image '" + path + "'");
  if (units.type() != CV_16U) throw FileError("'" + path + "' is not a 16-bit single-channel image");
  cv::Mat depth;
  units.convertTo(depth, CV_32F, 1.0 / kDepthPngScale);
  return depth;
}

void writeIntrinsics(const std::string& path, const PinholeCamera& camera) {
  std::ofstream out = openForWriting(path);
  out << shortest(camera.fx) << ' ' << shortest(camera.fy) << ' ' << shortest(camera.cx) << ' ' << shortest(camera.cy)
      << '\n';
  finish(out, path);
}

PinholeCamera readIntrinsics(const std::string& path, int width, int height) {
  std::ifstream in(path);
  if (!in) throw FileError("cannot read '" + path + "'");
  PinholeCamera c;
  c.width = width;
  c.height = height;
  // Reading stops after the fourth number. The values are parsed here but their ranges are not
  // checked.
  if (!(in >> c.fx >> c.fy >> c.cx >> c.cy)) throw FileError(path + ": expected \"fx fy cx cy\"");
  return c;
}

}  // namespace scene
