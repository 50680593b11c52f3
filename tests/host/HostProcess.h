// Running the built kestor_host (or another built tool) as a separate process
// the way a user runs it, with its output captured, and the temporary folders
// its fixtures live in.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace host_test {

namespace fs = std::filesystem;

inline const std::string kHost = KESTOR_HOST_PATH;
inline const std::string kPlugin = KESTOR_PLUGIN_PATH;
// The tests' paced copy of the plug-in, whose frames wait until the engine's
// threads have done their work (tests/CMakeLists.txt): host runs whose
// accuracy or scan figures are checked use it, so that a busy machine gives
// the figures of a quiet one.
inline const std::string kPacedPlugin = KESTOR_PACED_PLUGIN_PATH;
inline const std::string kEvaluate = KESTOR_EVALUATE_PATH;

// A fresh folder below the system's temporary folder, removed with its content.
using TempFolder = kestor_test::TempFolder;

inline void writeText(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

inline std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

struct RunResult {
  int status = -1;  // exit status, or -signal when the process was killed
  std::string out;
  std::string err;
};

// Runs the program with the arguments in folder cwd; its output is captured
// in files of a separate folder so that the fixtures stay untouched.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const fs::path& cwd) {
  TempFolder capture;
  const std::string outPath = (capture / "out").string();
  const std::string errPath = (capture / "err").string();

  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Only a hung program reaches this bound and ends the test instead of
    // blocking it: a paced scan under ThreadSanitizer on a busy machine takes
    // several minutes.
    alarm(1800);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  RunResult result;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  result.out = readText(outPath);
  result.err = readText(errPath);
  return result;
}

inline RunResult runHost(const std::vector<std::string>& arguments, const fs::path& cwd) {
  return runProgram(kHost, arguments, cwd);
}

inline std::string describe(const RunResult& run) {
  return "exit " + std::to_string(run.status) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

}  // namespace host_test
