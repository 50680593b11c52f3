/*
 * Stamps log lines with the local time, fans them out, and times named steps through a map from
 * name to start time. The two timing calls change that map under stepsMutex and then hand their
 * text to write, which serves the file, the console and the receivers in that order. Whether there
 * is a file is settled in the constructor; write only checks that it is open.
 */
#include "Reconstruction/src/LogCenter.h"

#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "kestor/Console.h"

namespace {

constexpr std::size_t kTimeBufferSize = 80;

std::string formatLocalTime(const std::string& pattern) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[kTimeBufferSize];
  // strftime returns 0 when the text and its terminator do not fit in the buffer. The result is
  // then an empty string, and the constructor opens no file for an empty name.
  const std::size_t length = std::strftime(buffer, sizeof buffer, pattern.c_str(), &local);
  return std::string(buffer, length);
}

}  // namespace

LogCenter* LogCenter::getInstance() {
  static LogCenter* instance = new LogCenter("");
  return instance;
}

LogCenter::LogCenter(std::string folder_) : folder(std::move(folder_)) {
  // With an empty folder the name would begin with "/" and, under a locale
  // whose date has no "/", land in the file-system root: open nothing.
  if (folder.empty()) return;
  // A "%" of the folder is text, not a time conversion.
  std::string pattern;
  for (const char c : folder) pattern += c == '%' ? std::string("%%") : std::string(1, c);
  const std::string name = formatLocalTime(pattern + "/log%x_%X.txt");
  if (!name.empty()) file.open(name, std::ios::out | std::ios::trunc);
}

void LogCenter::write(std::string tag, std::string message) {
  if (file.is_open()) file << formatLocalTime("%x, %r  ") << tag << ":  " << message << '\n' << std::flush;
  zarn::printLine("Log: ", message);
  sendNotification("Log: " + message);
}

void LogCenter::logMethodTimeBegin(std::string name) {
  {
    // The lock ends before write, because write calls the receivers, and one that timed a step of
    // its own would otherwise block on the same mutex.
    std::lock_guard<std::mutex> lock(stepsMutex);
    stepStarts[name] = std::chrono::steady_clock::now();
  }
  write("Started", "Function " + name + " started ");
}

double LogCenter::logMethodTimeEnd(std::string name) {
  double seconds = 0;
  {
    std::lock_guard<std::mutex> lock(stepsMutex);
    const auto start = stepStarts.find(name);
    if (start != stepStarts.end()) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start->second).count();
      // With the entry erased, a second end without a new begin returns 0.
      stepStarts.erase(start);
    }
  }
  std::ostringstream text;
  text << "Function " << name << " took " << seconds << " seconds.";
  write("Duration", text.str());
  return seconds;
}

void LogCenter::sendNotification(std::string message) {
  for (LogDelegate* delegate : delegates) delegate->receiveNotification(message);
}

void LogCenter::addDelegate(LogDelegate* delegate) { delegates.push_back(delegate); }

void LogCenter::removeDelegate(LogDelegate* delegate) {
  delegates.erase(std::remove(delegates.begin(), delegates.end(), delegate), delegates.end());
}

double Time() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
}

void swapJsampRow(unsigned char*, unsigned char*) {}
