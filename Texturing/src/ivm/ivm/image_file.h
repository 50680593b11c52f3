// Internal helpers of the image file readers and writers: C files that
// close themselves and the size checks every reader makes before it
// allocates.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace ivm {
namespace image {
namespace detail {

// A C file opened for binary reading or writing, closed on every way out.
// Opening failures throw util::FileException with the system's reason.
class CFile {
 public:
  CFile(const std::string& filename, const char* mode);
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  std::FILE* get() const { return file; }
  const std::string& name() const { return filename; }
  // Bytes from the current position to the end; -1 when unknown.
  std::int64_t remaining() const;
  // Closes now; false when buffered data could not be written.
  bool close();

 private:
  std::FILE* file = nullptr;
  std::string filename;
};

// The most pixels a PPM, PFM or IVMI header may announce.
constexpr std::int64_t MAX_PIXELS = std::int64_t(1) << 28;

// Throws util::Exception unless width, height and channels are positive and
// width·height·channels samples of sample_size bytes fit the rest of the file.
void check_samples_fit(const CFile& file, std::int64_t width, std::int64_t height, std::int64_t channels,
                       std::int64_t sample_size);

}  // namespace detail
}  // namespace image
}  // namespace ivm
