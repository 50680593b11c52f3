/*
 * Splits paths by searching the string for "/" alone, without asking the file system; a path's
 * last component is found by first skipping its trailing slashes.
 */
#include "Reconstruction/src/Utility.h"

#include <cctype>

namespace utility {

bool is_absolute(const std::string& s) {
  if (!s.empty() && s[0] == '/') return true;
  // The cast matters because std::isalpha is undefined for negative char values.
  return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool is_append_slash(const std::string& s) { return !s.empty() && s.back() == '/'; }

std::string getBasename(const std::string& s) {
  const std::size_t end = s.find_last_not_of('/');
  if (end == std::string::npos) return "";
  const std::size_t slash = s.rfind('/', end);
  const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return s.substr(begin, end + 1 - begin);
}

std::string dirname(const std::string& s) {
  if (s.empty()) return ".";
  const std::size_t end = s.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  const std::size_t slash = s.rfind('/', end);
  if (slash == std::string::npos) return ".";
  // Skips repeated slashes before the last component: "a//b" gives "a", not "a/".
  const std::size_t last = s.find_last_not_of('/', slash);
  if (last == std::string::npos) return "/";
  return s.substr(0, last + 1);
}

}  // namespace utility
