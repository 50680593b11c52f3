/*
 * Forwards log strings through thin layers that end in sinks with empty bodies. The two-string Log
 * calls pass through the message functions, which add the tag. Strings are taken by value and
 * moved at each layer, so forwarding does not copy them again.
 */
#include "vision/zarn/Log.h"

#include <utility>

void infoDebug(std::string, std::string, std::string) {}
void warningDebug(std::string, std::string, std::string) {}
void errorDebug(std::string, std::string, std::string) {}

namespace zarn {

void infoMessage(std::string message, std::string source) {
  infoDebug(kLogTag, std::move(message), std::move(source));
}

void warningMessage(std::string message, std::string source) {
  warningDebug(kLogTag, std::move(message), std::move(source));
}

void errorMessage(std::string message, std::string source) {
  warningMessage(std::move(message), std::move(source));
}

void Log::i(std::string message, std::string source) {
  infoMessage(std::move(message), std::move(source));
}

void Log::d(std::string message, std::string source) {
  i(std::move(message), std::move(source));
}

void Log::e(std::string message, std::string source) {
  warningMessage(std::move(message), std::move(source));
}

// These overloads stop here and do not reach a message function or sink.
void Log::d(std::string, std::string, std::string) {}
void Log::e(std::string, std::string, std::string) {}

}  // namespace zarn
