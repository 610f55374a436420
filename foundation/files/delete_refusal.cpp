#include "foundation/files/delete_refusal.h"

#include <shlobj.h>
#include <userenv.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/files/path_form.h"
#include "foundation/path/path_functions.h"
#include "foundation/text/wide_text.h"
#include "system/environment/system_environment.h"

namespace utils::filesystem {
namespace {

bool Refuse(DWORD* error) {
  if (error) *error = ERROR_INVALID_PARAMETER;
  return true;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Whether `inner` lies below `outer` (both canonical, without trailing backslash).
bool IsBelow(const std::wstring& inner, const std::wstring& outer) {
  if (inner.size() <= outer.size() + 1 || inner[outer.size()] != L'\\') return false;
  return PathHelpers::SamePathText(inner.substr(0, outer.size()), outer);
}

std::wstring FullPathName(const std::wstring& path) {
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[PathHelpers::kPathBufferChars]());
  if (!buffer) return std::wstring();
  DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(PathHelpers::kPathBufferChars), buffer.get(),
                                  nullptr);
  if (length == 0 || length >= PathHelpers::kPathBufferChars) return std::wstring();
  return buffer.get();
}

std::wstring LongPathName(const std::wstring& path) {
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[PathHelpers::kPathBufferChars]());
  if (!buffer) return path;
  DWORD length = GetLongPathNameW(path.c_str(), buffer.get(), static_cast<DWORD>(PathHelpers::kPathBufferChars));
  if (length == 0 || length >= PathHelpers::kPathBufferChars) return path;
  return buffer.get();
}

// --- The caller's text ---------------------------------------------------------------------------

// Where the components start in a plain drive ("C:\") or UNC ("\\server\share\") path; npos when
// the root itself is malformed or holds a stream part.
size_t ComponentsStart(const std::wstring& plain, PathForm form) {
  if (form == PathForm::kDrive) return plain.size() >= 3 && plain[2] == L'\\' ? 3 : std::wstring::npos;
  const size_t server_end = plain.find(L'\\', 2);
  if (server_end == std::wstring::npos || server_end == 2) return std::wstring::npos;
  const std::wstring server = plain.substr(2, server_end - 2);
  // An IPv6 literal is the only server name with colons.
  if (server.find(L':') != std::wstring::npos && !(server.front() == L'[' && server.back() == L']')) {
    return std::wstring::npos;
  }
  if (server == L"." || server == L".." || server.back() == L' ' ||
      server.find_first_of(L"*?\"<>|/") != std::wstring::npos) {
    return std::wstring::npos;
  }
  size_t share_end = plain.find(L'\\', server_end + 1);
  if (share_end == std::wstring::npos) share_end = plain.size();
  if (share_end == server_end + 1) return std::wstring::npos;
  if (plain.find_first_of(L":*?\"<>|", server_end + 1) < share_end) return std::wstring::npos;
  return share_end;
}

// Every component must name a plain file or folder: no "." or "..", no trailing dot or blank
// (the system would drop it), no stream part, no wildcard or control character, no device name.
bool ComponentsAreLiteral(const std::wstring& plain, size_t start) {
  size_t position = start;
  while (position < plain.size()) {
    if (plain[position] == L'\\') {
      ++position;
      continue;
    }
    size_t end = plain.find(L'\\', position);
    if (end == std::wstring::npos) end = plain.size();
    const std::wstring component = plain.substr(position, end - position);
    if (component == L"." || component == L"..") return false;
    if (component.back() == L'.' || component.back() == L' ') return false;
    for (wchar_t c : component) {
      if (c < 0x20 || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' || c == L'|' ||
          c == L'/') {
        return false;
      }
    }
    if (IsDosDeviceName(component)) return false;
    position = end;
  }
  // No empty component inside the path ("C:\a\\b").
  return plain.find(L"\\\\", start > 2 ? start - 1 : 2) == std::wstring::npos;
}

