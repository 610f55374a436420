#pragma once
// A primary token of the test's own user, as a shell's or a session user's token would be; the
// caller closes it.

#include <windows.h>

namespace txtest {

inline HANDLE NewPrimaryToken() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &own)) return nullptr;
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(own, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary)) primary = nullptr;
  CloseHandle(own);
  return primary;
}

}  // namespace txtest
