// The process-wide tracker object behind the exports.
//
// Owns the coordinator and the queue of configuration commands. Queued
// exports become commands that the next trackFrame runs, in arrival order,
// on the frame thread before it hands the frame to the coordinator; every
// other operation forwards to the coordinator at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "plugin/TaskQueue.h"
#include "plugin/VelTracker.h"

namespace velan {

class Kestor {
 public:
  Kestor();
  ~Kestor();
  Kestor(const Kestor&) = delete;
  // Makes the process-wide objects every engine uses; an owner of tracker
  // objects made after this call is destroyed before them at exit.
  static void makeProcessWideObjects();
  Kestor& operator=(const Kestor&) = delete;

  bool trackFrame(unsigned char* data, int rows, int cols, float* pose, int* events, int ignored, int channels,
                  bool decode, bool flip, bool keep, const float* prior);
  bool trackFrame(cv::Mat& image, float* pose, int* events, int ignored, const float* prior);
  bool checkCommandsQueue();
  // Attaches (on) or detaches (off) the standard output stream's buffer for
  // the whole process, and switches the coordinator's overlay.
  void setDebug(bool on);

  // Queued configuration.
  void cmd_resetTrackers();
  void cmd_setDebug(bool on);
  void cmd_addCloudMarker(const std::string& path, cv::Mat image);
  void cmd_addMarker(cv::Mat image);
  void cmd_setScannerMode(bool on);
  void cmd_resetIntrinsicMatrix(float fx, float fy, float cx, float cy);
  void cmd_resetMarkerTracker();
  void cmd_setOdometryHeightAndWidth(int width, int height);
  void cmd_setOdometryIntrinsic(float fx, float fy, float cx, float cy, int scale);
  void cmd_setMarkerTrackerIntrinsic(float fx, float fy, float cx, float cy);
  void cmd_setScannerPath(const std::string& folder);

  // Direct operations.
  void resizeOdometry(bool on);
  bool isSlamEnabled() const;
  void setTempDir(const std::string& folder) { tempFolder = folder; }
  ormo::slam::VelTracker& coordinator() { return *tracker; }

  // Listed with the tracker object; nothing calls these four.
  void saveMat(const std::string& folder, const cv::Mat& image);
  void resetOdometry() { tracker->resetKestor(); }
  // Adds an image marker at once (not queued) from an encoded picture of
  // rows x cols x 3 bytes; call it where a queued command would run (the
  // frame thread, between frames). The bytes stay the caller's. False, with
  // one console line, when they decode to no image.
  bool addMarker(const unsigned char* data, int rows, int cols);
  // The identifiers of the markers found (the coordinator keeps none).
  void getFoundMarkerIds(std::vector<int>& ids) const { tracker->getFoundMarkerIds(ids); }

 private:
  std::unique_ptr<ormo::slam::VelTracker> tracker;
  zarn::TaskQueue queue;
  std::string tempFolder;  // nothing reads it
  bool debug = false;      // last value given to setDebug; nothing reads it
  bool keepFlag = true;    // last keep flag of a frame; nothing reads it
};

}  // namespace velan
