#include "foundation/files/path_form.h"

#include "foundation/text/wide_text.h"

namespace utils::filesystem {
namespace {

bool IsDriveSpec(const std::wstring& text) {
  return text.size() >= 2 && text[1] == L':' &&
         ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

PathForm ClassifyPath(const std::wstring& path, std::wstring* plain) {
  std::wstring text = path;
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  if (text.size() >= 4 && text[0] == L'\\' && text[1] == L'\\' && (text[2] == L'?' || text[2] == L'.') &&
      text[3] == L'\\') {
    std::wstring rest = text.substr(4);
    if (IsDriveSpec(rest) && (rest.size() == 2 || rest[2] == L'\\')) {
      // "\\.\C:" is the volume itself, never the drive's current directory.
      *plain = rest.size() == 2 ? rest + L"\\" : rest;
      return PathForm::kDrive;
    }
    if (StartsWithNoCase(rest, L"UNC\\")) {
      *plain = L"\\\\" + rest.substr(4);
      return PathForm::kUnc;
    }
    return PathForm::kOther;
  }
  if (text.size() >= 2 && text[0] == L'\\' && text[1] == L'\\') {
    if (text.size() == 3 && (text[2] == L'?' || text[2] == L'.')) return PathForm::kOther;  // "\\?", "\\."
    *plain = text;
    return PathForm::kUnc;
  }
  if (text.size() >= 3 && IsDriveSpec(text) && text[2] == L'\\') {
    *plain = text;
    return PathForm::kDrive;
  }
  return PathForm::kOther;
}

bool IsDosDeviceName(const std::wstring& path) {
  size_t start = path.size();
  while (start > 0 && !IsSeparator(path[start - 1]) && !(start == 2 && path[1] == L':')) --start;
  std::wstring name = path.substr(start);
  // The device name ends at the first dot or colon; blanks before it do not count.
  const size_t end = name.find_first_of(L".:");
  if (end != std::wstring::npos) name.resize(end);
  while (!name.empty() && name.back() == L' ') name.pop_back();
  name = ToUpper(name);
  if (name == L"CON" || name == L"PRN" || name == L"AUX" || name == L"NUL" || name == L"CONIN$" ||
      name == L"CONOUT$") {
    return true;
  }
  if (name.size() != 4 || (name.compare(0, 3, L"COM") != 0 && name.compare(0, 3, L"LPT") != 0)) return false;
  const wchar_t digit = name[3];
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

}  // namespace utils::filesystem
