#pragma once
// Path functions that need nothing beyond the system's own path calls: joining, quoting,
// environment expansion, full, long and short names, parent directory, current directory,
// command-line arguments, file-name and extension positions, and the path tests.
//
// Shared rules: a text longer than kMaxPathText characters is refused (returned unchanged, or
// the empty text from JoinPath); each call that asks the system works in its own zero-filled
// heap buffer of kPathBufferChars characters; a named-pipe path ("\\.\pipe\" or "//./pipe/") is
// never changed, split or tested against the file system. A system call that fails, or whose
// result does not fit the buffer, gives back the input (or the empty text where a part of it
// was asked for). No function throws, logs or sets an error code.

#include <cstddef>
#include <string>

namespace utils::filesystem::PathHelpers {

constexpr size_t kMaxPathText = 32768;
constexpr size_t kPathBufferChars = 0x8000;

// b appended onto a (PathAppendW); "" when the lengths add up to more than kMaxPathText or the
// join fails (PathAppendW refuses results longer than MAX_PATH).
std::wstring JoinPath(const std::wstring& a, const std::wstring& b);
// Encloses a path holding a blank in double quotes; unchanged when it is already quoted.
std::wstring QuotePath(const std::wstring& path);
// Removes enclosing double quotes from a path that holds exactly two.
std::wstring UnquotePath(const std::wstring& path);
std::wstring ExpandEnvironment(const std::wstring& path);
// GetFullPathNameW; UNC paths and a bare drive ("C:") stay as they are.
std::wstring GetFullPath(const std::wstring& path);
// GetLongPathNameW / GetShortPathNameW; a path that does not exist stays as it is.
std::wstring GetLongPath(const std::wstring& path);
std::wstring GetShortPath(const std::wstring& path);
// PathRemoveFileSpecW; the input when nothing was removed, "" for a named pipe.
std::wstring GetParentDirectory(const std::wstring& path);
std::wstring GetCurrentDirectoryPath();
// The text after the executable part of a command line (PathGetArgsW).
std::wstring GetArguments(const std::wstring& command_line);
std::wstring RemoveArguments(const std::wstring& command_line);
std::wstring RemoveBlanks(const std::wstring& path);
// A drive root keeps its backslash.
std::wstring RemoveTrailingBackslash(const std::wstring& path);
// The file found on the search path, with a program extension added when needed; the input
// when nothing is found.
std::wstring ResolveExecutable(const std::wstring& path);
// The text from the file-name position; the whole text when there is none.
std::wstring ExtractFileName(const std::wstring& path);
// The extension with its dot; "" when there is none.
std::wstring GetExtension(const std::wstring& path);
// Character position of the file name, -1 for a named pipe or when it is at 0.
std::ptrdiff_t FindFileNamePosition(const std::wstring& path);
// Character position of the extension's dot; -1 when there is none, when it is longer than five
// characters (dot included) or holds a comma, semicolon, double quote or blank.
std::ptrdiff_t FindExtensionPosition(const std::wstring& path);

bool IsNamedPipePath(const std::wstring& path);
bool IsUncPath(const std::wstring& path);
// Existence tests answer false for named pipes and UNC paths.
bool PathExists(const std::wstring& path);
bool IsDirectory(const std::wstring& path);
bool IsFile(const std::wstring& path);
bool IsRelativePath(const std::wstring& path);
bool IsAbsolutePath(const std::wstring& path);
bool IsPathPrefix(const std::wstring& prefix, const std::wstring& path);
// The same path text, as the file system compares names: ordinal, case folded, no locale rules.
bool SamePathText(const std::wstring& a, const std::wstring& b);
// Holds "http" and "://" or ":\\", or holds "www." (any case).
bool IsUrlLike(const std::wstring& text);
// Holds a backslash, its last dot lies within its last four characters, and it is not URL-like.
bool LooksLikeFilePath(const std::wstring& text);
// A token (blanks outside double quotes split) that begins with '-' or '/' or holds ':'.
bool HasSwitchArguments(const std::wstring& text);

}  // namespace utils::filesystem::PathHelpers
