#pragma once
// Privileges of the process token, the token's user and membership in the Administrators group.
// Nothing here logs or throws.

#include <windows.h>

#include <string>

namespace utils {
namespace system {

// Switches one privilege of the process token on or off. True only when the change was made:
// a privilege the token does not hold (1300) or a name the system does not know (1313) is a
// failure; the Win32 code goes to *error when given.
//
// Enabling and disabling pair up: disabling a privilege that this library enabled puts it back
// to the state it had before the first of the outstanding enables, so a host that had it on keeps
// it on, and a call still running on another thread keeps it until its own disable. Disabling
// without an outstanding enable switches the privilege off.
bool SetPrivilege(const std::wstring& name, bool enable, DWORD* error = nullptr);

// Enables a privilege for a scope and puts it back to its former state at the end of the scope.
class ScopedPrivilege {
 public:
  explicit ScopedPrivilege(const std::wstring& name) : name_(name) {
    enabled_ = SetPrivilege(name_, true, &error_);
  }
  ~ScopedPrivilege() {
    if (enabled_) SetPrivilege(name_, false);
  }
  ScopedPrivilege(const ScopedPrivilege&) = delete;
  ScopedPrivilege& operator=(const ScopedPrivilege&) = delete;

  bool Enabled() const { return enabled_; }
  DWORD Error() const { return error_; }

 private:
  std::wstring name_;
  bool enabled_ = false;
  DWORD error_ = 0;
};

// The TOKEN_USER of the process token in a 16384-byte buffer from the C heap (release with
// free()), or null when the token cannot be read.
PTOKEN_USER GetProcessTokenUser();

// The SID of the process token's user as text ("S-1-5-21-..."), or empty when it cannot be read.
std::wstring GetProcessUserSidText();

// True when the calling thread's effective token is a member of BUILTIN\Administrators (a group
// present only for deny, as in a filtered token, does not count).
bool IsUserAdmin();

}  // namespace system
}  // namespace utils
