#include "foundation/files/directory_walk.h"

#include "foundation/files/pinned_item.h"

namespace utils::filesystem {
namespace {

void SetError(DWORD* error, DWORD value) {
  if (error) *error = value;
}

// The search handle is closed on every way out of a level.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

int Ask(WalkCallback callback, const std::wstring& path, const std::wstring& name, bool is_directory, void* context) {
  return callback ? callback(path, name, is_directory, context) : kWalkContinue;
}

std::wstring JoinEntry(const std::wstring& directory, const wchar_t* name) {
  const wchar_t last = directory.empty() ? L'\0' : directory.back();
  if (last == L'\\' || last == L'/') return directory + name;
  return directory + L"\\" + name;
}

// One of the two post-callback forms.
struct PostCallback {
  WalkCallback plain = nullptr;
  WalkEntryCallback with_attributes = nullptr;
  int operator()(const std::wstring& path, const std::wstring& name, bool is_directory, DWORD attributes,
                 void* context) const {
    if (with_attributes) return with_attributes(path, name, is_directory, attributes, context);
    return plain ? plain(path, name, is_directory, context) : kWalkContinue;
  }
};

bool Walk(const std::wstring& directory, bool recurse, int32_t maximum_depth, bool report_directories,
          bool report_files, StringList* list, WalkCallback pre_callback, const PostCallback& post_callback,
          void* context, int32_t depth, DWORD* error) {
  WIN32_FIND_DATAW data{};
  FindHandle search(FindFirstFileW(JoinEntry(directory, L"*").c_str(), &data));
  if (search.Get() == INVALID_HANDLE_VALUE) {
    // An unreadable directory does not fail the walk.
    SetError(error, GetLastError());
    return true;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path =
        JoinEntry(directory, data.cAlternateFileName[0] != L'\0' ? data.cAlternateFileName : data.cFileName);
    const bool is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;

    if (!is_directory || is_link || (!recurse && !report_directories)) {
      if (!report_files) continue;
      int answer = Ask(pre_callback, path, name, false, context);
      if (answer == kWalkStop) return false;
      if (answer == kWalkSkip) continue;
      if (list) list->push_back(path);
      if (report_directories && post_callback(path, name, false, data.dwFileAttributes, context) == kWalkStop) {
        return false;
      }
      continue;
    }

    int answer = kWalkContinue;
    if (report_directories) {
      answer = Ask(pre_callback, path, name, true, context);
      if (answer == kWalkStop) return false;
      if (answer != kWalkSkip && list) list->push_back(path);
    }
    if (recurse && answer != kWalkNoDescend && (maximum_depth == kUnlimitedDepth || depth < maximum_depth)) {
      // What the listing said may no longer hold: the entry is opened without following a link
      // and held while the walk is inside it.
      PinnedItem pin(path);
      if (!pin.Known()) {
        SetError(error, pin.Error());
      } else if (pin.IsDirectory() && !pin.IsReparsePoint()) {
        if (!Walk(path, recurse, maximum_depth, report_directories, report_files, list, pre_callback, post_callback,
                  context, depth + 1, error)) {
          return false;
        }
      }
    }
    if (report_directories && answer != kWalkSkip &&
        post_callback(path, name, true, data.dwFileAttributes, context) == kWalkStop) {
      return false;
    }
  } while (FindNextFileW(search.Get(), &data));
  return true;
}

}  // namespace

bool EnumerateDirectoryRecursive(const std::wstring& directory, bool recurse, int32_t maximum_depth,
                                 bool report_directories, bool report_files, StringList* list,
                                 WalkCallback pre_callback, WalkCallback post_callback, void* context, int32_t depth,
                                 DWORD* error) {
  PostCallback post;
  post.plain = post_callback;
  return Walk(directory, recurse, maximum_depth, report_directories, report_files, list, pre_callback, post, context,
              depth, error);
}

bool EnumerateDirectoryEntries(const std::wstring& directory, bool recurse, int32_t maximum_depth,
                               bool report_directories, bool report_files, StringList* list, WalkCallback pre_callback,
                               WalkEntryCallback post_callback, void* context, int32_t depth, DWORD* error) {
  PostCallback post;
  post.with_attributes = post_callback;
  return Walk(directory, recurse, maximum_depth, report_directories, report_files, list, pre_callback, post, context,
              depth, error);
}

bool EnumerateDirectory(const std::wstring& directory, bool recurse, int32_t maximum_depth, bool report_directories,
                        bool report_files, StringList* list, WalkCallback pre_callback, void* context, DWORD* error,
                        WalkCallback post_callback) {
  if (list) list->clear();
  // An empty text would search "\*": the root of the current drive.
  if (directory.empty()) {
    SetError(error, ERROR_INVALID_PARAMETER);
    return false;
  }
  try {
    return EnumerateDirectoryRecursive(directory, recurse, maximum_depth, report_directories, report_files, list,
                                       pre_callback, post_callback, context, 0, error);
  } catch (...) {
    SetError(error, ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

}  // namespace utils::filesystem
