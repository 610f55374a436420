// Stand-in for the product's updater in the updater-launch tests: a test copies it into a folder
// of its own as "Updater.exe". It records how it was started in "updater_record.txt" beside
// itself and exits: the first line is the raw command line, each further line one argument as
// CommandLineToArgvW splits it (argument 0 included), all UTF-8. The record is written under
// another name and then renamed, so a test that sees it sees it whole.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
  }
  return bytes;
}

std::wstring OwnDirectory() {
  wchar_t path[MAX_PATH] = L"";
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, length);
  size_t slash = text.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : text.substr(0, slash + 1);
}

}  // namespace

int main() {
  const wchar_t* command_line = GetCommandLineW();
  std::string record = Utf8(command_line) + "\n";
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(command_line, &count);
  for (int i = 0; arguments != nullptr && i < count; ++i) record += Utf8(arguments[i]) + "\n";
  if (arguments != nullptr) LocalFree(arguments);

  std::wstring directory = OwnDirectory();
  std::wstring partial = directory + L"updater_record.tmp";
  std::wstring final_path = directory + L"updater_record.txt";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  BOOL ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != record.size()) return 2;
  return MoveFileExW(partial.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
