// File-system helpers of the texturing library: file status, current folder,
// path arithmetic on byte strings, folder listing, whole-file reads and
// writes, file copies and lock files.
//
// Paths use '/' as separator; '\\' is turned into '/' by sanitize_path (and
// so by join_path). A path is absolute when it starts with '/' or with a
// drive letter and ':' ("C:/scan").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace util {
namespace fs {

// Status queries: false whenever the status of path cannot be read; they never throw.
bool exists(const char* path);
bool dir_exists(const char* path);
bool file_exists(const char* path);

// Current folder and folder changes; true (or the buffer) on success.
char* get_cwd(char* buf, std::size_t size);
bool set_cwd(const char* path);
bool mkdir(const char* path);
bool unlink(const char* path);
bool rename(const char* from, const char* to);

// Byte copy of src to dst; every failure throws util::FileException naming the file.
void copy_file(const char* src, const char* dst);

// The current folder; util::Exception "Error storing CWD" when it does not
// fit 32768 bytes.
std::string get_cwd_string();
// The path of the running program; std::runtime_error "Buffer size too
// small!" when it needs 260 bytes or more.
std::string get_binary_path();
// The user's application-data folder (the home folder gives the same);
// util::Exception "Cannot determine home directory" when it is unknown.
const char* get_app_data_dir();
const char* get_home_dir();

bool is_absolute(const std::string& path);
// '\\' becomes '/', runs of slashes become one, a trailing slash goes
// (a lone "/" stays); "" stays "".
std::string sanitize_path(const std::string& path);
// b when b is absolute, else a and b joined by one slash (both sanitized).
std::string join_path(const std::string& a, const std::string& b);
std::string abspath(const std::string& path);
// The folder part ("." without one, "/" for slashes only) and the last
// component of path; only '/' separates.
std::string dirname(const std::string& path);
std::string basename(const std::string& path);
// path with its extension (after a '.' of the last component) replaced by ext.
std::string replace_extension(const std::string& path, const std::string& ext);

// Whole files in binary mode; failures throw util::FileException.
void read_file_to_string(const std::string& filename, std::string* data);
void write_string_to_file(const char* data, std::size_t len, const std::string& filename);
void write_string_to_file(const std::string& data, const std::string& filename);

// One entry of a folder listing.
struct File {
  File() = default;
  File(const std::string& path, const std::string& name, bool is_dir = false)
      : path(path), name(name), is_dir(is_dir) {}
  File(const File&) = default;
  File& operator=(const File&) = default;
  File(File&& other) noexcept = default;
  File& operator=(File&& other) noexcept = default;

  // path + "/" + name (path + name when path already ends with '/').
  std::string get_absolute_name() const;
  // Folders before files, then by path, then by name (byte order).
  bool operator<(const File& other) const;

  std::string path;  // the listed folder, sanitized
  std::string name;  // the entry's own name
  bool is_dir = false;
};

// A folder listing: the entries in listing order ("." and ".." left out),
// not sorted. A folder that cannot be listed gives an empty list.
class Directory : public std::vector<File> {
 public:
  Directory() = default;
  explicit Directory(const std::string& path) { scan(path); }
  void scan(const std::string& path);
};

// An advisory lock: the file path + ".lock" exists while the lock is held.
class FileLock {
 public:
  enum Status { LOCK_CREATED = 0, LOCK_EXISTS = 1, LOCK_PERSISTENT = 2, LOCK_CREATE_ERROR = 3 };

  FileLock() = default;
  // Waits up to 50 × 100 ms for the lock; util::Exception with the reason on failure.
  explicit FileLock(const std::string& path);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  Status acquire(const std::string& path);
  Status acquire_retry(const std::string& path, int retries = 50, int sleep_ms = 100);
  bool release();
  const std::string& get_reason() const { return reason; }

  static bool is_locked(const std::string& path);
  // True as soon as path is not locked, checking up to retries times.
  static bool wait_lock(const std::string& path, int retries = 50, int sleep_ms = 100);

 private:
  std::string lock_file;
  std::string reason;
};

}  // namespace fs
}  // namespace util
