#include "system/security/access_control.h"

#include <sddl.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "system/security/privileges.h"

namespace utils {
namespace system {

namespace {

const wchar_t kTakeOwnershipPrivilege[] = L"SeTakeOwnershipPrivilege";
const wchar_t kRestorePrivilege[] = L"SeRestorePrivilege";

bool IsValidSidText(const std::wstring& text) {
  if (text.empty()) return false;
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(text.c_str(), &sid)) return false;
  LocalFree(sid);
  return true;
}

}  // namespace

// --- ExplicitAccessEntry ----------------------------------------------------------------------

void ExplicitAccessEntry::Set(DWORD access_mask, ACCESS_MODE mode, DWORD inheritance, TRUSTEE_FORM form,
                              TRUSTEE_TYPE type, PSID sid) {
  access_.grfAccessPermissions = access_mask;
  access_.grfAccessMode = mode;
  access_.grfInheritance = inheritance;
  access_.Trustee.pMultipleTrustee = nullptr;
  access_.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  access_.Trustee.TrusteeForm = form;
  access_.Trustee.TrusteeType = type;
  access_.Trustee.ptstrName = nullptr;
  if (sid != nullptr && IsValidSid(sid)) {
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text) && text != nullptr) {
      sid_text_ = text;
      LocalFree(text);
    }
  }
}

bool ExplicitAccessEntry::SetSidFromAuthority(const SID_IDENTIFIER_AUTHORITY& authority, BYTE count, DWORD sub0,
                                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                                              DWORD sub6, DWORD sub7) {
  SID_IDENTIFIER_AUTHORITY copy = authority;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&copy, count, sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7, &sid)) return false;
  bool stored = false;
  LPWSTR text = nullptr;
  if (ConvertSidToStringSidW(sid, &text) && text != nullptr) {
    sid_text_ = text;
    LocalFree(text);
    stored = true;
  }
  FreeSid(sid);
  return stored;
}

bool ExplicitAccessEntry::SetSidFromText(const std::wstring& sid_text) {
  if (!IsValidSidText(sid_text)) return false;
  sid_text_ = sid_text;
  return true;
}

// --- AceSet -----------------------------------------------------------------------------------

AceSet::~AceSet() {
  for (ExplicitAccessEntry* entry : entries_) delete entry;
  entries_.clear();
}

ExplicitAccessEntry* AceSet::AddEntry() {
  ExplicitAccessEntry* entry = new (std::nothrow) ExplicitAccessEntry();
  if (entry == nullptr) return nullptr;
  try {
    entries_.push_back(entry);
  } catch (...) {
    delete entry;
    return nullptr;
  }
  return entry;
}

void AceSet::RemoveLast() {
  if (entries_.empty()) return;
  delete entries_.back();
  entries_.pop_back();
}

// --- Acl --------------------------------------------------------------------------------------

Acl::Acl() {
  acl_ = static_cast<PACL>(LocalAlloc(LPTR, sizeof(ACL)));
  if (acl_ != nullptr) {
    owns_acl_ = true;
    if (!InitializeAcl(acl_, sizeof(ACL), ACL_REVISION)) {
      LocalFree(acl_);
      acl_ = nullptr;
      owns_acl_ = false;
    }
  }
}

Acl::~Acl() {
  if (owns_acl_ && acl_ != nullptr) LocalFree(acl_);
  acl_ = nullptr;
  owns_acl_ = false;
}

