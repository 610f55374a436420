#pragma once
// How a path text names its object. Only drive and UNC paths, with or without the "\\?\" or
// "\\.\" prefix, name files and folders by a spelling that text comparisons and the product's
// checks understand. Every other device-namespace form ("\\?\Volume{...}\", "\\?\GLOBALROOT\...",
// "\??\...") and every DOS device name ("NUL", "C:\x\CON", "com1.exe") can name any object.

#include <string>

namespace utils::filesystem {

enum class PathForm { kOther, kDrive, kUnc };

// The form of the text, and in *plain the path without its device prefix and with backslashes
// only (UNC paths as "\\server\share\..."). Relative, drive-relative and rooted texts are kOther.
PathForm ClassifyPath(const std::wstring& path, std::wstring* plain);

// Whether the text's last component is a DOS device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// CONIN$, CONOUT$), whatever extension or trailing blanks and dots follow it.
bool IsDosDeviceName(const std::wstring& path);

}  // namespace utils::filesystem
