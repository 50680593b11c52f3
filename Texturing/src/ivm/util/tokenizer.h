// Splits a string at a delimiter into a list of tokens and joins ranges of them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace util {

class Tokenizer : public std::vector<std::string> {
 public:
  // Replaces the tokens by those of s split at delim. Empty tokens (between
  // two delimiters, after a trailing delimiter, or of an empty string) are
  // kept only with keep_empty.
  void split(const std::string& s, char delim = ' ', bool keep_empty = false);

  // num tokens from index pos (0: up to the end; clipped to the token
  // count) joined with single blanks; an empty range gives "".
  std::string concat(std::size_t pos, std::size_t num = 0) const;
};

}  // namespace util
