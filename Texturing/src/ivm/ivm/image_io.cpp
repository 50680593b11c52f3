/*
 * Reads and writes binary PGM/PPM, PFM and IVMI images, and picks a format for callers who pass
 * only a filename. The pixel readers here share one path: match the signature, read the header,
 * limit width times height, compare the announced samples with the bytes left in the file, and
 * only then allocate and read. Writers check their arguments before opening, since opening
 * truncates an existing file, and finish with an explicit close so that a failed flush is
 * reported. The load_file functions try one format after another, using the exception type to
 * decide whether to go on.
 */
#include "ivm/image_io.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ivm/image_file.h"
#include "util/exception.h"
#include "util/strings.h"

// The 16-bit PPM reader depends on this too: it swaps the bytes of its samples unconditionally.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "IVMI and PFM samples are written as held in memory, which must be little-endian");

namespace ivm {
namespace image {

namespace detail {

// When this throws, the destructor does not run, which is fine because no file is open at that
// point.
CFile::CFile(const std::string& filename, const char* mode) : filename(filename) {
  file = std::fopen(filename.c_str(), mode);
  if (file == nullptr) throw util::FileException(filename, std::strerror(errno));
}

// The result of fclose is dropped here, so a writer must call close() itself to learn that its
// last buffered bytes were lost.
CFile::~CFile() {
  if (file != nullptr) std::fclose(file);
}

// Measures by seeking to the end and back, so the caller's read position is unchanged on success.
// A failed second ftell gives -1, which is below here and ends as unknown.
std::int64_t CFile::remaining() const {
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(file);
  if (std::fseek(file, here, SEEK_SET) != 0 || end < here) return -1;
  return static_cast<std::int64_t>(end - here);
}

// Clears the member before closing so that the destructor cannot close the same file twice. A
// second call finds null and returns true.
bool CFile::close() {
  std::FILE* f = file;
  file = nullptr;
  return f == nullptr || std::fclose(f) == 0;
}

// Must be called with the file at its first sample, because only the bytes from there on are
// counted.
void check_samples_fit(const CFile& file, std::int64_t width, std::int64_t height, std::int64_t channels,
                       std::int64_t sample_size) {
  if (width <= 0 || height <= 0 || channels <= 0) throw util::Exception("Invalid image size");
  // width·height is at most 2^28 here (checked by the caller), so the
  // products below stay far from overflowing 64 bits unless channels is
  // absurd, which the division test catches first.
  const std::int64_t available = file.remaining();
  // Dividing the available bytes avoids multiplying by an unchecked channel count. With 100 bytes
  // left, 2-byte samples and 5 by 4 pixels, 100 / 2 / 20 gives 2, so 2 channels pass and 3 are
  // rejected.
  if (available < 0 || channels > available / sample_size / (width * height)) {
    throw util::Exception("Image data truncated");
  }
}

}  // namespace detail

namespace {

using detail::CFile;

// Reads the decimal integers of a PPM/PFM header: white space, an optional
// sign, digits. After the first failure every further value reads as 0, as
// with stream extraction.
class HeaderReader {
 public:
  explicit HeaderReader(std::FILE* file) : file(file) {}

  // Failure is not thrown but returned as 0, which the callers' later checks reject as a width,
  // height or maximum value.
  std::int64_t integer() {
    if (failed || !skip_space()) return fail();
    int c = std::fgetc(file);
    const bool negative = c == '-';
    if (c == '+' || c == '-') c = std::fgetc(file);
    if (c == EOF || !std::isdigit(c)) return fail();
    std::int64_t value = 0;
    for (; c != EOF && std::isdigit(c); c = std::fgetc(file)) {
      // The cap keeps value * 10 within 64 bits however many digits follow, and the product of two
      // capped sizes is 2^62, which still fits.
      value = std::min<std::int64_t>(value * 10 + (c - '0'), INT64_C(1) << 31);  // saturates above any valid size
    }
    // The byte after the digits goes back, so that separator() can later consume exactly that one
    // byte.
    if (c != EOF) std::ungetc(c, file);
    return negative ? -value : value;
  }

