#include "util/fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "util/exception.h"
#include "win32fs/Win32Fs.h"

namespace util {
namespace fs {

namespace {

constexpr std::size_t PATH_BUFFER = win32::MAX_PATH;

bool status_mode(const char* path, unsigned short* mode) {
  struct win32::_stat64i32 status;
  if (path == nullptr || win32::_stat64i32(path, &status) != 0) return false;
  *mode = status.st_mode;
  return true;
}

// Closes a C file on every way out of a copy.
struct FileCloser {
  std::FILE* file = nullptr;
  ~FileCloser() {
    if (file != nullptr) std::fclose(file);
  }
};

}  // namespace

bool exists(const char* path) {
  unsigned short mode = 0;
  return status_mode(path, &mode);
}

bool dir_exists(const char* path) {
  unsigned short mode = 0;
  return status_mode(path, &mode) && (mode & win32::_S_IFMT) == win32::_S_IFDIR;
}

bool file_exists(const char* path) {
  unsigned short mode = 0;
  return status_mode(path, &mode) && (mode & win32::_S_IFMT) == win32::_S_IFREG;
}

char* get_cwd(char* buf, std::size_t size) { return win32::_getcwd(buf, static_cast<int>(size)); }
bool set_cwd(const char* path) { return win32::_chdir(path) >= 0; }
bool mkdir(const char* path) { return win32::_mkdir(path) >= 0; }
bool unlink(const char* path) { return win32::_unlink(path) >= 0; }
bool rename(const char* from, const char* to) { return std::rename(from, to) == 0; }

void copy_file(const char* src, const char* dst) {
  FileCloser in{std::fopen(src, "rb")};
  if (in.file == nullptr) throw FileException(src, std::strerror(errno));
  FileCloser out{std::fopen(dst, "wb")};
  if (out.file == nullptr) throw FileException(dst, std::strerror(errno));

  char buffer[4096];
  for (;;) {
    const std::size_t read = std::fread(buffer, 1, sizeof buffer, in.file);
    if (read > 0 && std::fwrite(buffer, 1, read, out.file) != read) {
      throw FileException(dst, std::strerror(errno));
    }
    if (read < sizeof buffer) {
      if (std::ferror(in.file)) throw FileException(src, std::strerror(errno));
      break;
    }
  }
  std::FILE* written = out.file;
  out.file = nullptr;
  if (std::fclose(written) != 0) throw FileException(dst, std::strerror(errno));
  const bool readError = std::ferror(in.file) != 0;
  std::fclose(in.file);
  in.file = nullptr;
  if (readError) throw FileException(src, std::strerror(errno));
}

std::string get_cwd_string() {
  std::size_t size = 256;
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::string buffer(size, '\0');
    if (get_cwd(&buffer[0], size) != nullptr) return std::string(buffer.c_str());
  }
  throw Exception("Error storing CWD");
}

std::string get_binary_path() {
  char path[PATH_BUFFER];
  const win32::DWORD length = win32::GetModuleFileNameA(nullptr, path, PATH_BUFFER);
  if (length >= PATH_BUFFER) throw std::runtime_error("Buffer size too small!");
  return std::string(path, length);
}

namespace {

const char* app_data_folder() {
  struct Folder {
    char path[PATH_BUFFER] = {};
    bool filled = false;
  };
  static Folder folder;
  if (!folder.filled) {
    if (win32::SHGetFolderPathA(nullptr, win32::CSIDL_APPDATA, nullptr, 0, folder.path) != win32::S_OK) {
      throw Exception("Cannot determine home directory");
    }
    folder.filled = true;
  }
  return folder.path;
}

}  // namespace

const char* get_app_data_dir() { return app_data_folder(); }
const char* get_home_dir() { return app_data_folder(); }

bool is_absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return true;
  const unsigned char first = path.empty() ? 0 : static_cast<unsigned char>(path[0]);
  const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  return path.size() >= 2 && letter && path[1] == ':';
}

