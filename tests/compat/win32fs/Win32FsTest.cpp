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

#include "support/TempFolder.h"
#include "win32fs/Win32Fs.h"

namespace {

using kestor_test::TempFolder;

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
  folder.write("frame-0.jpg", "x");
  folder.write(".hidden", "x");
  ASSERT_EQ(::mkdir((folder.str() + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("sub", (folder.str() + "/link-to-sub").c_str()), 0);
  ASSERT_EQ(::symlink("frame-0.jpg", (folder.str() + "/link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (folder.str() + "/dangling").c_str()), 0);

  for (const std::string& pattern : {folder.str() + "/*", folder.str() + "\\*"}) {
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
  folder.write("a.txt", "x");
  struct Case {
    std::string pattern;
    const char* why;
  };
  const Case cases[] = {
      {folder.str() + "/missing/*", "missing folder"},
      {folder.str() + "/a.txt/*", "a file, not a folder"},
      {folder.str() + "/*.jpg", "wildcards other than a whole folder"},
      {folder.str(), "no wildcard"},
  };
  for (const Case& c : cases) {
    win32::WIN32_FIND_DATAA data;
    EXPECT_EQ(win32::FindFirstFileA(c.pattern.c_str(), &data), win32::INVALID_HANDLE_VALUE) << c.why;
  }
  EXPECT_FALSE(win32::FindClose(win32::INVALID_HANDLE_VALUE));
}

TEST(Win32FsStatus, TellsFoldersFromFilesAndFailsForMissingPaths) {
  TempFolder folder;
  folder.write("f", "x");
  struct win32::_stat64i32 status;
  ASSERT_EQ(win32::_stat64i32(folder.str().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & win32::_S_IFMT, win32::_S_IFDIR);
  ASSERT_EQ(win32::_stat64i32((folder.str() + "/f").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & win32::_S_IFMT, win32::_S_IFREG);
  EXPECT_EQ(win32::_stat64i32((folder.str() + "/none").c_str(), &status), -1);
  ASSERT_EQ(win32::_stat64i32("/dev/null", &status), 0);
  EXPECT_EQ(status.st_mode & win32::_S_IFMT, 0) << "a device is neither folder nor file";
}

TEST(Win32FsFolders, MakeChangeAndRemove) {
  TempFolder folder;
  const std::string sub = folder.str() + "/made";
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
  EXPECT_EQ(win32::_chdir((folder.str() + "/none").c_str()), -1);

  folder.write("gone", "x");
  EXPECT_EQ(win32::_unlink((folder.str() + "/gone").c_str()), 0);
  EXPECT_EQ(win32::_unlink((folder.str() + "/gone").c_str()), -1);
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
