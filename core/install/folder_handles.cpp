#include "core/install/folder_handles.h"

#include <memory>

#include "foundation/logging/debug.h"
#include "foundation/path/path_functions.h"

namespace sdk {
namespace core {

namespace {

// Handle values are multiples of four handed out from the lowest free one; a process of this
// library's callers holds far fewer than this.
constexpr ULONG_PTR kHandleValueLimit = 0x40000;
// How long the caller waits for the sweep.
constexpr DWORD kSweepTimeoutMs = 15000;

// The path the system itself keeps for the open object ("\\?\C:\..."); empty when it has none.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD size = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) return std::wstring();
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.assign(size + 1, L'\0');
  }
  return std::wstring();
}

// Whether the path below the folder (without its leading separator) is one of the entries, lies
// inside one, or is a copy saved beside one.
bool IsOwnEntry(const std::wstring& relative, const std::vector<std::wstring>& entries) {
  for (const std::wstring& entry : entries) {
    if (entry.empty() || relative.size() < entry.size()) continue;
    if (!utils::filesystem::PathHelpers::SamePathText(relative.substr(0, entry.size()), entry)) continue;
    if (relative.size() == entry.size()) return true;
    const wchar_t next = relative[entry.size()];
    if (next == L'\\' || next == L'.') return true;
  }
  return false;
}

struct Sweep {
  std::wstring prefix;
  std::vector<std::wstring> entries;
  volatile LONG closed = 0;
};

void SweepHandles(Sweep& sweep) {
  for (ULONG_PTR value = 4; value < kHandleValueLimit; value += 4) {
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags) || (flags & HANDLE_FLAG_PROTECT_FROM_CLOSE) != 0) continue;
    // Files and folders only: other kinds of object have no path to compare.
    if (GetFileType(handle) != FILE_TYPE_DISK) continue;
    const std::wstring path = FinalPath(handle);
    if (path.size() <= sweep.prefix.size() ||
        !utils::filesystem::PathHelpers::SamePathText(path.substr(0, sweep.prefix.size()), sweep.prefix)) {
      continue;
    }
    if (!IsOwnEntry(path.substr(sweep.prefix.size()), sweep.entries)) continue;
    if (CloseHandle(handle)) {
      InterlockedIncrement(&sweep.closed);
      utils::debug::Debug::Instance().Log(utils::debug::kLogWarning,
                                          L"[CloseHandlesToOwnFiles] Closed a handle left open (%ls)", path.c_str());
    }
  }
}

DWORD WINAPI SweepThread(void* parameter) {
  std::unique_ptr<std::shared_ptr<Sweep>> sweep(static_cast<std::shared_ptr<Sweep>*>(parameter));
  try {
    SweepHandles(**sweep);
  } catch (...) {
  }
  return 0;
}

}  // namespace

size_t CloseHandlesToOwnFiles(const std::wstring& folder, const std::vector<std::wstring>& entries) {
  try {
    HANDLE top = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (top == INVALID_HANDLE_VALUE) return 0;
    auto sweep = std::make_shared<Sweep>();
    sweep->prefix = FinalPath(top);
    CloseHandle(top);
    if (sweep->prefix.empty()) return 0;
    if (sweep->prefix.back() != L'\\') sweep->prefix += L'\\';
    sweep->entries = entries;
    // On a thread of its own: asking a handle for its kind or path waits while another thread of
    // the host has a synchronous read pending on it, and the caller's wait must have a bound.
    auto* reference = new std::shared_ptr<Sweep>(sweep);
    HANDLE thread = CreateThread(nullptr, 0, &SweepThread, reference, 0, nullptr);
    if (thread == nullptr) {
      delete reference;
      return 0;
    }
    WaitForSingleObject(thread, kSweepTimeoutMs);
    CloseHandle(thread);
    return static_cast<size_t>(InterlockedCompareExchange(&sweep->closed, 0, 0));
  } catch (...) {
    return 0;
  }
}

}  // namespace core
}  // namespace sdk
