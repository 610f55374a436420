#pragma once
// The handles open in this process, counted one value at a time: the system's own count
// (GetProcessHandleCount) answers 0 under some implementations whatever is open, so a check
// built on it could never fail. Handle values are multiples of four, far below the bound.

#include <windows.h>

#include <winternl.h>

#include <string>

namespace txtest {

constexpr ULONG_PTR kHandleValueBound = 0x10000;

// A handle to the classes root itself. Wine's registry opens a new one, and never closes it, each
// time a key below HKEY_CLASSES_ROOT is opened with a 32- or 64-bit view flag; the system does
// that, not the code under test, so these are not counted.
inline bool IsClassesRootKey(HANDLE handle) {
  using QueryObjectFunction = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QueryObjectFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (query == nullptr) return false;
  alignas(8) BYTE buffer[1024] = {};
  ULONG length = 0;
  if (query(handle, 1 /* ObjectNameInformation */, buffer, sizeof(buffer), &length) < 0) return false;
  const UNICODE_STRING* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
  if (name->Buffer == nullptr) return false;
  const std::wstring text(name->Buffer, name->Length / sizeof(wchar_t));
  return CompareStringOrdinal(text.c_str(), -1, L"\\REGISTRY\\MACHINE\\SOFTWARE\\CLASSES", -1, TRUE) == CSTR_EQUAL;
}

inline DWORD HandleCount() {
  DWORD count = 0;
  for (ULONG_PTR value = 4; value < kHandleValueBound; value += 4) {
    DWORD flags = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (GetHandleInformation(handle, &flags) && !IsClassesRootKey(handle)) ++count;
  }
  return count;
}

}  // namespace txtest
