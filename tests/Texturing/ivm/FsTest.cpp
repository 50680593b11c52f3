// Paths, folder listings, whole-file helpers, copies and lock files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sys/stat.h>

#include "support/TempFolder.h"
#include "util/exception.h"
#include "util/fs.h"

namespace {

using kestor_test::TempFolder;
namespace fs = util::fs;

// Shared by the tests that map one path to one string. Tests with two inputs or a boolean result
// declare their own local struct.
struct PathCase {
  const char* input;
  const char* expected;
};

// Backslashes become slashes, runs of slashes shrink to one and a trailing slash is dropped,
// except where it is the whole path: "//" gives "/", not "". The empty path stays empty.
TEST(FsPaths, SanitizePath) {
  const PathCase cases[] = {
      {"a\\b//c/", "a/b/c"}, {"/", "/"},     {"", ""},     {"//", "/"},
      {"C:\\y\\z.jpg", "C:/y/z.jpg"}, {"a///b", "a/b"}, {"/tmp/x/", "/tmp/x"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(fs::sanitize_path(c.input), c.expected) << '"' << c.input << '"';
}

// A drive prefix is one letter followed directly by a colon, in either case. "1:" fails on the
// digit, ":a" on the missing letter and "ab:" because its colon comes third.
TEST(FsPaths, IsAbsolute) {
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {{"C:", true}, {"c:/x", true}, {"/tmp", true}, {"/", true}, {"a", false},
               {"", false},  {"1:", false},  {":a", false},  {"ab:", false}};
  for (const auto& c : cases) EXPECT_EQ(fs::is_absolute(c.path), c.absolute) << '"' << c.path << '"';
}

TEST(FsPaths, JoinPath) {
  // A leading slash makes a path absolute on this platform, so joining a
  // with /b gives /b (on Windows, where only drive letters are absolute, a/b).
  const struct {
    const char* a;
    const char* b;
    const char* expected;
  } cases[] = {
      {"C:/data/", "x.jpg", "C:/data/x.jpg"}, {"a", "C:\\y\\z.jpg", "C:/y/z.jpg"},
      {"a", "/b", "/b"},                      {"/scan/", "frame-0.cam", "/scan/frame-0.cam"},
      {"a\\b", "c\\d", "a/b/c/d"},            {"", "x", "/x"},
  };
  // Both parts are sanitized, so backslashes in either one come out as slashes. An empty first
  // part still gets its separator, which turns "" and "x" into the absolute "/x".
  for (const auto& c : cases) EXPECT_EQ(fs::join_path(c.a, c.b), c.expected) << c.a << " + " << c.b;
}

// Trailing slashes are ignored before the split, so "a/b/" gives "a" and "b". Unlike join_path,
// neither function treats a backslash as a separator: "C:/x\y.cam" splits into "C:" and "x\y.cam".
// For slashes alone the folder is "/" and the name is empty.
TEST(FsPaths, DirnameAndBasename) {
  const PathCase dirnames[] = {{"", "."},     {"x.jpg", "."}, {"///", "/"},     {"/a", "/"},
                               {"a/b/", "a"}, {"a//b", "a"},  {"/s/f.cam", "/s"}, {"C:/x\\y.cam", "C:"}};
  for (const PathCase& c : dirnames) EXPECT_EQ(fs::dirname(c.input), c.expected) << '"' << c.input << '"';
  const PathCase basenames[] = {{"dir/", "dir"},         {"C:/x\\y.cam", "x\\y.cam"}, {"", ""},
                                {"///", ""},             {"a/b/", "b"},               {"f", "f"}};
  for (const PathCase& c : basenames) EXPECT_EQ(fs::basename(c.input), c.expected) << '"' << c.input << '"';
}

TEST(FsPaths, ReplaceExtension) {
  // The new extension is passed without its dot. Only the text after the last dot is replaced, and
  // a name without a dot gets one appended.
  EXPECT_EQ(fs::replace_extension("/a/b.jpg", "png"), "/a/b.png");
  EXPECT_EQ(fs::replace_extension("/a.d/b", "png"), "/a.d/b.png") << "the dot must follow the last slash";
  EXPECT_EQ(fs::replace_extension("x.tar.gz", "zip"), "x.tar.zip");
}

TEST(FsPaths, AbspathJoinsTheCurrentFolder) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(fs::get_cwd_string(), cwd);
  // The expected value is built from getcwd directly, so the check does not depend on where the
  // tests are started.
  EXPECT_EQ(fs::abspath("x/y"), std::string(cwd) + "/x/y");
}

TEST(FsFile, AbsoluteNameAndOrder) {
  EXPECT_EQ(fs::File("C:/scan/", "frame-0.jpg").get_absolute_name(), "C:/scan/frame-0.jpg");
  EXPECT_EQ(fs::File("C:/scan", "frame-0.jpg").get_absolute_name(), "C:/scan/frame-0.jpg");
  // The root already ends in a slash, so no second one may be inserted.
  EXPECT_EQ(fs::File("/", "x").get_absolute_name(), "/x");

  std::vector<fs::File> files = {{"/s", "frame-10.cam"}, {"/s", "frame-1.jpg"}, {"/s", "zdir", true},
                                 {"/s", "frame-1.cam"},  {"/s", "adir", true}};
  // Folders sort before files, then names compare byte by byte. "frame-1.cam" precedes
  // "frame-10.cam" because '.' (0x2E) is less than '0' (0x30); there is no numeric ordering.
  std::sort(files.begin(), files.end());
  std::vector<std::string> names;
  for (const fs::File& f : files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"adir", "zdir", "frame-1.cam", "frame-1.jpg", "frame-10.cam"}));
}