bool Acl::Add(DWORD access_mask, ACCESS_MODE mode, DWORD inheritance, TRUSTEE_TYPE type, const SidDescription& sid) {
  ExplicitAccessEntry* entry = entries_.AddEntry();
  if (entry == nullptr) return false;
  bool has_sid = false;
  if (sid.from_authority) {
    const DWORD* s = sid.sub_authorities;
    has_sid = entry->SetSidFromAuthority(sid.authority, sid.count, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
  } else if (sid.sid != nullptr) {
    entry->Set(access_mask, mode, inheritance, TRUSTEE_IS_SID, type, sid.sid);
    has_sid = !entry->SidText().empty();
  } else {
    has_sid = entry->SetSidFromText(sid.text);
  }
  entry->Set(access_mask, mode, inheritance, TRUSTEE_IS_SID, type, nullptr);
  // A failed addition leaves the list as it was, entries and ACL alike.
  if (!has_sid || !ApplyEntry(entry)) {
    entries_.RemoveLast();
    return false;
  }
  return true;
}

bool Acl::ApplyEntry(const ExplicitAccessEntry* entry) {
  if (entry == nullptr || entry->SidText().empty()) return false;
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(entry->SidText().c_str(), &sid)) return false;
  EXPLICIT_ACCESS_W access = entry->Access();
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  PACL merged = nullptr;
  const DWORD result = SetEntriesInAclW(1, &access, acl_, &merged);
  LocalFree(sid);
  if (result != ERROR_SUCCESS || merged == nullptr) return false;
  if (owns_acl_ && acl_ != nullptr) LocalFree(acl_);
  acl_ = merged;
  owns_acl_ = true;
  return true;
}

FullControlAccessList::FullControlAccessList() {
  const SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  Add(GENERIC_ALL, SET_ACCESS, NO_INHERITANCE, TRUSTEE_IS_WELL_KNOWN_GROUP,
      SidDescription(nt_authority, {SECURITY_LOCAL_SYSTEM_RID}));
  Add(GENERIC_ALL, SET_ACCESS, NO_INHERITANCE, TRUSTEE_IS_WELL_KNOWN_GROUP,
      SidDescription(nt_authority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}));
  PTOKEN_USER user = GetProcessTokenUser();
  if (user != nullptr) {
    Add(GENERIC_ALL, SET_ACCESS, NO_INHERITANCE, TRUSTEE_IS_USER, SidDescription(user->User.Sid));
    free(user);
  }
}

// --- Descriptors ------------------------------------------------------------------------------

PSECURITY_DESCRIPTOR MakeSecurityDescriptor(PSID owner, PACL acl) {
  PSECURITY_DESCRIPTOR descriptor = malloc(SECURITY_DESCRIPTOR_MIN_LENGTH);
  if (descriptor == nullptr) return nullptr;
  // Without an ACL no DACL is marked present: a present null DACL would grant everyone everything.
  if (!InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(descriptor, owner, FALSE) ||
      !SetSecurityDescriptorDacl(descriptor, acl != nullptr ? TRUE : FALSE, acl, FALSE) ||
      !IsValidSecurityDescriptor(descriptor)) {
    free(descriptor);
    return nullptr;
  }
  return descriptor;
}

PSECURITY_DESCRIPTOR CreateOpenSecurityDescriptor() {
  FullControlAccessList list;
  PACL acl = list.Get();
  // Without the two well-known entries the list would lock everybody out of the object.
  if (acl == nullptr || list.Entries().Count() < 2) return nullptr;
  // Descriptor and ACL share one block so that one free() releases both.
  const size_t header = (SECURITY_DESCRIPTOR_MIN_LENGTH + 7) & ~static_cast<size_t>(7);
  const size_t acl_size = acl->AclSize;
  unsigned char* block = static_cast<unsigned char*>(malloc(header + acl_size));
  if (block == nullptr) return nullptr;
  memcpy(block + header, acl, acl_size);
  PSECURITY_DESCRIPTOR descriptor = block;
  PACL copy = reinterpret_cast<PACL>(block + header);
  if (!InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(descriptor, nullptr, FALSE) ||
      !SetSecurityDescriptorDacl(descriptor, TRUE, copy, FALSE) || !IsValidSecurityDescriptor(descriptor)) {
    free(block);
    return nullptr;
  }
  return descriptor;
}

// --- Files and named objects ------------------------------------------------------------------

