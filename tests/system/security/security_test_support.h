#pragma once
// Helpers of the security tests: token privilege states read and set directly (not through the
// code under test), and SIDs as text.

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace security_test {

inline std::wstring SidText(PSID sid) {
  std::wstring text;
  LPWSTR raw = nullptr;
  if (sid != nullptr && ConvertSidToStringSidW(sid, &raw)) {
    text = raw;
    LocalFree(raw);
  }
  return text;
}

enum PrivilegeState { kNotHeld = -1, kDisabled = 0, kEnabled = 1 };

inline PrivilegeState GetPrivilegeState(const wchar_t* name) {
  LUID luid = {};
  if (!LookupPrivilegeValueW(nullptr, name, &luid)) return kNotHeld;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return kNotHeld;
  DWORD size = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size + 16);
  PrivilegeState state = kNotHeld;
  if (GetTokenInformation(token, TokenPrivileges, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
    auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
      const LUID& held = privileges->Privileges[i].Luid;
      if (held.LowPart == luid.LowPart && held.HighPart == luid.HighPart) {
        state = (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) ? kEnabled : kDisabled;
      }
    }
  }
  CloseHandle(token);
  return state;
}

inline bool SetPrivilegeDirectly(const wchar_t* name, bool enable) {
  LUID luid = {};
  if (!LookupPrivilegeValueW(nullptr, name, &luid)) return false;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = luid;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  SetLastError(0);
  bool ok = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) && GetLastError() == 0;
  CloseHandle(token);
  return ok;
}

// Puts a privilege back to the state it had when the guard was made.
class PrivilegeStateGuard {
 public:
  explicit PrivilegeStateGuard(const wchar_t* name) : name_(name), state_(GetPrivilegeState(name)) {}
  ~PrivilegeStateGuard() {
    if (state_ != kNotHeld) SetPrivilegeDirectly(name_, state_ == kEnabled);
  }
  PrivilegeState Initial() const { return state_; }

 private:
  const wchar_t* name_;
  PrivilegeState state_;
};

}  // namespace security_test
