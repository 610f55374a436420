// Where the executable ends in a command line that may hold unquoted blanks. The system's own
// split (PathGetArgsW, PathRemoveArgsW) stops at the first blank outside quotes; service image
// paths and Run values often hold "C:\Program Files\App\app.exe -x" unquoted, so the file
// system is asked which prefix names something before the text is split.

#include <algorithm>

#include "foundation/path/path_info.h"

namespace utils::filesystem::PathHelpers {
namespace {

StringList SplitTokens(const std::wstring& text) { return SplitString(text, L" ", L"\"", false, kEmptyMarker); }

bool IsEnclosedInQuotes(const std::wstring& text) {
  return text.size() >= 2 && text.front() == L'"' && text.back() == L'"' &&
         std::count(text.begin(), text.end(), L'"') == 2;
}

// Decides how the command line is marked so that the system's argument split finds the
// executable: quoted when the executable part holds blanks, unchanged when the split already
// finds an existing file.
std::wstring MarkExecutable(const std::wstring& command_line, const std::wstring& expanded) {
  // The whole text is one existing path with blanks.
  if (PathExists(expanded)) return QuotePath(command_line);

  const std::wstring head = RemoveArguments(command_line);
  if (IsFile(head)) return command_line;
  if (IsFile(ResolveExecutable(head))) return command_line;

  const std::wstring expanded_arguments = GetArguments(expanded);
  // What would be the arguments looks like the rest of a path with blanks.
  if (LooksLikeFilePath(expanded_arguments)) return QuotePath(command_line);

  if (!HasSwitchArguments(expanded_arguments)) {
    std::wstring directory = GetParentDirectory(expanded);
    for (int level = 0; level < 2; ++level) {
      if (IsDirectory(directory)) return QuotePath(command_line);
      directory = GetParentDirectory(directory);
    }
  }

  // The shortest run of leading tokens that is an existing file is the executable.
  const StringList tokens = SplitTokens(expanded);
  std::wstring candidate;
  for (size_t i = 0; i < tokens.size(); ++i) {
    candidate = i == 0 ? tokens[0] : candidate + L" " + tokens[i];
    if (!IsFile(candidate)) continue;
    std::wstring marked = QuotePath(candidate);
    for (size_t j = i + 1; j < tokens.size(); ++j) marked += L" " + tokens[j];
    return marked;
  }
  return command_line;
}

}  // namespace

std::wstring SplitCommandLine(const std::wstring& command_line, const PathFolders& folders, StringList* arguments) {
  try {
    if (arguments) arguments->clear();
    const std::wstring expanded = Trim(ExpandPath(command_line, folders));
    if (expanded.find(L' ') == std::wstring::npos) return UnquotePath(command_line);
    if (IsEnclosedInQuotes(command_line)) return UnquotePath(command_line);

    const std::wstring marked = MarkExecutable(command_line, expanded);
    if (arguments) *arguments = SplitTokens(GetArguments(marked));
    return UnquotePath(RemoveArguments(marked));
  } catch (...) {
    if (arguments) arguments->clear();
    return command_line;
  }
}

}  // namespace utils::filesystem::PathHelpers
