#include "system/registry/registry_key.h"

#include <winternl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/logging/debug.h"
#include "system/security/access_control.h"
#include "system/security/dynamic_library.h"
#include "system/security/privileges.h"

// Registry calls of ntdll (imported): the only way to pass names that hold NUL characters.
extern "C" {
NTSTATUS NTAPI NtOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
NTSTATUS NTAPI NtCreateKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, ULONG title_index,
                           PUNICODE_STRING class_name, ULONG options, PULONG disposition);
NTSTATUS NTAPI NtQueryKey(HANDLE key, ULONG information_class, PVOID information, ULONG length,
                          PULONG result_length);
NTSTATUS NTAPI NtSetValueKey(HANDLE key, PUNICODE_STRING name, ULONG title_index, ULONG type, PVOID data,
                             ULONG size);
NTSTATUS NTAPI NtDeleteValueKey(HANDLE key, PUNICODE_STRING name);
NTSTATUS NTAPI NtDeleteKey(HANDLE key);
}

namespace utils {
namespace system {
namespace {

using containers::ByteBuffer;

constexpr ULONG kKeyNameInformation = 3;
constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ULONG kObjOpenLink = 0x100;
constexpr LONG kStatusInvalidHandle = static_cast<LONG>(0xC0000008);
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
constexpr LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
constexpr LONG kStatusBufferTooSmall = static_cast<LONG>(0xC0000023);
constexpr LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005);

// Longest names the registry allows, in characters without the terminating NUL. The buffers
// hold one more so that a name of the full length is still enumerated.
constexpr DWORD kMaxKeyNameChars = 255;
constexpr DWORD kMaxValueNameChars = 16383;

struct RootEntry {
  HKEY root;
  const wchar_t* name;
};

const RootEntry kRoots[] = {
    {HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, L"HKEY_USERS"},
};

REGSAM ViewBitOf(REGSAM view) { return view == KEY_WOW64_64KEY ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

// A name in both call forms: the start of the buffer for Win32 (first segment only) and a
// counted string over the whole buffer for the native calls.
class CallName {
 public:
  explicit CallName(const RegistryName& name) : buffer_(name.CallForm()) {
    counted_.Length = 0;
    counted_.MaximumLength = 0;
    counted_.Buffer = nullptr;
    size_t size = buffer_.Size();
    if (size > 0xFFFE) {
      valid_ = false;
      return;
    }
    if (size >= 2) {
      counted_.Length = static_cast<USHORT>(size - 2);
      counted_.MaximumLength = static_cast<USHORT>(size);
      counted_.Buffer = reinterpret_cast<PWSTR>(buffer_.Data());
    }
  }

  bool Valid() const { return valid_; }
  const wchar_t* Win32() const {
    return buffer_.Size() >= 2 ? reinterpret_cast<const wchar_t*>(buffer_.Data()) : L"";
  }
  PUNICODE_STRING Counted() { return &counted_; }

 private:
  ByteBuffer buffer_;
  UNICODE_STRING counted_;
  bool valid_ = true;
};

void InitAttributes(OBJECT_ATTRIBUTES* attributes, HANDLE root, PUNICODE_STRING name) {
  memset(attributes, 0, sizeof(*attributes));
  attributes->Length = sizeof(*attributes);
  attributes->RootDirectory = root;
  attributes->ObjectName = name;
  attributes->Attributes = kObjCaseInsensitive;
}

// The absolute native form of a name below a predefined root.
RegistryName AbsoluteNativeName(HKEY root, const RegistryName& name) {
  RegistryName absolute(GetRootKeyName(root));
  absolute.AppendText(L"\\");
  absolute.Join(name);
  return ToNativeKeyPath(absolute);
}

LONG NativeOpen(HKEY root_directory, const RegistryName& name, REGSAM mask, HKEY* key, bool open_link = false) {
  CallName call(name);
  if (!call.Valid()) return kStatusInvalidParameter;
  OBJECT_ATTRIBUTES attributes;
  InitAttributes(&attributes, root_directory, call.Counted());
  if (open_link) attributes.Attributes |= kObjOpenLink;
  HANDLE handle = nullptr;
  NTSTATUS status = NtOpenKey(&handle, mask, &attributes);
  if (status == 0) *key = reinterpret_cast<HKEY>(handle);
  return status;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The Win32 call adds a terminating NUL to string data that lacks one; that is still the value
// that was written.
bool TerminatorAdded(const ByteBuffer& stored, const ByteBuffer& written) {
  size_t have = stored.Size();
  size_t wrote = written.Size();
  if (have <= wrote || have > wrote + sizeof(wchar_t)) return false;
  if (wrote > 0 && memcmp(stored.Data(), written.Data(), wrote) != 0) return false;
  for (size_t i = wrote; i < have; ++i) {
    if (stored.Data()[i] != 0) return false;
  }
  return true;
}

bool IsAccessDenied(LONG result) { return result == ERROR_ACCESS_DENIED || result == kStatusAccessDenied; }

}  // namespace

// --- Roots and paths -------------------------------------------------------------------------

std::wstring GetRootKeyName(HKEY root) {
  for (const RootEntry& entry : kRoots) {
    if (entry.root == root) return entry.name;
  }
  return L"";
}

HKEY GetRootKeyFromName(const std::wstring& name) {
  for (const RootEntry& entry : kRoots) {
    if (EqualsNoCase(name, entry.name)) return entry.root;
  }
  return nullptr;
}

RegistryName GetRootKeyPath(HKEY root) {
  ULONG needed = 0;
  LONG status = NtQueryKey(root, kKeyNameInformation, nullptr, 0, &needed);
  if (status == kStatusInvalidHandle) return RegistryName(GetRootKeyName(root));
  if ((status != kStatusBufferTooSmall && status != kStatusBufferOverflow) || needed == 0) return RegistryName();
  ByteBuffer info(static_cast<size_t>(needed) + 2);
  if (info.Empty()) return RegistryName();
  status = NtQueryKey(root, kKeyNameInformation, info.Data(), static_cast<ULONG>(info.Size()), &needed);
  if (status != 0) return RegistryName();
  ULONG name_bytes = 0;
  memcpy(&name_bytes, info.Data(), sizeof(name_bytes));
  size_t available = info.Size() - sizeof(ULONG);
  if (name_bytes > available) name_bytes = static_cast<ULONG>(available);
  std::wstring text(name_bytes / sizeof(wchar_t), L'\0');
  if (!text.empty()) memcpy(&text[0], info.Data() + sizeof(ULONG), text.size() * sizeof(wchar_t));
  return RegistryName(text);
}

RegistryName ToNativeKeyPath(const RegistryName& name) {
  StringList segments = name.Segments();
  ReplaceAllInList(segments, L"HKEY_LOCAL_MACHINE", L"\\Registry\\Machine");
  ReplaceAllInList(segments, L"HKEY_USERS", L"\\Registry\\User");
  ReplaceAllInList(segments, L"HKEY_CLASSES_ROOT", L"\\Registry\\Machine\\SOFTWARE\\Classes");
  ReplaceAllInList(segments, L"HKEY_CURRENT_CONFIG",
                   L"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current");
  return RegistryName(segments);
}

// --- Single calls ----------------------------------------------------------------------------

LONG OpenRegistryKey(HKEY root, const RegistryName& name, REGSAM mask, HKEY* key, bool native, bool open_link) {
  if (!key) return ERROR_INVALID_PARAMETER;
  *key = nullptr;
  if (!native) {
    CallName call(name);
    return RegOpenKeyExW(root, call.Win32(), open_link ? REG_OPTION_OPEN_LINK : 0, mask, key);
  }
  if (GetRootKeyName(root).empty()) return NativeOpen(root, name, mask, key, open_link);
  return NativeOpen(nullptr, AbsoluteNativeName(root, name), mask, key, open_link);
}

LONG CreateRegistryKey(HKEY parent, const RegistryName& name, bool native) {
  DWORD disposition = 0;
  LONG result;
  if (!native) {
    CallName call(name);
    HKEY created = nullptr;
    result = RegCreateKeyExW(parent, call.Win32(), 0, nullptr, REG_OPTION_NON_VOLATILE, 0, nullptr, &created,
                             &disposition);
    if (result == ERROR_SUCCESS) RegCloseKey(created);
  } else {
    // Below a predefined root the native call needs the absolute path, as an open does.
    bool named_root = !GetRootKeyName(parent).empty();
    CallName call(named_root ? AbsoluteNativeName(parent, name) : name);
    if (!call.Valid()) return kStatusInvalidParameter;
    OBJECT_ATTRIBUTES attributes;
    InitAttributes(&attributes, named_root ? nullptr : parent, call.Counted());
    HANDLE created = nullptr;
    ULONG native_disposition = 0;
    result = NtCreateKey(&created, 0, &attributes, 0, nullptr, 0, &native_disposition);
    if (result == 0) CloseHandle(created);
    disposition = native_disposition;
  }
  if (result == 0 && disposition == REG_OPENED_EXISTING_KEY) return ERROR_ALREADY_EXISTS;
  return result;
}

LONG WriteRegistryValue(HKEY key, const RegistryName& name, DWORD type, const ByteBuffer& data, bool native) {
  CallName call(name);
  const BYTE* bytes = data.Empty() ? nullptr : data.Data();
  if (!native) return RegSetValueExW(key, call.Win32(), 0, type, bytes, static_cast<DWORD>(data.Size()));
  if (!call.Valid()) return kStatusInvalidParameter;
  return NtSetValueKey(key, call.Counted(), 0, type, const_cast<BYTE*>(bytes), static_cast<ULONG>(data.Size()));
}

LONG DeleteRegistryValue(HKEY key, const RegistryName& name, bool native) {
  CallName call(name);
  if (!native) return RegDeleteValueW(key, call.Win32());
  if (!call.Valid()) return kStatusInvalidParameter;
  return NtDeleteValueKey(key, call.Counted());
}

LONG DeleteRegistryKey(HKEY parent, const RegistrySubKey& subkey, REGSAM view, bool native) {
  if (!native) {
    CallName call(subkey.name);
    DynamicLibrary advapi(L"Advapi32.dll");
    using DeleteKeyEx = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
    DeleteKeyEx delete_key_ex = advapi.IsLoaded() ? advapi.GetProcAs<DeleteKeyEx>(L"RegDeleteKeyExW") : nullptr;
    if (delete_key_ex) return delete_key_ex(parent, call.Win32(), ViewBitOf(view), 0);
    return RegDeleteKeyW(parent, call.Win32());
  }
  HKEY key = nullptr;
  // A subkey that cannot be opened is left to the caller's check that it is gone.
  if (NativeOpen(parent, subkey.name, KEY_ALL_ACCESS | ViewBitOf(view), &key) != 0) return 0;
  LONG status = NtDeleteKey(key);
  RegCloseKey(key);
  return status;
}

LONG DeleteRegistryTree(HKEY parent, const RegistrySubKey& subkey, REGSAM view, bool native) {
  if (!native) {
    DynamicLibrary advapi(L"Advapi32.dll");
    using DeleteTree = LONG(WINAPI*)(HKEY, LPCWSTR);
    DeleteTree delete_tree = advapi.IsLoaded() ? advapi.GetProcAs<DeleteTree>(L"RegDeleteTreeW") : nullptr;
    if (delete_tree) {
      CallName call(subkey.name);
      return delete_tree(parent, call.Win32());
    }
  }
  RegistryKey child(parent, subkey.name, view, true);
  if (!child.Open(RegistryKey::kOpenForWriting)) return 0;
  for (const RegistrySubKey& grandchild : child.subkeys_) {
    DeleteRegistryTree(child.handle_, grandchild, view, native || grandchild.name.HasSeveralSegments());
  }
  LONG result;
  if (native || child.path_.HasSeveralSegments()) {
    result = NtDeleteKey(child.handle_);
  } else {
    CallName call(child.path_);
    result = RegDeleteKeyW(parent, call.Win32());
  }
  if (result == 0) {
    // A deleted key has no security left to give back.
    free(child.saved_security_);
    child.saved_security_ = nullptr;
    if (child.takeover_) {
      RegCloseKey(child.takeover_);
      child.takeover_ = nullptr;
    }
  }
  child.Close();
  return result;
}

// --- Take-over ------------------------------------------------------------------------------

bool IsLinkKey(HKEY key, HKEY root, const RegistryName& path, REGSAM access, bool native) {
  HKEY followed = nullptr;
  LONG result;
  {
    ScopedPrivilege take_ownership(L"SeTakeOwnershipPrivilege");
    result = OpenRegistryKey(root, path, access, &followed, native, false);
  }
  if (result != 0 || !followed) return true;
  const RegistryName own_name = GetRootKeyPath(key);
  const RegistryName followed_name = GetRootKeyPath(followed);
  RegCloseKey(followed);
  return own_name.Text().empty() || !(own_name == followed_name);
}

PSECURITY_DESCRIPTOR TakeKeyOwnership(HKEY root, const RegistryName& path, REGSAM view, bool native, HKEY* object) {
  if (!object) return nullptr;
  *object = nullptr;
  const REGSAM view_bit = ViewBitOf(view);
  // The one open by path. WRITE_OWNER comes from the privilege; READ_CONTROL and WRITE_DAC from
  // owning the key, or else WRITE_DAC only once the owner has been changed below.
  REGSAM access = READ_CONTROL | WRITE_OWNER | WRITE_DAC | view_bit;
  HKEY key = nullptr;
  LONG result;
  {
    ScopedPrivilege take_ownership(L"SeTakeOwnershipPrivilege");
    result = OpenRegistryKey(root, path, access, &key, native, true);
    if (IsAccessDenied(result)) {
      access = READ_CONTROL | WRITE_OWNER | view_bit;
      result = OpenRegistryKey(root, path, access, &key, native, true);
    }
  }
  if (result != 0 || !key) return nullptr;
  // A link would hand its target's security to whatever it points at next; its own security is
  // not what was refused either.
  if (IsLinkKey(key, root, path, access, native)) {
    RegCloseKey(key);
    return nullptr;
  }
  const KeyOpener open = HandleKeyOpener(key);
  PSECURITY_DESCRIPTOR saved = GetKeyOwnerAndDacl(open, 0);
  if (!saved) {
    RegCloseKey(key);
    return nullptr;
  }
  SetKeyOwnerToProcessUser(open, 0);
  ResetKeyDacl(open, 0);
  *object = key;
  return saved;
}

namespace {
KeySecurityWrite g_security_write_for_testing = nullptr;
}  // namespace

void SetKeySecurityWriteForTesting(KeySecurityWrite write) { g_security_write_for_testing = write; }

LONG RestoreKeySecurity(HKEY object, PSECURITY_DESCRIPTOR* saved, REGSAM view) {
  if (!saved || !*saved) return ERROR_SUCCESS;
  KeySecurityWrite write = g_security_write_for_testing;
  if (!write) write = &SetKeySecurity;
  LONG result = object ? write(HandleKeyOpener(object), ViewBitOf(view), *saved,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)
                       : ERROR_INVALID_HANDLE;
  free(*saved);
  *saved = nullptr;
  return result;
}

// --- Values ---------------------------------------------------------------------------------

std::wstring RegistryValue::GetText() const {
  if (data.Empty()) return L"";
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return data.ToText();
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
      return FormatString(L"%lu", static_cast<unsigned long>(data.GetDword()));
    case REG_MULTI_SZ: {
      // Copied with two NULs behind, so that data without its final terminators cannot lead the
      // list reader past the end.
      try {
        std::vector<wchar_t> block(data.Size() / sizeof(wchar_t) + 2, L'\0');
        memcpy(block.data(), data.Data(), (data.Size() / sizeof(wchar_t)) * sizeof(wchar_t));
        return JoinStrings(MultiStringToList(block.data()), L" ");
      } catch (...) {
        return L"";
      }
    }
    default:
      return L"";
  }
}

// --- Key object -----------------------------------------------------------------------------

RegistryKey::RegistryKey(HKEY root, const std::wstring& path, REGSAM view, bool no_parse) {
  Init(root, RegistryName(path), view, no_parse);
}

RegistryKey::RegistryKey(HKEY root, const wchar_t* path, REGSAM view, bool no_parse) {
  Init(root, RegistryName(path), view, no_parse);
}

RegistryKey::RegistryKey(const std::wstring& root_name, const RegistryName& path, REGSAM view, bool no_parse) {
  Init(GetRootKeyFromName(root_name), path, view, no_parse);
}

RegistryKey::RegistryKey(HKEY root, const ByteBuffer& raw_name, REGSAM view, bool no_parse) {
  Init(root, RegistryName::FromCallForm(raw_name), view, no_parse);
}

RegistryKey::RegistryKey(HKEY root, const RegistryName& path, REGSAM view, bool no_parse) {
  Init(root, path, view, no_parse);
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : handle_(other.handle_),
      saved_security_(other.saved_security_),
      takeover_(other.takeover_),
      subkeys_(std::move(other.subkeys_)),
      values_(std::move(other.values_)),
      path_(std::move(other.path_)),
      view_(other.view_),
      root_(other.root_),
      last_error_(other.last_error_) {
  other.handle_ = nullptr;
  other.saved_security_ = nullptr;
  other.takeover_ = nullptr;
  other.subkeys_.clear();
  other.values_.clear();
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  if (this == &other) return *this;
  Release();
  handle_ = other.handle_;
  saved_security_ = other.saved_security_;
  takeover_ = other.takeover_;
  subkeys_ = std::move(other.subkeys_);
  values_ = std::move(other.values_);
  path_ = std::move(other.path_);
  view_ = other.view_;
  root_ = other.root_;
  last_error_ = other.last_error_;
  other.handle_ = nullptr;
  other.saved_security_ = nullptr;
  other.takeover_ = nullptr;
  other.subkeys_.clear();
  other.values_.clear();
  return *this;
}

RegistryKey::~RegistryKey() { Release(); }

void RegistryKey::Release() {
  // Operations close the key before they return; this only matters if one was cut short.
  if (handle_ || saved_security_ || takeover_) Close();
  subkeys_.clear();
  values_.clear();
}

void RegistryKey::Init(HKEY root, const RegistryName& path, REGSAM view, bool no_parse) {
  root_ = root;
  path_ = path;
  view_ = view;
  last_error_ = 0;
  if (!no_parse) Parse();
  Reload();
}

REGSAM RegistryKey::ViewBit() const { return ViewBitOf(view_); }

bool RegistryKey::Open(OpenMode mode) {
  if (handle_ || saved_security_ || takeover_) Close();
  REGSAM mask = (mode == kOpenForWriting ? KEY_ALL_ACCESS : (KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS)) | ViewBit();
  bool native = path_.HasSeveralSegments();
  last_error_ = OpenRegistryKey(root_, path_, mask, &handle_, native);
  if (IsAccessDenied(last_error_)) {
    // Without a take-over the open fails as it did; with one, the key is reopened through the
    // take-over's own handle, so that it is the key whose security was changed.
    saved_security_ = TakeKeyOwnership(root_, path_, view_, native, &takeover_);
    if (saved_security_) {
      last_error_ = HandleKeyOpener(takeover_)(mask, &handle_);
      if (last_error_ != 0) RestoreSecurity();
    }
  }
  return last_error_ == 0;
}

void RegistryKey::Close() {
  if (handle_) {
    RegCloseKey(handle_);
    handle_ = nullptr;
  }
  RestoreSecurity();
}

void RegistryKey::RestoreSecurity() {
  if (!saved_security_) {
    if (takeover_) RegCloseKey(takeover_);
    takeover_ = nullptr;
    return;
  }
  LONG result = RestoreKeySecurity(takeover_, &saved_security_, view_);
  if (takeover_) RegCloseKey(takeover_);
  takeover_ = nullptr;
  if (result == ERROR_SUCCESS) return;
  // The key now stays ours with full control: say so, and fail the operation unless it has
  // failed already (its own error tells more then).
  debug::Debug::Instance().Log(debug::kLogCritical, L"[RegistryKey] Unable to restore the security of %ls [%ld]",
                               GetFullPath().Text().c_str(), static_cast<long>(result));
  if (last_error_ == 0) last_error_ = kRegistrySecurityNotRestored;
}

bool RegistryKey::Reload() {
  if (!Open(kOpenForReading)) return false;
  Load();
  Close();
  return last_error_ == 0;
}

void RegistryKey::Load() {
  subkeys_.clear();
  values_.clear();
  RegistryName full_path = GetFullPath();
  if (last_error_ != 0) return;
  DWORD subkey_count = 0;
  DWORD value_count = 0;
  LONG result = RegQueryInfoKeyW(handle_, nullptr, nullptr, nullptr, &subkey_count, nullptr, nullptr, &value_count,
                                 nullptr, nullptr, nullptr, nullptr);
  if (result != ERROR_SUCCESS) {
    last_error_ = result;
    return;
  }
  try {
    std::vector<wchar_t> key_name(kMaxKeyNameChars + 2, L'\0');
    for (DWORD index = 0; index < subkey_count; ++index) {
      std::fill(key_name.begin(), key_name.end(), L'\0');
      DWORD length = kMaxKeyNameChars + 1;
      if (RegEnumKeyExW(handle_, index, key_name.data(), &length, nullptr, nullptr, nullptr, nullptr) != 0) continue;
      RegistrySubKey subkey;
      subkey.name = RegistryName::FromCallForm(ByteBuffer(key_name.data(), (length + 1) * sizeof(wchar_t)));
      subkey.parent_path = full_path;
      subkeys_.push_back(std::move(subkey));
    }
    std::vector<wchar_t> value_name(kMaxValueNameChars + 2, L'\0');
    for (DWORD index = 0; index < value_count; ++index) {
      std::fill(value_name.begin(), value_name.end(), L'\0');
      DWORD length = kMaxValueNameChars + 1;
      DWORD type = 0;
      DWORD size = 0;
      if (RegEnumValueW(handle_, index, value_name.data(), &length, nullptr, &type, nullptr, &size) != 0) continue;
      RegistryValue value;
      value.type = type;
      value.parent_path = full_path;
      value.name = RegistryName::FromCallForm(ByteBuffer(value_name.data(), (length + 1) * sizeof(wchar_t)));
      if (size != 0) {
        ByteBuffer data(static_cast<size_t>(size));
        if (!data.Empty()) {
          DWORD read = size;
          length = kMaxValueNameChars + 1;
          if (RegEnumValueW(handle_, index, value_name.data(), &length, nullptr, nullptr, data.Data(), &read) == 0) {
            value.data = read < size ? ByteBuffer(data.Data(), read) : data;
          }
        }
      }
      values_.push_back(std::move(value));
    }
  } catch (...) {
  }
}

RegistryName RegistryKey::GetFullPath() const {
  RegistryName full = GetRootKeyPath(root_);
  StringList segments = full.Segments();
  ReplaceAllInList(segments, L"\\REGISTRY\\MACHINE\\SOFTWARE\\CLASSES\\", L"HKEY_CLASSES_ROOT\\");
  ReplaceAllInList(segments, L"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\",
                   L"HKEY_CURRENT_CONFIG\\");
  ReplaceAllInList(segments, L"\\REGISTRY\\MACHINE\\", L"HKEY_LOCAL_MACHINE\\");
  ReplaceAllInList(segments, L"\\REGISTRY\\USER\\", L"HKEY_USERS\\");
  full = RegistryName(segments);
  if (!path_.Text().empty()) {
    full.AppendText(L"\\");
    full.Join(path_);
  }
  return full;
}

void RegistryKey::Parse() {
  RegistryName full = GetFullPath();
  TokenRows rows(full.Segments(), L'\\');
  if (rows.RowCount() < 2) return;
  root_ = GetRootKeyFromName(RegistryName(rows.GetRow(0)).Text());
  path_ = RegistryName(rows.FlattenRows(1, rows.RowCount() - 1));
}

const RegistrySubKey* RegistryKey::FindSubKey(const RegistryName& name) const {
  for (const RegistrySubKey& subkey : subkeys_) {
    if (subkey.name == name) return &subkey;
  }
  return nullptr;
}

const RegistryValue* RegistryKey::FindValue(const RegistryName& name) const {
  for (const RegistryValue& value : values_) {
    if (value.name == name) return &value;
  }
  return nullptr;
}

ByteBuffer RegistryKey::GetValue(const RegistryName& name) const {
  const RegistryValue* value = FindValue(name);
  return value ? value->data : ByteBuffer();
}

bool RegistryKey::Verify(bool visible, LONG code) {
  if (!visible) last_error_ = code;
  return visible;
}

bool RegistryKey::Create(bool native) {
  last_error_ = CreateRegistryKey(root_, path_, native || path_.HasSeveralSegments());
  return last_error_ == 0;
}

bool RegistryKey::CreateSubKey(const RegistryName& name) {
  if (!Open(kOpenForWriting)) return false;
  last_error_ = CreateRegistryKey(handle_, name, name.HasSeveralSegments());
  Close();
  if (last_error_ != 0) return false;
  // A key that cannot be read again cannot show the change.
  if (!Reload()) return false;
  return Verify(FindSubKey(name) != nullptr, kRegistrySubKeyNotCreated);
}

bool RegistryKey::SetValue(const RegistryName& name, const ByteBuffer& data, DWORD type, bool native) {
  if (!Open(kOpenForWriting)) return false;
  bool use_native = native || name.HasSeveralSegments();
  last_error_ = WriteRegistryValue(handle_, name, type, data, use_native);
  Close();
  if (last_error_ != 0) return false;
  if (!Reload()) return false;
  return Verify(ReadsBackAsWritten(FindValue(name), type, data, use_native), kRegistryValueNotWritten);
}

bool RegistryKey::ModifyValue(const RegistryName& name, const ByteBuffer& data, int32_t type, bool native) {
  const RegistryValue* loaded = FindValue(name);
  if (!loaded) {
    last_error_ = ERROR_FILE_NOT_FOUND;
    return false;
  }
  RegistryName loaded_name = loaded->name;
  DWORD write_type = type == -1 ? loaded->type : static_cast<DWORD>(type);
  if (!Open(kOpenForWriting)) return false;
  bool use_native = native || loaded_name.HasSeveralSegments();
  last_error_ = WriteRegistryValue(handle_, loaded_name, write_type, data, use_native);
  Close();
  if (last_error_ != 0) return false;
  if (!Reload()) return false;
  return Verify(ReadsBackAsWritten(FindValue(loaded_name), write_type, data, use_native),
                kRegistryValueNotAsWritten);
}

bool RegistryKey::DeleteValue(const RegistryName& name, bool native) {
  const RegistryValue* loaded = FindValue(name);
  if (!loaded) {
    last_error_ = ERROR_FILE_NOT_FOUND;
    return false;
  }
  RegistryName loaded_name = loaded->name;
  if (!Open(kOpenForWriting)) return false;
  last_error_ = DeleteRegistryValue(handle_, loaded_name, native || loaded_name.HasSeveralSegments());
  Close();
  if (last_error_ != 0) return false;
  if (!Reload()) return false;
  return Verify(FindValue(loaded_name) == nullptr, kRegistryValueStillThere);
}

bool RegistryKey::DeleteSubKey(const RegistryName& name, bool recursive, bool native) {
  const RegistrySubKey* loaded = FindSubKey(name);
  if (!loaded) {
    last_error_ = ERROR_FILE_NOT_FOUND;
    return false;
  }
  RegistrySubKey subkey = *loaded;
  if (!Open(kOpenForWriting)) return false;
  bool use_native = native || subkey.name.HasSeveralSegments();
  last_error_ = recursive ? DeleteRegistryTree(handle_, subkey, view_, use_native)
                          : DeleteRegistryKey(handle_, subkey, view_, use_native);
  Close();
  if (last_error_ != 0) return false;
  if (!Reload()) return false;
  return Verify(FindSubKey(subkey.name) == nullptr, kRegistrySubKeyStillThere);
}

// --- Free functions ---------------------------------------------------------------------------

bool ReadsBackAsWritten(const RegistryValue* value, DWORD type, const ByteBuffer& data, bool native) {
  if (!value || value->type != type) return false;
  if (value->data == data) return true;
  return !native && IsStringType(type) && TerminatorAdded(value->data, data);
}

ByteBuffer ReadRegistryValue(const std::wstring& root_name, const RegistryName& path, const RegistryName& value_name,
                             REGSAM view) {
  RegistryKey key(root_name, path, view);
  if (key.LastError() != 0) return ByteBuffer();
  return key.GetValue(value_name);
}

void BuildRegistryStringData(const StringList& strings, BYTE** block, DWORD* length) {
  if (!block || !length) return;
  *block = nullptr;
  *length = 0;
  unsigned long long total = 0;
  for (const std::wstring& text : strings) total += 2ull * text.size() + 4;
  if (total > 0x7FFFFFFFull) return;
  BYTE* memory = static_cast<BYTE*>(calloc(total ? static_cast<size_t>(total) : 1, 1));
  if (!memory) return;
  size_t offset = 0;
  for (const std::wstring& text : strings) {
    if (!text.empty()) memcpy(memory + offset, text.data(), text.size() * sizeof(wchar_t));
    offset += text.size() * sizeof(wchar_t) + 4;
  }
  *block = memory;
  *length = static_cast<DWORD>(total);
}

}  // namespace system
}  // namespace utils
