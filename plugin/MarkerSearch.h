// The asynchronous marker search: at most one task at a time, and the hand-over
// of its result to the frame road.
//
// The frame thread starts, polls, collects and resets searches; the task
// publishes what it found into a record of its own. The frame road never
// waits for a running search: it collects the result once the task has ended.
#pragma once

#include <array>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <sophus/sim3.hpp>

namespace ormo::slam {

// What one marker search found.
struct MarkerSearchResult {
  bool searched = false;  // the search ran (its frame was not empty)
  bool found = false;
  cv::Mat rotation, translation;  // marker to camera
  std::vector<cv::Point2d> imagePoints;
  std::vector<cv::Point3d> worldPoints;
  std::array<float, 2> centre{0, 0};  // marker centre, frame pixels
  float radius = 0;
  Sophus::Sim3Group<float> detectionPose;  // odometry pose of the searched frame
  std::array<float, 7> detectionPoseRecord{};
  std::vector<cv::KeyPoint> keypoints;  // matched keypoints, or the marker's when not found
};

class MarkerSearch {
 public:
  MarkerSearch() = default;
  // Waits for a running search.
  ~MarkerSearch();
  MarkerSearch(const MarkerSearch&) = delete;
  MarkerSearch& operator=(const MarkerSearch&) = delete;

  // Runs body on a task of its own. A failure inside it ends that search
  // with one console line. Only while idle().
  void start(std::function<bool()> body);
  // No search runs and none waits to be collected.
  bool idle() const;
  // A search was started and has not ended.
  bool running() const;
  // Blocks until the running search, if any, has ended (its result stays to be collected).
  void wait();
  // The task's hand-over of what it found.
  void publish(MarkerSearchResult result);
  // Takes the result of a search that has ended, once; nothing while one runs.
  std::optional<MarkerSearchResult> collect();
  // Waits for a running search, then forgets it and its result.
  void reset();

 private:
  std::future<bool> task;  // frame thread only
  bool started = false;    // frame thread only: task holds a search
  std::mutex resultMutex;  // guards result: the task writes it, the frame thread takes it
  MarkerSearchResult result;
};

}  // namespace ormo::slam