bool NormalizeText(const std::wstring& text, std::wstring* normalized) {
  if (text.empty() || text.find(L'\0') != std::wstring::npos || PathHelpers::IsNamedPipePath(text)) return false;
  const bool literal = text.size() >= 4 && text.compare(0, 4, L"\\\\?\\") == 0;
  std::wstring full;
  if (literal) {
    // Taken as written: the system resolves nothing in it.
    if (text.find(L'/') != std::wstring::npos) return false;
    full = text;
  } else {
    // Only absolute texts: a relative one depends on the current directory.
    const bool drive = text.size() >= 3 && IsDriveLetter(text[0]) && text[1] == L':' && IsSeparator(text[2]);
    const bool unc = text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]);
    if (!drive && !unc) return false;
    // Resolved as given, device prefix and all: ".." may climb over "\\.\C:" itself.
    full = FullPathName(text);
    if (full.empty()) return false;
  }
  std::wstring plain;
  const PathForm form = ClassifyPath(full, &plain);
  if (form == PathForm::kOther) return false;
  const size_t start = ComponentsStart(plain, form);
  if (start == std::wstring::npos || !ComponentsAreLiteral(plain, start)) return false;
  if (form == PathForm::kDrive && plain.find(L':', 2) != std::wstring::npos) return false;
  while (plain.size() > start && plain.back() == L'\\') plain.pop_back();
  if (form == PathForm::kDrive && plain.size() == 2) plain += L'\\';
  *normalized = plain;
  return true;
}

// --- Local administrative shares -----------------------------------------------------------------

bool IsLoopbackName(std::wstring server) {
  server = ToLower(server);
  while (!server.empty() && server.back() == L'.') server.pop_back();
  if (server == L"localhost" || server == L"[::1]" || server == L"::1" || server == L"[0:0:0:0:0:0:0:1]" ||
      server == L"0--1.ipv6-literal.net") {
    return true;
  }
  if (server.compare(0, 4, L"127.") == 0 &&
      server.find_first_not_of(L"0123456789.") == std::wstring::npos) {
    return true;
  }
  if (server.compare(0, 13, L"[::ffff:127.") == 0 && server.back() == L']') return true;
  for (COMPUTER_NAME_FORMAT format : {ComputerNameNetBIOS, ComputerNameDnsHostname, ComputerNameDnsFullyQualified,
                                      ComputerNamePhysicalNetBIOS, ComputerNamePhysicalDnsHostname,
                                      ComputerNamePhysicalDnsFullyQualified}) {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (GetComputerNameExW(format, name, &size) && size > 0 && PathHelpers::SamePathText(server, name)) return true;
  }
  return false;
}

// "\\localhost\C$\x" as "C:\x"; any other text as it is.
std::wstring LocalPathOfShare(const std::wstring& plain) {
  if (plain.size() < 2 || plain[0] != L'\\' || plain[1] != L'\\') return plain;
  const size_t server_end = plain.find(L'\\', 2);
  if (server_end == std::wstring::npos) return plain;
  size_t share_end = plain.find(L'\\', server_end + 1);
  if (share_end == std::wstring::npos) share_end = plain.size();
  const std::wstring share = plain.substr(server_end + 1, share_end - server_end - 1);
  std::wstring local;
  if (share.size() == 2 && IsDriveLetter(share[0]) && share[1] == L'$') {
    local = share.substr(0, 1) + L":\\";
  } else if (PathHelpers::SamePathText(share, L"ADMIN$")) {
    // The Windows folder's own share.
    wchar_t windows[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return plain;
    local = windows;
    if (local.back() != L'\\') local += L'\\';
  } else {
    return plain;
  }
  if (!IsLoopbackName(plain.substr(2, server_end - 2))) return plain;
  if (share_end < plain.size()) local += plain.substr(share_end + 1);
  return local;
}

// --- Protected folders ---------------------------------------------------------------------------

struct CanonicalPath {
  std::wstring text;  // no trailing backslash; "C:" for a drive root; empty when refused outright
  PathForm form = PathForm::kOther;
};

// A normalised path in the form the folder lists use: an administrative share as its local path,
// 8.3 names made long (unless the text is a final path, which has none), no trailing backslash.
CanonicalPath Canonicalize(const std::wstring& normalized, bool make_long = true) {
  CanonicalPath result;
  std::wstring plain;
  PathForm form = ClassifyPath(LocalPathOfShare(normalized), &plain);
  if (form == PathForm::kOther) return result;
  std::wstring full = plain;
  if (form == PathForm::kDrive && full.size() == 2) full += L"\\";
  if (make_long) full = LongPathName(full);
  while (full.size() > 2 && full.back() == L'\\') full.pop_back();
  result.text = full;
  result.form = form;
  return result;
}

struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && high == other.high && low == other.low;
  }
};
using IdentityList = std::vector<FileIdentity>;

bool IdentityOf(HANDLE handle, FileIdentity* identity, DWORD* attributes = nullptr) {
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity->volume = information.dwVolumeSerialNumber;
  identity->high = information.nFileIndexHigh;
  identity->low = information.nFileIndexLow;
  if (attributes) *attributes = information.dwFileAttributes;
  return true;
}

