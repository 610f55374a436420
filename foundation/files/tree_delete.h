#pragma once
// Deleting files, directories, whole trees and links. A tree delete does not give up on the first
// refusal: an entry that cannot be removed is taken over (owner, access list, attributes) and
// tried again, and when that fails too its removal is scheduled for the next restart. Junctions
// and symbolic links are removed as links; their targets are never entered. A file with more
// than one name is never taken over (its owner, access list and attributes belong to the other
// names too): a read-only one has its name removed through its own handle, with the attribute put
// back, and only one that still resists (held open by another process) is scheduled for deletion
// at restart.
//
// The caller's text is normalised once (NormalizeDeletePath) and that one path is used from then
// on. A tree delete opens its top folder once, without following a link and without delete
// sharing, judges that opened folder (IsRefusedOpenedItem: refused with 87, nothing deleted), and
// empties it through its final path while it and every folder above it are held, so nothing can
// be swapped in between. When entries are left for the restart, every folder above them up to
// and including the top folder is left for it too, after its contents (files first, then folders
// deepest first), and the top folder's own entry ends the result list. Result paths start with
// the top folder's final path (where the caller's drives and links really lead).

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace utils::filesystem {

enum DeleteState : uint32_t {
  kDeleteDone = 1,
  kDeleteAtRestart = 2,  // scheduled for deletion at the next restart
  kDeleteFailed = 4,
};

// One entry of a tree deletion.
struct DeleteResult {
  DWORD error = 0;     // the last failed removal call's error; 0 when the first call succeeded
  uint32_t state = 0;  // DeleteState
  std::wstring path;
};
using DeleteResultList = std::vector<DeleteResult>;

// Called after each entry with its result, its long name and whether it was a directory; the
// answer goes back to the walk (kWalkStop ends it).
using DeleteCallback = int (*)(const DeleteResult& result, const std::wstring& entry_name, bool is_directory,
                               void* context);

// Whether a tree delete refuses the path (NormalizeDeletePath, then IsRefusedDeleteTarget).
bool IsRefusedTreePath(const std::wstring& path);

// Removes this name of a read-only file that has other names too, lifting read-only only through a
// handle to the file and putting it back before the name goes, so the other names keep it. False
// with the error for a file another process holds open; false with the error untouched where it
// does not apply (a link, a directory, a single name, no read-only attribute).
bool RemoveReadOnlySharedName(const std::wstring& path, DWORD* error);

// A missing path: 2. A reparse point: its link data is deleted, then (unless reparse_data_only)
// the now ordinary item as well. A file: DeleteFilePath. A directory: DeleteTree.
bool DeletePath(const std::wstring& path, bool reparse_data_only = false, DeleteCallback callback = nullptr,
                void* context = nullptr, DWORD* error = nullptr);

// Removes the directory's contents, children before their directory, then the directory itself
// (tried whatever the walk answered). A directory that is itself a link is removed as a link.
// True only when the walk and the final removal both succeeded.
bool DeleteTree(const std::wstring& directory, DeleteResultList* results = nullptr, DeleteCallback callback = nullptr,
                void* context = nullptr, DWORD* error = nullptr);

}  // namespace utils::filesystem
