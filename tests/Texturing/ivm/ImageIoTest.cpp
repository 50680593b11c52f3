// Image files: JPEG against an independent decoder and with broken input,
// byte-exact PPM, PFM and IVMI files, headers that promise more than the
// file holds, and the format detection of load_file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <jpeglib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/TempFolder.h"
#include "ivm/image_io.h"
#include "util/exception.h"

namespace {

using ivm::Image;
using kestor_test::TempFolder;
namespace img = ivm::image;
using ByteImage = Image<unsigned char>;

// The folder comes from a macro that the build must define as a string literal.
const std::string SAMPLE_JPEG = std::string(KESTOR_OPENCV_SAMPLES_DIR) + "/aero1.jpg";  // 640 × 480 colour
const std::string SAMPLE_GREY_JPEG = std::string(KESTOR_OPENCV_SAMPLES_DIR) + "/left01.jpg";

// The message of the util::Exception that call throws ("" when none).
template <typename Call>
std::string error_of(Call call) {
  // Only util::Exception and its subclasses are caught. A std::invalid_argument passes through,
  // unless it shares that base, so tests for null or unsupported arguments use EXPECT_THROW or
  // their own catch.
  try {
    call();
  } catch (const util::Exception& e) {
    return e.what();
  }
  return "";
}

// A smooth test picture: gradients and a soft disc, which JPEG keeps well.
ByteImage::Ptr smooth_image(int w, int h, int channels) {
  ByteImage::Ptr image = ByteImage::create(w, h, channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The distance from the centre is a fraction of the width, so the disc keeps its proportions
      // at any size.
      const double r = std::hypot(x - w / 2.0, y - h / 2.0) / w;
      for (int k = 0; k < channels; ++k) {
        // Channel 0 rises to the right, channel 1 downwards and the rest hold the disc. Each value
        // stays within 0 to 255, which the cast needs: at x = 48 of 96 the ramp is 127.5, stored
        // as 127, and the disc peaks at 255 * exp(0) = 255.
        const double v = k == 0 ? 255.0 * x / w : k == 1 ? 255.0 * y / h : 255.0 * std::exp(-8 * r * r);
        image->at(x, y, k) = static_cast<unsigned char>(v);
      }
    }
  return image;
}

// Both images must have the same number of values, and at least one: the loop is bounded by the
// first image alone and the sum is divided by its count. The caller asserts the size and channels
// beforehand.
double mean_abs_diff(const ByteImage& a, const ByteImage& b) {
  double sum = 0;
  for (int i = 0; i < a.get_value_amount(); ++i) sum += std::abs(int(a.at(i)) - int(b.at(i)));
  return sum / a.get_value_amount();
}

// Writes a 4-channel CMYK JPEG with libjpeg directly.
void write_cmyk_jpeg(const std::string& filename) {
  std::FILE* file = std::fopen(filename.c_str(), "wb");
  // A fatal assertion leaves only this helper, not the test that called it.
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The error handler has to be in place before jpeg_create_compress, which may already report
  // errors through it. The standard handler ends the process on a fatal error.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = 8;
  cinfo.image_height = 8;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  // The defaults are derived from the input colour space, so that has to be set first.
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  unsigned char row[8 * 4] = {};
  // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter; the same
  // zeroed row is written eight times.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // Finishing flushes the remaining data to the stream, so the file may be closed only afterwards.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

TEST(ImageIoJpeg, ReadsLikeAnIndependentDecoder) {
  const ByteImage::Ptr ours = img::load_jpg_file(SAMPLE_JPEG);
  cv::Mat reference = cv::imread(SAMPLE_JPEG, cv::IMREAD_COLOR);
  ASSERT_FALSE(reference.empty());
  // OpenCV returns colour pixels in blue, green, red order; without the conversion channels 0 and
  // 2 would be compared crosswise.
  cv::cvtColor(reference, reference, cv::COLOR_BGR2RGB);
  ASSERT_EQ(ours->width(), 640);
  ASSERT_EQ(ours->height(), 480);
  ASSERT_EQ(ours->channels(), 3);
  double sum = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      for (int k = 0; k < 3; ++k) sum += std::abs(int(ours->at(x, y, k)) - int(reference.at<cv::Vec3b>(y, x)[k]));
  // The limit is half a grey level on average over 921600 samples, which leaves room for small
  // rounding differences between two decoder builds.
  EXPECT_LT(sum / (640.0 * 480 * 3), 0.5) << "same decoder settings: (nearly) the same pixels";

  // A grey file keeps its single channel and is not expanded to three.
  const ByteImage::Ptr grey = img::load_file(SAMPLE_GREY_JPEG);
  EXPECT_EQ(grey->channels(), 1);
  const img::ImageHeaders headers = img::load_file_headers(SAMPLE_JPEG);
  EXPECT_EQ(headers.width, 640);
  EXPECT_EQ(headers.height, 480);
  EXPECT_EQ(headers.channels, 3);
  EXPECT_EQ(headers.type, ivm::IMAGE_TYPE_UINT8);
}

TEST(ImageIoJpeg, RoundTripAtQuality100) {
  TempFolder folder;
  for (int channels : {1, 3}) {
    const ByteImage::Ptr image = smooth_image(96, 64, channels);
    const std::string file = folder.file("round.jpg");
    // Even quality 100 is lossy, because of the transform, the rounding and, for three channels,
    // the colour conversion. The pixels are therefore compared by mean difference and not for
    // equality.
    img::save_jpg_file(image, file, 100);
    const ByteImage::Ptr back = img::load_file(file);
    ASSERT_EQ(back->width(), 96);
    ASSERT_EQ(back->height(), 64);
    ASSERT_EQ(back->channels(), channels);
    EXPECT_LE(mean_abs_diff(*image, *back), 2.0) << channels << " channels";
  }
}

TEST(ImageIoJpeg, SaveFileChoosesByExtension) {
  TempFolder folder;
  const ByteImage::Ptr image = smooth_image(16, 16, 3);
  for (const char* name : {"a.JPG", "b.jpeg"}) {
    img::save_file(image, folder.file(name));
    // A JPEG stream starts with the bytes FF D8, so this checks the format really written and not
    // just the name. The capitals in "a.JPG" show that the case of the extension is ignored.
    EXPECT_EQ(folder.read(name).substr(0, 2), "\xFF\xD8") << name;
  }
  img::save_file(image, folder.file("c.PPM"));
  EXPECT_EQ(folder.read("c.PPM").substr(0, 2), "P6");
  EXPECT_EQ(error_of([&] { img::save_file(image, folder.file("d.png")); }), "Output filetype not supported");
  // The pixel type counts as well as the extension: a float image is refused for .jpg although the
  // byte image above was accepted.
  EXPECT_EQ(error_of([&] { img::save_file(Image<float>::create(1, 1, 1), folder.file("e.jpg")); }),
            "Output filetype not supported");
}

TEST(ImageIoJpeg, WriterErrors) {
  TempFolder folder;
  // A null image is an argument error, while an image with an unsuitable channel count raises the
  // library's own exception with a message.
  EXPECT_THROW(img::save_jpg_file(ByteImage::ConstPtr(), folder.file("x.jpg"), 90), std::invalid_argument);
  EXPECT_EQ(error_of([&] { img::save_jpg_file(ByteImage::create(2, 2, 4), folder.file("x.jpg"), 90); }),
            "Invalid image color space");
  EXPECT_THROW(img::save_jpg_file(ByteImage::create(2, 2, 3), folder.file("no/folder.jpg"), 90),
               util::FileException);
  // A write that fails on a full device is an error, not a silent loss.
  EXPECT_NE(error_of([&] { img::save_jpg_file(smooth_image(256, 256, 3), "/dev/full", 100); }), "");
  // An image without pixels is not null, yet it cannot be stored as JPEG and must produce an error
  // too.
  EXPECT_NE(error_of([&] { img::save_jpg_file(ByteImage::create(0, 0, 3), folder.file("empty.jpg"), 90); }), "");
}

TEST(ImageIoJpeg, BrokenFilesAreRejected) {
  TempFolder folder;
  img::save_jpg_file(smooth_image(64, 64, 3), folder.file("whole.jpg"), 95);
  const std::string whole = folder.read("whole.jpg");
  // The first half keeps the headers intact and cuts the pixel data. libjpeg's usual file source
  // merely warns about an early end, but the loader is expected to fail.
  folder.write("half.jpg", whole.substr(0, whole.size() / 2));
  folder.write("empty.jpg", "");
  std::mt19937 rng(5);
  std::string noise(4000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  folder.write("noise.jpg", noise);
  std::string corrupt = whole;
  // The generator continues from the noise above, so the 64 replaced bytes are the same on each
  // run. They lie in the middle, well past the headers.
  for (std::size_t i = whole.size() / 2; i < whole.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(rng());
  folder.write("corrupt.jpg", corrupt);
  write_cmyk_jpeg(folder.file("cmyk.jpg"));

  const struct {
    const char* name;
    const char* jpeg_error;
  } cases[] = {
      {"half.jpg", "JPEG data corrupt"},
      {"empty.jpg", "JPEG format not recognized"},
      {"noise.jpg", "JPEG format not recognized"},
      {"cmyk.jpg", "Invalid JPEG color space"},
  };
  for (const auto& c : cases) {
    // The direct loader gives the specific JPEG error. load_file below does not pass it on: it
    // goes on to the other formats and reports only that none of them fitted.
    EXPECT_EQ(error_of([&] { img::load_jpg_file(folder.file(c.name)); }), c.jpeg_error) << c.name;
    EXPECT_EQ(error_of([&] { img::load_file(folder.file(c.name)); }), "Cannot determine image format") << c.name;
  }
  // Random bytes inside the scan may decode to garbage pixels or be caught
  // as corrupt: either way the call returns or throws, the process lives.
  ByteImage::Ptr garbled;
  // The pointer is assigned only if the load returns, so after an exception it is still null and
  // the size checks are skipped.
  const std::string error = error_of([&] { garbled = img::load_jpg_file(folder.file("corrupt.jpg")); });
  if (error.empty()) {
    ASSERT_NE(garbled, nullptr);
    // The size comes from the header, which lies before the damaged bytes, so it must be right
    // even when the pixels are not.
    EXPECT_EQ(garbled->width(), 64);
  }
  // Reading the headers alone already rejects the colour space, without decoding any pixels.
  EXPECT_EQ(error_of([&] { img::load_jpg_file_headers(folder.file("cmyk.jpg")); }), "Invalid JPEG color space");
}

TEST(ImageIoJpeg, ExifBlockIsReturned) {
  TempFolder folder;
  const std::string file = folder.file("exif.jpg");
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = 8;
    cinfo.image_height = 8;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Ten bytes with zeros among them, so the block must be handled by length and not as a C
    // string. The last one, 42, is the character '*'.
    const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
    // libjpeg accepts extra markers only after jpeg_start_compress and before the first scanline.
    // JPEG_APP0 + 1 is APP1, the marker that carries Exif.
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
    unsigned char row[8] = {};
    while (cinfo.next_scanline < 8) {
      JSAMPROW rows[1] = {row};
      jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The file must be closed before it is loaded below, or buffered bytes could still be absent
    // from it.
    std::fclose(out);
  }
  std::string data = "prefix:";
  img::load_jpg_file(file, &data);
  // The block is appended to what the string already held: 7 characters of prefix and 10 of data
  // make 17. The length is given explicitly because the literal contains zeros.
  EXPECT_EQ(data, std::string("prefix:Exif\0\0MM\0*", 17));

  img::save_jpg_file(smooth_image(8, 8, 1), folder.file("plain.jpg"), 90);
  std::string none;
  img::load_jpg_file(folder.file("plain.jpg"), &none);
  // A file without an Exif block leaves the string as it was.
  EXPECT_EQ(none, "");
}

TEST(ImageIoLoadFile, MissingFileAndOtherFormats) {
  TempFolder folder;
  EXPECT_EQ(error_of([&] { img::load_file(folder.file("missing.jpg")); }),
            "Error opening file: No such file or directory");
  EXPECT_EQ(error_of([&] { img::load_file_headers(folder.file("missing.jpg")); }),
            "Error opening file: No such file or directory");
  // The PNG is valid, so the errors below are about an unsupported format and not about damaged
  // data.
  ASSERT_TRUE(cv::imwrite(folder.file("x.png"), cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3))));
  EXPECT_EQ(error_of([&] { img::load_file(folder.file("x.png")); }), "Cannot determine image format");
  EXPECT_EQ(error_of([&] { img::load_file_headers(folder.file("x.png")); }), "Cannot determine image format");

  // A PPM is the fallback.
  const ByteImage::Ptr image = smooth_image(5, 3, 3);
  img::save_ppm_file(image, folder.file("x.ppm"));
  // PPM is lossless, so the pixels must match exactly.
  EXPECT_EQ(img::load_file(folder.file("x.ppm"))->get_data(), image->get_data());
}

TEST(ImageIoPpm, WritesAndReadsExactBytes) {
  TempFolder folder;
  ByteImage::Ptr rgb = ByteImage::create(2, 1, 3);
  for (int i = 0; i < 6; ++i) rgb->at(i) = static_cast<unsigned char>(i + 1);
  img::save_ppm_file(rgb, folder.file("rgb.ppm"));
  // The header ends with a single line feed and the samples follow at once, in the order in which
  // the image stores them.
  EXPECT_EQ(folder.read("rgb.ppm"), std::string("P6\n2 1 255\n\x01\x02\x03\x04\x05\x06"));
  EXPECT_EQ(img::load_ppm_file(folder.file("rgb.ppm"))->get_data(), rgb->get_data());

  Image<unsigned short>::Ptr wide = Image<unsigned short>::create(2, 1, 1);
  wide->at(0) = 0x1234;
  wide->at(1) = 1000;
  img::save_ppm_16_file(wide, folder.file("wide.pgm"));
  // 16-bit samples are written with the high byte first: 0x1234 as 12 34 and 1000, which is
  // 0x03E8, as 03 E8. On a little-endian machine this requires a swap.
  EXPECT_EQ(folder.read("wide.pgm"), std::string("P5\n2 1 65535\n\x12\x34\x03\xE8"));
  const Image<unsigned short>::Ptr back = img::load_ppm_16_file(folder.file("wide.pgm"));
  EXPECT_EQ(back->get_data(), wide->get_data());
}

TEST(ImageIoPpm, MaximumValues) {
  TempFolder folder;
  // The length of 16 is 12 header characters plus two samples of 2 bytes. It must be given because
  // the second sample, 00 01, starts with a zero byte.
  folder.write("p5-1000.pgm", std::string("P5\n2 1 1000\n\x03\xE8\x00\x01", 16));
  // The 8-bit loader refuses a maximum above 255, since such files hold two bytes per sample. The
  // 16-bit loader takes both widths and picks one by the maximum.
  EXPECT_EQ(error_of([&] { img::load_ppm_file(folder.file("p5-1000.pgm")); }), "PPM max value is invalid");
  const Image<unsigned short>::Ptr sixteen = img::load_ppm_16_file(folder.file("p5-1000.pgm"));
  EXPECT_EQ(sixteen->get_data(), (std::vector<unsigned short>{1000, 1}));
  // The header fields may be separated by spaces as well as by line feeds.
  folder.write("p5-255.pgm", "P5 2 1 255 \x07\x09");
  EXPECT_EQ(img::load_ppm_16_file(folder.file("p5-255.pgm"))->get_data(), (std::vector<unsigned short>{7, 9}))
      << "1-byte samples are widened";
  // 70000 is above 65535, the largest value that two bytes can hold.
  folder.write("p5-70000.pgm", "P5\n1 1 70000\n\x01\x02");
  EXPECT_EQ(error_of([&] { img::load_ppm_16_file(folder.file("p5-70000.pgm")); }), "PPM max value is invalid");
}

TEST(ImageIoHeaders, BadSizesAreRejectedBeforeReading) {
  TempFolder folder;
  const std::string ivmiHeader = "\x89IVM_IMAGE\n";
  // Builds an IVMI file: the 11-byte signature, four 32-bit integers in the byte order of the
  // machine, then the given number of zero bytes as pixel data. The payload size is independent of
  // the header, so a header can promise more than follows.
  const auto ivmi = [&](std::int32_t w, std::int32_t h, std::int32_t c, std::int32_t type, std::size_t bytes) {
    std::string s = ivmiHeader;
    for (std::int32_t v : {w, h, c, type}) s.append(reinterpret_cast<const char*>(&v), 4);
    return s + std::string(bytes, '\0');
  };
  const struct {
    const char* name;
    // Several sizes are picked to defeat narrow arithmetic. 65536 * 65536 is 2^32, which wraps to
    // 0 in 32 bits. The many-channels case has 2^28 pixels with 2^30 channels, so 2^58 values, and
    // must fail for lack of data before anything of that size is allocated or read. The short PFM
    // and IVMI files need 2 * 2 * 3 * 4 = 48 bytes and hold 47.
    std::string bytes;
    std::string error;
  } cases[] = {
      {"signature.ppm", "P3\n1 1 255\n...", "PPM signature did not match"},
      {"huge.ppm", "P6\n65536 65536 255\n", "Image too friggin huge"},
      {"overflow.ppm", "P6\n2147483647 2147483647 255\n", "Image too friggin huge"},
      {"negative.ppm", "P6\n-4 4 255\n", "Invalid image size"},
      {"zero.ppm", "P6\n0 4 255\n", "Invalid image size"},
      {"comment.ppm", "P6\n# made by hand\n1 1 255\nabc", "PPM max value is invalid"},
      {"short.ppm", "P6\n4 4 255\nabc", "Image data truncated"},
      {"pfm-signature.pfm", "PX\n1 1 -1.0\n", "PPM signature did not match"},
      {"huge.pfm", "PF\n20000 20000 -1.0\n", "Image too friggin huge"},
      {"zero-height.pfm", "Pf\n4 0 -1.0\n", "Invalid image size"},
      {"short.pfm", "PF\n2 2 -1.0\n" + std::string(47, '\0'), "Image data truncated"},
      {"signature.ivmi", "\x88IVM_IMAGE\n", "Invalid file signature"},
      {"header.ivmi", ivmiHeader + "abc", "Error reading headers"},
      {"large.ivmi", ivmi(1 << 15, 1 << 14, 1, 1, 0), "Ridiculously large image"},
      {"type.ivmi", ivmi(1, 1, 1, 11, 1), "Invalid image type"},
      {"untyped.ivmi", ivmi(1, 1, 1, 0, 1), "Invalid image type"},
      {"channels.ivmi", ivmi(1, 1, 0, 1, 1), "Invalid image size"},
      {"many-channels.ivmi", ivmi(1 << 14, 1 << 14, 1 << 30, 10, 8), "Image data truncated"},
      {"short.ivmi", ivmi(2, 2, 3, 9, 47), "Image data truncated"},
  };
  for (const auto& c : cases) {
    folder.write(c.name, c.bytes);
    const std::string file = folder.file(c.name);
    std::string error;
    // The loader follows from the extension within the case name. A name with none of the three
    // would leave the error empty and fail the comparison, so a new case needs a matching name.
    if (std::strstr(c.name, ".ppm") != nullptr) error = error_of([&] { img::load_ppm_file(file); });
    if (std::strstr(c.name, ".pfm") != nullptr) error = error_of([&] { img::load_pfm_file(file); });
    if (std::strstr(c.name, ".ivmi") != nullptr) error = error_of([&] { img::load_ivmi_file(file); });
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(ImageIoPfm, LittleEndianRoundTripAndBigEndianScale) {
  TempFolder folder;
  Image<float>::Ptr image = Image<float>::create(2, 2, 1);
  for (int i = 0; i < 4; ++i) image->at(i) = 0.5f * i - 1.0f;
  img::save_file(image, folder.file("a.PFM"));
  const std::string bytes = folder.read("a.PFM");
  ASSERT_EQ(bytes.substr(0, 11), "Pf\n2 2 -1.0");
  // The header takes 12 bytes, counting the line feed after the scale, and the four floats take
  // 16.
  ASSERT_EQ(bytes.size(), 12u + 16u);
  float firstRow[2];
  // Copying the bytes avoids reading floats through a character pointer that may not be aligned
  // for them.
  std::memcpy(firstRow, bytes.data() + 12, 8);
  EXPECT_EQ(firstRow[0], image->at(0, 1, 0)) << "rows are written bottom-up";
  EXPECT_EQ(img::load_pfm_file(folder.file("a.PFM"))->get_data(), image->get_data());

  // Big-endian samples with scale 2: bottom row 1, 2; top row 3, 4.
  std::string big = "Pf\n2 2 2.0\n";
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    // On a little-endian machine the swap yields big-endian samples. The positive scale in the
    // header announces that order; a negative one, as written by save_file above, means
    // little-endian.
    bits = __builtin_bswap32(bits);
    big.append(reinterpret_cast<const char*>(&bits), 4);
  }
  folder.write("big.pfm", big);
  // The rows are flipped and each sample is multiplied by the scale: the top row 3, 4 becomes 6, 8
  // and comes first, then the bottom row 1, 2 becomes 2, 4.
  EXPECT_EQ(img::load_pfm_file(folder.file("big.pfm"))->get_data(), (std::vector<float>{6, 8, 2, 4}));
  // PFM knows only "Pf" for one channel and "PF" for three, so two channels cannot be expressed.
  EXPECT_THROW(img::save_pfm_file(Image<float>::create(1, 1, 2), folder.file("x.pfm")), std::invalid_argument);
}

TEST(ImageIoIvmi, FileLayoutAndEveryType) {
  TempFolder folder;
  Image<float>::Ptr image = Image<float>::create(2, 2, 3);
  for (int i = 0; i < 12; ++i) image->at(i) = static_cast<float>(i) * 0.25f;
  img::save_ivmi_file(image, folder.file("f.ivmi"));
  const std::string bytes = folder.read("f.ivmi");
  // 11 signature bytes, 16 for the four integers and 2 * 2 * 3 floats of 4 bytes: 11 + 16 + 48 =
  // 75.
  ASSERT_EQ(bytes.size(), 75u);
  std::string header("\x89IVM_IMAGE\n", 11);
  // The order is width, height, channels, type. These numbers are part of the file format, so
  // renumbering the image types would make existing files unreadable.
  for (std::int32_t v : {2, 2, 3, 9}) header.append(reinterpret_cast<const char*>(&v), 4);
  EXPECT_EQ(bytes.substr(0, 27), header);
  EXPECT_EQ(0, std::memcmp(bytes.data() + 27, image->get_byte_pointer(), 48));

  const ivm::ImageBase::Ptr back = img::load_ivmi_file(folder.file("f.ivmi"));
  EXPECT_EQ(back->get_type(), ivm::IMAGE_TYPE_FLOAT);
  // The loader returns the base type, and this cast gives null unless the object really holds
  // floats.
  const auto typed = std::dynamic_pointer_cast<Image<float>>(back);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->get_data(), image->get_data());
  const img::ImageHeaders headers = img::load_file_headers(folder.file("f.ivmi"));
  EXPECT_EQ(headers.width, 2);
  EXPECT_EQ(headers.channels, 3);
  EXPECT_EQ(headers.type, ivm::IMAGE_TYPE_FLOAT);

  // These bounds are the full range of valid types; 0 and 11 are rejected in the header test
  // above. A new type needs a higher bound here.
  for (int type = 1; type <= 10; ++type) {
    const ivm::ImageBase::Ptr any = img::create_for_type(static_cast<ivm::ImageType>(type), 3, 2, 2);
    // The pixel memory is filled with a byte pattern regardless of the sample type. For
    // floating-point types some patterns might be NaN, which never equals itself, so the result is
    // compared with memcmp.
    for (std::size_t i = 0; i < any->get_byte_size(); ++i) any->get_byte_pointer()[i] = static_cast<char>(i * 13);
    img::save_ivmi_file(any, folder.file("t.ivmi"));
    const ivm::ImageBase::Ptr read = img::load_ivmi_file(folder.file("t.ivmi"));
    EXPECT_EQ(read->get_type(), type);
    ASSERT_EQ(read->get_byte_size(), any->get_byte_size());
    EXPECT_EQ(0, std::memcmp(read->get_byte_pointer(), any->get_byte_pointer(), any->get_byte_size())) << type;
  }
  EXPECT_THROW(img::save_ivmi_file(ivm::ImageBase::ConstPtr(), folder.file("n.ivmi")), std::invalid_argument);
}

TEST(ImageIoPpm, WriterArgumentErrors) {
  TempFolder folder;
  const struct {
    ivm::ImageBase::Ptr image;
    const char* error;
  } cases[] = {
      {ByteImage::create(1, 1, 2), "Supports 1 and 3 channel images only"},
  };
  for (const auto& c : cases) {
    try {
      // The static cast is valid only because each row of the table holds a ByteImage; a row with
      // another pixel type would need a different call.
      img::save_ppm_file(std::static_pointer_cast<ByteImage>(c.image), folder.file("x.ppm"));
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  EXPECT_THROW(img::save_ppm_file(ByteImage::ConstPtr(), folder.file("x.ppm")), std::invalid_argument);
  // On Linux, writes to /dev/full fail for lack of space although opening it succeeds. Small
  // outputs may sit in a stream buffer until it is flushed or closed, so the writer must notice a
  // failure at that point as well.
  EXPECT_THROW(img::save_ppm_file(ByteImage::create(64, 64, 3), "/dev/full"), util::FileException);
}

}  // namespace