DWORD SetSecurityWithPrivileges(const std::wstring& object_name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                                PSID owner, PSID group, PACL dacl, PACL sacl) {
  if (object_name.empty()) return ERROR_INVALID_PARAMETER;
  std::vector<wchar_t> name(object_name.begin(), object_name.end());
  name.push_back(L'\0');
  // Destroyed in reverse order: take-ownership first, then restore.
  ScopedPrivilege restore(kRestorePrivilege);
  ScopedPrivilege take_ownership(kTakeOwnershipPrivilege);
  return SetNamedSecurityInfoW(name.data(), type, info, owner, group, dacl, sacl);
}

DWORD ResetDacl(const std::wstring& object_name, SE_OBJECT_TYPE type) {
  if (object_name.empty()) return ERROR_INVALID_PARAMETER;
  FullControlAccessList list;
  return SetSecurityWithPrivileges(object_name, type, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, list.Get(), nullptr);
}

DWORD ResetFileObjectDacl(const std::wstring& path) { return ResetDacl(path, SE_FILE_OBJECT); }

DWORD TakeOwnership(const std::wstring& object_name, SE_OBJECT_TYPE type) {
  if (object_name.empty()) return ERROR_INVALID_PARAMETER;
  ScopedPrivilege take_ownership(kTakeOwnershipPrivilege);
  PTOKEN_USER user = GetProcessTokenUser();
  if (user == nullptr) return ERROR_ACCESS_DENIED;
  const DWORD result =
      SetSecurityWithPrivileges(object_name, type, OWNER_SECURITY_INFORMATION, user->User.Sid, nullptr, nullptr, nullptr);
  free(user);
  return result;
}

DWORD TakeFileOwnership(const std::wstring& path) { return TakeOwnership(path, SE_FILE_OBJECT); }

// --- Registry keys ----------------------------------------------------------------------------

KeyOpener Win32KeyOpener(HKEY root, const std::wstring& path) {
  return [root, path](REGSAM access, HKEY* key) -> LONG { return RegOpenKeyExW(root, path.c_str(), 0, access, key); };
}

KeyOpener HandleKeyOpener(HKEY key) {
  return [key](REGSAM access, HKEY* opened) -> LONG {
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    return RegOpenKeyExW(key, L"", 0, access, opened);
  };
}

namespace {

PSECURITY_DESCRIPTOR ReadKeySecurity(HKEY key, SECURITY_INFORMATION info) {
  DWORD size = 0;
  LONG result = RegGetKeySecurity(key, info, nullptr, &size);
  if ((result != ERROR_INSUFFICIENT_BUFFER && result != ERROR_SUCCESS) || size == 0) return nullptr;
  void* buffer = malloc(size);
  if (buffer == nullptr) return nullptr;
  if (RegGetKeySecurity(key, info, buffer, &size) != ERROR_SUCCESS) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

// Whether the key's owner now is the descriptor's owner.
bool OwnerReadsBack(HKEY key, PSECURITY_DESCRIPTOR written) {
  PSID wanted = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(written, &wanted, &defaulted) || wanted == nullptr) return true;
  PSECURITY_DESCRIPTOR now = ReadKeySecurity(key, OWNER_SECURITY_INFORMATION);
  if (now == nullptr) return true;  // cannot tell; RegSetKeySecurity itself succeeded
  PSID owner = nullptr;
  bool same = GetSecurityDescriptorOwner(now, &owner, &defaulted) && owner != nullptr && EqualSid(owner, wanted);
  free(now);
  return same;
}

}  // namespace

PSECURITY_DESCRIPTOR GetKeySecurity(const KeyOpener& open, REGSAM access, SECURITY_INFORMATION info) {
  if (!open) return nullptr;
  HKEY key = nullptr;
  if (open(access | READ_CONTROL, &key) != ERROR_SUCCESS || key == nullptr) return nullptr;
  PSECURITY_DESCRIPTOR descriptor = ReadKeySecurity(key, info);
  RegCloseKey(key);
  return descriptor;
}

