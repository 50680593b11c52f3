// The depth file's direct writer against OpenCV's own storage: the same text,
// and every value read back as it was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "slam/scanner/DepthFileWriting.h"
#include "slam/scanner/KeyframeFileReading.h"

namespace {

using velan::scanner::depthFileText;

// Neither NaN nor an infinity has decimal digits, so the text needs a form of its own for each of
// them; the colours of the mixed case contain all three.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The reference text: MEMORY keeps the storage off the disk, and releaseAndGetString closes it
// before handing over what was written.
std::string storageText(const cv::Mat& depth, const std::vector<cv::Point3f>& colors, const cv::Mat& translation,
                        const cv::Mat& rotation) {
  cv::FileStorage storage(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
  // Keys appear in the text in the order they are inserted, so this order has to be the writer's
  // own or no case could compare equal.
  storage << "depthMap" << depth << "colors" << colors << "translation" << translation << "rotation" << rotation;
  return storage.releaseAndGetString();
}

// Where two texts first differ, as the line of each: texts of megabytes
// are not printed whole.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  // The search ends at the shorter length, so actual is not read past its end. If one text is the
  // beginning of the other, at is that shorter length: "ab\n" against "ab\nc" gives 3.
  const std::size_t at =
      static_cast<std::size_t>(std::mismatch(expected.begin(), expected.begin() + std::min(expected.size(), actual.size()),
                                             actual.begin())
                                   .first -
                               expected.begin());
  const auto lineAround = [at](const std::string& text) {
    // Searching back from at - 1 keeps a newline at position at itself from being taken for the
    // line's start. In "ab\ncd" with at = 4 the search finds index 2, so the line starts at 3.
    const std::size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    // On a last line without a newline find returns npos; npos - from still exceeds what is left,
    // and substr cuts it to the end of the text.
    return text.substr(from, text.find('\n', at) - from);
  };
  return "from byte " + std::to_string(at) + ", expected line \"" + lineAround(expected) + "\", written \"" +
         lineAround(actual) + "\"";
}

// Equal values; NaN equals NaN (it is written and read without its bits).
template <typename Real>
bool sameValue(Real a, Real b) {
  // Under == the two zeros are equal, so a zero that loses its sign passes, while an infinity
  // equals only the one of its own sign.
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Real has to be the element type of expected, since only the two matrices' types are compared
// with each other. A failed ASSERT leaves this helper alone; the calling test goes on.
template <typename Real>
void expectSameMatrix(const cv::Mat& expected, const cv::Mat& actual, const std::string& what) {
  ASSERT_EQ(actual.type(), expected.type()) << what;
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (int r = 0; r < expected.rows; ++r)
    for (int c = 0; c < expected.cols; ++c)
      ASSERT_TRUE(sameValue(expected.at<Real>(r, c), actual.at<Real>(r, c)))
          << what << " at " << r << ", " << c << ": " << expected.at<Real>(r, c) << " read back as "
          << actual.at<Real>(r, c);
}

// A keyframe's size and the rules for its values. Both functions receive the keyframe's one
// generator, so what a pixel draws depends on the draws made before it.
struct Case {
  const char* name;
  int rows, cols;
  // The value of pixel i's depth and of its colour channel k.
  std::function<float(int i, std::mt19937& random)> depth;
  std::function<float(int i, int k, std::mt19937& random)> colour;
};

float anyBits(std::mt19937& random) {
  // One draw supplies all 32 bits, so NaNs with any payload, infinities and denormals can occur;
  // 0x3F800000 would become 1.0.
  const std::uint32_t bits = random();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Values of every magnitude, sign and form, one after another.
float mixed(int i) {
  // Several entries sit on limits: 1e-45f becomes the smallest denormal, 2147483520 is the largest
  // float below 2^31, 3e9 exceeds a 32-bit int, and 16777217 is rounded to 16777216 because a
  // float has 24 significant bits.
  static const float values[] = {0.0f,     -0.0f,    1.0f,        -1.0f,          2.5f,    -3.75f,  1e-30f,
                                 -1e-30f,  1e-45f,   1.17549435e-38f, 3.4028235e38f, -3.4028235e38f,
                                 0.1f,     1.0f / 3, 123456792.0f, 2147483520.0f, -2147483648.0f, 3e9f,
                                 16777217.0f, 255.0f, 254.5f, kNaN, kInf, -kInf};
  // The index wraps around the 24 values. In the 3 x 7 case depths use indices 0 to 20, while
  // colours use 5 to 67 and so pass through the whole table.
  return values[static_cast<std::size_t>(i) % (sizeof values / sizeof values[0])];
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"one pixel at zero", 1, 1, [](int, std::mt19937&) { return 0.0f; },
       [](int, int, std::mt19937&) { return 0.0f; }},
      {"odd size, every form of value", 3, 7, [](int i, std::mt19937&) { return mixed(i); },
       [](int i, int k, std::mt19937&) { return mixed(3 * i + k + 5); }},
      {"a single row longer than a line", 1, 41, [](int i, std::mt19937&) { return i % 3 ? -1.0f : 1.2345678f * i; },
       [](int i, int k, std::mt19937&) { return static_cast<float>((17 * i + k) % 256); }},
      {"depths of a scan, most pixels without", 12, 16,
       [](int, std::mt19937& random) {
         // About one pixel in five gets a depth between 0.2 and 9; the others get -1, which stands
         // for no depth.
         return random() % 5 == 0 ? std::uniform_real_distribution<float>(0.2f, 9.0f)(random) : -1.0f;
       },
       [](int, int, std::mt19937& random) { return static_cast<float>(random() % 256); }},
      {"any bit pattern", 5, 9, [](int, std::mt19937& random) { return anyBits(random); },
       [](int, int, std::mt19937& random) { return anyBits(random); }},
      // A whole keyframe of them: the file must stay within the size the reader accepts.
      {"every number at its widest", 240, 320,
       [](int i, std::mt19937&) { return -1.23456789e-38f * static_cast<float>(1 + i % 7); },
       [](int i, int k, std::mt19937&) { return -3.33333333e+37f * static_cast<float>(1 + (i + k) % 9); }},
  };
  return table;
}

struct Keyframe {
  cv::Mat depth;
  std::vector<cv::Point3f> colors;
  cv::Mat translation, rotation;
};

// The fixed seed makes the same Case yield the same keyframe in every test, so a failure repeats.
Keyframe makeKeyframe(const Case& c) {
  std::mt19937 random(11);
  Keyframe keyframe;
  keyframe.depth.create(c.rows, c.cols, CV_32F);
  for (int i = 0; i < c.rows * c.cols; ++i) {
    // Pixels are numbered row by row: in the 3 x 7 case i = 9 is row 1, column 2. The colours are
    // appended in the same order.
    keyframe.depth.at<float>(i / c.cols, i % c.cols) = c.depth(i, random);
    // C++ leaves open which of the three arguments draws first. This does no harm, because
    // expected and actual values come from the same finished keyframe.
    keyframe.colors.emplace_back(c.colour(i, 0, random), c.colour(i, 1, random), c.colour(i, 2, random));
  }
  // These values need double precision: as a float -1e-300 would become 0 and the last one would
  // lose most of its digits.
  keyframe.translation = (cv::Mat_<double>(3, 1) << 0.1, -1e-300, 12345.678901234567);
  const double a = 0.3;
  keyframe.rotation = (cv::Mat_<double>(3, 3) << std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a));
  return keyframe;
}