// The identity of what a path opens (links and mount points followed).
bool ReadIdentity(const std::wstring& path, FileIdentity* identity) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = IdentityOf(handle, identity);
  CloseHandle(handle);
  return ok;
}

bool Contains(const IdentityList& list, const FileIdentity& identity) {
  return std::find(list.begin(), list.end(), identity) != list.end();
}

// The path's parents, nearest first, down to the drive root or the UNC share.
StringList ParentsOf(const CanonicalPath& path) {
  StringList parents;
  std::wstring text = path.text;
  for (;;) {
    const size_t slash = text.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash <= 2) break;
    text.resize(slash);
    if (path.form == PathForm::kUnc && std::count(text.begin(), text.end(), L'\\') <= 2) break;  // "\\server"
    parents.push_back(text);
  }
  if (path.form == PathForm::kDrive && path.text.size() > 2) parents.push_back(path.text.substr(0, 2) + L"\\");
  return parents;
}

// The folders whose deletion would take Windows, the installed programs, the shared program data
// or the user profiles with it.
struct ProtectedFolders {
  StringList folders;          // refused, and every folder above them
  StringList subtrees;         // refused with everything below them
  std::wstring profiles;       // every folder directly in it is refused
  IdentityList kept;           // identities of the folders and of each of their parents
  IdentityList subtree_roots;  // identities of the subtrees
  FileIdentity profiles_identity;
  bool has_profiles_identity = false;
};