TEST(FsDirectory, ScanListsEntriesThatSortFoldersFirst) {
  TempFolder folder;
  folder.write("frame-1.jpg", "j");
  folder.write("frame-1.cam", "c");
  folder.write(".dot", "d");
  ASSERT_EQ(::mkdir(folder.file("sub").c_str(), 0755), 0);
  // A relative link target is resolved from the folder that holds the link, so both links work
  // wherever the temporary folder lies.
  ASSERT_EQ(::symlink("frame-1.jpg", folder.file("alias.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("sub", folder.file("sublink").c_str()), 0);

  fs::Directory dir(folder.str() + "//");
  // The system returns directory entries in no particular order, so the names can be compared only
  // after sorting.
  std::sort(dir.begin(), dir.end());
  std::vector<std::string> names;
  for (const fs::File& f : dir) {
    names.push_back(f.name);
    EXPECT_EQ(f.path, folder.str()) << "the listed folder, sanitized";
  }
  // The entries "." and ".." are left out, but other dot files are listed.
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "sublink", ".dot", "alias.jpg", "frame-1.cam", "frame-1.jpg"}));
  // "sublink" is a symbolic link to a folder and counts as a folder, so links are followed when
  // is_dir is set.
  EXPECT_TRUE(dir[0].is_dir && dir[1].is_dir);
  EXPECT_EQ(dir[3].get_absolute_name(), folder.str() + "/alias.jpg");
}

TEST(FsDirectory, FolderThatCannotBeListedIsEmpty) {
  TempFolder folder;
  fs::Directory dir;
  // The stale entry shows that scan drops earlier contents even when the folder cannot be opened.
  // Without it the list would be empty from the start and the check would prove nothing.
  dir.push_back(fs::File("old", "entry"));
  dir.scan(folder.file("missing"));
  EXPECT_TRUE(dir.empty());
  dir.scan(folder.str());
  EXPECT_TRUE(dir.empty()) << "an empty folder";
}

TEST(FsStatus, QueriesNeverThrow) {
  TempFolder folder;
  folder.write("f", "1");
  EXPECT_TRUE(fs::exists(folder.str().c_str()));
  EXPECT_TRUE(fs::dir_exists(folder.str().c_str()));
  EXPECT_FALSE(fs::file_exists(folder.str().c_str()));
  EXPECT_TRUE(fs::file_exists(folder.file("f").c_str()));
  EXPECT_FALSE(fs::dir_exists(folder.file("f").c_str()));
  EXPECT_FALSE(fs::exists(folder.file("none").c_str()));
  // A null path counts as one that does not exist.
  EXPECT_FALSE(fs::exists(nullptr));

  EXPECT_TRUE(fs::mkdir(folder.file("d").c_str()));
  // Creating a folder that already exists reports false. The calls in this block build on each
  // other: the file renamed to "g" is the one removed next, and removing it again fails.
  EXPECT_FALSE(fs::mkdir(folder.file("d").c_str()));
  EXPECT_TRUE(fs::rename(folder.file("f").c_str(), folder.file("g").c_str()));
  EXPECT_TRUE(fs::unlink(folder.file("g").c_str()));
  EXPECT_FALSE(fs::unlink(folder.file("g").c_str()));
}

