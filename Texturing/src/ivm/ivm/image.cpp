/*
 * Links the run-time element type of an image to its name and to the matching Image<T>. Both name
 * lookups search one table, while creation uses its own switch, so a new element type needs an
 * entry in both, besides its ImageTypeOf specialisation.
 */
#include "ivm/image.h"

#include <cstdint>
#include <cstring>

namespace ivm {

namespace {

struct TypeName {
  ImageType type;
  const char* name;
};

// In the order in which get_type_for_string compares.
constexpr TypeName TYPE_NAMES[] = {
    {IMAGE_TYPE_SINT8, "sint8"},   {IMAGE_TYPE_SINT16, "sint16"}, {IMAGE_TYPE_SINT32, "sint32"},
    {IMAGE_TYPE_SINT64, "sint64"}, {IMAGE_TYPE_UINT8, "uint8"},   {IMAGE_TYPE_UINT16, "uint16"},
    {IMAGE_TYPE_UINT32, "uint32"}, {IMAGE_TYPE_UINT64, "uint64"}, {IMAGE_TYPE_FLOAT, "float"},
    {IMAGE_TYPE_DOUBLE, "double"},
};

}  // namespace

// The comparison is exact and case-sensitive: "uint8" is found, "UINT8" gives IMAGE_TYPE_UNKNOWN.
ImageType ImageBase::get_type_for_string(const std::string& s) {
  for (const TypeName& entry : TYPE_NAMES) {
    if (s == entry.name) return entry.type;
  }
  return IMAGE_TYPE_UNKNOWN;
}

// Returns a string literal, so the pointer stays valid and the caller must not free it.
const char* image_type_string(ImageType type) {
  for (const TypeName& entry : TYPE_NAMES) {
    if (entry.type == type) return entry.name;
  }
  return "unknown";
}

namespace image {

// Samples start at 0, and a size that allocate refuses throws from here.
ImageBase::Ptr create_for_type(ImageType type, int width, int height, int channels) {
  switch (type) {
    case IMAGE_TYPE_UINT8: return Image<std::uint8_t>::create(width, height, channels);
    case IMAGE_TYPE_UINT16: return Image<std::uint16_t>::create(width, height, channels);
    case IMAGE_TYPE_UINT32: return Image<std::uint32_t>::create(width, height, channels);
    case IMAGE_TYPE_UINT64: return Image<std::uint64_t>::create(width, height, channels);
    case IMAGE_TYPE_SINT8: return Image<std::int8_t>::create(width, height, channels);
    case IMAGE_TYPE_SINT16: return Image<std::int16_t>::create(width, height, channels);
    case IMAGE_TYPE_SINT32: return Image<std::int32_t>::create(width, height, channels);
    case IMAGE_TYPE_SINT64: return Image<std::int64_t>::create(width, height, channels);
    case IMAGE_TYPE_FLOAT: return Image<float>::create(width, height, channels);
    case IMAGE_TYPE_DOUBLE: return Image<double>::create(width, height, channels);
    // Covers IMAGE_TYPE_UNKNOWN and values outside the enumeration, such as a number cast from a
    // file; callers must test for null.
    default: return ImageBase::Ptr();
  }
}

}  // namespace image
}  // namespace ivm
