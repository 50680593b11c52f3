// JPEG reading and writing on libjpeg.
//
// libjpeg reports errors through callbacks that must not return. Ours jump
// back (longjmp) to the stage function that called into the library, which
// then returns false; the caller throws. No exception ever passes through a
// libjpeg frame, and the stage functions hold only trivially destructible
// locals, so the jump skips no destructor.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

#include "ivm/image_file.h"
#include "ivm/image_io.h"
#include "util/exception.h"

namespace ivm {
namespace image {

namespace {

struct JpegError {
  jpeg_error_mgr manager;  // first: libjpeg hands its address back to the callbacks
  std::jmp_buf jump;
  const char* message;     // the text the caller throws
  char detail[JMSG_LENGTH_MAX];
};

JpegError* error_of(j_common_ptr cinfo) { return reinterpret_cast<JpegError*>(cinfo->err); }

// Fatal decoder errors: the file is no JPEG or is broken.
void jpg_error_handler(j_common_ptr cinfo) {
  JpegError* error = error_of(cinfo);
  error->message = "JPEG format not recognized";
  std::longjmp(error->jump, 1);
}

// Decoder messages: a warning (negative level: corrupt or truncated data)
// rejects the file; trace messages are ignored.
void jpg_message_handler(j_common_ptr cinfo, int msg_level) {
  if (msg_level >= 0) return;
  JpegError* error = error_of(cinfo);
  error->message = "JPEG data corrupt";
  std::longjmp(error->jump, 1);
}

// Fatal encoder errors (a failed write, an empty image): the library's own text.
void jpg_compress_error_handler(j_common_ptr cinfo) {
  JpegError* error = error_of(cinfo);
  (*cinfo->err->format_message)(cinfo, error->detail);
  error->message = error->detail;
  std::longjmp(error->jump, 1);
}

// A decompressor and its file, released on every way out.
struct Decompressor {
  explicit Decompressor(const std::string& filename) : file(filename, "rb") {
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = &jpg_error_handler;
    error.manager.emit_message = &jpg_message_handler;
    error.message = "";
  }
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  [[noreturn]] void fail() const { throw util::Exception(error.message); }

  detail::CFile file;
  JpegError error;
  jpeg_decompress_struct cinfo;
  bool created = false;
};

// Stage functions: each arms the jump, calls the library and returns false
// when it failed.
bool create_decompressor(Decompressor* d, bool save_exif) {
  if (setjmp(d->error.jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  jpeg_stdio_src(&d->cinfo, d->file.get());
  if (save_exif) jpeg_save_markers(&d->cinfo, JPEG_APP0 + 1, 0xFFFF);
  return true;
}

bool read_header(Decompressor* d, int* result) {
  if (setjmp(d->error.jump)) return false;
  *result = jpeg_read_header(&d->cinfo, FALSE);
  return true;
}

bool start_decompress(Decompressor* d) {
  if (setjmp(d->error.jump)) return false;
  jpeg_start_decompress(&d->cinfo);
  return true;
}

bool read_scanlines(Decompressor* d, unsigned char* data, std::size_t row_stride) {
  if (setjmp(d->error.jump)) return false;
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    JSAMPROW row = data + d->cinfo.output_scanline * row_stride;
    jpeg_read_scanlines(&d->cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d->cinfo);
  return true;
}

// Opens, reads the header and checks the colour space; returns the channel count.
int open_and_read_header(Decompressor* d, bool save_exif) {
  if (!create_decompressor(d, save_exif)) d->fail();
  int result = 0;
  if (!read_header(d, &result)) d->fail();
  if (result != JPEG_HEADER_OK) throw util::Exception("JPEG header not recognized");
  if (d->cinfo.out_color_space == JCS_GRAYSCALE) return 1;
  if (d->cinfo.out_color_space == JCS_RGB) return 3;
  throw util::Exception("Invalid JPEG color space");
}

void copy_exif(const jpeg_decompress_struct& cinfo, std::string* exif) {
  const jpeg_saved_marker_ptr marker = cinfo.marker_list;
  if (marker == nullptr || marker->marker != JPEG_APP0 + 1 || marker->data_length <= 6) return;
  static const unsigned char EXIF_ID[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (std::memcmp(marker->data, EXIF_ID, sizeof EXIF_ID) != 0) return;
  exif->append(reinterpret_cast<const char*>(marker->data), marker->data_length);
}

// A compressor and its file, released on every way out.
struct Compressor {
  explicit Compressor(const std::string& filename) : file(filename, "wb") {
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = &jpg_compress_error_handler;
    error.message = "";
  }
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
  }

  detail::CFile file;
  JpegError error;
  jpeg_compress_struct cinfo;
  bool created = false;
};

bool compress(Compressor* c, const unsigned char* data, int width, int height, int channels, int quality) {
  if (setjmp(c->error.jump)) return false;
  jpeg_create_compress(&c->cinfo);
  c->created = true;
  jpeg_stdio_dest(&c->cinfo, c->file.get());
  c->cinfo.image_width = static_cast<JDIMENSION>(width);
  c->cinfo.image_height = static_cast<JDIMENSION>(height);
  c->cinfo.input_components = channels;
  c->cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c->cinfo);
  jpeg_set_quality(&c->cinfo, quality, TRUE);
  jpeg_start_compress(&c->cinfo, TRUE);
  const std::size_t row_stride = static_cast<std::size_t>(width) * channels;
  while (c->cinfo.next_scanline < c->cinfo.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(data) + c->cinfo.next_scanline * row_stride;
    jpeg_write_scanlines(&c->cinfo, &row, 1);
  }
  jpeg_finish_compress(&c->cinfo);
  return true;
}

}  // namespace

Image<unsigned char>::Ptr load_jpg_file(const std::string& filename, std::string* exif) {
  Decompressor d(filename);
  open_and_read_header(&d, exif != nullptr);
  if (exif != nullptr) copy_exif(d.cinfo, exif);
  if (!start_decompress(&d)) d.fail();
  Image<unsigned char>::Ptr image = Image<unsigned char>::create(
      static_cast<int>(d.cinfo.output_width), static_cast<int>(d.cinfo.output_height), d.cinfo.output_components);
  const std::size_t row_stride = static_cast<std::size_t>(image->width()) * image->channels();
  if (!read_scanlines(&d, image->get_data_pointer(), row_stride)) d.fail();
  return image;
}

ImageHeaders load_jpg_file_headers(const std::string& filename) {
  Decompressor d(filename);
  const int channels = open_and_read_header(&d, false);
  return ImageHeaders{static_cast<int>(d.cinfo.image_width), static_cast<int>(d.cinfo.image_height), channels,
                      IMAGE_TYPE_UINT8};
}

void save_jpg_file(Image<unsigned char>::ConstPtr image, const std::string& filename, int quality) {
  if (image == nullptr) throw std::invalid_argument("Null image given");
  if (image->channels() != 1 && image->channels() != 3) throw util::Exception("Invalid image color space");
  Compressor c(filename);
  if (!compress(&c, image->get_data_pointer(), image->width(), image->height(), image->channels(), quality)) {
    throw util::Exception("JPEG writing failed: ", c.error.message);
  }
  if (!c.file.close()) throw util::FileException(filename, std::strerror(errno));
}

}  // namespace image
}  // namespace ivm
