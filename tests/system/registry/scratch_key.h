#pragma once
// A key of the test's own under HKCU\Software, made and removed with plain system calls so that
// set-up and clean-up do not depend on the code under test. Clean-up copes with subkeys whose
// names hold NUL characters and with subkeys whose access list refuses everyone.

#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

extern "C" {
NTSTATUS NTAPI NtOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
NTSTATUS NTAPI NtSetValueKey(HANDLE key, PUNICODE_STRING name, ULONG title_index, ULONG type, PVOID data,
                             ULONG size);
NTSTATUS NTAPI NtDeleteKey(HANDLE key);
}

namespace registry_test {

inline UNICODE_STRING Counted(const std::wstring& text) {
  UNICODE_STRING counted;
  counted.Buffer = const_cast<wchar_t*>(text.data());
  counted.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  counted.MaximumLength = counted.Length;
  return counted;
}

// Opens a child by its exact (counted) name, NUL characters included.
inline HKEY OpenExact(HKEY parent, const std::wstring& name, ACCESS_MASK access) {
  UNICODE_STRING counted = Counted(name);
  OBJECT_ATTRIBUTES attributes = {};
  attributes.Length = sizeof(attributes);
  attributes.RootDirectory = parent;
  attributes.ObjectName = &counted;
  attributes.Attributes = 0x40;
  HANDLE key = nullptr;
  return NtOpenKey(&key, access, &attributes) == 0 ? reinterpret_cast<HKEY>(key) : nullptr;
}

// Gives a key an access list with no entries: nobody may open it, only its owner may still
// read and change its security.
inline bool DenyEveryone(HKEY parent, const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, name.c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS) return false;
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  ACL acl;
  InitializeAcl(&acl, sizeof(acl), ACL_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, &acl, FALSE);
  bool ok = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// Opens a key for deletion, first lifting an access list that refuses us (we own our keys).
inline HKEY OpenForDelete(HKEY parent, const std::wstring& name) {
  HKEY key = OpenExact(parent, name, KEY_ALL_ACCESS);
  if (key) return key;
  HKEY dac = OpenExact(parent, name, WRITE_DAC);
  if (!dac) return nullptr;
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  RegSetKeySecurity(dac, DACL_SECURITY_INFORMATION, &descriptor);
  RegCloseKey(dac);
  return OpenExact(parent, name, KEY_ALL_ACCESS);
}

inline void DeleteTreeExact(HKEY key) {
  for (;;) {
    wchar_t name[300] = {};
    DWORD length = 299;
    if (RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = OpenForDelete(key, std::wstring(name, length));
    if (!child) break;
    DeleteTreeExact(child);
    NtDeleteKey(child);
    RegCloseKey(child);
  }
}

class ScratchKey {
 public:
  explicit ScratchKey(const wchar_t* tag) {
    wchar_t name[128];
    swprintf(name, 128, L"Software\\TarvexTest_%ls_%lu_%lu", tag, GetCurrentProcessId(), GetTickCount());
    path_ = name;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
      RegCloseKey(key);
    }
  }
  ~ScratchKey() {
    // Predefined roots are no handles for the native calls: the top key is opened by Win32.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    DeleteTreeExact(key);
    NtDeleteKey(key);
    RegCloseKey(key);
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  const std::wstring& Path() const { return path_; }
  std::wstring Sub(const std::wstring& child) const { return path_ + L"\\" + child; }

  // A plain (Win32) handle on the key or one of its subkeys; the caller closes it.
  HKEY Open(const std::wstring& child = L"") const {
    HKEY key = nullptr;
    std::wstring path = child.empty() ? path_ : Sub(child);
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
      return nullptr;
    }
    return key;
  }
  bool MakeSubKey(const std::wstring& child) const {
    HKEY key = nullptr;
    std::wstring path = Sub(child);
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }
  bool SetString(const std::wstring& child, const std::wstring& value, const std::wstring& data) const {
    HKEY key = Open(child);
    if (!key) return false;
    LONG result = RegSetValueExW(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
  }
  bool HasSubKey(const std::wstring& child) const {
    HKEY key = Open(child);
    if (!key) return false;
    RegCloseKey(key);
    return true;
  }

 private:
  std::wstring path_;
};

}  // namespace registry_test