  // The next white-space-free word as a float; fallback when it is none.
  float real(float fallback) {
    if (failed || !skip_space()) return fallback;
    std::string word;
    int c = std::fgetc(file);
    // The length cap stops a file without white space from being read whole into word.
    for (; c != EOF && !std::isspace(c) && word.size() < 64; c = std::fgetc(file)) word += static_cast<char>(c);
    if (c != EOF) std::ungetc(c, file);
    char* end = nullptr;
    const float value = std::strtof(word.c_str(), &end);
    // strtof stops at the first character it cannot use, so the end pointer must reach the end of
    // the word; "1.0x" gives the fallback.
    if (word.empty() || end != word.c_str() + word.size()) {
      failed = true;
      return fallback;
    }
    return value;
  }

  // The single byte that ends the header.
  void separator() { std::fgetc(file); }

 private:
  // Leaves the first non-space byte unread for the caller; false means the file ended first.
  bool skip_space() {
    int c = std::fgetc(file);
    while (c != EOF && std::isspace(c)) c = std::fgetc(file);
    if (c == EOF) return false;
    std::ungetc(c, file);
    return true;
  }
  std::int64_t fail() {
    failed = true;
    return 0;
  }

  std::FILE* file;
  bool failed = false;
};

// A short read counts as failure, and a request for zero bytes succeeds without touching the file.
bool read_exact(std::FILE* file, void* data, std::size_t bytes) {
  return bytes == 0 || std::fread(data, 1, bytes, file) == bytes;
}

// The shared PPM/PGM reader; eight_bit asks for byte samples.
ImageBase::Ptr load_ppm_file_intern(const std::string& filename, bool eight_bit) {
  CFile file(filename, "rb");
  char magic[2] = {0, 0};
  if (!read_exact(file.get(), magic, 2) || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6')) {
    throw util::Exception("PPM signature did not match");
  }
  const int channels = magic[1] == '5' ? 1 : 3;
  HeaderReader header(file.get());
  const std::int64_t width = header.integer();
  const std::int64_t height = header.integer();
  const std::int64_t maxval = header.integer();
  // Exactly one byte is dropped, not a run of white space, because the first sample may itself
  // have the value of a space or newline.
  header.separator();

  // This must precede check_samples_fit, which divides by the product and relies on its limit.
  // Zero and negative sizes can pass here and are rejected there.
  if (width * height > detail::MAX_PIXELS) throw util::Exception("Image too friggin huge");
  if (maxval > 65535 || (eight_bit && maxval > 255) || maxval <= 0) {
    throw util::Exception("PPM max value is invalid");
  }
  const bool wide = maxval > 255;
  detail::check_samples_fit(file, width, height, channels, wide ? 2 : 1);
  // Both sizes are now positive with a product of at most 2^28, so neither is cut by the
  // conversion to int.
  const int w = static_cast<int>(width), h = static_cast<int>(height);

  if (!wide) {
    Image<unsigned char>::Ptr bytes = Image<unsigned char>::create(w, h, channels);
    if (!read_exact(file.get(), bytes->get_byte_pointer(), bytes->get_byte_size())) {
      throw util::Exception("Image data truncated");
    }
    if (eight_bit) return bytes;
    // A 16-bit read of a file with 1-byte samples widens them.
    Image<unsigned short>::Ptr widened = Image<unsigned short>::create(w, h, channels);
    // Values are copied unscaled: a sample of 200 stays 200, whatever the maximum value.
    std::copy(bytes->get_data().begin(), bytes->get_data().end(), widened->get_data().begin());
    return widened;
  }
  Image<unsigned short>::Ptr image = Image<unsigned short>::create(w, h, channels);
  if (!read_exact(file.get(), image->get_byte_pointer(), image->get_byte_size())) {
    throw util::Exception("Image data truncated");
  }
  // The file stores the high byte first. Bytes 12 34 (hex) are read as 0x3412; the shifts give
  // 0x34 | 0x341200, and the cast keeps the low 16 bits, 0x1234.
  for (unsigned short& v : image->get_data()) v = static_cast<unsigned short>((v >> 8) | (v << 8));
  return image;
}

// The shared PPM/PGM writer for byte and 16-bit images.
void save_ppm_file_intern(ImageBase::ConstPtr image, const std::string& filename) {
  if (image == nullptr) throw std::invalid_argument("Null image given");
  if (image->channels() != 1 && image->channels() != 3) {
    throw std::invalid_argument("Supports 1 and 3 channel images only");
  }
  const ImageType type = image->get_type();
  if (type != IMAGE_TYPE_UINT8 && type != IMAGE_TYPE_UINT16) throw std::invalid_argument("Invalid image format");
  const int maxval = type == IMAGE_TYPE_UINT8 ? 255 : 65535;

  CFile file(filename, "wb");
  std::fprintf(file.get(), "%s\n%d %d %d\n", image->channels() == 1 ? "P5" : "P6", image->width(), image->height(),
               maxval);
  if (type == IMAGE_TYPE_UINT8) {
    std::fwrite(image->get_byte_pointer(), 1, image->get_byte_size(), file.get());
  } else {
    // The type check above is what makes this cast valid.
    const auto& samples = std::static_pointer_cast<const TypedImageBase<unsigned short>>(image)->get_data();
    std::vector<unsigned char> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      bytes[2 * i] = static_cast<unsigned char>(samples[i] >> 8);
      bytes[2 * i + 1] = static_cast<unsigned char>(samples[i] & 0xFF);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  }
  // ferror has to come first, since close() clears the handle that get() returns.
  if (std::ferror(file.get()) || !file.close()) throw util::FileException(filename, std::strerror(errno));
}

// Listed character by character so that there is no terminating zero and sizeof is the exact
// number of bytes written and compared.
constexpr char IVMI_SIGNATURE[11] = {'\x89', 'I', 'V', 'M', '_', 'I', 'M', 'A', 'G', 'E', '\n'};

struct IvmiHeader {
  std::int32_t width, height, channels, type;
};

// Leaves the file at the first sample. The fields are returned as read; load_ivmi_file checks them
// before it allocates.
IvmiHeader read_ivmi_header(CFile& file) {
  char signature[sizeof IVMI_SIGNATURE];
  if (!read_exact(file.get(), signature, sizeof signature) ||
      std::memcmp(signature, IVMI_SIGNATURE, sizeof signature) != 0) {
    throw util::Exception("Invalid file signature");
  }
  std::int32_t fields[4];
  if (!read_exact(file.get(), fields, sizeof fields)) throw util::Exception("Error reading headers");
  return IvmiHeader{fields[0], fields[1], fields[2], fields[3]};
}

// Only the filename is lowercased, so suffix must be given in lower case.
bool has_suffix(const std::string& filename, const char* suffix) {
  return util::string::lowercase(util::string::right(filename, std::strlen(suffix))) == suffix;
}

}  // namespace

// A file that cannot be opened ends the search at once, while a format error moves on to the next
// reader, which opens the file afresh. A damaged JPEG therefore also ends as "Cannot determine
// image format".
Image<unsigned char>::Ptr load_file(const std::string& filename) {
  try {
    return load_jpg_file(filename);
  } catch (const util::FileException& e) {
    throw util::Exception("Error opening file: ", e.what());
  } catch (const util::Exception&) {
  }
  try {
    return load_ppm_file(filename);
  } catch (const util::FileException& e) {
    throw util::Exception("Error opening file: ", e.what());
  } catch (const util::Exception&) {
    throw util::Exception("Cannot determine image format");
  }
}

ImageHeaders load_file_headers(const std::string& filename) {
  try {
    return load_jpg_file_headers(filename);
  } catch (const util::FileException& e) {
    throw util::Exception("Error opening file: ", e.what());
  } catch (const util::Exception&) {
  }
  try {
    return load_ivmi_file_headers(filename);
  } catch (const util::FileException& e) {
    throw util::Exception("Error opening file: ", e.what());
  } catch (const util::Exception&) {
    throw util::Exception("Cannot determine image format");
  }
}

Image<unsigned char>::Ptr load_ppm_file(const std::string& filename) {
  // With eight_bit set, a maximum above 255 throws, so the result is a byte image and the cast
  // holds.
  return std::static_pointer_cast<Image<unsigned char>>(load_ppm_file_intern(filename, true));
}

Image<unsigned short>::Ptr load_ppm_16_file(const std::string& filename) {
  // Without eight_bit both branches return 16-bit samples, the narrow one after widening.
  return std::static_pointer_cast<Image<unsigned short>>(load_ppm_file_intern(filename, false));
}

void save_ppm_file(Image<unsigned char>::ConstPtr image, const std::string& filename) {
  save_ppm_file_intern(image, filename);
}

void save_ppm_16_file(Image<unsigned short>::ConstPtr image, const std::string& filename) {
  save_ppm_file_intern(image, filename);
}

Image<float>::Ptr load_pfm_file(const std::string& filename) {
  CFile file(filename, "rb");
  char magic[2] = {0, 0};
  if (!read_exact(file.get(), magic, 2) || magic[0] != 'P' || (magic[1] != 'f' && magic[1] != 'F')) {
    throw util::Exception("PPM signature did not match");
  }
  const int channels = magic[1] == 'f' ? 1 : 3;
  HeaderReader header(file.get());
  const std::int64_t width = header.integer();
  const std::int64_t height = header.integer();
  // An unreadable scale does not reject the file: the fallback means little-endian samples left
  // unscaled.
  float scale = header.real(-1.0f);
  header.separator();

  if (width * height > detail::MAX_PIXELS) throw util::Exception("Image too friggin huge");
  detail::check_samples_fit(file, width, height, channels, sizeof(float));
  Image<float>::Ptr image = Image<float>::create(static_cast<int>(width), static_cast<int>(height), channels);
  const std::size_t row = image->get_byte_size() / static_cast<std::size_t>(height);
  char* bytes = image->get_byte_pointer();
  // The first row in the file is the bottom one; with height 3 the rows land at y = 2, 1, 0.
  for (std::int64_t y = height - 1; y >= 0; --y) {
    if (!read_exact(file.get(), bytes + static_cast<std::size_t>(y) * row, row)) {
      throw util::Exception("Image data truncated");
    }
  }
  file.close();

  // The sign selects the byte order and the magnitude the factor: -2.0 doubles without swapping,
  // 1.0 swaps without multiplying. Swapping must come before the multiplication, which needs real
  // values.
  if (scale < 0.0f) {
    scale = -scale;
  } else if (scale > 0.0f) {
    for (float& v : image->get_data()) {
      std::uint32_t bits;
      // memcpy moves the bits without breaking the aliasing rules. A big-endian 1.0 is read as
      // 0x0000803F and swapped to 0x3F800000.
      std::memcpy(&bits, &v, sizeof bits);
      bits = __builtin_bswap32(bits);
      std::memcpy(&v, &bits, sizeof bits);
    }
  }
  if (scale != 1.0f) {
    for (float& v : image->get_data()) v *= scale;
  }
  return image;
}

void save_pfm_file(Image<float>::ConstPtr image, const std::string& filename) {
  if (image == nullptr) throw std::invalid_argument("Null image given");
  if (image->channels() != 1 && image->channels() != 3) {
    throw std::invalid_argument("Supports 1 and 3 channel images only");
  }
  CFile file(filename, "wb");
  std::fprintf(file.get(), "%s\n%d %d -1.0\n", image->channels() == 1 ? "Pf" : "PF", image->width(),
               image->height());
  // Computed from the width rather than by dividing by the height, so an image of height 0 causes
  // no division by zero.
  const std::size_t row = static_cast<std::size_t>(image->width()) * image->channels() * sizeof(float);
  const char* bytes = image->get_byte_pointer();
  for (int y = image->height() - 1; y >= 0 && row > 0; --y) {
    std::fwrite(bytes + static_cast<std::size_t>(y) * row, 1, row, file.get());
  }
  if (std::ferror(file.get()) || !file.close()) throw util::FileException(filename, std::strerror(errno));
}

ImageBase::Ptr load_ivmi_file(const std::string& filename) {
  CFile file(filename, "rb");
  const IvmiHeader header = read_ivmi_header(file);
  // Widened before multiplying: 65536 by 65536 would overflow 32 bits, but here gives 2^32 and is
  // rejected.
  if (static_cast<std::int64_t>(header.width) * header.height > detail::MAX_PIXELS) {
    throw util::Exception("Ridiculously large image");
  }
  // Must come before the cast and the table lookup, which would otherwise use an index taken
  // straight from the file.
  if (header.type < IMAGE_TYPE_UINT8 || header.type > IMAGE_TYPE_DOUBLE) {
    throw util::Exception("Invalid image type");
  }
  const ImageType type = static_cast<ImageType>(header.type);
  // Bytes per sample, indexed by ImageType. A new element type needs an entry here and a matching
  // upper bound above.
  static constexpr int SAMPLE_SIZES[] = {0, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
  detail::check_samples_fit(file, header.width, header.height, header.channels, SAMPLE_SIZES[type]);
  ImageBase::Ptr image = create_for_type(type, header.width, header.height, header.channels);
  if (!read_exact(file.get(), image->get_byte_pointer(), image->get_byte_size())) {
    throw util::FileException(filename, std::strerror(errno));
  }
  return image;
}

ImageHeaders load_ivmi_file_headers(const std::string& filename) {
  CFile file(filename, "rb");
  const IvmiHeader header = read_ivmi_header(file);
  return ImageHeaders{header.width, header.height, header.channels, static_cast<ImageType>(header.type)};
}

void save_ivmi_file(ImageBase::ConstPtr image, const std::string& filename) {
  if (image == nullptr) throw std::invalid_argument("Null image given");
  // The order must match the one in which read_ivmi_header fills IvmiHeader.
  const std::int32_t fields[4] = {image->width(), image->height(), image->channels(),
                                  static_cast<std::int32_t>(image->get_type())};
  CFile file(filename, "wb");
  std::fwrite(IVMI_SIGNATURE, 1, sizeof IVMI_SIGNATURE, file.get());
  std::fwrite(fields, 1, sizeof fields, file.get());
  if (image->get_byte_size() > 0) std::fwrite(image->get_byte_pointer(), 1, image->get_byte_size(), file.get());
  if (std::ferror(file.get()) || !file.close()) throw util::FileException(filename, std::strerror(errno));
}

void save_file(Image<unsigned char>::ConstPtr image, const std::string& filename) {
  if (has_suffix(filename, ".jpg") || has_suffix(filename, ".jpeg")) {
    save_jpg_file(image, filename, 85);
  } else if (has_suffix(filename, ".ppm")) {
    save_ppm_file(image, filename);
  } else {
    throw util::Exception("Output filetype not supported");
  }
}

void save_file(Image<unsigned char>::Ptr image, const std::string& filename) {
  // The explicit conversion selects the ConstPtr overload; passing image as it is would call this
  // function again without end.
  save_file(Image<unsigned char>::ConstPtr(image), filename);
}

void save_file(Image<float>::ConstPtr image, const std::string& filename) {
  if (!has_suffix(filename, ".pfm")) throw util::Exception("Output filetype not supported");
  save_pfm_file(image, filename);
}

void save_file(Image<float>::Ptr image, const std::string& filename) {
  save_file(Image<float>::ConstPtr(image), filename);
}

}  // namespace image
}  // namespace ivm
