#pragma once
// Saving beside and swapping in: a file is saved by writing a complete copy to a new file beside
// it, "<file>.<process id>-<serial>.tmp" (both in hexadecimal), and moving that over it. A copy
// left by a process that died in between carries its process id, so the next save of the same
// file from any process removes it; and it is made with the target's access list, so that it is
// never more readable than the file it stands for.

#include <windows.h>

#include <string>

namespace utils::filesystem {

// Removes the copies beside the target left by processes that no longer run (the running
// process's own and those of running processes stay), then creates a new empty copy: with the
// target's access list when the target exists and its list can be read, else with the product's
// standard access list. Answers its path; "" with *error on failure.
std::wstring CreateBesideFile(const std::wstring& target, DWORD* error = nullptr);

// Removes the copies beside the target whose process no longer runs. Also recognises the older
// form "<file>.<8 hex digits of the process id><8 hex digits of a serial>.tmp".
void RemoveStaleBesideFiles(const std::wstring& target);

// The process id a copy's file name (without folder) carries for the target's file name; false
// when the name is not such a copy.
bool ParseBesideFileName(const std::wstring& target_name, const std::wstring& name, DWORD* process_id);

}  // namespace utils::filesystem
