// Stands in for the system's regsvr32.exe in the installation tests: it registers nothing. It
// writes the arguments it was given, one per line (UTF-16), to the file named by the environment
// variable TX_STANDIN_RECORD and exits with the code in TX_STANDIN_EXIT (default 0).
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

int main() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring text;
  for (int i = 1; arguments != nullptr && i < count; ++i) {
    text += arguments[i];
    text += L"\n";
  }
  if (arguments != nullptr) LocalFree(arguments);

  wchar_t record[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"TX_STANDIN_RECORD", record, MAX_PATH) > 0) {
    HANDLE file = CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
      CloseHandle(file);
    }
  }

  wchar_t exit_code[16] = {};
  if (GetEnvironmentVariableW(L"TX_STANDIN_EXIT", exit_code, 16) > 0) return _wtoi(exit_code);
  return 0;
}