PSECURITY_DESCRIPTOR GetKeyOwnerAndDacl(const KeyOpener& open, REGSAM access) {
  return GetKeySecurity(open, access, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
}

LONG SetKeySecurity(const KeyOpener& open, REGSAM access, PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION info) {
  if (!open || descriptor == nullptr || !IsValidSecurityDescriptor(descriptor)) return ERROR_INVALID_PARAMETER;
  const bool writes_owner = (info & OWNER_SECURITY_INFORMATION) != 0;
  ScopedPrivilege take_ownership(kTakeOwnershipPrivilege);
  // Putting back an owner other than ourselves (the original owner after a take-over) is refused
  // without the restore privilege, which would leave the key ours with full control.
  std::unique_ptr<ScopedPrivilege> restore;
  if (writes_owner) restore.reset(new (std::nothrow) ScopedPrivilege(kRestorePrivilege));

  REGSAM mask = access;
  if (info & DACL_SECURITY_INFORMATION) mask |= WRITE_DAC;
  if (writes_owner) mask |= WRITE_OWNER;
  HKEY key = nullptr;
  bool can_read_back = writes_owner;
  LONG result = open(writes_owner ? (mask | READ_CONTROL) : mask, &key);
  if (result == ERROR_ACCESS_DENIED && writes_owner) {
    can_read_back = false;
    result = open(mask, &key);
  }
  if (result != ERROR_SUCCESS) return result;
  result = RegSetKeySecurity(key, info, descriptor);
  if (result == ERROR_SUCCESS && can_read_back && !OwnerReadsBack(key, descriptor)) result = ERROR_INVALID_OWNER;
  RegCloseKey(key);
  return result;
}

LONG SetKeyOwnerToProcessUser(const KeyOpener& open, REGSAM access) {
  PTOKEN_USER user = GetProcessTokenUser();
  if (user == nullptr) return ERROR_ACCESS_DENIED;
  PSECURITY_DESCRIPTOR descriptor = MakeSecurityDescriptor(user->User.Sid, nullptr);
  if (descriptor == nullptr) {
    free(user);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  const LONG result = SetKeySecurity(open, access, descriptor, OWNER_SECURITY_INFORMATION);
  free(descriptor);
  free(user);
  return result;
}

LONG ResetKeyDacl(const KeyOpener& open, REGSAM access) {
  PSECURITY_DESCRIPTOR descriptor = CreateOpenSecurityDescriptor();
  if (descriptor == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  const LONG result = SetKeySecurity(open, access, descriptor, DACL_SECURITY_INFORMATION);
  free(descriptor);
  return result;
}

PSECURITY_DESCRIPTOR GetKeySecurity(HKEY root, const std::wstring& path, REGSAM access, SECURITY_INFORMATION info) {
  return GetKeySecurity(Win32KeyOpener(root, path), access, info);
}

PSECURITY_DESCRIPTOR GetKeyOwnerAndDacl(HKEY root, const std::wstring& path, REGSAM access) {
  return GetKeyOwnerAndDacl(Win32KeyOpener(root, path), access);
}

LONG SetKeySecurity(HKEY root, const std::wstring& path, REGSAM access, PSECURITY_DESCRIPTOR descriptor,
                    SECURITY_INFORMATION info) {
  return SetKeySecurity(Win32KeyOpener(root, path), access, descriptor, info);
}

LONG SetKeyOwnerToProcessUser(HKEY root, const std::wstring& path, REGSAM access) {
  return SetKeyOwnerToProcessUser(Win32KeyOpener(root, path), access);
}

LONG ResetKeyDacl(HKEY root, const std::wstring& path, REGSAM access) {
  return ResetKeyDacl(Win32KeyOpener(root, path), access);
}

}  // namespace system
}  // namespace utils
