/*
 * Turns camera intrinsics, given as comma-separated text or as a small file, into four checked
 * floats. Both public functions only split their input into tokens; fromValues then checks the
 * count and the sign, and parseNumber each token, so both forms obey the same number rules. The
 * origin string handed down opens every error message and tells the user which input was wrong.
 */
#include "Intrinsics.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "HostError.h"

namespace kestorhost {

namespace {

// Converts one whole token to a float; the token must be a number and nothing else.
float parseNumber(const std::string& token, const std::string& origin) {
  if (token.empty()) throw HostError(origin + ": empty value where a number was expected");
  const char* begin = token.c_str();
  char* end = nullptr;
  // strtod sets errno on overflow but never clears it, so an ERANGE left by an earlier call would
  // refuse a good number.
  errno = 0;
  const double value = std::strtod(begin, &end);
  // end stops at the first character not converted: "500px" leaves it on the 'p', "abc" leaves it
  // at begin.
  if (end == begin || *end != '\0') throw HostError(origin + ": '" + token + "' is not a number");
  // Values beyond the float range would turn into infinities inside the plug-in.
  const float asFloat = static_cast<float>(value);
  // strtod also accepts "nan" and "inf", which isfinite refuses here; "1e999" overflows even a
  // double and sets ERANGE.
  if (!std::isfinite(value) || !std::isfinite(asFloat) || errno == ERANGE) {
    throw HostError(origin + ": '" + token + "' is not a finite number");
  }
  return asFloat;
}

CameraIntrinsics fromValues(const std::vector<std::string>& tokens, const std::string& origin) {
  if (tokens.size() != 4) {
    throw HostError(origin + ": expected 4 numbers fx fy cx cy, found " + std::to_string(tokens.size()));
  }
  float values[4];
  for (int i = 0; i < 4; ++i) values[i] = parseNumber(tokens[i], origin);
  static const char* const names[4] = {"fx", "fy", "cx", "cy"};
  for (int i = 0; i < 4; ++i) {
    // Zero is refused as well as negatives, including a token such as "1e-60" that is positive as
    // a double but becomes 0 as a float.
    if (!(values[i] > 0)) {
      throw HostError(origin + ": " + names[i] + " must be positive, got " + tokens[i]);
    }
  }
  return CameraIntrinsics{values[0], values[1], values[2], values[3]};
}

// The file's content, read only when it is a regular file of at most
// kMaxIntrinsicsFileBytes; reading stops one byte past the bound, so a file
// that grows while it is read is refused too.
std::string readSmallRegularFile(const std::string& path, const std::string& origin) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) throw HostError(origin + ": cannot be read");
  if (!std::filesystem::is_regular_file(path, error)) throw HostError(origin + ": not a regular file");
  std::ifstream file(path, std::ios::binary);
  if (!file) throw HostError(origin + ": cannot be read");
  // The extra byte tells a full file from an oversized one: 4096 bytes give a count of 4096 and
  // pass, while a longer file fills all 4097 and is refused.
  std::string text(kMaxIntrinsicsFileBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so only
  // badbit counts as a read error.
  if (file.bad()) throw HostError(origin + ": cannot be read");
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxIntrinsicsFileBytes) {
    throw HostError(origin + ": larger than " + std::to_string(kMaxIntrinsicsFileBytes) +
                    " bytes, not one line fx fy cx cy");
  }
  return text;
}

}  // namespace

CameraIntrinsics parseIntrinsicsList(const std::string& text) {
  const std::string origin = "intrinsics '" + text + "'";
  std::vector<std::string> tokens;
  std::string::size_type start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    std::string token = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Allow blanks around the numbers ("500, 500, 320, 240").
    const auto first = token.find_first_not_of(" \t");
    const auto last = token.find_last_not_of(" \t");
    // A blank field stays in the list as an empty token, so "500,,320,240" still counts four and
    // fails in parseNumber as an empty value, while a trailing comma makes a fifth token and fails
    // the count.
    tokens.push_back(first == std::string::npos ? std::string() : token.substr(first, last - first + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fromValues(tokens, origin);
}

CameraIntrinsics readIntrinsicsFile(const std::string& path) {
  const std::string origin = "intrinsics file " + path;
  std::string text = readSmallRegularFile(path, origin);
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  // Trimming comes before the newline check, so a final line break does not count as a second
  // line. A blank file ends up with no tokens and is reported as "found 0".
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  if (text.find('\n') != std::string::npos) {
    throw HostError(origin + ": expected one line fx fy cx cy");
  }
  std::istringstream words(text);
  std::vector<std::string> tokens;
  for (std::string word; words >> word;) tokens.push_back(word);
  return fromValues(tokens, origin);
}

}  // namespace kestorhost
