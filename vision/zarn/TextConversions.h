// Numbers, flags and small matrices as text, for log entries and debug lines.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace zarn {

// The value as a string stream writes it by default (six significant digits,
// no trailing zeros): 0.5f gives "0.5".
std::string dFloatToString(float value);
// Decimal: -7 gives "-7".
std::string dIntToString(int value);
// "true" or "false".
std::string boolToString(bool value);

// "Mat(0)[]" for an empty matrix, else "Mat(" rows "," cols ")" followed by
// OpenCV's default text form of the matrix.
std::string convertMatToString(cv::Mat m);

// A 3x3 rotation matrix as three lines "[a,b,c]\n", each element shown as
// whole degrees 180*v/3.14 truncated toward zero (the identity shows 57 on the
// diagonal). Empty for an empty matrix or one that is not a single-channel 3x3.
std::string rotationVectorToString(cv::Mat R);

// A translation as "[x,y,z]" with each value cut (not rounded) to two decimals:
// (1.239, -0.5, 2) gives "[1.23,-0.5,2]". Empty for an empty matrix or one with
// fewer than three elements or more than one channel.
std::string translationVectorToString(cv::Mat t);

}  // namespace zarn
