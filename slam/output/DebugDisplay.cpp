#include "slam/output/DebugDisplay.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <opencv2/highgui.hpp>

#include "kestor/Console.h"
#include "slam/util/EngineThreadStart.h"
#include "slam/Settings.h"

namespace velan {
namespace Util {

namespace {

// One queued request.
struct DisplayImageObect {
  cv::Mat img;
  std::string name;
  bool autoSize;
};

// How often the display thread pumps window events while windows are open.
constexpr auto kEventPumpPeriod = std::chrono::milliseconds(20);

// Whether an X server answers at DISPLAY. HighGUI's toolkit ends the process
// when it cannot open its display, so the display is probed first: a local
// display (":N" or "unix:N") must accept a connection on its socket; a
// display on another host is trusted as given.
bool displayReachable() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  std::string name(display);
  if (name.rfind("unix:", 0) == 0) name = name.substr(4);
  if (name.empty() || name[0] != ':') return true;
  const std::string number = name.substr(1, name.find('.') == std::string::npos ? std::string::npos : name.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::string path = "/tmp/.X11-unix/X" + number;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

class Display {
 public:
  ~Display() { close(); }

  void show(const char* name, const cv::Mat& image, bool autoSize) {
    if (unavailable_ || closed_) return;
    std::lock_guard<std::mutex> lock(openCVdisplayMutex);
    if (closed_) return;
    if (!imageDisplayThread) {
      if (!displayReachable()) {
        turnOffLocked();
        return;
      }
      imageThreadKeepRunning = true;
      try {
        imageDisplayThread = std::make_unique<std::thread>(startEngineThread(&Display::displayThreadLoop, this));
      } catch (const std::exception& e) {
        // The engine goes on without its debug display.
        zarn::printLine("Debug display: cannot start its thread (", e.what(), "), debug windows are off");
        unavailable_ = true;
        displayQueue.clear();
        return;
      }
    }
    displayQueue.push_back(DisplayImageObect{image.clone(), name, autoSize});
    openCVdisplaySignal.notify_one();
  }

  int waitKey(int milliseconds, bool consume) {
    std::unique_lock<std::mutex> lock(openCVdisplayMutex);
    if (!imageDisplayThread) return -1;
    if (lastKey_ < 0 && milliseconds > 0)
      keySignal_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return lastKey_ >= 0; });
    const int key = lastKey_;
    if (consume) lastKey_ = -1;
    return key;
  }

  void close() {
    std::unique_ptr<std::thread> thread;
    {
      std::lock_guard<std::mutex> lock(openCVdisplayMutex);
      if (!imageDisplayThread) return;
      closed_ = true;
      imageThreadKeepRunning = false;
      openCVdisplaySignal.notify_all();
      thread = std::move(imageDisplayThread);
    }
    thread->join();
    std::lock_guard<std::mutex> lock(openCVdisplayMutex);
    displayQueue.clear();
    lastKey_ = -1;
  }

  bool running() {
    std::lock_guard<std::mutex> lock(openCVdisplayMutex);
    return imageDisplayThread != nullptr;
  }
  int windowCount() {
    std::lock_guard<std::mutex> lock(openCVdisplayMutex);
    return static_cast<int>(openWindows.size());
  }
  long shown() const { return shown_; }
  bool unavailable() const { return unavailable_; }

 private:
  // Serves the queue until closed. HighGUI runs outside the lock, so a slow
  // window never holds up a producer.
  void displayThreadLoop() {
    std::unique_lock<std::mutex> lock(openCVdisplayMutex);
    while (imageThreadKeepRunning) {
      if (displayQueue.empty()) openCVdisplaySignal.wait_for(lock, kEventPumpPeriod);
      if (!imageThreadKeepRunning) break;
      std::vector<DisplayImageObect> requests;
      requests.swap(displayQueue);
      const bool windowsOpen = !openWindows.empty() || !requests.empty() || shown_ > 0;
      lock.unlock();
      bool failed = false;
      int key = -1;
      long shownHere = 0;
      try {
        // Newest first, as a queue drained from its end shows them.
        for (auto request = requests.rbegin(); request != requests.rend(); ++request) {
          if (!request->autoSize && createdHere_.count(request->name) == 0) {
            cv::namedWindow(request->name, cv::WINDOW_NORMAL);
            cv::resizeWindow(request->name, request->img.cols, request->img.rows);
            createdHere_.insert(request->name);
          }
          cv::imshow(request->name, request->img);
          ++shownHere;
        }
        // The toolkit's own statics are made by the first window; the thread
        // must end before they are destroyed at exit.
        if (shownHere > 0) std::call_once(exitHookRegistered_, [] { std::atexit(closeAtExit); });
        if (windowsOpen) key = cv::waitKey(1);
      } catch (const std::exception&) {
        failed = true;
      }
      lock.lock();
      openWindows = createdHere_;
      shown_ += shownHere;
      if (failed) {
        turnOffLocked();
        break;
      }
      if (key >= 0) {
        lastKey_ = key;
        keySignal_.notify_all();
      }
    }
    lock.unlock();
    try {
      if (!unavailable_) cv::destroyAllWindows();
    } catch (const std::exception&) {
    }
    lock.lock();
    createdHere_.clear();
    openWindows.clear();
  }

  static void closeAtExit();

  void turnOffLocked() {
    if (unavailable_.exchange(true)) return;
    displayQueue.clear();
    zarn::printLine("Debug display: no display can be opened, debug windows are off");
  }

  std::mutex openCVdisplayMutex;  // guards the queue, the thread handle, the window set and the key
  std::condition_variable openCVdisplaySignal;
  std::vector<DisplayImageObect> displayQueue;
  std::unique_ptr<std::thread> imageDisplayThread;
  std::unordered_set<std::string> openWindows;
  std::unordered_set<std::string> createdHere_;  // the display thread's own copy
  std::condition_variable keySignal_;
  int lastKey_ = -1;
  std::atomic<long> shown_{0};
  std::atomic<bool> unavailable_{false};
  // HighGUI's toolkit stays bound to the thread that first used it, so a
  // closed display is not started again.
  std::atomic<bool> closed_{false};
  std::once_flag exitHookRegistered_;
};

Display& display() {
  static Display instance;
  return instance;
}

void Display::closeAtExit() { display().close(); }

}  // namespace

void displayImage(const char* windowName, const cv::Mat& image, bool autoSize) {
  display().show(windowName, image, autoSize);
}

int waitKey(int milliseconds) { return display().waitKey(milliseconds, true); }
int waitKeyNoConsume(int milliseconds) { return display().waitKey(milliseconds, false); }
void closeAllWindows() { display().close(); }
bool displayThreadRunning() { return display().running(); }
int openWindowCount() { return display().windowCount(); }
long shownImageCount() { return display().shown(); }
bool displayUnavailable() { return display().unavailable(); }

}  // namespace Util
}  // namespace velan
