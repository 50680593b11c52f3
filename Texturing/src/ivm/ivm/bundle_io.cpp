/*
 * Reads bundles from three text formats and writes one of them. Bundler and Photosynther files
 * share one parser, which checks the signature line and the counts, then reads cameras and points
 * in file order; the writer emits the Photosynther layout that this parser reads back. The NVM
 * loader is separate, because its cameras come as quaternion and centre and must be converted to
 * the rotation and translation of CameraInfo. In all formats a reference names its view by the
 * camera's position in the file, so no loader or writer may skip a camera.
 */
#include "ivm/bundle_io.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>

#include "kestor/Console.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/strings.h"

namespace ivm {

const char* const BUNDLER_SIGNATURE = "# Bundle file v0.3";
const char* const PHOTOSYNTHER_SIGNATURE = "synth 1.0";

namespace {

// Upper limits for the counts in a file header. The Bundler and Photosynther parser tests them
// before it sizes its lists, so a corrupt count is refused before memory is requested for it.
constexpr std::uint64_t kMaxBundleCameras = 10000;
constexpr std::uint64_t kMaxBundleFeatures = 100000000;
constexpr std::uint64_t kMaxNvmViews = 10000;
constexpr std::uint64_t kMaxNvmFeatures = 1000000000;

// Strips line ends first and blanks second, so the carriage return that getline leaves on a line
// ending in CR LF does not shield blanks before it. A line of blanks only becomes empty.
std::string trimmed(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  return line.substr(start);
}

// A count read as a signed number and taken as unsigned, so negative counts
// become huge and fail the limits.
std::uint64_t as_unsigned(long long value) { return static_cast<std::uint64_t>(value); }

}  // namespace

// The two formats differ here only in the signature and in what follows the two ids of a
// reference: two image coordinates in Bundler, one number in Photosynther.
Bundle::Ptr load_bundler_ps_intern(const std::string& filename, int format) {
  if (format != BUNDLE_FORMAT_PHOTOSYNTHER && format != BUNDLE_FORMAT_BUNDLER) {
    throw util::Exception("Invalid parser format");
  }
  std::ifstream in(filename.c_str());
  if (!in.good()) throw util::FileException(filename, std::strerror(errno));
  const bool bundler = format == BUNDLE_FORMAT_BUNDLER;

  std::string line;
  std::getline(in, line);
  line = trimmed(line);
  if (line != (bundler ? BUNDLER_SIGNATURE : PHOTOSYNTHER_SIGNATURE)) {
    throw util::Exception("Invalid file signature: ", line);
  }

  long long num_cameras = 0, num_features = 0;
  in >> num_cameras >> num_features;
  // The end-of-file flag is also set when the second count touches the end of the file, so at
  // least a line end must follow it.
  if (in.eof()) throw util::Exception("Unexpected EOF in bundle file");
  // A count that is not a number reads as 0 and passes here; the stream stays failed, and the
  // check after the cameras throws.
  if (as_unsigned(num_cameras) > kMaxBundleCameras || as_unsigned(num_features) > kMaxBundleFeatures) {
    throw util::Exception("Spurious amount of cameras or features");
  }
  zarn::printLine("Reading ", bundler ? "Bundler" : "Photosynther", " file (", num_cameras, " cameras, ",
                  num_features, " features)...");

  Bundle::Ptr bundle = Bundle::create();
  Bundle::Cameras& cameras = bundle->get_cameras();
  cameras.resize(static_cast<std::size_t>(num_cameras));
  // Each camera is 15 numbers: focal length, two distortion values, nine rotation values row by
  // row, three translation values.
  for (CameraInfo& cam : cameras) {
    in >> cam.focal_length >> cam.distortion[0] >> cam.distortion[1];
    for (float& r : cam.rotation) in >> r;
    for (float& t : cam.translation) in >> t;
  }
  // End of file is tested first, so that a truncated file and unreadable text give different
  // messages.
  if (in.eof()) throw util::Exception("Unexpected EOF in bundle file");
  if (!in) throw util::Exception("Bundle file read error");

  Bundle::Features& features = bundle->get_features();
  features.reserve(static_cast<std::size_t>(num_features));
  for (long long i = 0; i < num_features; ++i) {
    Bundle::Feature3D feature;
    in >> feature.pos[0] >> feature.pos[1] >> feature.pos[2];
    for (float& c : feature.color) {
      in >> c;
      // File colours run from 0 to 255 and are held as 0 to 1: 255 becomes 1, 51 becomes 0.2.
      c /= 255.0f;
    }
    long long num_refs = 0;
    in >> num_refs;
    // A point may have no references, but not more than there are cameras. At the end of the file
    // the count stays 0 and passes; the stream check after the references then catches it.
    if (num_refs < 0 || num_refs > num_cameras) {
      in.close();
      throw util::Exception("Invalid feature reference amount");
    }
    for (long long r = 0; r < num_refs; ++r) {
      Bundle::Feature2D ref;
      in >> ref.view_id >> ref.feature_id;
      if (bundler) {
        in >> ref.pos[0] >> ref.pos[1];
      } else {
        // The number has no field in Feature2D, but it must be consumed or the next reference
        // would start one value early. The position keeps its default of −1, −1.
        float dropped;
        in >> dropped;
      }
      feature.refs.push_back(ref);
    }
    // A point cut off by the end of the file is dropped; a complete last
    // point on a file without a final newline is kept.
    if (!in) {
      std::cerr << "Warning: Unexpected EOF (at feature " << i << ")" << std::endl;
      // Any failed read ends the loop here, and the points completed before it are still returned,
      // so the bundle may hold fewer points than the header announced.
      break;
    }
    features.push_back(feature);
  }
  return bundle;
}

Bundle::Ptr load_bundler_bundle(const std::string& filename) {
  return load_bundler_ps_intern(filename, BUNDLE_FORMAT_BUNDLER);
}

Bundle::Ptr load_photosynther_bundle(const std::string& filename) {
  return load_bundler_ps_intern(filename, BUNDLE_FORMAT_PHOTOSYNTHER);
}

Bundle::Ptr load_ivm_bundle(const std::string& filename) { return load_photosynther_bundle(filename); }

// Writes what load_photosynther_bundle reads. Image positions of references are not kept, and
// floats go out with the stream's default of six significant digits.
void save_photosynther_bundle(Bundle::ConstPtr bundle, const std::string& filename) {
  const Bundle::Cameras& cameras = bundle->get_cameras();
  const Bundle::Features& features = bundle->get_features();
  std::cout << "Writing bundle (" << cameras.size() << " cameras, " << features.size() << " features): " << filename
            << "...\n";
  std::ofstream out(filename.c_str(), std::ios::binary);
  if (!out.good()) throw util::FileException(filename, std::strerror(errno));
  out << PHOTOSYNTHER_SIGNATURE << "\n" << cameras.size() << " " << features.size() << "\n";
  for (const CameraInfo& cam : cameras) {
    // A camera with focal length 0, or with an infinite or NaN pose value, is written as zeros,
    // since stream extraction cannot read such values back.
    bool valid = cam.focal_length != 0.0f;
    for (float v : cam.translation) valid = valid && std::isfinite(v);
    for (float v : cam.rotation) valid = valid && std::isfinite(v);
    if (!valid) {
      // Five rows of three zeros are the same 15 numbers as a valid camera, so later cameras keep
      // their index and the references still match.
      for (int i = 0; i < 5; ++i) out << "0 0 0\n";
      continue;
    }
    out << cam.focal_length << " " << cam.distortion[0] << " " << cam.distortion[1] << "\n";
    for (int row = 0; row < 3; ++row) {
      out << cam.rotation[3 * row] << " " << cam.rotation[3 * row + 1] << " " << cam.rotation[3 * row + 2] << "\n";
    }
    out << cam.translation[0] << " " << cam.translation[1] << " " << cam.translation[2] << "\n";
  }
  for (const Bundle::Feature3D& f : features) {
    out << f.pos[0] << " " << f.pos[1] << " " << f.pos[2] << "\n";
    // Adding 0.5 before the cast rounds to the nearest integer: 0.5 gives 127.5, then 128, where
    // plain truncation would give 127.
    out << static_cast<int>(255.0f * f.color[0] + 0.5f) << " " << static_cast<int>(255.0f * f.color[1] + 0.5f) << " "
        << static_cast<int>(255.0f * f.color[2] + 0.5f) << "\n";
    out << f.refs.size();
    for (const Bundle::Feature2D& ref : f.refs) out << " " << ref.view_id << " " << ref.feature_id << " 0";
    out << "\n";
  }
  // Closing flushes the buffer, so a write error such as a full disk may show only now; the stream
  // is therefore tested after close.
  out.close();
  if (!out) throw util::FileException(filename, std::strerror(errno));
}

void save_ivm_bundle(Bundle::ConstPtr bundle, const std::string& filename) {
  save_photosynther_bundle(bundle, filename);
}

// Reads the views first and then the points, whose reference counts are checked against the number
// of views.
Bundle::Ptr load_nvm_bundle(const std::string& filename, std::vector<NVMCameraInfo>* camera_info) {
  std::ifstream in(filename.c_str());
  if (!in.good()) throw util::FileException(filename, std::strerror(errno));
  zarn::printLine("NVM: Loading file...");
  std::string signature;
  in >> signature;
  if (signature != "NVM_V3") throw util::Exception("Invalid NVM signature");
  std::string rest;
  // Drops whatever else stands on the signature line, so the next number read is the view count.
  std::getline(in, rest);

  long long num_views = 0;
  in >> num_views;
  if (as_unsigned(num_views) > kMaxNvmViews) {
    throw util::Exception("Invalid number of views: ", util::string::get(num_views));
  }
  Bundle::Ptr bundle = Bundle::create();
  zarn::printLine("NVM: Number of views: ", num_views);

  const std::string folder = util::fs::dirname(filename);
  std::vector<NVMCameraInfo> infos;
  for (long long v = 0; v < num_views; ++v) {
    NVMCameraInfo info;
    float focal = 0.0f, centre[3] = {0, 0, 0}, radial = 0.0f;
    double quat[4] = {1, 0, 0, 0};
    // The last number of a view record is read only to move the stream on to the next file name.
    int ignored = 0;
    in >> info.filename >> focal >> quat[0] >> quat[1] >> quat[2] >> quat[3] >> centre[0] >> centre[1] >> centre[2] >>
        radial >> ignored;
    float q[4];
    for (int k = 0; k < 4; ++k) q[k] = static_cast<float>(quat[k]);
    const float norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // The matrix below is a rotation only for a unit quaternion. For example (2, 0, 0, 0) is
    // scaled to (1, 0, 0, 0), which gives the identity.
    for (float& e : q) e /= norm;
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    CameraInfo cam;
    // Taken over as the file gives it; no image size is known here to scale it by.
    cam.focal_length = focal;
    cam.distortion[0] = radial;
    cam.distortion[1] = 0.0f;
    // Row-major rotation of the quaternion with w first. With w = z = 0.7071 and x = y = 0 the
    // rows are about (0, −1, 0), (1, 0, 0), (0, 0, 1), a quarter turn about z.
    const float R[9] = {1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * w * z,     2 * x * z + 2 * w * y,
                        2 * x * y + 2 * w * z,     1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * w * x,
                        2 * x * z - 2 * w * y,     2 * y * z + 2 * w * x,     1 - 2 * x * x - 2 * y * y};
    std::copy(R, R + 9, cam.rotation);
    for (int r = 0; r < 3; ++r) {
      // The file stores the camera centre C, while CameraInfo needs t with R·C + t = 0, hence t =
      // −R·C. CameraInfo::fill_camera_pos undoes this step.
      cam.translation[r] = -(R[3 * r] * centre[0] + R[3 * r + 1] * centre[1] + R[3 * r + 2] * centre[2]);
    }
    if (!util::fs::is_absolute(info.filename)) info.filename = util::fs::join_path(folder, info.filename);
    if (in.eof()) throw util::Exception("Unexpected EOF in NVM file");
    info.radial_distortion = radial;
    bundle->get_cameras().push_back(cam);
    infos.push_back(info);
  }

  long long num_features = 0;
  in >> num_features;
  if (as_unsigned(num_features) > kMaxNvmFeatures) {
    throw util::Exception("Invalid number of features: ", util::string::get(num_features));
  }
  zarn::printLine("NVM: Number of features: ", num_features);
  std::size_t unseen = 0;
  for (long long i = 0; i < num_features; ++i) {
    Bundle::Feature3D feature;
    in >> feature.pos[0] >> feature.pos[1] >> feature.pos[2];
    for (float& c : feature.color) {
      in >> c;
      c /= 255.0f;
    }
    long long num_refs = 0;
    in >> num_refs;
    // Points without references are counted and left out, so a point's index in the bundle can be
    // lower than its position in the file.
    if (num_refs == 0) {
      ++unseen;
      continue;
    }
    // A point that is kept needs at least two sightings and at most one per view.
    if (num_refs < 2 || num_refs > num_views) {
      throw util::Exception("Invalid number of feature refs: ", util::string::get(num_refs));
    }
    for (long long r = 0; r < num_refs; ++r) {
      Bundle::Feature2D ref;
      in >> ref.view_id >> ref.feature_id >> ref.pos[0] >> ref.pos[1];
      feature.refs.push_back(ref);
    }
    bundle->get_features().push_back(feature);
  }
  in.close();
  if (unseen > 0) zarn::printLine("NVM: ", unseen, " strange points not seem by any camera!");
  // Handed over only at the end, so the caller's list is unchanged when loading throws. Entry i
  // belongs to camera i of the bundle.
  if (camera_info != nullptr) camera_info->swap(infos);
  return bundle;
}

}  // namespace ivm
