#include "util/tokenizer.h"

namespace util {

void Tokenizer::split(const std::string& s, char delim, bool keep_empty) {
  clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != delim) continue;
    if (i > start || keep_empty) push_back(s.substr(start, i - start));
    start = i + 1;
  }
  if (start < s.size() || keep_empty) push_back(s.substr(start));
}

std::string Tokenizer::concat(std::size_t pos, std::size_t num) const {
  if (pos >= size()) return std::string();
  const std::size_t end = (num == 0 || num > size() - pos) ? size() : pos + num;
  std::string result;
  for (std::size_t i = pos; i < end; ++i) {
    if (i > pos) result += ' ';
    result += (*this)[i];
  }
  return result;
}

}  // namespace util
