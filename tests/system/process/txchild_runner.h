#pragma once
// Starts the helper child (txchild.exe beside the test executable) and owns it: whatever a test
// does, the child is ended through its own handle when the runner goes away. Tests only ever
// touch processes started this way.

#include <windows.h>

#include <string>
#include <vector>

namespace txtest {

std::wstring TestDirectory();
std::wstring ChildPath();

class ChildProcess {
 public:
  // CreateProcessW of txchild.exe with the arguments; no handles inherited.
  explicit ChildProcess(const std::wstring& arguments, bool hidden = true);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return info_.hProcess != nullptr; }
  DWORD Id() const { return info_.dwProcessId; }
  HANDLE Handle() const { return info_.hProcess; }
  bool WaitForExit(DWORD milliseconds) const;
  bool Running() const;
  // The exit code, or STILL_ACTIVE while it runs.
  DWORD ExitCode() const;
  // The child's top-level window of class "TxChildWindow", waiting up to the time for it.
  HWND WaitForWindow(DWORD milliseconds) const;

 private:
  PROCESS_INFORMATION info_ = {};
};

// Takes ownership of a process handle that a function under test returned, so that the child
// it names is ended with the test.
class OwnedProcess {
 public:
  OwnedProcess(HANDLE process, HANDLE thread) : process_(process), thread_(thread) {}
  ~OwnedProcess();
  OwnedProcess(const OwnedProcess&) = delete;
  OwnedProcess& operator=(const OwnedProcess&) = delete;

 private:
  HANDLE process_;
  HANDLE thread_;
};

// The state of a privilege in the process token: 1 enabled, 0 held but disabled, -1 not held.
int PrivilegeState(const wchar_t* name);

// A process identifier that belongs to no process right now (checked against a snapshot).
DWORD UnusedProcessId();

// The desktop's Explorer processes, starting the desktop first when there is none yet (Wine starts
// its desktop on demand). Empty when none comes up within a few seconds. Only read, never touched.
std::vector<DWORD> DesktopExplorers();

// The 8-bit pattern txchild writes: 'a'..'z' repeating.
std::string ChildPattern(size_t count);

}  // namespace txtest
