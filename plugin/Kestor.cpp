/*
 * Feeds host frames to the coordinator and holds configuration changes back until a frame arrives.
 * The cmd_ methods only wrap their arguments in a command and queue it; trackFrame drains that
 * queue through checkCommandsQueue and then passes the image on, so a change is applied before the
 * frame that follows it. setDebug, resizeOdometry and addMarker reach the coordinator straight
 * from the calling thread. Commands hold a plain pointer to this object, so it must stay alive
 * while they run.
 */
#include "plugin/Kestor.h"

#include <iostream>
#include <limits>
#include <mutex>

#include <opencv2/imgcodecs.hpp>

#include "plugin/ByteArrayToMat.h"
#include "slam/Settings.h"
#include "slam/SlamSystem.h"
#include "kestor/Console.h"

namespace velan {

namespace {

// Keeps the buffer std::cout had at the first call, which setDebug makes before it changes
// anything. Asking std::cout again later could give the null pointer left by setDebug(false), and
// output could not be turned back on.
std::streambuf* rememberedCoutBuffer() {
  static std::once_flag once;
  static std::streambuf* buffer = nullptr;
  std::call_once(once, [] { buffer = std::cout.rdbuf(); });
  return buffer;
}

}  // namespace

Kestor::Kestor() : tracker(std::make_unique<ormo::slam::VelTracker>()) {}

void Kestor::makeProcessWideObjects() { SlamSystem::makeProcessWideObjects(); }

// Pending commands are discarded unrun before the coordinator, which waits for
// its tasks and stops its engine, goes.
Kestor::~Kestor() {
  queue.reset();
  tracker.reset();
}

bool Kestor::trackFrame(unsigned char* data, int rows, int cols, float* pose, int* events, int ignored, int channels,
                        bool decode, bool flip, bool keep, const float* prior) {
  keepFlag = keep;
  // Without decoding, the image is only a header over data, so those bytes have to stay valid
  // until this call returns. Unusable input gives an empty image that is still passed on, so
  // queued commands run for such a frame too.
  cv::Mat image = byteArrayToMat(data, rows, cols, channels, decode, flip, false, "Kestor");
  return trackFrame(image, pose, events, ignored, prior);
}

bool Kestor::trackFrame(cv::Mat& image, float* pose, int* events, int, const float* prior) {
  if (!checkCommandsQueue()) return false;
  return tracker->trackMarker(image, pose, events, 0, prior);
}

// A command that fails reports one line; the commands after it and the frame still run.
bool Kestor::checkCommandsQueue() {
  // A null pointer ends the loop. Each command is destroyed at the end of its pass, before the
  // next one is pulled.
  while (std::unique_ptr<zarn::ICommand> command = queue.pullCommand()) {
    try {
      command->execute();
    } catch (const std::exception& e) {
      zarn::printLine("queued command: ", e.what());
    }
  }
  return true;
}

void Kestor::setDebug(bool on) {
  std::streambuf* original = rememberedCoutBuffer();
  // A null buffer puts std::cout into its bad state, so later output is dropped; setting the real
  // buffer clears that state and output works again.
  std::cout.rdbuf(on ? original : nullptr);
  debug = on;
  tracker->setDebug(on);
}

// Each command is a class local to the method that queues it. It keeps a
// pointer to this tracker object and copies of its arguments (an image keeps
// a header sharing the pixels the export handed over).

void Kestor::cmd_resetTrackers() {
  struct ResetCommand : zarn::ICommand {
    Kestor* kestor;
    explicit ResetCommand(Kestor* k) : kestor(k) {}
    void execute() override { kestor->tracker->resetTrackers(); }
  };
  queue.addCommand(std::make_unique<ResetCommand>(this));
}

void Kestor::cmd_setDebug(bool on) {
  struct DebugFlagCommand : zarn::ICommand {
    Kestor* kestor;
    bool on;
    DebugFlagCommand(Kestor* k, bool o) : kestor(k), on(o) {}
    void execute() override { kestor->setDebug(on); }
  };
  queue.addCommand(std::make_unique<DebugFlagCommand>(this, on));
}

void Kestor::cmd_addCloudMarker(const std::string& path, cv::Mat image) {
  struct AddCloudMarkerCommand : zarn::ICommand {
    Kestor* kestor;
    std::string path;
    cv::Mat image;
    AddCloudMarkerCommand(Kestor* k, std::string p, cv::Mat i) : kestor(k), path(std::move(p)), image(std::move(i)) {}
    void execute() override { kestor->tracker->addCloudMarker(path, image); }
  };
  // The path is copied in full but the image only as a header, so its pixels must not change until
  // the command has run.
  queue.addCommand(std::make_unique<AddCloudMarkerCommand>(this, path, image));
}

void Kestor::cmd_addMarker(cv::Mat image) {
  struct AddMarkerCommand : zarn::ICommand {
    Kestor* kestor;
    cv::Mat image;
    AddMarkerCommand(Kestor* k, cv::Mat i) : kestor(k), image(std::move(i)) {}
    void execute() override { kestor->tracker->addMarker(image); }
  };
  queue.addCommand(std::make_unique<AddMarkerCommand>(this, image));
}

void Kestor::cmd_setScannerMode(bool on) {
  struct SetScannerModeCommand : zarn::ICommand {
    Kestor* kestor;
    bool on;
    SetScannerModeCommand(Kestor* k, bool o) : kestor(k), on(o) {}
    void execute() override { kestor->tracker->setScannerMode(on); }
  };
  queue.addCommand(std::make_unique<SetScannerModeCommand>(this, on));
}

void Kestor::cmd_resetIntrinsicMatrix(float fx, float fy, float cx, float cy) {
  struct ResetIntrinsicCommand : zarn::ICommand {
    Kestor* kestor;
    float fx, fy, cx, cy;
    ResetIntrinsicCommand(Kestor* k, float a, float b, float c, float d) : kestor(k), fx(a), fy(b), cx(c), cy(d) {}
    void execute() override { kestor->tracker->setIntrinsic(fx, fy, cx, cy); }
  };
  queue.addCommand(std::make_unique<ResetIntrinsicCommand>(this, fx, fy, cx, cy));
}

void Kestor::cmd_resetMarkerTracker() {
  struct ResetMarkerTrackerCommand : zarn::ICommand {
    Kestor* kestor;
    explicit ResetMarkerTrackerCommand(Kestor* k) : kestor(k) {}
    void execute() override { kestor->tracker->resetMarkerTracker(); }
  };
  queue.addCommand(std::make_unique<ResetMarkerTrackerCommand>(this));
}

// Width comes first in the arguments, despite the order in the name.
void Kestor::cmd_setOdometryHeightAndWidth(int width, int height) {
  struct SetOdometryHeightAndWidthCommand : zarn::ICommand {
    Kestor* kestor;
    int width, height;
    SetOdometryHeightAndWidthCommand(Kestor* k, int w, int h) : kestor(k), width(w), height(h) {}
    void execute() override { kestor->tracker->setOdometryHeightAndWidth(width, height); }
  };
  queue.addCommand(std::make_unique<SetOdometryHeightAndWidthCommand>(this, width, height));
}

void Kestor::cmd_setOdometryIntrinsic(float fx, float fy, float cx, float cy, int scale) {
  struct SetOdometryIntrinsicCommand : zarn::ICommand {
    Kestor* kestor;
    int scale;
    float fx, fy, cx, cy;
    SetOdometryIntrinsicCommand(Kestor* k, int s, float a, float b, float c, float d)
        : kestor(k), scale(s), fx(a), fy(b), cx(c), cy(d) {}
    void execute() override { kestor->tracker->setOdometryIntrinsic(fx, fy, cx, cy, scale); }
  };
  // scale moves to the front to match the command's constructor, and execute puts it last again
  // for the coordinator. Ints and floats convert into each other silently, so a call in the wrong
  // order would still compile.
  queue.addCommand(std::make_unique<SetOdometryIntrinsicCommand>(this, scale, fx, fy, cx, cy));
}

void Kestor::cmd_setMarkerTrackerIntrinsic(float fx, float fy, float cx, float cy) {
  struct SetMarkerTrackerIntrinsicCommand : zarn::ICommand {
    Kestor* kestor;
    float fx, fy, cx, cy;
    SetMarkerTrackerIntrinsicCommand(Kestor* k, float a, float b, float c, float d)
        : kestor(k), fx(a), fy(b), cx(c), cy(d) {}
    void execute() override { kestor->tracker->setMarkerTrackerIntrinsic(fx, fy, cx, cy); }
  };
  queue.addCommand(std::make_unique<SetMarkerTrackerIntrinsicCommand>(this, fx, fy, cx, cy));
}

void Kestor::cmd_setScannerPath(const std::string& folder) {
  struct SetScannerPathCommand : zarn::ICommand {
    Kestor* kestor;
    std::string folder;
    SetScannerPathCommand(Kestor* k, std::string f) : kestor(k), folder(std::move(f)) {}
    void execute() override { kestor->tracker->setScannerPath(folder); }
  };
  queue.addCommand(std::make_unique<SetScannerPathCommand>(this, folder));
}

void Kestor::resizeOdometry(bool on) {
  // The flag goes first so that the reset already runs with the new value in place.
  tracker->setResizeOdometry(on);
  tracker->resetKestor();
}

// Reads a name of the velan namespace, not a member, so the answer does not depend on which Kestor
// object is asked.
bool Kestor::isSlamEnabled() const { return velan::doSlam; }

bool Kestor::addMarker(const unsigned char* data, int rows, int cols) {
  // The byte count rows x cols x 3, computed without overflow.
  const long long bytes = static_cast<long long>(rows) * cols * 3;
  // The upper limit is there because the column count of a cv::Mat is an int: 30000 x 30000 gives
  // 2700000000 bytes, above 2147483647, and is refused.
  if (data == nullptr || rows <= 0 || cols <= 0 || bytes > std::numeric_limits<int>::max()) {
    zarn::printLine("addMarker: no encoded marker image (", rows, " x ", cols, ")");
    return false;
  }
  cv::Mat image;
  try {
    // The const_cast is needed because cv::Mat takes a non-const pointer. imdecode only reads the
    // bytes and puts the picture into memory of its own, so the marker image does not depend on
    // data afterwards.
    const cv::Mat encoded(1, static_cast<int>(bytes), CV_8UC1, const_cast<unsigned char*>(data));
    image = cv::imdecode(encoded, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    // A decoder that throws ends in the same empty image as bytes it does not recognise, so the
    // one check below covers both.
    image.release();
  }
  if (image.empty()) {
    zarn::printLine("addMarker: the bytes decode to no image");
    return false;
  }
  tracker->addMarker(image);
  return tracker->isMarkerAdded();
}

void Kestor::saveMat(const std::string& folder, const cv::Mat& image) {
  zarn::printLine("imwrite: ", folder, "img.jpg");
  // folder is joined as it is and needs its own trailing separator: "maps/" gives maps/img.jpg,
  // "maps" gives mapsimg.jpg. The fixed name means a later call replaces the earlier picture.
  cv::imwrite(folder + "img.jpg", image);
}

}  // namespace velan
