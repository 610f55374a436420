#pragma once
// Access-control lists built entry by entry, absolute security descriptors, the product's
// standard access list, resetting access lists, taking ownership, and reading and writing the
// security of registry keys. Nothing here logs or throws; Win32 codes are the results
// (87 for an empty name, 5 when the process token's user cannot be read, 8 when a descriptor
// cannot be built).

#include <windows.h>
#include <aclapi.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/sync/templ.h"

namespace utils {
namespace system {

// One entry of an access list. The trustee's SID is kept as text and turned into a SID only
// while the entry is merged into an ACL.
class ExplicitAccessEntry {
 public:
  // Stores the fields; the SID's text is stored when the SID is given and valid.
  void Set(DWORD access_mask, ACCESS_MODE mode, DWORD inheritance, TRUSTEE_FORM form, TRUSTEE_TYPE type, PSID sid);
  // Builds the SID from an authority and up to eight sub-authorities and stores its text.
  bool SetSidFromAuthority(const SID_IDENTIFIER_AUTHORITY& authority, BYTE count, DWORD sub0 = 0, DWORD sub1 = 0,
                           DWORD sub2 = 0, DWORD sub3 = 0, DWORD sub4 = 0, DWORD sub5 = 0, DWORD sub6 = 0,
                           DWORD sub7 = 0);
  bool SetSidFromText(const std::wstring& sid_text);

  const EXPLICIT_ACCESS_W& Access() const { return access_; }
  const std::wstring& SidText() const { return sid_text_; }

 private:
  EXPLICIT_ACCESS_W access_{};
  std::wstring sid_text_;
};

// An ordered list of owned entries.
class AceSet : public templ::INonCopyable {
 public:
  AceSet() = default;
  ~AceSet() override;
  // A new zeroed entry, appended; null when it cannot be allocated.
  ExplicitAccessEntry* AddEntry();
  // Drops the newest entry (an addition that could not be merged).
  void RemoveLast();
  size_t Count() const { return entries_.size(); }
  const ExplicitAccessEntry* At(size_t index) const { return index < entries_.size() ? entries_[index] : nullptr; }

 private:
  std::vector<ExplicitAccessEntry*> entries_;
};

// The trustee of an entry: an existing SID, a SID's text, or an authority with sub-authorities.
struct SidDescription {
  SidDescription(PSID existing) : sid(existing) {}
  SidDescription(const std::wstring& sid_text) : text(sid_text) {}
  SidDescription(const SID_IDENTIFIER_AUTHORITY& id_authority, std::initializer_list<DWORD> subs)
      : authority(id_authority), from_authority(true) {
    for (DWORD sub : subs) {
      if (count < 8) sub_authorities[count++] = sub;
    }
  }

  PSID sid = nullptr;
  std::wstring text;
  SID_IDENTIFIER_AUTHORITY authority{};
  bool from_authority = false;
  BYTE count = 0;
  DWORD sub_authorities[8] = {};
};

// An access list that always holds the entries added so far (a later entry for the same trustee
// replaces the earlier one).
class Acl : public templ::INonCopyable {
 public:
  Acl();
  ~Acl() override;

  bool Add(DWORD access_mask, ACCESS_MODE mode, DWORD inheritance, TRUSTEE_TYPE type, const SidDescription& sid);
  // Merges one entry into the ACL; false (ACL unchanged) on failure or for a null entry.
  bool ApplyEntry(const ExplicitAccessEntry* entry);

  PACL Get() const { return acl_; }
  const AceSet& Entries() const { return entries_; }

