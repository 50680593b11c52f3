// A fresh folder under /tmp for one test, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ivm_test {

// Creates a uniquely named folder when constructed, gives tests byte-exact file access inside it,
// and deletes it recursively when destroyed, so it must outlive whatever still reads those files.
class TempFolder {
 public:
  TempFolder() {
    // A writable array is needed because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kestor-ivm-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path = made != nullptr ? made : "";
  }
  ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
  // A copy would delete the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string path;
};

}  // namespace ivm_test
