// Image files: JPEG (libjpeg), binary PGM/PPM with 8 or 16 bits per sample,
// PFM with 32-bit floats and IVMI, the library's own raw format for any
// element type.
//
// Errors are thrown: util::FileException (file name and the system's reason)
// when a file cannot be opened, util::Exception for format errors,
// std::invalid_argument for bad arguments. Every reader closes its file
// before its exception leaves, and no reader reads past what the file holds:
// a header with no pixels, with more samples than the file's bytes or with
// a size that overflows is rejected.
#pragma once

#include <string>

#include "ivm/image.h"

namespace ivm {
namespace image {

struct ImageHeaders {
  int width = 0;
  int height = 0;
  int channels = 0;
  ImageType type = IMAGE_TYPE_UNKNOWN;
};

// A JPEG, else an 8-bit binary PPM/PGM. util::Exception "Error opening
// file: " + reason when the file cannot be opened, "Cannot determine image
// format" when it is neither.
Image<unsigned char>::Ptr load_file(const std::string& filename);
// The headers of a JPEG, else of an IVMI file, with the same errors.
ImageHeaders load_file_headers(const std::string& filename);

// Greyscale (1 channel) or RGB (3 channels) JPEG; any decoder warning
// rejects the file. With exif, an APP1 "Exif" block is appended to it.
Image<unsigned char>::Ptr load_jpg_file(const std::string& filename, std::string* exif = nullptr);
ImageHeaders load_jpg_file_headers(const std::string& filename);
// Writes a 1- or 3-channel image with quality 0 to 100 (baseline, library defaults).
void save_jpg_file(Image<unsigned char>::ConstPtr image, const std::string& filename, int quality);

// Binary PGM ("P5") and PPM ("P6"). load_ppm_file accepts a maximum value
// up to 255; load_ppm_16_file reads samples of two bytes (most significant
// first) for a maximum above 255 and widens 1-byte samples otherwise.
Image<unsigned char>::Ptr load_ppm_file(const std::string& filename);
Image<unsigned short>::Ptr load_ppm_16_file(const std::string& filename);
void save_ppm_file(Image<unsigned char>::ConstPtr image, const std::string& filename);
void save_ppm_16_file(Image<unsigned short>::ConstPtr image, const std::string& filename);

// PFM: rows bottom-up, little-endian for a negative scale, big-endian for a
// positive one; samples are multiplied by the scale's magnitude when it is
// not 1. Written with scale -1.0.
Image<float>::Ptr load_pfm_file(const std::string& filename);
void save_pfm_file(Image<float>::ConstPtr image, const std::string& filename);

// IVMI: an 11-byte signature, width, height, channels and element type as
// little-endian 32-bit integers, then the samples as held in memory.
ImageBase::Ptr load_ivmi_file(const std::string& filename);
ImageHeaders load_ivmi_file_headers(const std::string& filename);
void save_ivmi_file(ImageBase::ConstPtr image, const std::string& filename);

// By extension, case-insensitive: ".jpg"/".jpeg" (JPEG of quality 85) and
// ".ppm" for bytes, ".pfm" for floats; else util::Exception "Output
// filetype not supported".
void save_file(Image<unsigned char>::ConstPtr image, const std::string& filename);
void save_file(Image<unsigned char>::Ptr image, const std::string& filename);
void save_file(Image<float>::ConstPtr image, const std::string& filename);
void save_file(Image<float>::Ptr image, const std::string& filename);

}  // namespace image
}  // namespace ivm
