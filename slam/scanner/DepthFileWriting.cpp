#include "slam/scanner/DepthFileWriting.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace velan::scanner {

namespace {

// OpenCV's YAML writer starts a new line before an item that would end past
// this column (after its separating blank), and indents the continued lines
// of a flow sequence four spaces past the level that holds it.
constexpr std::size_t kLastColumn = 72;
constexpr std::size_t kContinuationIndent = 4;
// A matrix's fields sit one level (three spaces) below its key.
constexpr std::size_t kMatrixFieldIndent = 3;

// The widest number forms with the separator and a share of a line break:
// "-1.23456789e+38, " for float, "-1.2345678901234567e+308, " for double.
constexpr std::size_t kFloatRoom = 24;
constexpr std::size_t kDoubleRoom = 32;

// A number as OpenCV's storage writes it, at out: integral values of int
// range as the integer and a point, others in exponent form with
// `precision` digits after the point (the digits of C's "%.8e" and "%.16e":
// enough for float and double to read back exactly). Returns the end of the
// number.
template <typename Real>
char* formatNumber(char* out, Real value, int precision) {
  if (std::isnan(value)) return std::copy_n(".Nan", 4, out);
  if (std::isinf(value)) return value < 0 ? std::copy_n("-.Inf", 5, out) : std::copy_n(".Inf", 4, out);
  const double wide = value;
  if (wide >= -2147483648.0 && wide <= 2147483647.0 && static_cast<double>(static_cast<int>(wide)) == wide) {
    char* end = std::to_chars(out, out + kFloatRoom, static_cast<int>(wide)).ptr;
    *end++ = '.';
    return end;
  }
  return std::to_chars(out, out + kDoubleRoom, value, std::chars_format::scientific, precision).ptr;
}

// The file's text, written through a cursor into room reserved up front
// (and touched only where written): appending number by number to a string
// costs more than the formatting.
class Text {
 public:
  explicit Text(std::size_t room) : bytes(new char[room + kDoubleRoom]), cursor(bytes.get()) {}

  void append(const std::string& part) { cursor = std::copy(part.begin(), part.end(), cursor); }
  std::string take() const { return std::string(bytes.get(), cursor); }

  // A YAML flow sequence "[ a, b, ... ]" starting at the cursor, its lines
  // broken where OpenCV's writer breaks them; `indent` is the level that
  // holds it.
  void openSequence() {
    lineStart = cursor;
    while (lineStart != bytes.get() && lineStart[-1] != '\n') --lineStart;
    *cursor++ = '[';
    sequenceEmpty = true;
  }
  template <typename Real>
  void addToSequence(Real value, int precision, std::size_t indent) {
    if (!sequenceEmpty) *cursor++ = ',';
    // Formatted aside first: its length decides the line break.
    char number[kDoubleRoom];
    const std::size_t length = static_cast<std::size_t>(formatNumber(number, value, precision) - number);
    if (static_cast<std::size_t>(cursor - lineStart) + 1 + length > kLastColumn) {
      *cursor++ = '\n';
      lineStart = cursor;
      cursor = std::fill_n(cursor, indent + kContinuationIndent, ' ');
    } else {
      *cursor++ = ' ';
    }
    // A copy of fixed size compiles to a few moves; the room holds the slack.
    std::memcpy(cursor, number, sizeof number);
    cursor += length;
    sequenceEmpty = false;
  }
  void closeSequence() { append(sequenceEmpty ? "]\n" : " ]\n"); }

 private:
  std::unique_ptr<char[]> bytes;
  char* cursor;
  const char* lineStart = nullptr;
  bool sequenceEmpty = true;
};

char typeLetter(int depth) {
  switch (depth) {
    case CV_8U: return 'u';
    case CV_8S: return 'c';
    case CV_16U: return 'w';
    case CV_16S: return 's';
    case CV_32S: return 'i';
    case CV_32F: return 'f';
    case CV_64F: return 'd';
    default: throw std::invalid_argument("depth file: matrix of an unsupported element type");
  }
}

void checkMatrix(const cv::Mat& matrix) {
  if (matrix.channels() != 1) throw std::invalid_argument("depth file: matrix of more than one channel");
  if (!matrix.empty() && matrix.depth() != CV_32F && matrix.depth() != CV_64F)
    throw std::invalid_argument("depth file: matrix neither of float nor of double");
  typeLetter(matrix.depth());  // an empty one needs the letter of its type
}

void writeMatrix(Text& text, const char* key, const cv::Mat& matrix) {
  const std::string pad(kMatrixFieldIndent, ' ');
  text.append(std::string(key) + ": !!opencv-matrix\n" + pad + "rows: " + std::to_string(matrix.rows) + '\n' + pad +
              "cols: " + std::to_string(matrix.cols) + '\n' + pad + "dt: " + typeLetter(matrix.depth()) + '\n' + pad +
              "data: ");
  text.openSequence();
  if (!matrix.empty()) {
    for (int r = 0; r < matrix.rows; ++r) {
      if (matrix.depth() == CV_32F) {
        for (const float *v = matrix.ptr<float>(r), *end = v + matrix.cols; v != end; ++v)
          text.addToSequence(*v, 8, kMatrixFieldIndent);
      } else {
        for (const double *v = matrix.ptr<double>(r), *end = v + matrix.cols; v != end; ++v)
          text.addToSequence(*v, 16, kMatrixFieldIndent);
      }
    }
  }
  text.closeSequence();
}

void writePoints(Text& text, const char* key, const std::vector<cv::Point3f>& points) {
  text.append(std::string(key) + ": ");
  text.openSequence();
  for (const cv::Point3f& p : points) {
    text.addToSequence(p.x, 8, 0);
    text.addToSequence(p.y, 8, 0);
    text.addToSequence(p.z, 8, 0);
  }
  text.closeSequence();
}

std::size_t roomFor(const cv::Mat& matrix) {
  return matrix.total() * (matrix.depth() == CV_64F ? kDoubleRoom : kFloatRoom);
}

}  // namespace

std::string depthFileText(const cv::Mat& depthMap, const std::vector<cv::Point3f>& colors, const cv::Mat& translation,
                          const cv::Mat& rotation) {
  checkMatrix(depthMap);
  checkMatrix(translation);
  checkMatrix(rotation);
  // Headers and every number at its widest.
  Text text(1024 + roomFor(depthMap) + 3 * kFloatRoom * colors.size() + roomFor(translation) + roomFor(rotation));
  text.append("%YAML:1.0\n---\n");
  writeMatrix(text, "depthMap", depthMap);
  writePoints(text, "colors", colors);
  writeMatrix(text, "translation", translation);
  writeMatrix(text, "rotation", rotation);
  return text.take();
}

}  // namespace velan::scanner
