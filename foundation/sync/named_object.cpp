#include "foundation/sync/named_object.h"

#include <cstdlib>

#include "system/security/access_control.h"

namespace utils {
namespace system {

HANDLE CreateOwnNamedObject(const std::wstring& name, NamedObjectMaker make, void* context, bool* named) {
  if (named) *named = false;
  if (make == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  PSECURITY_DESCRIPTOR descriptor = CreateOpenSecurityDescriptor();
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;

  HANDLE handle = nullptr;
  // Without our own access list a named object would get the token's default one, which may
  // let others in: it stays unnamed then.
  if (!name.empty() && descriptor != nullptr) {
    SetLastError(ERROR_SUCCESS);
    handle = make(&attributes, name.c_str(), context);
    if (handle != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
      // Someone else's object, or one made to be found by us: never ours to use.
      CloseHandle(handle);
      handle = nullptr;
    }
    if (handle != nullptr && named) *named = true;
  }
  if (handle == nullptr) handle = make(&attributes, nullptr, context);
  const DWORD error = handle ? ERROR_SUCCESS : GetLastError();
  free(descriptor);
  SetLastError(error);
  return handle;
}

namespace {

struct EventState {
  BOOL manual_reset;
  BOOL initially_set;
};

HANDLE MakeEvent(SECURITY_ATTRIBUTES* attributes, const wchar_t* name, void* context) {
  const EventState* state = static_cast<const EventState*>(context);
  return CreateEventW(attributes, state->manual_reset, state->initially_set, name);
}

HANDLE MakeJobObject(SECURITY_ATTRIBUTES* attributes, const wchar_t* name, void*) {
  return CreateJobObjectW(attributes, name);
}

}  // namespace

HANDLE CreateOwnEvent(const std::wstring& name, bool manual_reset, bool initially_set, bool* named) {
  EventState state = {manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE};
  return CreateOwnNamedObject(name, &MakeEvent, &state, named);
}

HANDLE CreateOwnJobObject(const std::wstring& name, bool* named) {
  return CreateOwnNamedObject(name, &MakeJobObject, nullptr, named);
}

}  // namespace system
}  // namespace utils
