#pragma once
// The directory walk with callbacks that the tree operations are built on. Links (reparse
// points) are reported as leaves and never followed; before the walk descends into a directory
// it opens it without following a reparse point, checks that it is still a plain directory and
// holds it until the descent is done, so a directory swapped for a link during the walk is not
// followed either.

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/text/wide_text.h"

namespace utils::filesystem {

// Callback answers; any other value continues as well.
enum WalkAnswer : int {
  kWalkContinue = 0,
  kWalkNoDescend = 1,  // do not descend into this directory
  kWalkSkip = 2,       // do not list this entry (a directory is still descended into)
  kWalkStop = 3,       // stop the whole walk
};

// Called with the entry's path (built from its 8.3 name when it has one), its long name, whether
// the walk treats it as a directory, and the caller's context.
using WalkCallback = int (*)(const std::wstring& entry_path, const std::wstring& entry_name, bool is_directory,
                             void* context);

// The same with the entry's attributes as the listing gave them, for callers that would otherwise
// ask the file system for them again.
using WalkEntryCallback = int (*)(const std::wstring& entry_path, const std::wstring& entry_name, bool is_directory,
                                  DWORD attributes, void* context);

constexpr int32_t kUnlimitedDepth = -1;

// Clears the list, then walks. Directories are reported when report_directories is set, leaves
// when report_files is set; without recurse and report_directories, directories are plain
// leaves. The pre-callback is asked before an entry is listed; the post-callback (only when
// report_directories is set) after a directory's contents were walked. False when a callback
// stopped the walk or the directory is empty (87); an unreadable directory does not fail the walk
// (its error goes to *error).
bool EnumerateDirectory(const std::wstring& directory, bool recurse, int32_t maximum_depth, bool report_directories,
                        bool report_files, StringList* list, WalkCallback pre_callback, void* context,
                        DWORD* error = nullptr, WalkCallback post_callback = nullptr);

// One level of the walk at the given depth, and below it.
bool EnumerateDirectoryRecursive(const std::wstring& directory, bool recurse, int32_t maximum_depth,
                                 bool report_directories, bool report_files, StringList* list,
                                 WalkCallback pre_callback, WalkCallback post_callback, void* context, int32_t depth,
                                 DWORD* error = nullptr);

// The walk above, with the listing's attributes passed to the post-callback.
bool EnumerateDirectoryEntries(const std::wstring& directory, bool recurse, int32_t maximum_depth,
                               bool report_directories, bool report_files, StringList* list, WalkCallback pre_callback,
                               WalkEntryCallback post_callback, void* context, int32_t depth, DWORD* error = nullptr);

}  // namespace utils::filesystem
