#include "foundation/path/path_functions.h"

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <memory>
#include <new>

#include "foundation/text/wide_text.h"
#include "system/security/dynamic_library.h"

namespace utils::filesystem::PathHelpers {
namespace {

// shell32's PathResolve has no import name; it is exported by ordinal only.
constexpr WORD kPathResolveOrdinal = 51;
// PRF_VERIFYEXISTS | PRF_TRYPROGRAMEXTENSIONS | PRF_DONTFINDLNK.
constexpr UINT kResolveFlags = 0x0B;
using PathResolveFn = BOOL(WINAPI*)(LPWSTR path, LPCWSTR* directories, UINT flags);

// The per-call work buffer: kPathBufferChars zeroed characters on the heap.
class WorkBuffer {
 public:
  WorkBuffer() : chars_(new (std::nothrow) wchar_t[kPathBufferChars]()) {}

  bool Ok() const { return chars_ != nullptr; }
  wchar_t* Get() { return chars_.get(); }
  DWORD Capacity() const { return static_cast<DWORD>(kPathBufferChars); }

  // Copies the text in when it fits with its terminator and `room` more characters; a text
  // that does not fit is left to the caller's fallback instead of being cut.
  bool Load(const std::wstring& text, size_t room = 0) {
    if (!Ok() || text.size() + room >= kPathBufferChars) return false;
    std::copy(text.begin(), text.end(), chars_.get());
    chars_[text.size()] = L'\0';
    return true;
  }

  std::wstring Text() const { return std::wstring(chars_.get()); }

  // The text a length-returning system call left, or the fallback when it failed (0) or
  // reported a size the buffer cannot hold.
  std::wstring Result(DWORD length, const std::wstring& fallback) const {
    if (length == 0 || length >= kPathBufferChars) return fallback;
    return Text();
  }

 private:
  std::unique_ptr<wchar_t[]> chars_;
};

bool TooLong(const std::wstring& text) { return text.size() > kMaxPathText; }

// No file system holds a name of more than 255 characters, so a path with a longer component
// cannot exist; Wine's GetLongPathNameW even overruns its own buffer on one (about 1024
// characters) and takes the process down, so such a path is answered without the system.
constexpr size_t kMaxComponentChars = 255;

bool HasImpossibleComponent(const std::wstring& path) {
  size_t run = 0;
  for (wchar_t c : path) {
    run = (c == L'\\' || c == L'/') ? 0 : run + 1;
    if (run > kMaxComponentChars) return true;
  }
  return false;
}

size_t CountQuotes(const std::wstring& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), L'"')); }

bool IsQuoted(const std::wstring& text) {
  return text.size() >= 2 && text.front() == L'"' && text.back() == L'"' && CountQuotes(text) == 2;
}

PathResolveFn LookupPathResolve() {
  // From the system folder only (a shell32.dll beside the host must never be picked up), and
  // never freed: it is not released from a static destructor while the library unloads.
  static system::DynamicLibrary* const shell32 = new (std::nothrow) system::DynamicLibrary(L"shell32.dll");
  if (!shell32 || !shell32->IsLoaded()) return nullptr;
  return reinterpret_cast<PathResolveFn>(
      reinterpret_cast<void*>(GetProcAddress(shell32->Handle(), MAKEINTRESOURCEA(kPathResolveOrdinal))));
}

PathResolveFn PathResolveEntry() {
  // Looked up once; the library stays loaded for the life of the process.
  static const PathResolveFn entry = LookupPathResolve();
  return entry;
}

}  // namespace

std::wstring JoinPath(const std::wstring& a, const std::wstring& b) {
  try {
    if (a.size() + b.size() > kMaxPathText) return std::wstring();
    // A pipe is never a folder to join onto, and one joined on stands for itself (as any
    // absolute path does); the join would canonicalise away its "\\.\" part.
    if (IsNamedPipePath(a)) return a;
    if (IsNamedPipePath(b)) return b;
    WorkBuffer buffer;
    if (!buffer.Load(a)) return std::wstring();
    if (!PathAppendW(buffer.Get(), b.c_str())) return std::wstring();
    return buffer.Text();
  } catch (...) {
    return std::wstring();
  }
}

std::wstring QuotePath(const std::wstring& path) {
  try {
    if (TooLong(path) || IsNamedPipePath(path) || IsQuoted(path)) return path;
    WorkBuffer buffer;
    // Two more characters for the quotes.
    if (!buffer.Load(path, 2)) return path;
    PathQuoteSpacesW(buffer.Get());
    return buffer.Text();
  } catch (...) {
    return std::wstring();
  }
}

