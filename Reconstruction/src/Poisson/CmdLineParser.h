// A small command-line parser: options are "--name" followed by their values.
#pragma once

#include <string>
#include <vector>

namespace poisson {

class cmdLineReadable {
 public:
  std::string name;
  bool set = false;

  explicit cmdLineReadable(const char* n) : name(n) {}
  virtual ~cmdLineReadable() = default;
  // Reads the option's values from the arguments that follow it; returns how many it consumed.
  virtual int read(char** argv, int argc);
  virtual std::string writeValue() const { return std::string(); }
};

class cmdLineInt : public cmdLineReadable {
 public:
  int value;
  explicit cmdLineInt(const char* n, int v = 0) : cmdLineReadable(n), value(v) {}
  int read(char** argv, int argc) override;
  std::string writeValue() const override;
};

class cmdLineFloat : public cmdLineReadable {
 public:
  float value;
  explicit cmdLineFloat(const char* n, float v = 0) : cmdLineReadable(n), value(v) {}
  int read(char** argv, int argc) override;
  std::string writeValue() const override;
};

class cmdLineString : public cmdLineReadable {
 public:
  std::string value;
  explicit cmdLineString(const char* n) : cmdLineReadable(n) {}
  int read(char** argv, int argc) override;
  std::string writeValue() const override { return value; }
};

class cmdLineStrings : public cmdLineReadable {
 public:
  std::vector<std::string> values;
  cmdLineStrings(const char* n, int count) : cmdLineReadable(n), values(count) {}
  int read(char** argv, int argc) override;
  std::string writeValue() const override;
};

// Walks the arguments and lets the matching readable read its values. With
// dump set, arguments that are not options and unknown options are reported
// on the error stream (and skipped).
void cmdLineParse(int argc, char** argv, int count, cmdLineReadable** readables, bool dump = true);

// The part of the name after its last '.', the whole name when it has none,
// empty when it is made of dots only; false for a null or empty name.
bool GetFileExtension(const char* fileName, std::string& extension);
// The part of the name after its last backslash or slash.
std::string GetLocalFileName(const char* fileName);
// All blank-separated words of a text file; false when it cannot be opened.
bool ReadWords(const char* fileName, std::vector<std::string>& words);

}  // namespace poisson
