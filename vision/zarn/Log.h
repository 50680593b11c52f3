// Logging front end of the tracking library.
//
// zarn::Log and the message functions hand every entry to one of three sinks
// (infoDebug, warningDebug, errorDebug) together with the tag "NativeSlamCode".
// In this library the sinks are empty: a log call only builds its argument
// strings. Diagnostics that a user must see are printed with zarn::printLine
// (vision/zarn/Console.h) instead.
#pragma once

#include <string>

// The sinks. They take the tag, the message and the source and discard them.
void infoDebug(std::string tag, std::string message, std::string source);
void warningDebug(std::string tag, std::string message, std::string source);
void errorDebug(std::string tag, std::string message, std::string source);

namespace zarn {

// Tag given to every sink call.
inline const char* const kLogTag = "NativeSlamCode";

void infoMessage(std::string message, std::string source);
void warningMessage(std::string message, std::string source);
// Errors go to the warning sink.
void errorMessage(std::string message, std::string source);

class Log {
 public:
  static void i(std::string message, std::string source);  // info
  static void d(std::string message, std::string source);  // debug, same sink as info
  static void e(std::string message, std::string source);  // error, warning sink
  // Three-string forms: accepted and dropped.
  static void d(std::string a, std::string b, std::string c);
  static void e(std::string a, std::string b, std::string c);
};

}  // namespace zarn