std::wstring UnquotePath(const std::wstring& path) {
  try {
    if (TooLong(path) || IsNamedPipePath(path) || CountQuotes(path) != 2) return path;
    WorkBuffer buffer;
    if (!buffer.Load(path)) return path;
    PathUnquoteSpacesW(buffer.Get());
    return buffer.Text();
  } catch (...) {
    return std::wstring();
  }
}

std::wstring ExpandEnvironment(const std::wstring& path) {
  try {
    if (IsNamedPipePath(path)) return path;
    WorkBuffer buffer;
    if (!buffer.Ok()) return path;
    return buffer.Result(ExpandEnvironmentStringsW(path.c_str(), buffer.Get(), buffer.Capacity()), path);
  } catch (...) {
    return std::wstring();
  }
}

std::wstring GetFullPath(const std::wstring& path) {
  try {
    // A bare "C:" would become that drive's current directory.
    if (IsNamedPipePath(path) || IsUncPath(path) || (path.size() == 2 && path[1] == L':')) return path;
    WorkBuffer buffer;
    if (!buffer.Ok()) return path;
    return buffer.Result(GetFullPathNameW(path.c_str(), buffer.Capacity(), buffer.Get(), nullptr), path);
  } catch (...) {
    return std::wstring();
  }
}

std::wstring GetLongPath(const std::wstring& path) {
  try {
    if (IsNamedPipePath(path) || IsUncPath(path) || HasImpossibleComponent(path)) return path;
    WorkBuffer buffer;
    if (!buffer.Ok()) return path;
    return buffer.Result(GetLongPathNameW(path.c_str(), buffer.Get(), buffer.Capacity()), path);
  } catch (...) {
    return std::wstring();
  }
}

std::wstring GetShortPath(const std::wstring& path) {
  try {
    if (IsNamedPipePath(path) || IsUncPath(path) || HasImpossibleComponent(path)) return path;
    WorkBuffer buffer;
    if (!buffer.Ok()) return path;
    return buffer.Result(GetShortPathNameW(path.c_str(), buffer.Get(), buffer.Capacity()), path);
  } catch (...) {
    return std::wstring();
  }
}

std::wstring GetParentDirectory(const std::wstring& path) {
  try {
    if (TooLong(path)) return path;
    if (IsNamedPipePath(path)) return std::wstring();
    WorkBuffer buffer;
    if (!buffer.Load(path)) return path;
    if (!PathRemoveFileSpecW(buffer.Get())) return path;
    return buffer.Text();
  } catch (...) {
    return std::wstring();
  }
}

std::wstring GetCurrentDirectoryPath() {
  try {
    WorkBuffer buffer;
    if (!buffer.Ok()) return std::wstring();
    return buffer.Result(GetCurrentDirectoryW(buffer.Capacity(), buffer.Get()), std::wstring());
  } catch (...) {
    return std::wstring();
  }
}

std::wstring GetArguments(const std::wstring& command_line) {
  try {
    if (IsNamedPipePath(command_line)) return std::wstring();
    const wchar_t* arguments = PathGetArgsW(command_line.c_str());
    return arguments ? std::wstring(arguments) : std::wstring();
  } catch (...) {
    return std::wstring();
  }
}

std::wstring RemoveArguments(const std::wstring& command_line) {
  try {
    if (TooLong(command_line) || IsNamedPipePath(command_line)) return command_line;
    WorkBuffer buffer;
    if (!buffer.Load(command_line)) return command_line;
    PathRemoveArgsW(buffer.Get());
    return buffer.Text();
  } catch (...) {
    return std::wstring();
  }
}

std::wstring RemoveBlanks(const std::wstring& path) {
  try {
    if (TooLong(path) || IsNamedPipePath(path)) return path;
    WorkBuffer buffer;
    if (!buffer.Load(path)) return path;
    PathRemoveBlanksW(buffer.Get());
    return buffer.Text();
  } catch (...) {
    return std::wstring();
  }
}

std::wstring RemoveTrailingBackslash(const std::wstring& path) {
  try {
    if (TooLong(path) || IsNamedPipePath(path)) return path;
    WorkBuffer buffer;
    if (!buffer.Load(path)) return path;
    PathRemoveBackslashW(buffer.Get());
    return buffer.Text();
  } catch (...) {
    return std::wstring();
  }
}

