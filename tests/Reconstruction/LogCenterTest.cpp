// The step log, its file name rule, the wall clock and the path helpers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "Reconstruction/src/LogCenter.h"
#include "Reconstruction/src/Utility.h"
#include "support/ConsoleCapture.h"

namespace {

// A folder that cannot be opened gives an empty set. The names include "." and "..", so an empty
// folder counts two entries.
std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

class Recorder : public LogDelegate {
 public:
  // The "|" after each message makes the borders between notifications visible in the joined
  // string.
  void receiveNotification(std::string message) override { received += message + "|"; }
  std::string received;
};

TEST(LogCenter, StepLinesAreExactAndTheDurationLiesWithinTheWallTime) {
  LogCenter log("");
  Recorder recorder;
  log.addDelegate(&recorder);
  kestor_test::ConsoleCapture capture;
  // Taken before the begin call, and read again after the end call, so this span encloses the one
  // the log measures and bounds it from above.
  const auto before = std::chrono::steady_clock::now();
  log.logMethodTimeBegin("trimmSurface");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double seconds = log.logMethodTimeEnd("trimmSurface");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  const std::string text = capture.text();

  EXPECT_GE(seconds, 0.02);
  EXPECT_LE(seconds, wall);
  std::ostringstream expectedEnd;
  // The duration is printed from the returned value through a default stream, so it gets the same
  // rounding to six significant digits as the logged text.
  expectedEnd << "Log: Function trimmSurface took " << seconds << " seconds.\n";
  EXPECT_EQ(text, "Log: Function trimmSurface started \n" + expectedEnd.str());
  // Receivers get the same lines as the console but without the line break, which the substr cuts
  // off.
  EXPECT_EQ(recorder.received, "Log: Function trimmSurface started |" + expectedEnd.str().substr(0, expectedEnd.str().size() - 1) + "|");
}

// An end whose name was never begun returns 0 and still writes its line.
TEST(LogCenter, AnEndWithoutBeginTakesNoTime) {
  LogCenter log("");
  kestor_test::ConsoleCapture capture;
  EXPECT_EQ(log.logMethodTimeEnd("never started"), 0.0);
  EXPECT_EQ(capture.text(), "Log: Function never started took 0 seconds.\n");
}

TEST(LogCenter, RemovingAReceiverRemovesEveryEntryOfIt) {
  LogCenter log("");
  Recorder a, b;
  log.addDelegate(&a);
  log.addDelegate(&a);
  log.addDelegate(&b);
  // The receiver was added twice; if only one entry went, it would still receive "x|".
  log.removeDelegate(&a);
  log.sendNotification("x");
  EXPECT_EQ(a.received, "");
  EXPECT_EQ(b.received, "x|");
}

TEST(LogCenter, TheProcessWideInstanceOpensNoFile) {
  // Both listings are taken before the instance is asked for here, so a file created by that call
  // would show up as a difference.
  const std::set<std::string> root = entriesOf("/"), here = entriesOf(".");
  EXPECT_FALSE(LogCenter::getInstance()->hasFile());
  EXPECT_EQ(LogCenter::getInstance(), LogCenter::getInstance());
  EXPECT_EQ(entriesOf("/"), root);
  EXPECT_EQ(entriesOf("."), here);
}

// Under a locale whose date has no "/" the name of an empty folder would be a
// plain file in the root ("/log29.12.2026_11:40:00.txt"); no file may appear.
TEST(LogCenter, UnderADateWithoutSlashOnlyARealFolderGetsAFile) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char folderTemplate[] = "/tmp/kestor-locale-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const std::string locales = folderTemplate;
  const std::string command = "localedef -i de_DE -f UTF-8 " + locales + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
  // The C library looks for compiled locales in this folder, so the variable has to be set before
  // setlocale is called.
  setenv("LOCPATH", locales.c_str(), 1);
  // The returned text may be overwritten by a later setlocale call, so it is copied into a string.
  const std::string previous = std::setlocale(LC_TIME, nullptr);
  if (std::setlocale(LC_TIME, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not usable";

  char date[80];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%x", std::localtime(&now));
  const std::set<std::string> root = entriesOf("/"), here = entriesOf(".");
  {
    LogCenter log("");
    kestor_test::ConsoleCapture capture;
    log.write("Started", "x");
    EXPECT_FALSE(log.hasFile());
  }
  // A real folder gets its file, also when its name holds a "%".
  const std::string folder = locales + "/50%d";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  {
    LogCenter log(folder);
    kestor_test::ConsoleCapture capture;
    log.write("Started", "Function x started ");
    EXPECT_TRUE(log.hasFile());
  }
  const std::set<std::string> written = entriesOf(folder);
  // The locale is restored before the checks, because a failed ASSERT leaves the test at once and
  // would pass the German dates on to later tests.
  std::setlocale(LC_TIME, previous.c_str());
  unsetenv("LOCPATH");
  EXPECT_EQ(std::string(date).find('/'), std::string::npos) << date;
  EXPECT_EQ(entriesOf("/"), root);
  EXPECT_EQ(entriesOf("."), here);
  // The entries are ".", ".." and the log file.
  ASSERT_EQ(written.size(), 3u);
  // The set is sorted and "." comes before "l", so the last name is the log file.
  const std::string name = *written.rbegin();
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test.
  EXPECT_EQ(name.rfind("log" + std::string(date) + "_", 0), 0u) << name;
  std::ifstream file(folder + "/" + name);
  std::string line;
  std::getline(file, line);
  EXPECT_NE(line.find(", "), std::string::npos) << line;
  // From the tag onwards the line is exact: the tag, a colon, two spaces and the text with its
  // trailing space. Ahead of the tag only a ", " is required.
  EXPECT_EQ(line.substr(line.find("Started")), "Started:  Function x started ") << line;
  std::system(("rm -rf " + locales).c_str());
}

// A program starts in the C locale, whose date looks like 12/29/26. The test relies on that locale
// being in force, which is why the one above puts LC_TIME back.
TEST(LogCenter, ADateWithSlashesLeavesTheFileClosed) {
  char folderTemplate[] = "/tmp/kestor-log-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const std::string folder = folderTemplate;
  // The C locale's date holds "/", which makes the name point into folders
  // that do not exist: the file stays closed and nothing is written.
  {
    LogCenter log(folder);
    EXPECT_FALSE(log.hasFile());
  }
  EXPECT_EQ(entriesOf(folder).size(), 2u) << "only . and ..";
  std::system(("rm -rf " + folder).c_str());
}

TEST(LogCenter, TimeIsTheWallClockInSeconds) {
  const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double t = Time();
  const double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The millisecond of slack on both sides lets a Time() of coarser resolution than the system
  // clock pass.
  EXPECT_GE(t, before - 1e-3);
  EXPECT_LE(t, after + 1e-3);
}

TEST(Utility, PathHelpers) {
  struct Case {
    std::string path;
    bool absolute, endsWithSlash;
    std::string base, dir;
  };
  // Trailing slashes are dropped before the split, so "a/b/c/" gives "c" and "a/b", and repeated
  // slashes count as one. Without a folder part the directory is ".", and for slashes alone it is
  // "/" with an empty base name. A letter followed by a colon makes a path absolute; "1:" and a
  // bare "C" do not.
  const Case cases[] = {
      {"a/b/c", false, false, "c", "a/b"},
      {"a/b/c/", false, true, "c", "a/b"},
      {"/a", true, false, "a", "/"},
      {"abc", false, false, "abc", "."},
      {"///", true, true, "", "/"},
      {"/", true, true, "", "/"},
      {"", false, false, "", "."},
      {"a//b", false, false, "b", "a"},
      {"C:", true, false, "C:", "."},
      {"c:/scan/frame-1.jpg", true, false, "frame-1.jpg", "c:/scan"},
      {"C", false, false, "C", "."},
      {"1:", false, false, "1:", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utility::is_absolute(c.path), c.absolute) << c.path;
    EXPECT_EQ(utility::is_append_slash(c.path), c.endsWithSlash) << c.path;
    EXPECT_EQ(utility::getBasename(c.path), c.base) << c.path;
    EXPECT_EQ(utility::dirname(c.path), c.dir) << c.path;
  }
}

}  // namespace
