#pragma once
// The one registry access object. A key object names a key by a root and a path, loads its
// subkey names and values (one level) when it is built, and checks every change by reading the
// key again. Names holding NUL characters go through the native calls of ntdll. A key whose
// access list refuses the process is taken over (owner and DACL) for the time of one operation
// and gets its old security back when the operation closes it. The take-over works on one key
// object, opened once without following a link: saving, changing, reopening and restoring all
// go through that handle, never through the path again, and a key that is itself a link is
// never taken over.
//
// Results: 0, a Win32 code, the NTSTATUS of a native call, or one of the verification codes
// below when a change succeeded but cannot be seen afterwards. Nothing throws; the one line
// logged is a take-over whose earlier security could not be written back.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/buffer/byte_buffer.h"
#include "foundation/text/wide_text.h"
#include "system/registry/registry_name.h"

namespace utils {
namespace system {

// Verification codes: the change was made but reading the key again does not show it.
constexpr LONG kRegistryValueStillThere = 0x4000;   // DeleteValue
constexpr LONG kRegistrySubKeyStillThere = 0x4001;  // DeleteSubKey
constexpr LONG kRegistryValueNotAsWritten = 0x4003; // ModifyValue: missing, or other type or data
constexpr LONG kRegistryValueNotWritten = 0x4004;   // SetValue: missing, or other type or data
constexpr LONG kRegistrySubKeyNotCreated = 0x4005;  // CreateSubKey
// Any operation after a take-over: the key's earlier owner and DACL could not be written back,
// so it stays owned by the process's user with the standard access list. The operation itself
// may have been done; the write-back's own error is logged.
constexpr LONG kRegistrySecurityNotRestored = 0x4006;

// 0x100 selects the 64-bit view; every other value the 32-bit view.
constexpr REGSAM kRegistryDefaultView = KEY_WOW64_64KEY;

struct RegistrySubKey {
  RegistryName name;
  RegistryName parent_path;  // full path of the key it was loaded from
};

struct RegistryValue {
  DWORD type = REG_NONE;
  RegistryName parent_path;  // full path of the key it was loaded from
  RegistryName name;         // the empty name is the key's default value
  containers::ByteBuffer data;

  // The data as text by type: strings as they are, DWORDs in decimal, multi-strings joined with
  // one blank, "" for any other type and for empty data.
  std::wstring GetText() const;
};

class RegistryKey {
 public:
  RegistryKey(HKEY root, const std::wstring& path, REGSAM view = kRegistryDefaultView, bool no_parse = false);
  RegistryKey(HKEY root, const wchar_t* path, REGSAM view = kRegistryDefaultView, bool no_parse = false);
  RegistryKey(const std::wstring& root_name, const RegistryName& path, REGSAM view = kRegistryDefaultView,
              bool no_parse = false);
  // A raw UTF-16 name with NUL characters between its segments.
  RegistryKey(HKEY root, const containers::ByteBuffer& raw_name, REGSAM view = kRegistryDefaultView,
              bool no_parse = false);
  RegistryKey(HKEY root, const RegistryName& path, REGSAM view = kRegistryDefaultView, bool no_parse = false);

  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  // Opens the key for reading and loads both lists; on failure the lists stay as they were and
  // the last error tells why.
  bool Reload();

  const RegistrySubKey* FindSubKey(const RegistryName& name) const;
  const RegistryValue* FindValue(const RegistryName& name) const;
  // A copy of the loaded value's data; empty when the value is not loaded.
  containers::ByteBuffer GetValue(const RegistryName& name) const;

  // Creates the key itself below its root (183 when it exists already).
  bool Create(bool native = false);
  bool CreateSubKey(const RegistryName& name);
  bool SetValue(const RegistryName& name, const containers::ByteBuffer& data, DWORD type, bool native = false);
  // Rewrites a loaded value; a type of -1 keeps the loaded type.
  bool ModifyValue(const RegistryName& name, const containers::ByteBuffer& data, int32_t type = -1,
                   bool native = false);
  bool DeleteValue(const RegistryName& name, bool native = false);
  bool DeleteSubKey(const RegistryName& name, bool recursive, bool native = false);

  // The root's own path (a predefined root by name) followed by the key's path.
  RegistryName GetFullPath() const;

  const std::vector<RegistrySubKey>& SubKeys() const { return subkeys_; }
  const std::vector<RegistryValue>& Values() const { return values_; }
  LONG LastError() const { return last_error_; }
  HKEY Root() const { return root_; }
  const RegistryName& Path() const { return path_; }
  REGSAM View() const { return view_; }

 private:
  friend LONG DeleteRegistryTree(HKEY parent, const RegistrySubKey& subkey, REGSAM view, bool native);

