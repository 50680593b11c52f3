// Debug images of the engine shown in HighGUI windows.
//
// Any engine thread hands an image to displayImage, which queues a deep copy;
// one display thread, started on first use, creates the windows, shows the
// queued images (newest first) and pumps the window events. The engine calls
// this only when one of its debug plot settings is on, so with the defaults no
// thread is started.
//
// A run without a display goes on without one: when no X display can be
// reached (DISPLAY unset, or no server answers a local display), or HighGUI
// fails, the display turns itself off with one console line and later
// requests are dropped. HighGUI is touched on the display thread only, which
// also pumps its events; waitKey reads the key that thread saw.
#pragma once

#include <opencv2/core.hpp>

namespace velan {
namespace Util {

// Queues a deep copy of the image for the window of that name. A fixed-size
// window (autoSize false) is created once and sized to the first image; an
// auto-sized one is left to HighGUI. Never blocks on the display.
void displayImage(const char* windowName, const cv::Mat& image, bool autoSize = false);

// The key pressed in one of the windows (consumed), waiting at most the given
// milliseconds for one; -1 when none came, or when no display runs.
int waitKey(int milliseconds);
// The same without consuming the key.
int waitKeyNoConsume(int milliseconds);

// Ends the display thread, closing its windows. HighGUI's toolkit stays bound
// to the thread that first used it, so the display stays off afterwards and
// later images are dropped. Runs at process exit; engines leave the display
// running for the next engine.
void closeAllWindows();

// --- Inspection ------------------------------------------------------------

// Whether a display thread is running.
bool displayThreadRunning();
// Number of fixed-size windows created by the running display thread.
int openWindowCount();
// Images shown since the process started.
long shownImageCount();
// Whether the display was turned off because none could be reached.
bool displayUnavailable();

}  // namespace Util
}  // namespace velan