std::wstring SystemText(UINT (WINAPI *query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH] = {};
  UINT length = query(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return buffer;
}

// Adds a drive or UNC folder given in full; answers its canonical text ("" when not added).
std::wstring AddFolder(ProtectedFolders& set, const std::wstring& folder, bool subtree = false) {
  std::wstring normalized;
  if (folder.empty() || !NormalizeText(folder, &normalized)) return std::wstring();
  const CanonicalPath canonical = Canonicalize(normalized);
  if (canonical.text.empty()) return std::wstring();
  set.folders.push_back(canonical.text);
  FileIdentity identity;
  if (ReadIdentity(canonical.text, &identity)) {
    set.kept.push_back(identity);
    if (subtree) set.subtree_roots.push_back(identity);
  }
  if (subtree) set.subtrees.push_back(canonical.text);
  for (const std::wstring& parent : ParentsOf(canonical)) {
    if (ReadIdentity(parent, &identity) && !Contains(set.kept, identity)) set.kept.push_back(identity);
  }
  return canonical.text;
}

ProtectedFolders BuildProtectedFolders() {
  ProtectedFolders set;
  const std::wstring windows = SystemText(GetWindowsDirectoryW);
  AddFolder(set, windows, true);
  AddFolder(set, SystemText(GetSystemWindowsDirectoryW), true);
  AddFolder(set, system::GetSpecialFolder(CSIDL_WINDOWS, nullptr, false), true);
  AddFolder(set, SystemText(GetSystemDirectoryW));
  AddFolder(set, SystemText(GetSystemWow64DirectoryW));
  if (!windows.empty()) AddFolder(set, windows + L"\\Sysnative");
  AddFolder(set, system::GetSpecialFolder(CSIDL_SYSTEM, nullptr, false));
  AddFolder(set, system::GetSpecialFolder(CSIDL_SYSTEMX86, nullptr, false));
  AddFolder(set, system::GetSpecialFolder(CSIDL_PROGRAM_FILES, nullptr, false));
  AddFolder(set, system::GetSpecialFolder(CSIDL_PROGRAM_FILESX86, nullptr, false));
  AddFolder(set, PathHelpers::ExpandEnvironment(L"%ProgramW6432%"));
  AddFolder(set, PathHelpers::ExpandEnvironment(L"%ProgramFiles%"));
  AddFolder(set, PathHelpers::ExpandEnvironment(L"%ProgramFiles(x86)%"));
  for (const std::wstring& program_data :
       {system::GetSpecialFolder(CSIDL_COMMON_APPDATA, nullptr, false),
        PathHelpers::ExpandEnvironment(L"%ProgramData%")}) {
    const std::wstring added = AddFolder(set, program_data);
    if (!added.empty()) AddFolder(set, added + L"\\Microsoft", true);
  }
  AddFolder(set, system::GetSpecialFolder(CSIDL_PROFILE, nullptr, false));
  AddFolder(set, PathHelpers::ExpandEnvironment(L"%USERPROFILE%"));
  AddFolder(set, PathHelpers::ExpandEnvironment(L"%ALLUSERSPROFILE%"));
  AddFolder(set, PathHelpers::ExpandEnvironment(L"%PUBLIC%"));
  set.profiles = AddFolder(set, system::QueryProfilesDirectory());
  if (!set.profiles.empty()) set.has_profiles_identity = ReadIdentity(set.profiles, &set.profiles_identity);
  return set;
}

const ProtectedFolders& Protected() {
  static const ProtectedFolders set = BuildProtectedFolders();
  return set;
}

// The tests' stand-ins, kept apart from the process-wide set.
std::mutex g_test_lock;
ProtectedFolders* g_test_folders = nullptr;

bool IsRefusedByText(const CanonicalPath& path, const ProtectedFolders& set) {
  for (const std::wstring& folder : set.folders) {
    if (PathHelpers::SamePathText(path.text, folder) || IsBelow(folder, path.text)) return true;
  }
  for (const std::wstring& subtree : set.subtrees) {
    if (IsBelow(path.text, subtree)) return true;
  }
  // Every profile folder lies directly in the profiles folder.
  return !set.profiles.empty() && IsBelow(path.text, set.profiles) &&
         path.text.find(L'\\', set.profiles.size() + 1) == std::wstring::npos;
}

// The same rules by identity, for the path's parents as the final path names them: another
// spelling of a protected folder (an 8.3 name the text could not resolve, a mount point, a share
// of a local folder) opens the same file.
bool IsRefusedByIdentity(const CanonicalPath& path, const ProtectedFolders& set, const FileIdentity* own) {
  FileIdentity identity;
  const StringList parents = ParentsOf(path);
  // A share that does not answer would make every step below wait for the network; nothing on
  // it can be deleted either.
  if (path.form == PathForm::kUnc && !parents.empty() && !ReadIdentity(parents.back(), &identity)) return false;
  if (own) {
    if (Contains(set.kept, *own) || Contains(set.subtree_roots, *own)) return true;
  } else if (ReadIdentity(path.text, &identity) &&
             (Contains(set.kept, identity) || Contains(set.subtree_roots, identity))) {
    return true;
  }
  for (size_t i = 0; i < parents.size(); ++i) {
    if (!ReadIdentity(parents[i], &identity)) continue;
    if (Contains(set.subtree_roots, identity)) return true;
    if (i == 0 && set.has_profiles_identity && identity == set.profiles_identity) return true;
  }
  return false;
}

bool IsRefusedByRoot(const CanonicalPath& path) {
  if (path.text.empty()) return true;
  if (path.form == PathForm::kUnc) return SplitString(path.text, L"\\").size() <= 2;  // server or share root
  return path.text.size() <= 2;                                                    // drive root
}

bool IsRefusedByTestText(const CanonicalPath& path) {
  std::lock_guard<std::mutex> lock(g_test_lock);
  return g_test_folders && IsRefusedByText(path, *g_test_folders);
}

bool IsRefusedBySets(const CanonicalPath& path, const FileIdentity* own) {
  if (IsRefusedByRoot(path)) return true;
  const ProtectedFolders& set = Protected();
  if (IsRefusedByText(path, set) || IsRefusedByIdentity(path, set, own)) return true;
  std::lock_guard<std::mutex> lock(g_test_lock);
  return g_test_folders && (IsRefusedByText(path, *g_test_folders) || IsRefusedByIdentity(path, *g_test_folders, own));
}

// The item's final path in drive or UNC form: "\\?\C:\x" as "C:\x", "\\?\UNC\s\x" as "\\s\x". False
// when the system cannot tell on which volume the item lies (a drive letter that only leads into a
// folder is then all the name says, and nothing shows where that folder is).
bool FinalPathOf(HANDLE item, std::wstring* final_path) {
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[PathHelpers::kPathBufferChars]());
  if (!buffer) return false;
  const DWORD size = static_cast<DWORD>(PathHelpers::kPathBufferChars);
  DWORD length = GetFinalPathNameByHandleW(item, buffer.get(), size, FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
  if (length == 0 || length >= size) return false;
  length = GetFinalPathNameByHandleW(item, buffer.get(), size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= size) return false;
  std::wstring plain;
  if (ClassifyPath(buffer.get(), &plain) == PathForm::kOther) return false;
  while (plain.size() > 3 && plain.back() == L'\\') plain.pop_back();
  *final_path = plain;
  return true;
}

// Opens the deepest existing item of the path: the path itself without following its last reparse
// point, else the nearest existing parent (followed, since the path goes on through it). The part
// that does not exist goes to *remainder.
HANDLE OpenDeepest(const std::wstring& normalized, PathForm form, std::wstring* remainder) {
  std::wstring path = normalized;
  remainder->clear();
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  for (;;) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                                nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return INVALID_HANDLE_VALUE;
    const size_t slash = path.find_last_of(L'\\');
    // The drive root or the share itself is as far up as it goes.
    if (slash == std::wstring::npos || slash + 1 >= path.size()) return INVALID_HANDLE_VALUE;
    if (form == PathForm::kUnc && std::count(path.begin(), path.end(), L'\\') <= 3) return INVALID_HANDLE_VALUE;
    std::wstring parent = path.substr(0, slash);
    if (form == PathForm::kDrive && parent.size() == 2) parent += L'\\';
    *remainder = path.substr(slash) + *remainder;
    path = parent;
    flags = FILE_FLAG_BACKUP_SEMANTICS;
  }
}

}  // namespace

