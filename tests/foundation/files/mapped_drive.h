#pragma once
// A drive letter that leads into a folder, for as long as the object lives. On Windows it is a
// substituted drive (DefineDosDeviceW). Under Wine such a definition does not reach file opens;
// there the letter is a drive link in the prefix's "dosdevices" folder, made with the host's own
// ln (Wine runs host programs given as "\\?\unix\..." paths). The link sits outside every tree a
// test deletes, and only the link is ever removed.

#include <windows.h>

#include <string>

namespace files_test {

class MappedDrive {
 public:
  explicit MappedDrive(const std::wstring& target) {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    UnixName unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const DWORD used = GetLogicalDrives();
    for (wchar_t letter = L'Q'; letter <= L'Y' && letter_ == 0; ++letter) {
      // A letter this process mapped may not be listed yet.
      if ((used | Taken()) & (1u << (letter - L'A'))) continue;
      letter_ = letter;
      if (Reachable()) {
        letter_ = 0;
        continue;
      }
      letter_ = 0;
      const std::wstring device = std::wstring(1, letter) + L":";
      if (!unix_name) {
        if (DefineDosDeviceW(0, device.c_str(), target.c_str())) letter_ = letter;
        if (letter_ != 0) Taken() |= 1u << (letter - L'A');
        continue;
      }
      const std::string target_unix = UnixText(unix_name, target);
      const std::string drive_c = UnixText(unix_name, L"C:\\");  // ".../dosdevices/c:/"
      const size_t c = drive_c.rfind("/c:");
      if (target_unix.empty() || c == std::string::npos) return;
      link_ = drive_c.substr(0, c + 1) + static_cast<char>(letter - L'A' + 'a') + ":";
      // -n: an existing link is never entered (that would put a link inside its target).
      if (RunHost(L"\\\\?\\unix\\bin\\ln -sn " + Wide(Quoted(target_unix)) + L" " + Wide(Quoted(link_)))) {
        letter_ = letter;
        Taken() |= 1u << (letter - L'A');
      }
    }
    // The host program runs on its own; wait (bounded) until the letter leads somewhere.
    for (int i = 0; letter_ != 0 && i < 100 && !Reachable(); ++i) Sleep(50);
    // Wine renames everything inside the target after the letter once it rereads its drives
    // (within a second or two); wait for that, so that every test sees one settled state.
    for (int i = 0; letter_ != 0 && !link_.empty() && i < 80 && !HidesTarget(target); ++i) Sleep(50);
  }

  ~MappedDrive() {
    if (letter_ == 0) return;
    Taken() &= ~(1u << (letter_ - L'A'));
    if (link_.empty()) {
      DefineDosDeviceW(DDD_REMOVE_DEFINITION, (std::wstring(1, letter_) + L":").c_str(), nullptr);
      return;
    }
    RunHost(L"\\\\?\\unix\\bin\\rm -f " + Wide(Quoted(link_)));
    for (int i = 0; i < 100 && Reachable(); ++i) Sleep(50);
  }

  MappedDrive(const MappedDrive&) = delete;
  MappedDrive& operator=(const MappedDrive&) = delete;

  // Whether the system now names the target by the letter alone, with no volume it could tell
  // (Wine does so for a drive that leads into a folder); a delete there cannot be judged.
  static bool HidesTarget(const std::wstring& target) {
    HANDLE handle = CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    wchar_t buffer[MAX_PATH * 2] = {};
    const bool hidden = GetFinalPathNameByHandleW(handle, buffer, MAX_PATH * 2, VOLUME_NAME_NT) == 0;
    CloseHandle(handle);
    return hidden;
  }

  // The letter's root ("Q:\"), or "" when no letter could be mapped.
  std::wstring Root() const { return letter_ != 0 && Reachable() ? std::wstring(1, letter_) + L":\\" : L""; }

 private:
  static DWORD& Taken() {
    static DWORD taken = 0;
    return taken;
  }

  bool Reachable() const {
    const DWORD attributes = GetFileAttributesW((std::wstring(1, letter_) + L":\\").c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  template <typename UnixName>
  static std::string UnixText(UnixName unix_name, const std::wstring& path) {
    char* text = unix_name(path.c_str());
    if (!text) return std::string();
    std::string result = text;
    HeapFree(GetProcessHeap(), 0, text);
    return result;
  }

  static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
  static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

  static bool RunHost(std::wstring command) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      return false;
    }
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
  }

  wchar_t letter_ = 0;
  std::string link_;
};

}  // namespace files_test
