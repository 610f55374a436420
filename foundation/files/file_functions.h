#pragma once
// The library's file-system operations on single paths: existence and attribute tests, creation
// of files, temporary files and directory trees, deletion of files and empty directories, moves
// and renames, moves and deletions at the next restart, attribute, access-list and ownership
// resets. Whole trees and links are in tree_delete.h, the directory walk in directory_walk.h.
//
// Every function takes wide-string paths and an optional out-parameter for the Win32 error,
// written only on failure unless stated otherwise; booleans report success. Named-pipe paths are
// refused with 87. Nothing here logs or throws.

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/files/directory_walk.h"

namespace utils::filesystem {

// GetFileAttributesW; INVALID_FILE_ATTRIBUTES on failure.
DWORD GetPathAttributes(const std::wstring& path, DWORD* error = nullptr);
bool PathHasAttributes(const std::wstring& path);
bool FileExists(const std::wstring& path);
// A junction to a directory counts.
bool DirectoryExists(const std::wstring& path);
bool IsReparsePoint(const std::wstring& path);
// 0 for a directory or when the size cannot be read.
uint64_t GetPathFileSize(const std::wstring& path);

// An empty file that must not exist yet (80 when it does). *error is also set to 0 on success.
bool CreateNewFile(const std::wstring& path, DWORD* error = nullptr);
// A new empty file "cs_*.tmp" in the temporary folder (or "." when there is none); its full
// name, or "" on failure.
std::wstring CreateTempFile();
// A unique temporary file name whose file does not exist (it was created and deleted again);
// "" when no file could be created.
std::wstring MakeTempFileName();

bool MakeDirectory(const std::wstring& path, DWORD* error = nullptr);
// Every missing level of the path, from the top; an existing item on the way that is not a
// directory makes it fail (183).
bool CreateDirectoryTree(const std::wstring& path, DWORD* error = nullptr);
bool RemoveEmptyDirectory(const std::wstring& path, DWORD* error = nullptr);
bool DeleteFilePath(const std::wstring& path, DWORD* error = nullptr);

// MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT: a replacing move at the next restart, or a
// deletion at the next restart when `to` is empty.
bool MoveOnReboot(const std::wstring& from, const std::wstring& to, DWORD* error = nullptr);
bool DeleteOnReboot(const std::wstring& path, DWORD* error = nullptr);

// Moves or renames `from`. A bare name as `to` renames the item inside its own folder. With
// replace, an existing target is moved aside first and deleted only once the move succeeded (it
// is put back when the move fails). A read-only target file is deleted as well; one that cannot
// be deleted even so makes the move fail with both items back where they were. A target
// directory that a tree delete refuses is refused (87). The final target goes to *new_path on
// success.
bool MovePath(const std::wstring& from, const std::wstring& to, std::wstring* new_path, bool replace,
              DWORD* error = nullptr);

bool SetPathAttributes(const std::wstring& path, DWORD attributes, DWORD* error = nullptr);
// Clears read-only, hidden and system (keeps the directory and reparse-point bits).
bool ResetAttributes(const std::wstring& path, DWORD* error = nullptr);

// The product's standard access list on the item. Refused (87) for an empty path, a reparse
// point or a file with more than one name: setting an access list by name would change the
// link's target or the other names too. *error gets the result code, 0 on success as well.
bool ResetFileDacl(const std::wstring& path, DWORD* error = nullptr);
// ResetFileDacl on the directory and on every entry the walk lists (directories and files, to the
// given depth, -1 unlimited); entries that are refused are left alone and make the answer false.
bool ResetDaclTree(const std::wstring& directory, bool recurse, int32_t maximum_depth, DWORD* error = nullptr);
// The current user becomes the owner (SeTakeOwnershipPrivilege around the change); refused as
// ResetFileDacl is. *error gets the result code, 0 on success as well.
bool TakePathOwnership(const std::wstring& path, DWORD* error = nullptr);

}  // namespace utils::filesystem