std::string sanitize_path(const std::string& path) {
  std::string result;
  result.reserve(path.size());
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && !result.empty() && result.back() == '/') continue;
    result += c;
  }
  if (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::string join_path(const std::string& a, const std::string& b) {
  const std::string tail = sanitize_path(b);
  if (is_absolute(tail)) return tail;
  if (!tail.empty() && tail[0] == '/') return sanitize_path(a) + tail;
  return sanitize_path(a) + "/" + tail;
}

std::string abspath(const std::string& path) { return join_path(get_cwd_string(), path); }

std::string dirname(const std::string& path) {
  if (path.empty()) return ".";
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;  // trailing slashes
  if (end == 0) return "/";
  while (end > 0 && path[end - 1] != '/') --end;  // the last component
  if (end == 0) return ".";
  while (end > 1 && path[end - 1] == '/') --end;  // the slashes before it, one character kept
  return path.substr(0, end);
}

std::string basename(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return std::string();
  std::size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  return path.substr(start, end - start);
}

std::string replace_extension(const std::string& path, const std::string& ext) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    return path.substr(0, dot) + "." + ext;
  }
  return path + "." + ext;
}

void read_file_to_string(const std::string& filename, std::string* data) {
  std::ifstream in(filename.c_str(), std::ios::binary);
  if (!in.good()) throw FileException(filename, std::strerror(errno));
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length < 0) throw FileException(filename, std::strerror(errno));
  data->assign(static_cast<std::size_t>(length), '\0');
  if (length > 0) in.read(&(*data)[0], length);
  if (!in) throw FileException(filename, std::strerror(errno));
}

void write_string_to_file(const char* data, std::size_t len, const std::string& filename) {
  std::ofstream out(filename.c_str(), std::ios::binary);
  if (!out.good()) throw FileException(filename, std::strerror(errno));
  out.write(data, static_cast<std::streamsize>(len));
  out.close();
  if (!out) throw FileException(filename, std::strerror(errno));
}

void write_string_to_file(const std::string& data, const std::string& filename) {
  write_string_to_file(data.data(), data.size(), filename);
}

std::string File::get_absolute_name() const {
  if (!path.empty() && path.back() == '/') return path + name;
  return path + "/" + name;
}

bool File::operator<(const File& other) const {
  if (is_dir != other.is_dir) return is_dir;
  if (path != other.path) return path < other.path;
  return name < other.name;
}

void Directory::scan(const std::string& path) {
  clear();
  win32::WIN32_FIND_DATAA entry;
  win32::HANDLE listing = win32::FindFirstFileA((path + "/*").c_str(), &entry);
  if (listing == win32::INVALID_HANDLE_VALUE) return;  // cannot be listed: empty
  const std::string folder = sanitize_path(path);
  do {
    const std::string name(entry.cFileName);
    if (name == "." || name == "..") continue;
    push_back(File(folder, name, (entry.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY) != 0));
  } while (win32::FindNextFileA(listing, &entry));
  win32::FindClose(listing);
}

FileLock::FileLock(const std::string& path) {
  if (acquire_retry(path) != LOCK_CREATED) throw Exception(reason);
}

FileLock::Status FileLock::acquire(const std::string& path) {
  lock_file = path + ".lock";
  reason.clear();
  if (exists(lock_file.c_str())) {
    reason = "Previous lock existing";
    return LOCK_EXISTS;
  }
  std::FILE* file = std::fopen(lock_file.c_str(), "wb");
  if (file == nullptr) {
    reason = std::string("Error locking: ") + std::strerror(errno);
    return LOCK_CREATE_ERROR;
  }
  std::fclose(file);
  return LOCK_CREATED;
}

FileLock::Status FileLock::acquire_retry(const std::string& path, int retries, int sleep_ms) {
  if (retries < 1) return LOCK_CREATED;
  for (int i = 0; i < retries; ++i) {
    const Status status = acquire(path);
    if (status != LOCK_EXISTS) return status;
    win32::Sleep(static_cast<win32::DWORD>(sleep_ms));
  }
  reason = "Previous lock persisting";
  return LOCK_PERSISTENT;
}

bool FileLock::release() {
  if (lock_file.empty()) return false;
  return unlink(lock_file.c_str());
}

bool FileLock::is_locked(const std::string& path) { return file_exists((path + ".lock").c_str()); }

bool FileLock::wait_lock(const std::string& path, int retries, int sleep_ms) {
  if (retries < 1) return true;
  for (int i = 0; i < retries; ++i) {
    if (!is_locked(path)) return true;
    win32::Sleep(static_cast<win32::DWORD>(sleep_ms));
  }
  return false;
}

}  // namespace fs
}  // namespace util