TEST(FsFiles, WholeFileRoundTripAndCopy) {
  TempFolder folder;
  std::string bytes(10000, '\0');
  // Since 7 is odd, the low byte runs through all 256 values before it repeats, so the data holds
  // zeros, line ends and bytes above 127 that text handling would damage.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  fs::write_string_to_file(bytes, folder.file("a.bin"));
  // The old content shows that the read replaces the string instead of appending to it.
  std::string read = "old";
  fs::read_file_to_string(folder.file("a.bin"), &read);
  EXPECT_EQ(read, bytes);

  fs::copy_file(folder.file("a.bin").c_str(), folder.file("b.bin").c_str());
  EXPECT_EQ(folder.read("b.bin"), bytes);
  // This overload takes a pointer and a length; a length of 0 must still create the file, because
  // the copy below opens it.
  fs::write_string_to_file("", 0, folder.file("empty"));
  fs::copy_file(folder.file("empty").c_str(), folder.file("empty2").c_str());
  EXPECT_EQ(folder.read("empty2"), "");
}

TEST(FsFiles, FailuresNameTheFile) {
  TempFolder folder;
  std::string data;
  const std::string missing = folder.file("missing");
  // The parent folders are never created, so opening this path for writing fails even for a user
  // with full rights.
  const std::string unwritable = folder.file("no/such/folder");
  try {
    fs::read_file_to_string(missing, &data);
    FAIL() << "no exception";
  } catch (const util::FileException& e) {
    EXPECT_EQ(e.filename, missing);
    // The message is the system's text for the error, while the path is kept apart in filename.
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  EXPECT_THROW(fs::write_string_to_file("x", unwritable), util::FileException);
  try {
    // A failed copy names the side that failed: the source here, the destination in the block
    // below, where the source does exist.
    fs::copy_file(missing.c_str(), folder.file("x").c_str());
    FAIL() << "no exception";
  } catch (const util::FileException& e) {
    EXPECT_EQ(e.filename, missing);
  }
  folder.write("src", "abc");
  try {
    fs::copy_file(folder.file("src").c_str(), unwritable.c_str());
    FAIL() << "no exception";
  } catch (const util::FileException& e) {
    EXPECT_EQ(e.filename, unwritable);
  }
}

TEST(FsLock, AcquireReleaseAndPersistingLocks) {
  TempFolder folder;
  const std::string target = folder.file("view");
  fs::FileLock first;
  EXPECT_EQ(first.acquire(target), fs::FileLock::LOCK_CREATED);
  EXPECT_TRUE(fs::FileLock::is_locked(target));
  fs::FileLock second;
  // A second object finds the lock of the first, so the state lies in the file system and not in
  // the object.
  EXPECT_EQ(second.acquire(target), fs::FileLock::LOCK_EXISTS);
  EXPECT_EQ(second.get_reason(), "Previous lock existing");
  EXPECT_EQ(second.acquire_retry(target, 2, 1), fs::FileLock::LOCK_PERSISTENT);
  EXPECT_EQ(second.get_reason(), "Previous lock persisting");
  EXPECT_EQ(second.acquire_retry(target, 0, 1), fs::FileLock::LOCK_CREATED) << "no retries: at once";
  // Waiting gives up with false while the first lock is held. The same call returns true after the
  // release below.
  EXPECT_FALSE(fs::FileLock::wait_lock(target, 2, 1));
  try {
    // The name becomes "viewx/y" inside the temporary folder, and no folder "viewx" exists. The
    // constructor reports this by throwing, whereas acquire returns a status.
    fs::FileLock third(target + "x/y");
    FAIL() << "a lock in a missing folder cannot be created";
  } catch (const util::Exception& e) {
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(std::string(e.what()).rfind("Error locking: ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(first.release());
  EXPECT_FALSE(fs::FileLock::is_locked(target));
  EXPECT_TRUE(fs::FileLock::wait_lock(target, 2, 1));
  EXPECT_FALSE(fs::FileLock().release()) << "nothing locked";
}

TEST(FsModule, BinaryPathIsThisProgram) {
  const std::string path = fs::get_binary_path();
  // The name is that of the test executable, so renaming the build target means changing this
  // string too.
  EXPECT_EQ(fs::basename(path), "tests_Texturing_ivm");
}

}  // namespace
