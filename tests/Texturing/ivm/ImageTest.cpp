// Typed images: layout, factories, type strings and the bilinear lookup.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ivm/image.h"

namespace {

using ivm::Image;
using ivm::ImageBase;

TEST(Image, EmptyImageHasNoBytes) {
  // Calling create() without dimensions yields a valid object that holds no samples. Its begin and
  // end pointers are both null, so a loop from one to the other runs zero times.
  Image<unsigned char>::Ptr image = Image<unsigned char>::create();
  EXPECT_EQ(image->get_byte_pointer(), nullptr);
  EXPECT_EQ(image->end(), nullptr);
  EXPECT_EQ(image->get_byte_size(), 0u);
  EXPECT_EQ(image->width(), 0);
  const ImageBase base;
  EXPECT_EQ(base.get_byte_pointer(), nullptr);
  EXPECT_EQ(base.get_type(), ivm::IMAGE_TYPE_UNKNOWN);
  EXPECT_STREQ(base.get_type_string(), "unknown");
}

TEST(Image, LayoutIsInterleavedRowByRow) {
  Image<unsigned char>::Ptr image = Image<unsigned char>::create(3, 2, 4);
  ASSERT_EQ(image->get_value_amount(), 24);
  for (unsigned char v : image->get_data()) EXPECT_EQ(v, 0);
  // Samples are stored pixel by pixel, row by row, with the channels of a pixel side by side. The
  // index is (y * width + x) * channels + c, here (1 * 3 + 2) * 4 + 3 = 23, the last of 24.
  image->at(2, 1, 3) = 9;
  EXPECT_EQ(image->at(23), 9);
  EXPECT_EQ(image->end() - image->get_data_pointer(), 24);
}

TEST(Image, AllocateClearsWhatWasThere) {
  Image<float> image(2, 2, 1);
  image.fill(5.0f);
  // Going from 4 to 6 samples must not carry over the fives written before, so each of the 6 is
  // expected to be zero, not just the two added ones.
  image.allocate(3, 1, 2);
  EXPECT_EQ(image.get_value_amount(), 6);
  for (float v : image.get_data()) EXPECT_EQ(v, 0.0f);
  image.clear();
  EXPECT_EQ(image.width() + image.height() + image.channels(), 0);
  EXPECT_EQ(image.get_byte_pointer(), nullptr);
}

TEST(Image, OverflowingSizeThrowsWithoutSamples) {
  Image<unsigned char> image;
  // 65536 * 65536 * 3 is 3 * 2^32, which wraps to 0 in 32-bit arithmetic. The size must therefore
  // be checked before anything is allocated, and the image stays empty after the throw.
  EXPECT_THROW(image.allocate(65536, 65536, 3), std::length_error);
  EXPECT_EQ(image.get_byte_size(), 0u);
  // A negative dimension is reported with the same exception type as a size that is too large.
  EXPECT_THROW(Image<unsigned char>::create(-1, 4, 1), std::length_error);
}

TEST(Image, TypeStrings) {
  const struct {
    const char* text;
    ivm::ImageType type;
  } cases[] = {{"float", ivm::IMAGE_TYPE_FLOAT}, {"uint8", ivm::IMAGE_TYPE_UINT8},  {"sint64", ivm::IMAGE_TYPE_SINT64},
               {"double", ivm::IMAGE_TYPE_DOUBLE}, {"Float", ivm::IMAGE_TYPE_UNKNOWN}, {"int", ivm::IMAGE_TYPE_UNKNOWN},
               {"", ivm::IMAGE_TYPE_UNKNOWN},      {"unknown", ivm::IMAGE_TYPE_UNKNOWN}};
  // Names are matched exactly, including case: "Float" and the C++ name "int" are not recognised
  // and give the unknown type instead of an error.
  for (const auto& c : cases) EXPECT_EQ(ImageBase::get_type_for_string(c.text), c.type) << '"' << c.text << '"';
}

TEST(Image, CreateForEveryType) {
  // The values 1 to 10 each name a sample type. The name an image reports must lead back to the
  // same value, so the two lookup directions cannot drift apart.
  for (int type = 1; type <= 10; ++type) {
    ImageBase::Ptr image = ivm::image::create_for_type(static_cast<ivm::ImageType>(type), 4, 4, 1);
    ASSERT_NE(image, nullptr) << type;
    EXPECT_EQ(image->get_type(), type);
    EXPECT_EQ(ImageBase::get_type_for_string(image->get_type_string()), type);
  }
  // A type without samples, or a number past the last type, gives a null pointer and no exception,
  // so callers have to test the result.
  EXPECT_EQ(ivm::image::create_for_type(ivm::IMAGE_TYPE_UNKNOWN, 4, 4, 1), nullptr);
  EXPECT_EQ(ivm::image::create_for_type(static_cast<ivm::ImageType>(11), 4, 4, 1), nullptr);
  ImageBase::Ptr shorts = ivm::image::create_for_type(ivm::IMAGE_TYPE_UINT16, 4, 4, 1);
  EXPECT_NE(std::dynamic_pointer_cast<Image<std::uint16_t>>(shorts), nullptr);
  EXPECT_STREQ(shorts->get_type_string(), "uint16");
  // 4 * 4 pixels of one channel at 2 bytes each make 32 bytes.
  EXPECT_EQ(shorts->get_byte_size(), 32u);
}

TEST(Image, DuplicatesAreIndependent) {
  Image<float>::Ptr image = Image<float>::create(2, 2, 3);
  image->fill(1.5f);
  ImageBase::Ptr copy = image->duplicate_base();
  EXPECT_EQ(copy->get_type(), ivm::IMAGE_TYPE_FLOAT);
  EXPECT_EQ(copy->get_byte_size(), image->get_byte_size());
  image->at(0) = 7.0f;
  float first;
  // The base class exposes raw bytes only, so the float is copied out with memcpy instead of being
  // read through a cast pointer.
  std::memcpy(&first, copy->get_byte_pointer(), sizeof first);
  EXPECT_EQ(first, 1.5f);
  // This copy is taken between two writes: it must contain the 7 written before it and not the 8
  // written after it.
  Image<float>::Ptr deep = image->duplicate();
  image->at(1) = 8.0f;
  EXPECT_EQ(deep->at(0), 7.0f);
  EXPECT_EQ(deep->at(1), 1.5f);
  const ImageBase::Ptr header = ImageBase().duplicate_base();
  EXPECT_EQ(header->get_byte_size(), 0u);
}

TEST(ImageLinearAt, RoundsBytesHalfUpAndKeepsFloats) {
  Image<unsigned char> bytes(2, 1, 1);
  bytes.at(0) = 10;
  bytes.at(1) = 11;
  // Halfway between 10 and 11 the weighted sum is 10.5. A byte image rounds it up to 11, where
  // plain truncation would give 10; the float image below keeps 10.5.
  EXPECT_EQ(bytes.linear_at(0.5f, 0.0f, 0), 11);
  Image<float> floats(2, 1, 1);
  floats.at(0) = 10.0f;
  floats.at(1) = 11.0f;
  EXPECT_FLOAT_EQ(floats.linear_at(0.5f, 0.0f, 0), 10.5f);
}

TEST(ImageLinearAt, ClampsToTheImage) {
  Image<float> single(1, 1, 1);
  single.at(0) = 4.0f;
  // With one pixel there is no right or lower neighbour to blend with, so any position has to
  // return that pixel and must not read past the buffer.
  for (float x : {-3.0f, 0.0f, 0.7f, 5.0f}) EXPECT_EQ(single.linear_at(x, x, 0), 4.0f) << x;

  // A 3 × 2 image whose value is 10·x + y: bilinear lookup is exact inside.
  Image<float> ramp(3, 2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      ramp.at(x, y, 0) = 10.0f * x + y;
      // The constant second channel reveals a lookup that mixes up channels, since the first never
      // goes below zero.
      ramp.at(x, y, 1) = -1.0f;
    }
  const struct {
    // Inside, (0.25, 0.5) gives 10 * 0.25 + 0.5 = 3. Outside, each coordinate is clamped on its
    // own: (1, -4) becomes (1, 0) and gives 10, and (9, 9) becomes (2, 1) and gives 21.
    float x, y, expected;
  } cases[] = {{0.25f, 0.5f, 3.0f}, {-1.0f, 0.0f, 0.0f}, {1.0f, -4.0f, 10.0f},
               {2.0f, 0.5f, 20.5f}, {2.0f, 1.0f, 21.0f}, {9.0f, 9.0f, 21.0f}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(ramp.linear_at(c.x, c.y, 0), c.expected) << c.x << ", " << c.y;
    float out[2];
    // This overload writes one value per channel, so the buffer needs room for as many entries as
    // the image has channels, here two.
    ramp.linear_at(c.x, c.y, out);
    EXPECT_FLOAT_EQ(out[0], c.expected);
    EXPECT_FLOAT_EQ(out[1], -1.0f);
  }
}

}  // namespace
