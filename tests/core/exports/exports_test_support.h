#pragma once
// Fixtures of the export tests: scratch folders, child processes of the test's own (copies
// of txchild.exe under unique image names, so that a search by image name finds nothing else),
// the stand-in protection executable with its record of calls, and a configuration file with a
// program name of the test's own. Set-up and checks use plain Win32 calls.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/config/tx_config.h"
#include "core/install/install_manager.h"
#include "core/online/online_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/child_window.h"
#include "tests/support/test_files.h"

namespace exports_test {

using txtest::PathExists;
using txtest::ProgramFolder;
using txtest::UniqueTag;
using txtest::WriteBytes;

// What an Uninstall test needs around the call, for as long as it lives: the web services aimed
// at a closed local port, and the Run key moved into a key of the test's own, removed afterwards.
class UninstallSurroundings {
 public:
  explicit UninstallSurroundings(const std::wstring& tag)
      : parent_(L"Software\\" + UniqueTag(tag)), run_key_(parent_ + L"\\Run") {
    sdk::core::SetDownloadServiceUrlForTesting(L"http://127.0.0.1:9");
    sdk::core::SetStatisticsServiceUrlForTesting(L"http://127.0.0.1:9");
    HKEY key = nullptr;
    ready_ = RegCreateKeyExW(HKEY_CURRENT_USER, run_key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                             nullptr, &key, nullptr) == ERROR_SUCCESS;
    if (ready_) RegCloseKey(key);
    hooks_.run_root = HKEY_CURRENT_USER;
    hooks_.run_key = run_key_.c_str();
    sdk::core::SetInstallManagerHooksForTesting(&hooks_);
  }
  ~UninstallSurroundings() {
    sdk::core::SetInstallManagerHooksForTesting(nullptr);
    sdk::core::SetDownloadServiceUrlForTesting(std::wstring());
    sdk::core::SetStatisticsServiceUrlForTesting(std::wstring());
    RegDeleteTreeW(HKEY_CURRENT_USER, parent_.c_str());
  }
  UninstallSurroundings(const UninstallSurroundings&) = delete;
  UninstallSurroundings& operator=(const UninstallSurroundings&) = delete;

  bool Ready() const { return ready_; }
  // Below HKEY_CURRENT_USER.
  const std::wstring& RunKey() const { return run_key_; }

 private:
  std::wstring parent_;
  std::wstring run_key_;
  sdk::core::InstallManagerTestHooks hooks_;
  bool ready_ = false;
};

inline std::string Acp(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size =
      WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
  return out;
}

// The whole file; empty when it cannot be opened.
inline std::string ReadBytes(const std::wstring& path) { return txtest::ReadBytes(path, ""); }

using txtest::ScratchDirectory;

// An installation directory as the installer leaves it: a configuration file (scrambled with the
// library's key) naming the program, and a few installed files.
inline bool MakeInstallation(const ScratchDirectory& directory, const std::wstring& program_name) {
  if (!directory.Created()) return false;
  {
    // Named after the program, so that its registry copy would go to a key nobody has: none is
    // written.
    sdk::core::TXConfig config(program_name, L"Calvion Software", directory.Join(L"config.ini"), std::wstring(),
                               sdk::core::ConfigurationKey(), false, sdk::core::EventSubscriptions::Create());
    if (!config.SetString(L"/config/info/program_name", program_name, false, true)) return false;
    if (!config.Write(true)) return false;
  }
  if (!CreateDirectoryW(directory.Join(L"engine").c_str(), nullptr)) return false;
  return WriteBytes(directory.Join(L"engine\\rules.bin"), "rules") && WriteBytes(directory.Join(L"tarvex.exe"), "MZ");
}

// A copy of a helper program of the tests under a name of the test's own.
class ProgramCopy {
 public:
  ProgramCopy(const wchar_t* helper, const ScratchDirectory& folder, const std::wstring& image_name)
      : image_name_(image_name), path_(folder.Join(image_name)) {
    copied_ = CopyFileW((ProgramFolder() + L"\\" + helper).c_str(), path_.c_str(), TRUE) != FALSE;
  }
  bool Copied() const { return copied_; }
  const std::wstring& Path() const { return path_; }
  const std::wstring& ImageName() const { return image_name_; }
  // The stand-in protection executable's record: one line of parameters per run.
  std::wstring Calls() const {
    const std::string bytes = ReadBytes(path_ + L".calls");
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  }

 private:
  std::wstring image_name_;
  std::wstring path_;
  bool copied_ = false;
};

// A child process the test started; killed at the end if it still runs.
class Child : public txtest::ChildProcess {
 public:
  Child(const std::wstring& program, const std::wstring& arguments) : ChildProcess(program, arguments) {}

  // The child's window (class "TxChildWindow"), waited for up to the time.
  HWND WaitForWindow(DWORD timeout_ms) const {
    const ULONGLONG until = GetTickCount64() + timeout_ms;
    for (;;) {
      HWND window = FindWindowOf(Id());
      if (window != nullptr || GetTickCount64() >= until || !Running()) return window;
      Sleep(50);
    }
  }

  static HWND FindWindowOf(DWORD process_id) { return txtest::FindChildWindow(process_id); }
};

// Waits up to the time for the condition.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeout_ms) {
  const ULONGLONG until = GetTickCount64() + timeout_ms;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= until) return false;
    Sleep(50);
  }
}

}  // namespace exports_test
