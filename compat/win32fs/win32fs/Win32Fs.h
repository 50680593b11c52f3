// A Linux stand-in for the few Windows and MSVC runtime calls that the
// texturing's file-system utilities are written against.
//
// It stands in for:
//   - the directory listing of <windows.h>: FindFirstFileA, FindNextFileA,
//     FindClose with WIN32_FIND_DATAA (only the entry name and the directory
//     attribute are filled);
//   - the MSVC runtime's _stat64i32 (only st_mode), _getcwd, _mkdir, _unlink
//     and _chdir;
//   - GetModuleFileNameA (the running module is the process image),
//     SHGetFolderPathA for the roaming application-data folder, and Sleep.
// Only the behaviour the utilities rely on is provided; everything lives in
// namespace win32 so that the Windows names stay at the call sites without
// claiming names of the global namespace.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win32 {

using BOOL = int;
using DWORD = std::uint32_t;
using HANDLE = void*;
using HMODULE = void*;
using HWND = void*;
using HRESULT = long;

constexpr DWORD MAX_PATH = 260;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr int CSIDL_APPDATA = 26;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005L);

// The "no listing" handle of FindFirstFileA.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes = 0;
  char cFileName[MAX_PATH] = {};
};

// Opens a listing of the folder named by a pattern of the form folder + "/*"
// (or folder + "\\*"; a bare "*" lists the current folder) and fills the first
// entry, "." included as on Windows. Returns INVALID_HANDLE_VALUE when the
// pattern has another form, the folder cannot be opened or it has no entry.
// The directory attribute follows symbolic links: a link to a folder is a folder.
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);
// Fills the next entry; FALSE when there is none (or the name does not fit).
BOOL FindNextFileA(HANDLE listing, WIN32_FIND_DATAA* data);
// Closes a listing of FindFirstFileA.
BOOL FindClose(HANDLE listing);

constexpr unsigned short _S_IFMT = 0xF000;
constexpr unsigned short _S_IFDIR = 0x4000;
constexpr unsigned short _S_IFREG = 0x8000;

struct _stat64i32 {
  unsigned short st_mode = 0;  // _S_IFDIR, _S_IFREG or 0 for any other kind
};
// 0 when the status of path (links followed) can be read, else -1.
int _stat64i32(const char* path, struct _stat64i32* status);

char* _getcwd(char* buffer, int size);  // null when the folder does not fit
int _chdir(const char* path);           // 0 on success, else -1
int _mkdir(const char* path);           // 0 on success, else -1 (mode 0777 before umask)
int _unlink(const char* path);          // 0 on success, else -1

// Copies the path of the process image, truncated to size − 1 bytes and
// terminated; returns the number of bytes copied, size itself when truncated
// and 0 on failure, like the Windows call.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
// Fills path (MAX_PATH bytes) with the application-data folder for
// CSIDL_APPDATA: the user's home folder (from the password database) +
// "/.config". E_FAIL for any other folder class, when the user has no home
// folder or when the result does not fit.
HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, char* path);
void Sleep(DWORD milliseconds);

}  // namespace win32
