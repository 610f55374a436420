#pragma once
// One path or command line in every form the library asks for, and the path functions that need
// the machine's special folders: ExpandPath (native, service, URL and product notations to a Win32
// path), UnexpandPath (known folders folded back into %variables%), ExpandProgramFilesVariables
// and QualifyPath.
//
// The folders come from the process-wide system environment through CurrentPathFolders(); every
// function also has an overload taking a PathFolders record, so callers (and tests) can work
// against another machine's layout. Nothing here throws, logs or reports an error: a step that
// cannot be done leaves the text as it came into that step.

#include <string>
#include <vector>

#include "foundation/path/path_functions.h"
#include "foundation/text/wide_text.h"

namespace utils::filesystem {

// One user's product variables: "%_<account>_appdata%" and "%_<account>_localappdata%".
struct PathFolderUser {
  std::wstring account_name;
  std::wstring app_data;        // roaming "AppData"
  std::wstring local_app_data;  // "Local AppData"
};

// The special folders the path normaliser folds and expands. An empty folder is never used as a
// replacement or a pattern (a user whose hive is not loaded has no folders).
struct PathFolders {
  bool wow64 = false;          // 32-bit code on 64-bit Windows
  bool windows_32bit = false;  // 32-bit Windows: %programfiles(x86)% and %programw6432% do not exist
  std::wstring program_files;         // CSIDL_PROGRAM_FILES as this process sees it
  std::wstring native_program_files;  // the 64-bit folder on 64-bit Windows
  std::wstring program_files_x86;
  std::wstring common_app_data;  // ProgramData
  std::wstring local_app_data;   // the current user's
  std::wstring system_folder;    // CSIDL_SYSTEM
  std::vector<PathFolderUser> users;
};

// The folders of this machine and user, read once from the system environment.
const PathFolders& CurrentPathFolders();

namespace PathHelpers {

std::wstring ExpandPath(const std::wstring& path);
std::wstring ExpandPath(const std::wstring& path, const PathFolders& folders);
// Only texts of at most MAX_PATH characters are folded.
std::wstring UnexpandPath(const std::wstring& path);
std::wstring UnexpandPath(const std::wstring& path, const PathFolders& folders);
// On 32-bit Windows "%programfiles(x86)%" and "%programw6432%" become the program-files folder.
std::wstring ExpandProgramFilesVariables(const std::wstring& path);
std::wstring ExpandProgramFilesVariables(const std::wstring& path, const PathFolders& folders);
// The expanded path made absolute with PathSearchAndQualifyW; "" stays "".
std::wstring QualifyPath(const std::wstring& path);
std::wstring QualifyPath(const std::wstring& path, const PathFolders& folders);

// Where the executable ends in a command line that may hold unquoted blanks, decided by asking
// the file system: the executable or path part, unquoted; its arguments go to *arguments.
std::wstring SplitCommandLine(const std::wstring& command_line, const PathFolders& folders,
                              StringList* arguments);

}  // namespace PathHelpers

// A path or command line in all its forms, computed once by the constructor and then only read.
// A field whose system call failed holds the form it was computed from.
struct PathInfo {
  // literal: the folded, full, short and long forms come from the raw text instead of the
  // qualified one (for the running process's own image path).
  explicit PathInfo(const std::wstring& text, bool literal = false);
  PathInfo(const std::wstring& text, bool literal, const PathFolders& folders);

  bool literal = false;
  std::wstring raw;        // as given
  std::wstring cleaned;    // the executable or path part, normalised
  std::wstring qualified;  // cleaned made absolute
  std::wstring folded;     // known folders folded into %variables%
  StringList arguments;    // what followed the executable part
  std::wstring full_path;
  std::wstring long_path;
  std::wstring short_path;  // 8.3 form
  std::wstring file_name;   // base name with extension
  std::wstring name;        // base name without extension
  std::wstring drive;       // "C:", or "" when there is none
  std::wstring directory;   // drive and directory with the trailing backslash, or ""
  std::wstring extension;   // with its dot
  // A named pipe is not split: file_name and name are the whole path, the other parts are empty.

 private:
  void Normalize(const PathFolders& folders);
  void ResetForms(const PathFolders& folders);
  void RevertUnqualified(const PathFolders& folders);
  void KeepDriveRoot(const PathFolders& folders);
  void ResolveDriverPath(const PathFolders& folders);
  void KeepRootedPath(const PathFolders& folders);
  void SplitParts();
};

}  // namespace utils::filesystem
