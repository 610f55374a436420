#include "system/com/com_support.h"

#include <atomic>

#include "foundation/text/wide_text.h"
#include "system/registry/registry_key.h"

namespace utils {
namespace com {

namespace {

// Only ever goes from false to true.
std::atomic<bool> g_com_disabled{false};
std::atomic<ComRegistryReader> g_registry_reader{nullptr};
std::atomic<ComObjectCreator> g_object_creator{nullptr};
std::atomic<void*> g_object_creator_context{nullptr};

// A registration violates its check when it is present and does not name the file that the
// genuine registration names (null: no registration may be there at all).
struct RegistrationCheck {
  const wchar_t* root;
  const wchar_t* key;
  const wchar_t* genuine_file;
};

constexpr RegistrationCheck kRegistrationChecks[] = {
    {L"HKEY_CLASSES_ROOT", L"CLSID\\{73E709EA-5D93-4B2E-BBB0-99B7938DA9E4}\\LocalServer32", L"wmiprvse.exe"},
    {L"HKEY_CLASSES_ROOT", L"CLSID\\{73E709EA-5D93-4B2E-BBB0-99B7938DA9E4}\\InprocServer32", nullptr},
    {L"HKEY_CURRENT_USER", L"Software\\classes\\CLSID\\{73E709EA-5D93-4B2E-BBB0-99B7938DA9E4}\\LocalServer32",
     nullptr},
    {L"HKEY_CURRENT_USER", L"Software\\classes\\CLSID\\{73E709EA-5D93-4B2E-BBB0-99B7938DA9E4}\\InprocServer32",
     nullptr},
    {L"HKEY_CLASSES_ROOT", L"CLSID\\{AB8902B4-09CA-4bb6-B78D-A8F59079A8D5}\\LocalServer32", nullptr},
    {L"HKEY_CLASSES_ROOT", L"CLSID\\{AB8902B4-09CA-4bb6-B78D-A8F59079A8D5}\\InprocServer32", L"thumbcache.dll"},
    {L"HKEY_CURRENT_USER", L"Software\\classes\\CLSID\\{AB8902B4-09CA-4bb6-B78D-A8F59079A8D5}\\LocalServer32",
     nullptr},
    {L"HKEY_CURRENT_USER", L"Software\\classes\\CLSID\\{AB8902B4-09CA-4bb6-B78D-A8F59079A8D5}\\InprocServer32",
     nullptr},
};

bool Violates(const RegistrationCheck& check, containers::ByteBuffer data) {
  if (data.Empty()) return false;
  if (!check.genuine_file) return true;
  return FindNoCase(data.GetText(), check.genuine_file) < 0;
}

}  // namespace

containers::ByteBuffer ReadComRegistration(const std::wstring& root_name, const std::wstring& key) {
  return system::ReadRegistryValue(root_name, system::RegistryName(key), system::RegistryName(L""),
                                   system::kRegistryDefaultView);
}

int FindComHijack(ComRegistryReader reader) {
  if (!reader) return 0;
  int number = 0;
  for (const RegistrationCheck& check : kRegistrationChecks) {
    ++number;
    try {
      if (Violates(check, reader(check.root, check.key))) return number;
    } catch (...) {
      // A registration that cannot be read (no memory for its text) counts as absent.
    }
  }
  return 0;
}

void CheckComHijack() {
  ComRegistryReader reader = g_registry_reader.load();
  if (FindComHijack(reader ? reader : ReadComRegistration) != 0) g_com_disabled.store(true);
}

bool IsComDisabled() { return g_com_disabled.load(); }

bool CreateComObject(REFCLSID class_id, REFIID interface_id, void** object) {
  if (!object) return false;
  *object = nullptr;
  if (IsComDisabled()) return false;
  ComObjectCreator creator = g_object_creator.load();
  HRESULT result = creator ? creator(g_object_creator_context.load(), class_id, interface_id, object)
                           : CoCreateInstance(class_id, nullptr, CLSCTX_INPROC_SERVER, interface_id, object);
  if (FAILED(result)) {
    *object = nullptr;
    return false;
  }
  return true;
}

ComRegistryReader SetComRegistryReader(ComRegistryReader reader) { return g_registry_reader.exchange(reader); }

void SetComObjectCreator(ComObjectCreator creator, void* context) {
  g_object_creator_context.store(context);
  g_object_creator.store(creator);
}

// --- ComInitializer ----------------------------------------------------------------------------

ComInitializer::ComInitializer(bool multithreaded) {
  CheckComHijack();
  if (IsComDisabled()) return;
  HRESULT result = CoInitializeEx(nullptr, multithreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
  if (result == S_OK || result == S_FALSE) {
    initialized_ = true;
    must_uninitialize_ = true;
  } else if (result == RPC_E_CHANGED_MODE) {
    // The thread already has the other model: COM works, but the thread's owner balances it.
    initialized_ = true;
  }
  if (!initialized_) return;
  // RPC_E_TOO_LATE means the process's security was set before; either way COM is usable.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                       nullptr, EOAC_NONE, nullptr);
}

ComInitializer::~ComInitializer() { Uninitialize(); }

bool ComInitializer::Uninitialize() {
  if (must_uninitialize_) CoUninitialize();
  initialized_ = false;
  must_uninitialize_ = false;
  return true;
}

}  // namespace com
}  // namespace utils