  enum OpenMode { kOpenForReading = 0, kOpenForWriting = 1 };

  void Init(HKEY root, const RegistryName& path, REGSAM view, bool no_parse);
  bool Open(OpenMode mode);
  void Close();
  void RestoreSecurity();
  void Load();
  void Parse();
  void Release();
  REGSAM ViewBit() const;
  bool Verify(bool visible, LONG code);

  HKEY handle_ = nullptr;
  PSECURITY_DESCRIPTOR saved_security_ = nullptr;
  // The key a take-over works on, open from the take-over until its security is back.
  HKEY takeover_ = nullptr;
  std::vector<RegistrySubKey> subkeys_;
  std::vector<RegistryValue> values_;
  RegistryName path_;
  REGSAM view_ = kRegistryDefaultView;
  HKEY root_ = nullptr;
  LONG last_error_ = 0;
};

// Predefined roots HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_USERS.
std::wstring GetRootKeyName(HKEY root);
HKEY GetRootKeyFromName(const std::wstring& name);
// The native name of an open key turned into Win32 form; a predefined root by its name.
RegistryName GetRootKeyPath(HKEY root);
// "HKEY_LOCAL_MACHINE" and its siblings replaced by their "\Registry\..." forms.
RegistryName ToNativeKeyPath(const RegistryName& name);

// The single calls under the key object. Native calls take the name's call form; below a named
// root a native open uses the absolute native path. With open_link set, a last component that is
// a link opens the link key itself (REG_OPTION_OPEN_LINK, OBJ_OPENLINK) instead of its target.
LONG OpenRegistryKey(HKEY root, const RegistryName& name, REGSAM mask, HKEY* key, bool native,
                     bool open_link = false);
LONG CreateRegistryKey(HKEY parent, const RegistryName& name, bool native);
LONG WriteRegistryValue(HKEY key, const RegistryName& name, DWORD type, const containers::ByteBuffer& data,
                        bool native);
LONG DeleteRegistryValue(HKEY key, const RegistryName& name, bool native);
LONG DeleteRegistryKey(HKEY parent, const RegistrySubKey& subkey, REGSAM view, bool native);
LONG DeleteRegistryTree(HKEY parent, const RegistrySubKey& subkey, REGSAM view, bool native);

// Take-over of a key that refuses access. The key is opened once by path, without following a
// link in its last component, into *object; its owner and DACL are saved (the result, from the C
// heap), the process's user becomes the owner and the key gets the standard access list, all
// through that handle. Null (and *object null) when the key cannot be opened so, is itself a
// link, or its old security cannot be read; nothing is changed then. The caller reopens the key
// through *object and closes *object after RestoreKeySecurity.
PSECURITY_DESCRIPTOR TakeKeyOwnership(HKEY root, const RegistryName& path, REGSAM view, bool native, HKEY* object);
// Writes a saved descriptor back through the take-over's object, frees it and clears the pointer.
// 0 when it was written back or none was saved; otherwise the write's error (the key keeps the
// take-over's security).
LONG RestoreKeySecurity(HKEY object, PSECURITY_DESCRIPTOR* saved, REGSAM view);
// Whether an open handle stands for a link key rather than the key its path leads to: the key
// the path leads to when links are followed has another name, or cannot be opened with the same
// access. Names that cannot be read count as a link.
bool IsLinkKey(HKEY key, HKEY root, const RegistryName& path, REGSAM access, bool native);

// Test seam: replaces the write of RestoreKeySecurity (same arguments and result as
// SetKeySecurity of the access-control functions); null restores the real one.
using KeySecurityWrite = LONG (*)(const std::function<LONG(REGSAM access, HKEY* key)>& open, REGSAM access,
                                  PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION info);
void SetKeySecurityWriteForTesting(KeySecurityWrite write);

// Whether a value read back after a write is the value written: same type and data. A Win32
// write of string data without its terminating NUL may read back with the NUL added.
bool ReadsBackAsWritten(const RegistryValue* value, DWORD type, const containers::ByteBuffer& data, bool native);

// The data of one value, or an empty buffer when the key or the value cannot be read.
containers::ByteBuffer ReadRegistryValue(const std::wstring& root_name, const RegistryName& path,
                                         const RegistryName& value_name, REGSAM view = kRegistryDefaultView);

// A block (from the C heap, the caller frees it) holding each string followed by two NULs;
// the length is the sum of 2 x characters + 4. Nothing is done when an out argument is missing;
// a block that cannot be allocated gives null and length 0.
void BuildRegistryStringData(const StringList& strings, BYTE** block, DWORD* length);

}  // namespace system
}  // namespace utils
