// Path helpers on strings with "/" as the separator.
#pragma once

#include <string>

namespace utility {

// A drive prefix ("C:..."): at least two characters, a letter, then ":".
// A leading "/" is absolute too, as on this platform.
bool is_absolute(const std::string& s);

// s is not empty and ends with "/".
bool is_append_slash(const std::string& s);

// Last path component after dropping trailing "/": "a/b/c/" -> "c",
// "abc" -> "abc", "/" -> "".
std::string getBasename(const std::string& s);

// Directory part: "a/b/c" and "a/b/c/" -> "a/b", "/a" -> "/", "abc" -> ".",
// "///" -> "/", "" -> ".".
std::string dirname(const std::string& s);

}  // namespace utility
