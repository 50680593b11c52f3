// Process-wide log of the reconstruction's main steps.
//
// Every line goes three ways: with a timestamp to the log file (when one is
// open), behind "Log: " to standard output, and as "Log: " + message to every
// registered receiver. Steps are framed by logMethodTimeBegin and
// logMethodTimeEnd with the same name; the end line gives the seconds since
// the matching begin.
#pragma once

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Receiver of log notifications.
class LogDelegate {
 public:
  virtual ~LogDelegate() = default;
  virtual void receiveNotification(std::string message) = 0;
};

class LogCenter {
 public:
  // The process-wide instance (empty folder, so no log file), made on first use
  // and never deleted.
  static LogCenter* getInstance();

  // Opens folder + "/log<date>_<time>.txt" (locale date and time). An empty
  // folder opens no file, and a name the platform cannot open leaves the file
  // closed; lines then reach only standard output and the receivers.
  explicit LogCenter(std::string folder);
  LogCenter(const LogCenter&) = delete;
  LogCenter& operator=(const LogCenter&) = delete;

  // One line to the file, one "Log: " line to standard output, one notification.
  void write(std::string tag, std::string message);
  // "Function <name> started " (with the trailing blank).
  void logMethodTimeBegin(std::string name);
  // "Function <name> took <d> seconds." and returns d, the seconds since the
  // last begin of the same name (0 when there was none).
  double logMethodTimeEnd(std::string name);

  void sendNotification(std::string message);
  // Receivers are not owned; the same receiver may be added more than once.
  void addDelegate(LogDelegate* delegate);
  // Removes every entry equal to delegate, keeping the order of the others.
  void removeDelegate(LogDelegate* delegate);

  bool hasFile() const { return file.is_open(); }

 private:
  std::string folder;
  std::vector<LogDelegate*> delegates;
  std::ofstream file;
  // Start of each step still running, by name; guarded by stepsMutex.
  std::map<std::string, std::chrono::steady_clock::time_point> stepStarts;
  std::mutex stepsMutex;
};

// Wall-clock time in seconds (seconds + microseconds / 1e6).
double Time();

// Does nothing; kept for callers of the image helpers.
void swapJsampRow(unsigned char*, unsigned char*);
