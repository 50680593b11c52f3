/*
 * Matches "--name" arguments against the caller's array of readables and lets the matched one
 * convert the strings after it. The virtual read returns how many arguments it used, and
 * cmdLineParse advances by that count, so the two must agree. The helpers at the end split file
 * names and load word lists independently of the parser.
 */
#include "Reconstruction/src/Poisson/CmdLineParser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace poisson {

int cmdLineReadable::read(char**, int) {
  set = true;
  return 0;
}

// With no argument left, the default value stays and set remains false.
int cmdLineInt::read(char** argv, int argc) {
  if (argc < 1) return 0;
  value = std::atoi(argv[0]);
  set = true;
  return 1;
}
std::string cmdLineInt::writeValue() const { return std::to_string(value); }

int cmdLineFloat::read(char** argv, int argc) {
  if (argc < 1) return 0;
  value = float(std::atof(argv[0]));
  set = true;
  return 1;
}
std::string cmdLineFloat::writeValue() const {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

int cmdLineString::read(char** argv, int argc) {
  if (argc < 1) return 0;
  value = argv[0];
  set = true;
  return 1;
}

// All or nothing: if three values are expected and two arguments remain, nothing is stored and the
// parser goes on to examine those two as options.
int cmdLineStrings::read(char** argv, int argc) {
  if (argc < int(values.size())) return 0;
  for (size_t i = 0; i < values.size(); i++) values[i] = argv[i];
  set = true;
  return int(values.size());
}
std::string cmdLineStrings::writeValue() const {
  std::string out;
  for (const std::string& v : values) out += v + " ";
  return out;
}

void cmdLineParse(int argc, char** argv, int count, cmdLineReadable** readables, bool dump) {
  for (int i = 0; i < argc;) {
    const char* arg = argv[i++];
    if (std::strncmp(arg, "--", 2) != 0) {
      if (dump) std::fprintf(stderr, "invalid option: %s\n  options must start with a '--'\n", arg);
      continue;
    }
    cmdLineReadable* match = nullptr;
    // The first readable wins when names are duplicated; arg + 2 skips the dashes.
    for (int j = 0; j < count && !match; j++)
      if (readables[j]->name == arg + 2) match = readables[j];
    if (!match) {
      if (dump) {
        std::fprintf(stderr, "invalid option: %s\npossible options are:\n", arg);
        for (int j = 0; j < count; j++) std::fprintf(stderr, "  %s\n", readables[j]->name.c_str());
      }
      continue;
    }
    // When the option is the last argument, the count passed is 0, which read must accept.
    i += match->read(argv + i, argc - i);
  }
}

bool GetFileExtension(const char* fileName, std::string& extension) {
  if (!fileName || !*fileName) return false;
  const std::string name(fileName);
  if (name.find_first_not_of('.') == std::string::npos) {
    extension.clear();
    return false;
  }
  // "scan.tar.gz" gives "gz", while "scan." gives an empty extension and still returns true.
  const size_t dot = name.rfind('.');
  extension = dot == std::string::npos ? name : name.substr(dot + 1);
  return true;
}

std::string GetLocalFileName(const char* fileName) {
  const std::string name(fileName ? fileName : "");
  const size_t slash = name.find_last_of("\\/");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Earlier contents are dropped even when opening fails.
bool ReadWords(const char* fileName, std::vector<std::string>& words) {
  words.clear();
  std::ifstream in(fileName);
  if (!in) return false;
  std::string w;
  while (in >> w) words.push_back(w);
  return true;
}

}  // namespace poisson
