// The Linux stand-in for the Windows listing and runtime calls: listings
// with the entry kinds a scan folder can hold, status kinds, the current
// folder and the buffer rules of the Windows calls.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "win32fs/Win32Fs.h"

namespace {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/kestor-win32fs-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path = made != nullptr ? made : "";
  }
  ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
  void touch(const std::string& name) const { std::ofstream(path + "/" + name) << "x"; }

  std::string path;
};

// Lists a folder through the stand-in: entry name -> directory attribute.
std::map<std::string, bool> list(const std::string& pattern, bool* opened) {
  std::map<std::string, bool> entries;
  win32::WIN32_FIND_DATAA data;
  win32::HANDLE listing = win32::FindFirstFileA(pattern.c_str(), &data);
  *opened = listing != win32::INVALID_HANDLE_VALUE;
  if (!*opened) return entries;
  do {
    entries[data.cFileName] = (data.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY) != 0;
  } while (win32::FindNextFileA(listing, &data));
  EXPECT_TRUE(win32::FindClose(listing));
  return entries;
}

TEST(Win32FsListing, ReportsEveryEntryWithItsDirectoryAttribute) {
  TempFolder folder;
  folder.touch("frame-0.jpg");
  folder.touch(".hidden");
  ASSERT_EQ(::mkdir((folder.path + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("sub", (folder.path + "/link-to-sub").c_str()), 0);
  ASSERT_EQ(::symlink("frame-0.jpg", (folder.path + "/link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (folder.path + "/dangling").c_str()), 0);

  for (const std::string& pattern : {folder.path + "/*", folder.path + "\\*"}) {
    bool opened = false;
    const std::map<std::string, bool> entries = list(pattern, &opened);
    ASSERT_TRUE(opened) << pattern;
    const std::map<std::string, bool> expected = {
        {".", true},          {"..", true},           {"frame-0.jpg", false}, {".hidden", false},
        {"sub", true},        {"link-to-sub", true},  {"link-to-file", false}, {"dangling", false}};
    EXPECT_EQ(entries, expected) << pattern;
  }
}

TEST(Win32FsListing, RefusesMissingFoldersAndOtherPatterns) {
  TempFolder folder;
  folder.touch("a.txt");
  struct Case {
    std::string pattern;
    const char* why;
  };
  const Case cases[] = {
      {folder.path + "/missing/*", "missing folder"},
      {folder.path + "/a.txt/*", "a file, not a folder"},
      {folder.path + "/*.jpg", "wildcards other than a whole folder"},
      {folder.path, "no wildcard"},
  };
  for (const Case& c : cases) {
    win32::WIN32_FIND_DATAA data;
    EXPECT_EQ(win32::FindFirstFileA(c.pattern.c_str(), &data), win32::INVALID_HANDLE_VALUE) << c.why;
  }
  EXPECT_FALSE(win32::FindClose(win32::INVALID_HANDLE_VALUE));
}

TEST(Win32FsStatus, TellsFoldersFromFilesAndFailsForMissingPaths) {
  TempFolder folder;
  folder.touch("f");
  struct win32::_stat64i32 status;
  ASSERT_EQ(win32::_stat64i32(folder.path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & win32::_S_IFMT, win32::_S_IFDIR);
  ASSERT_EQ(win32::_stat64i32((folder.path + "/f").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & win32::_S_IFMT, win32::_S_IFREG);
  EXPECT_EQ(win32::_stat64i32((folder.path + "/none").c_str(), &status), -1);
  ASSERT_EQ(win32::_stat64i32("/dev/null", &status), 0);
  EXPECT_EQ(status.st_mode & win32::_S_IFMT, 0) << "a device is neither folder nor file";
}

TEST(Win32FsFolders, MakeChangeAndRemove) {
  TempFolder folder;
  const std::string sub = folder.path + "/made";
  EXPECT_EQ(win32::_mkdir(sub.c_str()), 0);
  EXPECT_EQ(win32::_mkdir(sub.c_str()), -1) << "exists already";

  char before[4096];
  ASSERT_NE(win32::_getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(win32::_chdir(sub.c_str()), 0);
  char inside[4096];
  ASSERT_NE(win32::_getcwd(inside, sizeof inside), nullptr);
  char resolved[4096];
  ASSERT_NE(::realpath(sub.c_str(), resolved), nullptr);
  EXPECT_STREQ(inside, resolved);
  char tiny[2];
  EXPECT_EQ(win32::_getcwd(tiny, sizeof tiny), nullptr) << "the folder does not fit";
  ASSERT_EQ(win32::_chdir(before), 0);
  EXPECT_EQ(win32::_chdir((folder.path + "/none").c_str()), -1);

  folder.touch("gone");
  EXPECT_EQ(win32::_unlink((folder.path + "/gone").c_str()), 0);
  EXPECT_EQ(win32::_unlink((folder.path + "/gone").c_str()), -1);
}

TEST(Win32FsModule, ModulePathFollowsTheWindowsBufferRule) {
  char full[win32::MAX_PATH * 16];
  const win32::DWORD length = win32::GetModuleFileNameA(nullptr, full, sizeof full);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, sizeof full);
  EXPECT_EQ(std::string(full).find("tests_compat_win32fs"), std::string(full).size() - 20);

  char cut[8];
  EXPECT_EQ(win32::GetModuleFileNameA(nullptr, cut, sizeof cut), sizeof cut) << "truncated: the size itself";
  EXPECT_EQ(std::string(cut), std::string(full, 7));
}

TEST(Win32FsFolderPath, OnlyTheApplicationDataFolderIsKnown) {
  char path[win32::MAX_PATH];
  if (win32::SHGetFolderPathA(nullptr, win32::CSIDL_APPDATA, nullptr, 0, path) == win32::S_OK) {
    const std::string folder(path);
    EXPECT_EQ(folder.substr(folder.size() - 8), "/.config");
  }
  EXPECT_EQ(win32::SHGetFolderPathA(nullptr, 5, nullptr, 0, path), win32::E_FAIL);
}

}  // namespace