 private:
  AceSet entries_;
  bool owns_acl_ = false;
  PACL acl_ = nullptr;
  uint32_t reserved_[2] = {0, 0};
};

// The product's standard access list: GENERIC_ALL for LocalSystem, BUILTIN\Administrators and
// the process token's user (the last left out when the token cannot be read).
class FullControlAccessList : public Acl {
 public:
  FullControlAccessList();
};

// Owned descriptors and token buffers come from the C heap.
struct CHeapDeleter {
  void operator()(void* block) const { free(block); }
};
using SecurityDescriptorPtr = std::unique_ptr<void, CHeapDeleter>;

// An absolute descriptor with the owner (not defaulted) and the DACL as present; null when it is
// not valid. Release with free(); the SID and the ACL must outlive it.
PSECURITY_DESCRIPTOR MakeSecurityDescriptor(PSID owner, PACL acl);

// An absolute descriptor with no owner and the standard access list, in one block from the C
// heap that holds the ACL as well: release it with free(). Every named event carries it.
PSECURITY_DESCRIPTOR CreateOpenSecurityDescriptor();

// --- Files, directories and other named objects (SetNamedSecurityInfoW object types) --------

// SetNamedSecurityInfoW with SeRestorePrivilege and SeTakeOwnershipPrivilege switched on around
// it and put back afterwards.
DWORD SetSecurityWithPrivileges(const std::wstring& object_name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                                PSID owner, PSID group, PACL dacl, PACL sacl);
// Replaces the object's explicit entries with the standard access list; inherited entries stay.
DWORD ResetDacl(const std::wstring& object_name, SE_OBJECT_TYPE type);
DWORD ResetFileObjectDacl(const std::wstring& path);
// Makes the process token's user the owner.
DWORD TakeOwnership(const std::wstring& object_name, SE_OBJECT_TYPE type);
DWORD TakeFileOwnership(const std::wstring& path);

// --- Registry keys ----------------------------------------------------------------------------

// Opens the key in question with the given access mask (the opener adds the registry view bits
// and chooses the Win32 or the native call); answers a Win32 code or an NTSTATUS. The registry
// layer passes its own opener; the overloads below taking a root and a path use RegOpenKeyExW.
using KeyOpener = std::function<LONG(REGSAM access, HKEY* key)>;
KeyOpener Win32KeyOpener(HKEY root, const std::wstring& path);
// Opens a new handle on the very key an open handle stands for (an empty name relative to it):
// nothing is looked up by path, so a key that another process renames, replaces or re-aims a
// link at in the meantime is not the one reached. The handle must stay open while it is used.
KeyOpener HandleKeyOpener(HKEY key);

// The key's self-relative descriptor (the parts named by info) from the C heap, or null.
PSECURITY_DESCRIPTOR GetKeySecurity(const KeyOpener& open, REGSAM access, SECURITY_INFORMATION info);
// Owner and DACL: what a take-over saves to put back later.
PSECURITY_DESCRIPTOR GetKeyOwnerAndDacl(const KeyOpener& open, REGSAM access);
// Writes the parts named by info. Writing an owner other than the process's user needs
// SeRestorePrivilege as well as SeTakeOwnershipPrivilege: both are switched on around the write,
// and an owner that does not read back as written fails with 1307 (ERROR_INVALID_OWNER).
// 87 for a missing or invalid descriptor.
LONG SetKeySecurity(const KeyOpener& open, REGSAM access, PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION info);
LONG SetKeyOwnerToProcessUser(const KeyOpener& open, REGSAM access);
LONG ResetKeyDacl(const KeyOpener& open, REGSAM access);

PSECURITY_DESCRIPTOR GetKeySecurity(HKEY root, const std::wstring& path, REGSAM access, SECURITY_INFORMATION info);
PSECURITY_DESCRIPTOR GetKeyOwnerAndDacl(HKEY root, const std::wstring& path, REGSAM access);
LONG SetKeySecurity(HKEY root, const std::wstring& path, REGSAM access, PSECURITY_DESCRIPTOR descriptor,
                    SECURITY_INFORMATION info);
LONG SetKeyOwnerToProcessUser(HKEY root, const std::wstring& path, REGSAM access);
LONG ResetKeyDacl(HKEY root, const std::wstring& path, REGSAM access);

}  // namespace system
}  // namespace utils
