#include "slam/scanner/KeyframeFileReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velan::scanner {

namespace {

std::size_t pixels(int width, int height) {
  return static_cast<std::size_t>(width > 0 ? width : 0) * static_cast<std::size_t>(height > 0 ? height : 0);
}

// Room for headers and tables of a file of next to no pixels.
constexpr std::size_t kFileOverheadBytes = 64 * 1024;

// Closes a descriptor on every way out.
class OpenFile {
 public:
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd; }

 private:
  int fd;
};

unsigned bigEndian16(const std::string& bytes, std::size_t at) {
  return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

// A start-of-frame marker of any JPEG coding (baseline, progressive,
// lossless, arithmetic); 0xC4, 0xC8 and 0xCC are other tables.
bool isStartOfFrame(unsigned marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

std::size_t maxKeyframeImageBytes(int width, int height) { return 8 * pixels(width, height) + kFileOverheadBytes; }

std::size_t maxKeyframeDepthFileBytes(int width, int height) {
  return 4 * 20 * pixels(width, height) + kFileOverheadBytes;
}

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes, std::string& error) {
  bytes.clear();
  // O_NONBLOCK: opening a FIFO for reading returns at once instead of
  // waiting for a writer; the type check below then refuses it.
  const OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    error = std::string("cannot be opened (") + std::strerror(errno) + ")";
    return false;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "is not a regular file";
    return false;
  }
  if (static_cast<unsigned long long>(status.st_size) > maxBytes) {
    error = "is larger than a keyframe's file can be (" + std::to_string(status.st_size) + " bytes)";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(file.get(), &bytes[filled], bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the file shrank meanwhile: keep what is there
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  // A file that grew since fstat is read no further than its size then.
  return true;
}

bool jpegFrameSize(const std::string& bytes, int& width, int& height) {
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
    return false;
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return false;
    const unsigned marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {  // markers without a length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // image data or its end before any frame header
    const std::size_t length = bigEndian16(bytes, at + 2);
    if (length < 2) return false;
    if (isStartOfFrame(marker)) {
      // Length, precision, height, width.
      if (at + 9 > bytes.size()) return false;
      height = static_cast<int>(bigEndian16(bytes, at + 5));
      width = static_cast<int>(bigEndian16(bytes, at + 7));
      return true;
    }
    at += 2 + length;
  }
  return false;
}

bool nestingWithin(const std::string& text, int maxDepth) {
  int flow = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // The line's block depth: its indentation and the sequence entries that open it.
    int block = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
      ++block;
      ++at;
    }
    block = (block + 2) / 3;  // the writer indents three spaces a level
    while (at + 1 < text.size() && text[at] == '-' && (text[at + 1] == ' ' || text[at + 1] == '\t')) {
      ++block;
      at += 2;
      while (at < text.size() && text[at] == ' ') ++at;
    }
    if (block + flow > maxDepth) return false;
    for (; at < text.size() && text[at] != '\n'; ++at) {
      const char c = text[at];
      if (c == '[' || c == '{') {
        if (block + ++flow > maxDepth) return false;
      } else if ((c == ']' || c == '}') && flow > 0) {
        --flow;
      }
    }
    ++at;
  }
  return true;
}

}  // namespace velan::scanner
