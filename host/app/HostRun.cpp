#include "HostRun.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "FrameSource.h"
#include "HeldCamera.h"
#include "HostConsole.h"
#include "HostError.h"
#include "ImageFolderSource.h"
#include "Intrinsics.h"
#include "KestorPlugin.h"
#include "MarkerInput.h"
#include "MarkerReport.h"
#include "MeshPly.h"
#include "ProgressBar.h"
#include "ScanReport.h"
#include "TrajectoryWriter.h"
#include "VideoFileSource.h"

namespace fs = std::filesystem;

namespace kestorhost {

namespace {

constexpr double kDefaultFrameRate = 30.0;
constexpr const char* kFolderIntrinsicsName = "intrinsics.txt";

bool samePlace(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

std::unique_ptr<FrameSource> openSource(const HostOptions& options) {
  if (!options.imageFolder.empty()) return std::make_unique<ImageFolderSource>(options.imageFolder);
  return std::make_unique<VideoFileSource>(options.videoFile);
}

CameraIntrinsics chooseIntrinsics(const HostOptions& options) {
  if (!options.intrinsicsList.empty()) return parseIntrinsicsList(options.intrinsicsList);
  if (!options.intrinsicsFile.empty()) return readIntrinsicsFile(options.intrinsicsFile);
  if (!options.imageFolder.empty()) {
    const fs::path inFolder = fs::path(options.imageFolder) / kFolderIntrinsicsName;
    std::error_code error;
    if (fs::exists(inFolder, error)) return readIntrinsicsFile(inFolder.string());
  }
  throw HostError("no camera intrinsics: give --intrinsics fx,fy,cx,cy or --intrinsics-file <file>" +
                  std::string(options.imageFolder.empty() ? "" : ", or put intrinsics.txt in the image folder"));
}

// The scanner folder in the form the plug-in expects: absolute, ending with a
// separator, because the plug-in prefixes its file names with it unchanged.
std::string prepareScannerFolder(const HostOptions& options) {
  std::error_code error;
  if (!fs::is_directory(options.scannerFolder, error)) {
    throw HostError("scanner folder not found: " + options.scannerFolder);
  }
  if (!options.imageFolder.empty() && samePlace(options.scannerFolder, options.imageFolder)) {
    throw HostError("the scanner folder must not be the input image folder: " + options.scannerFolder);
  }
  std::string folder = fs::absolute(options.scannerFolder, error).lexically_normal().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The host writes nothing it was given: refuse a trajectory that would land in
// the image folder or replace one of the input files.
void checkTrajectoryPlace(const HostOptions& options) {
  const fs::path trajectory(options.trajectoryPath);
  fs::path folder = trajectory.parent_path();
  if (folder.empty()) folder = ".";
  if (!options.imageFolder.empty() && samePlace(folder, options.imageFolder)) {
    throw HostError("refusing to write the trajectory into the input image folder: " + options.trajectoryPath +
                    " (use --trajectory)");
  }
  for (const std::string& input : {options.videoFile, options.intrinsicsFile, options.pluginPath, options.markerImage,
                                   options.cloudMarkerFile}) {
    if (!input.empty() && samePlace(trajectory, input)) {
      throw HostError("refusing to overwrite input file " + input + " with the trajectory");
    }
  }
}

std::string eventList(const int* events) {
  std::string list;
  for (int i = 0; i < kestor::kMaxEventsPerFrame && events[i] != 0; ++i) list += " " + std::to_string(events[i]);
  return list;
}

bool hasEvent(const int* events, int code) {
  for (int i = 0; i < kestor::kMaxEventsPerFrame && events[i] != 0; ++i) {
    if (events[i] == code) return true;
  }
  return false;
}

// Makes sure native_onDestroy ends every session, also when a frame cannot be read.
class PluginSession {
 public:
  explicit PluginSession(KestorPlugin& plugin) : m_plugin(plugin) { m_plugin.resetNativeWrapper(); }
  ~PluginSession() { m_plugin.onDestroy(); }
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

 private:
  KestorPlugin& m_plugin;
};

struct RunCounts {
  long fed = 0;
  long tracked = 0;
  int keyframes = 0;
  long withoutPose = 0;  // tracked before the plug-in had a pose to give
  long markerFound = 0;  // frames whose events report the marker found
  bool slamEnabled = false;
  HeldFrame last;        // the last frame sent, for the hold at the end of a scan
};

// The plug-in tracks no frame whose sides lie outside its image bounds, and
// the host would see nothing but untracked frames: such a sequence ends the
// run at its first frame.
void checkFrameSize(const std::string& label, cv::Size size) {
  const auto usable = [](int side) { return side >= kestor::kMinImageSide && side <= kestor::kMaxImageSide; };
  if (usable(size.width) && usable(size.height)) return;
  throw HostError(label + " is " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                  " pixels; the plug-in tracks frames whose sides lie within " + std::to_string(kestor::kMinImageSide) +
                  " to " + std::to_string(kestor::kMaxImageSide) + " pixels");
}

bool poseKnown(KestorPlugin& plugin) { return !plugin.isSlamEnabled() || plugin.getKFSize() >= 1; }

RunCounts feedFrames(KestorPlugin& plugin, FrameSource& source, const HostOptions& options, const MarkerInput& marker,
                     double frameRate, TrajectoryWriter& trajectory) {
  const int channels = channelCount(options.format);
  long expected = source.expectedFrameCount();
  if (options.maxFrames > 0 && (expected == 0 || expected > options.maxFrames)) expected = options.maxFrames;
  ProgressBar progress(expected, !options.quiet);

  RunCounts counts;
  cv::Size frameSize;
  cv::Mat bgr;
  std::string label;
  const auto runStart = std::chrono::steady_clock::now();
  while ((options.maxFrames == 0 || counts.fed < options.maxFrames) && source.next(bgr, label)) {
    // A camera delivers frame k at k / rate: the plug-in's background work
    // (mapping, marker search, mesh build) gets the time it would have.
    if (options.realtime)
      std::this_thread::sleep_until(runStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(counts.fed / frameRate)));
    if (counts.fed == 0) {
      checkFrameSize(label, bgr.size());
      frameSize = bgr.size();
    } else if (bgr.size() != frameSize) {
      throw HostError(label + " is " + std::to_string(bgr.cols) + "x" + std::to_string(bgr.rows) +
                      " pixels but the sequence started with " + std::to_string(frameSize.width) + "x" +
                      std::to_string(frameSize.height));
    }
    cv::Mat pixels = convertFromBgr(bgr, options.format);

    float pose[kestor::kPoseRecordFloats] = {0, 0, 0, 0, 0, 0, 1};
    int events[kestor::kMaxEventsPerFrame] = {};
    float prior[4] = {0, 0, 0, 1};
    const long index = counts.fed++;
    const bool tracked = plugin.trackFrame(pixels.data, pixels.rows, pixels.cols, pose, events, 0, channels,
                                           /*decode=*/false, /*flip=*/false, /*keep=*/true, prior);
    if (tracked) {
      ++counts.tracked;
      // With SLAM on the plug-in hands out real poses only once its first
      // keyframe is listed; before that it repeats its initial record.
      if (!poseKnown(plugin)) {
        ++counts.withoutPose;
      } else if (!trajectory.add(static_cast<double>(index) / frameRate, pose)) {
        progress.clear();
        printErrorLine("warning: frame " + std::to_string(index) + " was tracked with an invalid pose; not written");
      }
    }
    if (events[0] != 0 && !options.quiet) {
      progress.clear();
      printResultLine("frame " + std::to_string(index) + ": events" + eventList(events));
    }
    // The plug-in takes the marker over with the first frame and says so in its events.
    if (index == 0 && marker.isImage() && !hasEvent(events, kestor::event::MarkerAdded)) {
      progress.clear();
      printErrorLine("warning: the plug-in did not take the marker image (too few features?)");
    }
    if (!marker.empty() && hasEvent(events, kestor::event::MarkerFound)) {
      ++counts.markerFound;
      progress.clear();
      printResultLine(markerLine(index, readMarker(plugin)));
    }
    progress.update(counts.fed);
    counts.last = {pixels, channels};
  }
  progress.finish();
  counts.keyframes = plugin.getKFSize();
  counts.slamEnabled = plugin.isSlamEnabled();
  return counts;
}

// --fps, else the video's own rate when a camera could have it (a file can
// claim any rate, and --realtime waits 1/rate between frames), else 30.
double chooseFrameRate(const HostOptions& options, FrameSource& source) {
  if (options.fps > 0) return options.fps;
  const double native = source.nativeFrameRate();
  if (frameRateUsable(native)) return native;
  if (native > 0) {
    printErrorLine("warning: the video's frame rate " + std::to_string(native) + " lies outside " + frameRateBounds() +
                   "; " + std::to_string(static_cast<int>(kDefaultFrameRate)) + " is used (give --fps)");
  }
  return kDefaultFrameRate;
}

// The mesh of the last build, through the two read-out exports.
MeshReadout readMesh(KestorPlugin& plugin) {
  float counts[3] = {0, 0, 0};
  plugin.getMeshVerticesSize(&counts[0], &counts[1], &counts[2]);
  MeshReadout mesh;
  const auto size = [](float c) { return c > 0 && std::isfinite(c) ? static_cast<std::size_t>(c) : std::size_t(0); };
  mesh.vertices.assign(3 * size(counts[0]), 0.0f);
  mesh.indices.assign(size(counts[1]), 0.0f);
  mesh.colours.assign(3 * size(counts[2]), 0.0f);
  // Every array gets a valid pointer, also an empty one.
  float none[3] = {0, 0, 0};
  plugin.getMeshVertices(mesh.vertices.empty() ? none : mesh.vertices.data(),
                         mesh.indices.empty() ? none : mesh.indices.data(),
                         mesh.colours.empty() ? none : mesh.colours.data());
  return mesh;
}

}  // namespace

void runHost(const HostOptions& options) {
  std::unique_ptr<FrameSource> source = openSource(options);
  const CameraIntrinsics intrinsics = chooseIntrinsics(options);
  const MarkerInput marker(options);
  const std::string scannerFolder = options.scannerFolder.empty() ? std::string() : prepareScannerFolder(options);
  checkTrajectoryPlace(options);
  TrajectoryWriter trajectory(options.trajectoryPath);

  const std::string pluginPath =
      options.pluginPath.empty() ? KestorPlugin::findNextToExecutable() : options.pluginPath;
  KestorPlugin plugin(pluginPath);

  const double frameRate = chooseFrameRate(options, *source);

  RunCounts counts;
  MeshReadout mesh;
  ScanFiles scanFiles;
  // Files written from here on belong to this run; a second of slack covers
  // file systems whose time stamps are coarse.
  const fs::file_time_type runStart = fs::file_time_type::clock::now() - std::chrono::seconds(1);
  {
    PluginSession session(plugin);
    plugin.setDebug(options.debug);
    // Before the first frame: the engine is rebuilt for the frame's size.
    if (!options.odometryResize) plugin.resizeOdometry(false);
    if (options.slam) plugin.doSlam(*options.slam);
    if (options.markerPoseType) plugin.setMarkerPoseType(*options.markerPoseType);
    plugin.resetIntrinsicMatrix(intrinsics.fx, intrinsics.fy, intrinsics.cx, intrinsics.cy);
    marker.addTo(plugin);
    if (options.voxel) plugin.setReconstructionVoxelSettings(options.voxel->first, options.voxel->second, 0.02f);
    if (!scannerFolder.empty()) plugin.initAndResetScanner(true, scannerFolder.c_str());
    counts = feedFrames(plugin, *source, options, marker, frameRate, trajectory);
    if (!scannerFolder.empty()) holdUntilMeshSettles(plugin, counts.last, frameRate, scannerFolder, options.quiet);
    if (!options.meshPath.empty()) mesh = readMesh(plugin);
  }
  // The session's end waits for a build still running: its model is complete now.
  if (!scannerFolder.empty()) scanFiles = findScanFiles(scannerFolder, runStart);
  printResultLine("frames fed: " + std::to_string(counts.fed));
  printResultLine("frames tracked: " + std::to_string(counts.tracked));
  // Every engine's first frame only initialises it; from the second on, a run
  // that tracks nothing has failed, and an empty trajectory would hide it.
  if (counts.fed >= 2 && counts.tracked == 0) {
    throw HostError("no frame could be tracked, so nothing is written (--debug shows the plug-in's lines; check the "
                    "intrinsics against the frame size)");
  }
  trajectory.write();

  if (counts.withoutPose > 0)
    printResultLine("tracked before the first keyframe (no pose written): " + std::to_string(counts.withoutPose));
  printResultLine("keyframes: " + std::to_string(counts.keyframes));
  printResultLine(std::string("slam: ") + (counts.slamEnabled ? "on" : "off"));
  if (!marker.empty()) printResultLine("marker found in " + std::to_string(counts.markerFound) + " frames");
  printResultLine("trajectory: " + trajectory.path() + " (" + std::to_string(trajectory.size()) + " poses)");
  if (!scannerFolder.empty()) printScanReport(scannerFolder, scanFiles);
  if (!options.meshPath.empty()) {
    writeMeshPly(options.meshPath, mesh);
    printResultLine("mesh: " + options.meshPath + " (" + std::to_string(mesh.vertexCount()) + " vertices, " +
                    std::to_string(mesh.triangleCount()) + " triangles)");
  }
}

}  // namespace kestorhost
