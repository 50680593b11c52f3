/*
 * Implements Windows-style file, path and sleep calls on top of POSIX ones. Folder listing is the
 * stateful part: FindFirstFileA opens the folder and returns a heap-allocated Listing as the
 * handle, FindNextFileA advances it, and FindClose closes the folder and frees the Listing. The
 * other functions keep no state of their own between calls and turn POSIX failures into 0, -1,
 * null or E_FAIL.
 */
#include "win32fs/Win32Fs.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace win32 {

namespace {

// What a listing handle points to: the open folder and its own name, which
// entries of unknown kind (or links) are resolved against.
struct Listing {
  DIR* dir = nullptr;
  std::string folder;
};

unsigned short modeKind(mode_t mode) {
  if (S_ISDIR(mode)) return _S_IFDIR;
  if (S_ISREG(mode)) return _S_IFREG;
  return 0;
}

// Fills data from the next entry of the listing; false at the end or when the
// name does not fit the Windows name buffer.
bool readEntry(Listing& listing, WIN32_FIND_DATAA* data) {
  const dirent* entry = readdir(listing.dir);
  if (entry == nullptr) return false;
  const std::size_t length = std::strlen(entry->d_name);
  if (length >= MAX_PATH) return false;
  std::memcpy(data->cFileName, entry->d_name, length + 1);
  bool isDir = entry->d_type == DT_DIR;
  if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
    // The listing does not say (or names a link): ask the file's status.
    struct stat status {};
    const std::string path = listing.folder + "/" + entry->d_name;
    // stat follows links, so a link to a folder counts as a folder; a dangling link fails and
    // counts as a file.
    isDir = ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }
  data->dwFileAttributes = isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  return true;
}

}  // namespace

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
  if (pattern == nullptr || data == nullptr) return INVALID_HANDLE_VALUE;
  std::string folder(pattern);
  if (folder == "*") {
    folder = ".";
  } else if (folder.size() >= 2 && folder.back() == '*' &&
             (folder[folder.size() - 2] == '/' || folder[folder.size() - 2] == '\\')) {
    folder.resize(folder.size() - 2);
    if (folder.empty()) folder = "/";
  } else {
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return INVALID_HANDLE_VALUE;
  auto* listing = new Listing{dir, folder};
  if (!readEntry(*listing, data)) {
    ::closedir(dir);
    delete listing;
    return INVALID_HANDLE_VALUE;
  }
  return listing;
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || data == nullptr) return 0;
  return readEntry(*static_cast<Listing*>(handle), data) ? 1 : 0;
}

// The handle dangles afterwards and must not be passed in again.
BOOL FindClose(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  auto* listing = static_cast<Listing*>(handle);
  ::closedir(listing->dir);
  delete listing;
  return 1;
}

// Writes st_mode alone, and leaves status untouched on failure.
int _stat64i32(const char* path, struct _stat64i32* status) {
  struct stat st {};
  if (path == nullptr || status == nullptr || ::stat(path, &st) != 0) return -1;
  status->st_mode = modeKind(st.st_mode);
  return 0;
}

char* _getcwd(char* buffer, int size) {
  if (size <= 0) return nullptr;
  return ::getcwd(buffer, static_cast<std::size_t>(size));
}

int _chdir(const char* path) { return ::chdir(path) == 0 ? 0 : -1; }
int _mkdir(const char* path) { return ::mkdir(path, 0777) == 0 ? 0 : -1; }
int _unlink(const char* path) { return ::unlink(path) == 0 ? 0 : -1; }

DWORD GetModuleFileNameA(HMODULE, char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  std::vector<char> path(4096);
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  // A result that fills the whole buffer may be cut short, so it counts as failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return 0;
  // readlink adds no terminator. With size 8 and a 20-character path, the buffer gets 7 characters
  // and a null, and 8 is returned; a fitting path returns its own length.
  if (static_cast<DWORD>(length) >= size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    return size;
  }
  std::memcpy(buffer, path.data(), static_cast<std::size_t>(length));
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}

// Takes the home folder from the user database, not from the environment, so "/home/u" gives
// "/home/u/.config". The caller's buffer must hold MAX_PATH characters; the folder's existence is
// not checked.
HRESULT SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, char* path) {
  if (folder != CSIDL_APPDATA || path == nullptr) return E_FAIL;
  std::vector<char> text(16384);
  passwd entry {};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, text.data(), text.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return E_FAIL;
  }
  const std::string result = std::string(found->pw_dir) + "/.config";
  if (result.size() >= MAX_PATH) return E_FAIL;
  std::memcpy(path, result.c_str(), result.size() + 1);
  return S_OK;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace win32