std::wstring ResolveExecutable(const std::wstring& path) {
  try {
    if (IsNamedPipePath(path) || IsUncPath(path)) return path;
    PathResolveFn resolve = PathResolveEntry();
    if (!resolve) return path;
    WorkBuffer buffer;
    // PathResolve may grow the text by a program extension; MAX_PATH is its own limit.
    if (!buffer.Load(path, MAX_PATH)) return path;
    if (!resolve(buffer.Get(), nullptr, kResolveFlags)) return path;
    return buffer.Text();
  } catch (...) {
    return std::wstring();
  }
}

std::wstring ExtractFileName(const std::wstring& path) {
  try {
    std::ptrdiff_t position = FindFileNamePosition(path);
    if (position < 0) return path;
    return path.substr(static_cast<size_t>(position));
  } catch (...) {
    return std::wstring();
  }
}

std::wstring GetExtension(const std::wstring& path) {
  try {
    std::ptrdiff_t position = FindExtensionPosition(path);
    if (position < 0) return std::wstring();
    return path.substr(static_cast<size_t>(position));
  } catch (...) {
    return std::wstring();
  }
}

std::ptrdiff_t FindFileNamePosition(const std::wstring& path) {
  if (IsNamedPipePath(path)) return -1;
  const wchar_t* text = path.c_str();
  const wchar_t* name = PathFindFileNameW(text);
  if (!name) return -1;
  std::ptrdiff_t position = name - text;
  return position <= 0 ? -1 : position;
}

std::ptrdiff_t FindExtensionPosition(const std::wstring& path) {
  if (IsNamedPipePath(path)) return -1;
  const wchar_t* text = path.c_str();
  const wchar_t* extension = PathFindExtensionW(text);
  if (!extension || *extension == L'\0') return -1;
  size_t length = wcslen(extension);
  if (length > 5) return -1;
  for (size_t i = 0; i < length; ++i) {
    wchar_t c = extension[i];
    if (c == L',' || c == L';' || c == L'"' || c == L' ') return -1;
  }
  return extension - text;
}

bool IsNamedPipePath(const std::wstring& path) {
  return StartsWithNoCase(path, L"\\\\.\\pipe\\") || StartsWithNoCase(path, L"//./pipe/");
}

bool IsUncPath(const std::wstring& path) { return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\'; }

bool PathExists(const std::wstring& path) {
  if (IsNamedPipePath(path) || IsUncPath(path)) return false;
  return PathFileExistsW(path.c_str()) != FALSE;
}

bool IsDirectory(const std::wstring& path) { return PathExists(path) && PathIsDirectoryW(path.c_str()) != FALSE; }

bool IsFile(const std::wstring& path) { return PathExists(path) && !IsDirectory(path); }

bool IsRelativePath(const std::wstring& path) {
  try {
    std::wstring unquoted = UnquotePath(path);
    return !IsNamedPipePath(unquoted) && PathIsRelativeW(unquoted.c_str()) != FALSE;
  } catch (...) {
    return false;
  }
}

bool IsAbsolutePath(const std::wstring& path) { return !IsRelativePath(path); }

bool IsPathPrefix(const std::wstring& prefix, const std::wstring& path) {
  return PathIsPrefixW(prefix.c_str(), path.c_str()) != FALSE;
}

bool SamePathText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool IsUrlLike(const std::wstring& text) {
  if (FindNoCase(text, L"http") >= 0 && (FindNoCase(text, L"://") >= 0 || FindNoCase(text, L":\\\\") >= 0)) {
    return true;
  }
  return FindNoCase(text, L"www.") >= 0;
}

bool LooksLikeFilePath(const std::wstring& text) {
  if (text.find(L'\\') == std::wstring::npos) return false;
  size_t dot = text.rfind(L'.');
  if (dot == std::wstring::npos || text.size() < 5 || dot < text.size() - 4) return false;
  return !IsUrlLike(text);
}

bool HasSwitchArguments(const std::wstring& text) {
  StringList tokens = SplitString(text, L" ", L"\"", false, kEmptyMarker);
  for (const std::wstring& token : tokens) {
    if (token.empty()) continue;
    if (token[0] == L'-' || token[0] == L'/' || token.find(L':') != std::wstring::npos) return true;
  }
  return false;
}

}  // namespace utils::filesystem::PathHelpers
