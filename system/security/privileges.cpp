#include "system/security/privileges.h"

#include <sddl.h>

#include <cstdint>
#include <cstdlib>
#include <map>

#include "foundation/sync/synchronization.h"

namespace utils {
namespace system {

namespace {

// Which privileges this library switched on, and whether each was on before the first of the
// outstanding enables, so that disabling puts back the former state.
struct PrivilegeBook {
  struct Entry {
    int depth = 0;
    bool was_enabled = false;
  };
  Synchronization lock;
  std::map<uint64_t, Entry> entries;
};

PrivilegeBook& Book() {
  static PrivilegeBook book;
  return book;
}

uint64_t LuidKey(const LUID& luid) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(luid.HighPart)) << 32) | luid.LowPart;
}

void SetError(DWORD* error, DWORD code) {
  if (error != nullptr) *error = code;
}

// One AdjustTokenPrivileges call; *was_enabled tells the state before it.
DWORD Adjust(HANDLE token, const LUID& luid, bool enable, bool* was_enabled) {
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = luid;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  TOKEN_PRIVILEGES previous = {};
  DWORD previous_size = 0;
  SetLastError(0);
  if (!AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(previous), &previous, &previous_size)) {
    return GetLastError() != 0 ? GetLastError() : ERROR_GEN_FAILURE;
  }
  // Not all assigned (1300): the token does not hold the privilege.
  DWORD result = GetLastError();
  if (result != 0) return result;
  if (was_enabled != nullptr) {
    // The previous state lists only privileges whose state changed.
    *was_enabled = previous.PrivilegeCount == 0 ? enable
                                                : (previous.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  return 0;
}

}  // namespace

bool SetPrivilege(const std::wstring& name, bool enable, DWORD* error) {
  SetError(error, 0);
  if (name.empty()) {
    SetError(error, ERROR_INVALID_PARAMETER);
    return false;
  }
  LUID luid = {};
  if (!LookupPrivilegeValueW(nullptr, name.c_str(), &luid)) {
    SetError(error, GetLastError() != 0 ? GetLastError() : ERROR_NO_SUCH_PRIVILEGE);
    return false;
  }

  PrivilegeBook& book = Book();
  ScopedLock guard(book.lock);
  auto found = book.entries.find(LuidKey(luid));
  if (!enable && found != book.entries.end() && found->second.depth > 0) {
    PrivilegeBook::Entry& entry = found->second;
    --entry.depth;
    // Still needed by another caller, or on before we came: leave it on.
    if (entry.depth > 0 || entry.was_enabled) {
      if (entry.depth == 0) book.entries.erase(found);
      return true;
    }
    book.entries.erase(found);
  }

  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    SetError(error, GetLastError());
    return false;
  }
  bool was_enabled = false;
  DWORD result = Adjust(token, luid, enable, &was_enabled);
  CloseHandle(token);
  if (result != 0) {
    SetError(error, result);
    return false;
  }
  if (enable) {
    try {
      PrivilegeBook::Entry& entry = book.entries[LuidKey(luid)];
      if (entry.depth == 0) entry.was_enabled = was_enabled;
      ++entry.depth;
    } catch (...) {
      // Unrecorded: the matching disable then switches the privilege off, as without the book.
    }
  }
  return true;
}

PTOKEN_USER GetProcessTokenUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  const DWORD size = 0x4000;
  void* buffer = malloc(size);
  if (buffer == nullptr) {
    CloseHandle(token);
    return nullptr;
  }
  DWORD returned = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, size, &returned)) {
    free(buffer);
    buffer = nullptr;
  }
  CloseHandle(token);
  return static_cast<PTOKEN_USER>(buffer);
}

std::wstring GetProcessUserSidText() {
  PTOKEN_USER user = GetProcessTokenUser();
  if (user == nullptr) return std::wstring();
  std::wstring text;
  LPWSTR sid_text = nullptr;
  if (ConvertSidToStringSidW(user->User.Sid, &sid_text) && sid_text != nullptr) {
    text = sid_text;
    LocalFree(sid_text);
  }
  free(user);
  return text;
}

bool IsUserAdmin() {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                0, 0, &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  const bool checked = CheckTokenMembership(nullptr, administrators, &member) != FALSE;
  FreeSid(administrators);
  return checked && member != FALSE;
}

}  // namespace system
}  // namespace utils
