/*
 * Resends the last frame on a fixed beat and watches two signs of progress: the keyframe depth
 * files on disk and the mesh counts the plug-in reports. A change in either restarts one shared
 * timer, which ends the wait as settled or as given up. The caller's thread is blocked meanwhile
 * and makes the plug-in calls itself.
 */
#include "HeldCamera.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "HostConsole.h"

namespace fs = std::filesystem;

namespace kestorhost {

namespace {

using Clock = std::chrono::steady_clock;

struct MeshCounts {
  float vertices = 0, indices = 0, colours = 0;
  bool operator==(const MeshCounts& o) const {
    return vertices == o.vertices && indices == o.indices && colours == o.colours;
  }
  bool positive() const { return vertices > 0 && indices > 0; }
};

MeshCounts readCounts(KestorPlugin& plugin) {
  MeshCounts counts;
  plugin.getMeshVerticesSize(&counts.vertices, &counts.indices, &counts.colours);
  return counts;
}

// Keyframe depth files numbered from 0 without a gap.
long keyframeFiles(const fs::path& folder) {
  // The count doubles as the next number to look for: files 0, 1 and 3 give 2. A failed lookup
  // counts as absent and ends the loop.
  long count = 0;
  std::error_code error;
  while (fs::exists(folder / ("depthMap-frame-" + std::to_string(count) + ".dm"), error)) ++count;
  return count;
}

// Pose and events are scratch space dropped on return, so held frames add nothing to the
// trajectory.
void sendAgain(KestorPlugin& plugin, const HeldFrame& frame) {
  float pose[kestor::kPoseRecordFloats] = {0, 0, 0, 0, 0, 0, 1};
  int events[kestor::kMaxEventsPerFrame] = {};
  float prior[4] = {0, 0, 0, 1};
  plugin.trackFrame(frame.pixels.data, frame.pixels.rows, frame.pixels.cols, pose, events, 0, frame.channels,
                    /*decode=*/false, /*flip=*/false, /*keep=*/true, prior);
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

void holdUntilMeshSettles(KestorPlugin& plugin, const HeldFrame& frame, double frameRate,
                          const std::string& scannerFolder, bool quiet, const HeldCameraSettings& settings) {
  if (frame.pixels.empty() || keyframeFiles(scannerFolder) == 0) return;
  if (!quiet) printResultLine("holding the last frame until the mesh of the last build settles ...");
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / frameRate));
  const Clock::time_point start = Clock::now();
  Clock::time_point lastChange = start;
  long keyframes = keyframeFiles(scannerFolder);
  MeshCounts counts = readCounts(plugin);
  // The beat advances from the start time, not from the end of a send: at 30 frames per second
  // rounds are due about 33 ms apart, and late ones follow without a pause.
  for (Clock::time_point next = start;; next += period) {
    std::this_thread::sleep_until(next);
    sendAgain(plugin, frame);
    const Clock::time_point now = Clock::now();
    if (const long files = keyframeFiles(scannerFolder); files != keyframes) {
      keyframes = files;
      lastChange = now;
    }
    if (const MeshCounts read = readCounts(plugin); !(read == counts)) {
      counts = read;
      lastChange = now;
    }
    // Without positive counts this never passes, however long nothing changes; only the bound
    // below then ends the wait.
    if (counts.positive() && now - lastChange >= settings.settle) break;
    if (now - lastChange >= settings.bound) {
      char line[160];
      std::snprintf(line, sizeof line, "no new mesh for %.0f s while holding the last frame; the report shows what the scan left",
                    std::chrono::duration<double>(settings.bound).count());
      printResultLine(line);
      return;
    }
  }
  char line[128];
  std::snprintf(line, sizeof line, "mesh settled after holding the last frame for %.1f s", secondsSince(start));
  printResultLine(line);
}

}  // namespace kestorhost
