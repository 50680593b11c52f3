// A host that ends the process, or unloads the library, while an engine runs
// and without native_onDestroy: the library tears its engine down before
// anything the engine uses is destroyed, so the process ends cleanly.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ChildRun {
  int status = -1;  // exit status, or -signal when the child was killed
  std::string out;
  std::string err;
};

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ChildRun runUnloadingHost(const std::vector<std::string>& arguments, const fs::path& folder) {
  const std::string outPath = (folder / "out").string();
  const std::string errPath = (folder / "err").string();
  std::vector<std::string> words = {KESTOR_UNLOADING_HOST_PATH, KESTOR_PLUGIN_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    alarm(600);  // only a hang reaches this: the child is then killed
    execv(argv[0], argv.data());
    _exit(127);
  }
  ChildRun run;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child)
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  run.out = readText(outPath);
  run.err = readText(errPath);
  return run;
}

TEST(UnloadWithoutDestroy, TheProcessEndsCleanlyWhileAnEngineRuns) {
  struct Case {
    const char* leave;  // exit or dlclose
    const char* state;  // frame: one frame tracked; mesh: a mesh build under way
  };
  const Case cases[] = {
      {"exit", "frame"},
      {"dlclose", "frame"},
      {"exit", "mesh"},
      {"dlclose", "mesh"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.leave) + " after " + c.state;
    SCOPED_TRACE(name);
    const fs::path folder =
        fs::temp_directory_path() / ("kestor-unload-" + std::to_string(getpid()) + "-" + c.leave + "-" + c.state);
    fs::remove_all(folder);
    fs::create_directories(folder / "scan");
    const ChildRun run = runUnloadingHost({c.leave, c.state, (folder / "scan").string() + "/"}, folder);
    const std::string report = name + ": exit " + std::to_string(run.status) + "\n--- stdout\n" + run.out +
                               "--- stderr\n" + run.err;
    EXPECT_EQ(run.status, 0) << report;
    EXPECT_NE(run.out.find("engine running"), std::string::npos) << report;
    if (std::string(c.leave) == "dlclose") {
      EXPECT_NE(run.out.find("unloaded"), std::string::npos) << report;
    }
    EXPECT_EQ(run.err.find("terminate"), std::string::npos) << report;
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << report;
    fs::remove_all(folder);
  }
}

}  // namespace
