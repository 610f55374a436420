#pragma once
// File helpers shared by the test programs: unique names, paths and scratch folders in the
// temporary folder (on C: inside the prefix), and whole-file reads and writes. They use plain
// system calls only, so a test's set-up and clean-up never depend on the code under test.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace txtest {

// <stem>_<process>_<tick>_<serial>: no other program running at once makes the same name, and
// the serial tells apart the names this one makes within one tick.
inline std::wstring UniqueTag(const std::wstring& stem) {
  static std::atomic<unsigned long> serial{0};
  return stem + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount()) + L"_" +
         std::to_wstring(++serial);
}

// The folder of the running test program (where the helper programs are too).
inline std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

// The temporary folder with its final backslash, or "" when the system cannot tell it.
inline std::wstring TempFolder() {
  wchar_t temp[MAX_PATH] = {};
  DWORD length = GetTempPathW(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return std::wstring(temp, length);
}

// A path of the test's own in the temporary folder: a unique name made from the stem, then the
// suffix (an extension, or the rest of a name). "" when the temporary folder is unknown.
inline std::wstring TempPath(const std::wstring& stem, const std::wstring& suffix = L"") {
  const std::wstring folder = TempFolder();
  if (folder.empty()) return std::wstring();
  return folder + UniqueTag(stem) + suffix;
}

inline bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline bool IsFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Removes a file or a whole tree, read-only entries too. A link (a reparse point) is removed as a
// link and never entered, so nothing outside the tree is lost.
inline void RemoveTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(path.c_str(), attributes & FILE_ATTRIBUTE_DIRECTORY ? FILE_ATTRIBUTE_DIRECTORY
                                                                          : FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
      } while (FindNextFileW(search, &data));
      FindClose(search);
    }
  }
  RemoveDirectoryW(path.c_str());
}

// The names in a folder (without "." and ".."), in the file system's order.
inline std::vector<std::wstring> FolderEntries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return names;
}

// The whole file, or `if_missing` when it cannot be opened. It shares everything, so a file the
// code under test holds open can still be read.
inline std::string ReadBytes(const std::wstring& path, const char* if_missing = "<missing>") {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return if_missing;
  std::string content;
  char buffer[65536];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) content.append(buffer, read);
  CloseHandle(file);
  return content;
}

// Creates or replaces the file with exactly these bytes; true only when all of them were written.
inline bool WriteBytes(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = content.empty() || WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == content.size();
}

// Creates or replaces the file with `size` zero bytes, without writing them.
inline bool MakeSizedFile(const std::wstring& path, uint64_t size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(size);
  bool ok = SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return ok;
}

// A folder of the test's own, "tx_<unique tag>" in the temporary folder, removed with everything
// in it when the object goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::wstring& tag) : name_(L"tx_" + UniqueTag(tag)), root_(TempFolder() + name_) {
    created_ = CreateDirectoryW(root_.c_str(), nullptr) != FALSE;
  }
  ~ScratchFolder() { RemoveTree(root_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool Created() const { return created_; }
  const std::wstring& Root() const { return root_; }
  // The folder's own name: unique, so it marks what this test scheduled.
  const std::wstring& Name() const { return name_; }
  std::wstring Path(const std::wstring& relative) const { return root_ + L"\\" + relative; }

  bool MakeDir(const std::wstring& relative) const { return CreateDirectoryW(Path(relative).c_str(), nullptr) != 0; }
  bool MakeFile(const std::wstring& relative, const std::string& content = "x") const {
    return WriteBytes(Path(relative), content);
  }
  // The file's bytes, or "<missing>".
  std::string ReadFile(const std::wstring& relative) const { return ReadBytes(Path(relative)); }
  bool Exists(const std::wstring& relative) const { return PathExists(Path(relative)); }
  // The names in the folder (or in a folder below it).
  std::vector<std::wstring> Entries(const std::wstring& relative = L"") const {
    return FolderEntries(relative.empty() ? root_ : Path(relative));
  }

 private:
  std::wstring name_;
  std::wstring root_;
  bool created_ = false;
};

// A ScratchFolder seen as a directory to install into: Path() is the folder itself, Join() a
// name inside it.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const wchar_t* stem) : folder_(stem) {}
  bool Created() const { return folder_.Created(); }
  const std::wstring& Path() const { return folder_.Root(); }
  std::wstring Join(const std::wstring& name) const { return folder_.Path(name); }

 private:
  ScratchFolder folder_;
};

}  // namespace txtest