TEST(DepthFileWriting, WritesTheTextOpenCvsStorageWritesForTheSameValues) {
  for (const Case& c : cases()) {
    const Keyframe k = makeKeyframe(c);
    const std::string expected = storageText(k.depth, k.colors, k.translation, k.rotation);
    const std::string written = depthFileText(k.depth, k.colors, k.translation, k.rotation);
    // The comparison is made outside the macro, because EXPECT_EQ would print both texts in full
    // on failure.
    EXPECT_TRUE(written == expected) << c.name << ": " << firstDifference(expected, written);
  }
}

TEST(DepthFileWriting, EveryValueReadsBackThroughOpenCvsStorage) {
  for (const Case& c : cases()) {
    const Keyframe k = makeKeyframe(c);
    const std::string text = depthFileText(k.depth, k.colors, k.translation, k.rotation);
    // With MEMORY the first argument is the text to parse and not a file name.
    cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    ASSERT_TRUE(storage.isOpened()) << c.name;
    cv::Mat depth, translation, rotation;
    std::vector<cv::Point3f> colors;
    storage["depthMap"] >> depth;
    storage["colors"] >> colors;
    storage["translation"] >> translation;
    storage["rotation"] >> rotation;
    expectSameMatrix<float>(k.depth, depth, std::string(c.name) + ", depth");
    expectSameMatrix<double>(k.translation, translation, std::string(c.name) + ", translation");
    expectSameMatrix<double>(k.rotation, rotation, std::string(c.name) + ", rotation");
    // The loop below indexes both lists by colors.size(), so the lengths must agree first.
    ASSERT_EQ(colors.size(), k.colors.size()) << c.name;
    for (std::size_t i = 0; i < colors.size(); ++i)
      ASSERT_TRUE(sameValue(colors[i].x, k.colors[i].x) && sameValue(colors[i].y, k.colors[i].y) &&
                  sameValue(colors[i].z, k.colors[i].z))
          << c.name << ", colour " << i;
  }
}

TEST(DepthFileWriting, TheFilePassesTheKeyframeReadersBounds) {
  // The reader refuses files larger than a keyframe's or nested deeper than
  // one: the widest numbers must stay within both.
  for (const Case& c : cases()) {
    const Keyframe k = makeKeyframe(c);
    const std::string text = depthFileText(k.depth, k.colors, k.translation, k.rotation);
    // The bound takes width before height, the reverse of the order in Case.
    EXPECT_LE(text.size(), velan::scanner::maxKeyframeDepthFileBytes(c.cols, c.rows)) << c.name;
    EXPECT_TRUE(velan::scanner::nestingWithin(text, velan::scanner::kMaxDepthFileNesting)) << c.name;
  }
}

TEST(DepthFileWriting, AnEmptyDepthMapAndNoColoursAreWrittenAsTheStorageWritesThem) {
  const cv::Mat translation = cv::Mat::zeros(3, 1, CV_64F), rotation = cv::Mat::eye(3, 3, CV_64F);
  // The two empties differ in type: cv::Mat() is CV_8U by default, the other CV_32F. The writer
  // therefore has to let an empty matrix through whatever its type.
  for (const cv::Mat& empty : {cv::Mat(), cv::Mat(0, 0, CV_32F)})
    EXPECT_EQ(depthFileText(empty, {}, translation, rotation), storageText(empty, {}, translation, rotation));
}

TEST(DepthFileWriting, AMatrixOfAnotherElementTypeIsRefused) {
  const cv::Mat translation = cv::Mat::zeros(3, 1, CV_64F), rotation = cv::Mat::eye(3, 3, CV_64F);
  EXPECT_THROW(depthFileText(cv::Mat(2, 2, CV_8U, cv::Scalar(1)), {}, translation, rotation), std::invalid_argument);
  // CV_32FC3 has float elements but three channels, so a check of the depth alone would let it
  // pass.
  EXPECT_THROW(depthFileText(cv::Mat(2, 2, CV_32FC3), {}, translation, rotation), std::invalid_argument);
}

}  // namespace
