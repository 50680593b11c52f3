// The untyped face of every image: its sizes, element type and raw bytes.
// ImageBase lets code that does not know the element type (file readers and
// writers, view storage) create, copy and store images; TypedImageBase<T>
// holds the samples of one element type in one contiguous array.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ivm {

// Element types; the values are stored in image files.
enum ImageType {
  IMAGE_TYPE_UNKNOWN = 0,
  IMAGE_TYPE_UINT8 = 1,
  IMAGE_TYPE_UINT16 = 2,
  IMAGE_TYPE_UINT32 = 3,
  IMAGE_TYPE_UINT64 = 4,
  IMAGE_TYPE_SINT8 = 5,
  IMAGE_TYPE_SINT16 = 6,
  IMAGE_TYPE_SINT32 = 7,
  IMAGE_TYPE_SINT64 = 8,
  IMAGE_TYPE_FLOAT = 9,
  IMAGE_TYPE_DOUBLE = 10
};

class ImageBase {
 public:
  using Ptr = std::shared_ptr<ImageBase>;
  using ConstPtr = std::shared_ptr<const ImageBase>;

  ImageBase() = default;
  ImageBase(const ImageBase&) = default;
  ImageBase& operator=(const ImageBase&) = default;
  virtual ~ImageBase() = default;

  // A new image base with the same sizes (no samples).
  virtual ImageBase::Ptr duplicate_base() const { return std::make_shared<ImageBase>(*this); }
  virtual std::size_t get_byte_size() const { return 0; }
  virtual const char* get_byte_pointer() const { return nullptr; }
  virtual char* get_byte_pointer() { return nullptr; }
  virtual ImageType get_type() const { return IMAGE_TYPE_UNKNOWN; }
  virtual const char* get_type_string() const { return "unknown"; }

  // The type whose type string is exactly s; IMAGE_TYPE_UNKNOWN for any other.
  static ImageType get_type_for_string(const std::string& s);

  int width() const { return w; }
  int height() const { return h; }
  int channels() const { return c; }
  // True when the image holds no pixel.
  bool valid() const { return w > 0 && h > 0 && c > 0; }

 protected:
  int w = 0;
  int h = 0;
  int c = 0;
};

// The element type of T and its type string.
template <typename T> struct ImageTypeOf { static constexpr ImageType value = IMAGE_TYPE_UNKNOWN; };
template <> struct ImageTypeOf<std::uint8_t> { static constexpr ImageType value = IMAGE_TYPE_UINT8; };
template <> struct ImageTypeOf<std::uint16_t> { static constexpr ImageType value = IMAGE_TYPE_UINT16; };
template <> struct ImageTypeOf<std::uint32_t> { static constexpr ImageType value = IMAGE_TYPE_UINT32; };
template <> struct ImageTypeOf<std::uint64_t> { static constexpr ImageType value = IMAGE_TYPE_UINT64; };
template <> struct ImageTypeOf<std::int8_t> { static constexpr ImageType value = IMAGE_TYPE_SINT8; };
template <> struct ImageTypeOf<std::int16_t> { static constexpr ImageType value = IMAGE_TYPE_SINT16; };
template <> struct ImageTypeOf<std::int32_t> { static constexpr ImageType value = IMAGE_TYPE_SINT32; };
template <> struct ImageTypeOf<std::int64_t> { static constexpr ImageType value = IMAGE_TYPE_SINT64; };
template <> struct ImageTypeOf<float> { static constexpr ImageType value = IMAGE_TYPE_FLOAT; };
template <> struct ImageTypeOf<double> { static constexpr ImageType value = IMAGE_TYPE_DOUBLE; };

// "uint8", ..., "double" for the types 1 to 10, "unknown" for any other.
const char* image_type_string(ImageType type);

template <typename T>
class TypedImageBase : public ImageBase {
 public:
  using Ptr = std::shared_ptr<TypedImageBase<T>>;
  using ConstPtr = std::shared_ptr<const TypedImageBase<T>>;
  using ValueType = T;

  TypedImageBase() = default;
  TypedImageBase(const TypedImageBase&) = default;
  TypedImageBase& operator=(const TypedImageBase&) = default;
  ~TypedImageBase() override = default;

  ImageBase::Ptr duplicate_base() const override { return std::make_shared<TypedImageBase<T>>(*this); }
  std::size_t get_byte_size() const override { return data.size() * sizeof(T); }
  const char* get_byte_pointer() const override {
    return data.empty() ? nullptr : reinterpret_cast<const char*>(data.data());
  }
  char* get_byte_pointer() override { return data.empty() ? nullptr : reinterpret_cast<char*>(data.data()); }
  ImageType get_type() const override { return ImageTypeOf<T>::value; }
  const char* get_type_string() const override { return image_type_string(get_type()); }

  // Sizes 0 and no samples (the storage may be kept).
  virtual void clear() {
    w = h = c = 0;
    data.clear();
  }

  // Clears, then sizes the image to width × height × channels zero samples.
  // The sample count is formed in signed 32-bit arithmetic; a count that is
  // negative or beyond the allocator throws std::length_error or
  // std::bad_alloc, with the sizes already set and no samples.
  void allocate(int width, int height, int channels) {
    clear();
    w = width;
    h = height;
    c = channels;
    const std::int64_t count = static_cast<std::int64_t>(width) * height * channels;
    if (count < 0 || count > INT32_MAX) throw std::length_error("Image size out of range");
    data.assign(static_cast<std::size_t>(count), T(0));
  }

  // One past the last sample, or null without samples.
  const T* end() const { return data.empty() ? nullptr : data.data() + data.size(); }
  T* end() { return data.empty() ? nullptr : data.data() + data.size(); }

  int get_pixel_amount() const { return w * h; }
  int get_value_amount() const { return static_cast<int>(data.size()); }
  const std::vector<T>& get_data() const { return data; }
  std::vector<T>& get_data() { return data; }
  const T* get_data_pointer() const { return data.empty() ? nullptr : data.data(); }
  T* get_data_pointer() { return data.empty() ? nullptr : data.data(); }

  // Linear sample access: index channel + channels·(x + y·width).
  const T& at(int index) const { return data[static_cast<std::size_t>(index)]; }
  T& at(int index) { return data[static_cast<std::size_t>(index)]; }
  const T& operator[](int index) const { return data[static_cast<std::size_t>(index)]; }
  T& operator[](int index) { return data[static_cast<std::size_t>(index)]; }

  void fill(const T& value) { std::fill(data.begin(), data.end(), value); }

 protected:
  std::vector<T> data;
};

}  // namespace ivm