bool NormalizeDeletePath(const std::wstring& text, std::wstring* normalized, DWORD* error) {
  try {
    std::wstring result;
    if (!NormalizeText(text, &result)) {
      Refuse(error);
      return false;
    }
    if (normalized) *normalized = result;
    return true;
  } catch (...) {
    Refuse(error);
    return false;
  }
}

bool IsRefusedOpenedItem(HANDLE item, const std::wstring& remainder, const std::wstring& spelling,
                         std::wstring* final_path, DWORD* error) {
  try {
    if (!spelling.empty()) {
      // The spelling's own text: a root stays a root, whatever it leads to.
      std::wstring text;
      if (!NormalizeText(spelling, &text)) return Refuse(error);
      // Its 8.3 names stay short here: the final path below has them long.
      const CanonicalPath spelled = Canonicalize(text, false);
      if (IsRefusedByRoot(spelled) || IsRefusedByText(spelled, Protected()) || IsRefusedByTestText(spelled)) {
        return Refuse(error);
      }
    }
    std::wstring final_text;
    if (item == INVALID_HANDLE_VALUE || item == nullptr || !FinalPathOf(item, &final_text)) return Refuse(error);
    FileIdentity identity;
    DWORD attributes = 0;
    const bool has_identity = IdentityOf(item, &identity, &attributes);
    if (final_path) *final_path = final_text;
    std::wstring joined = final_text;
    if (!remainder.empty() && !joined.empty() && joined.back() == L'\\') joined.pop_back();
    // The final path may still spell an administrative share of this machine.
    const CanonicalPath path = Canonicalize(joined + remainder, false);
    if (IsRefusedBySets(path, remainder.empty() && has_identity ? &identity : nullptr)) return Refuse(error);
    if (!remainder.empty() && has_identity) {
      // The item is a parent of the target: a protected subtree, or the profiles folder with one
      // more level below it.
      const ProtectedFolders& set = Protected();
      if (Contains(set.subtree_roots, identity)) return Refuse(error);
      const bool one_level = remainder.find(L'\\', 1) == std::wstring::npos;
      if (one_level && set.has_profiles_identity && identity == set.profiles_identity) return Refuse(error);
      std::lock_guard<std::mutex> lock(g_test_lock);
      if (g_test_folders && Contains(g_test_folders->subtree_roots, identity)) return Refuse(error);
    }
    return false;
  } catch (...) {
    return Refuse(error);
  }
}

bool IsRefusedDeleteTarget(const std::wstring& normalized, DWORD* error) {
  try {
    std::wstring text;
    if (!NormalizeText(normalized, &text)) return Refuse(error);
    std::wstring plain;
    const PathForm form = ClassifyPath(text, &plain);
    std::wstring remainder;
    HANDLE item = OpenDeepest(text, form, &remainder);
    if (item == INVALID_HANDLE_VALUE) {
      // Nothing of it can be opened, so nothing of it can be deleted; its text still decides.
      return IsRefusedBySets(Canonicalize(text), nullptr) ? Refuse(error) : false;
    }
    const bool refused = IsRefusedOpenedItem(item, remainder, text, nullptr, error);
    CloseHandle(item);
    return refused;
  } catch (...) {
    return Refuse(error);
  }
}

void SetProtectedFolderForTests(const std::wstring& folder) {
  std::lock_guard<std::mutex> lock(g_test_lock);
  if (folder.empty()) {
    delete g_test_folders;
    g_test_folders = nullptr;
    return;
  }
  if (!g_test_folders) g_test_folders = new (std::nothrow) ProtectedFolders();
  if (g_test_folders) AddFolder(*g_test_folders, folder, true);
}

}  // namespace utils::filesystem
