#include "system/threads/thread_functions.h"

#include "foundation/text/wide_text.h"
#include "system/security/dynamic_library.h"
#include "system/threads/worker_thread.h"

namespace utils {
namespace system {

namespace {

// The debugger's thread-naming exception and its record.
constexpr DWORD kThreadNameException = 0x406D1388;

#pragma pack(push, 8)
struct ThreadNameInfo {
  DWORD type;          // 0x1000
  const char* name;    // 8-bit name
  DWORD thread_id;
  DWORD flags;         // 0
};
#pragma pack(pop)

LONG CALLBACK SwallowThreadNameException(PEXCEPTION_POINTERS info) {
  if (info != nullptr && info->ExceptionRecord != nullptr &&
      info->ExceptionRecord->ExceptionCode == kThreadNameException) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

typedef HRESULT(WINAPI* SetThreadDescriptionFn)(HANDLE, PCWSTR);
typedef BOOL(WINAPI* CancelSynchronousIoFn)(HANDLE);

// Newer entry points of kernel32 (Windows 10 1607 for thread descriptions).
bool NameWithDescription(DWORD thread_id, const std::wstring& name) {
  DynamicLibrary kernel32(L"kernel32.dll");
  if (!kernel32.IsLoaded()) return false;
  auto set_description = kernel32.GetProcAs<SetThreadDescriptionFn>(L"SetThreadDescription");
  if (set_description == nullptr) return false;
  HANDLE thread = OpenThreadById(thread_id, THREAD_SET_LIMITED_INFORMATION);
  if (thread == nullptr) return false;
  bool ok = SUCCEEDED(set_description(thread, name.c_str()));
  CloseHandle(thread);
  return ok;
}

}  // namespace

void RaiseThreadNameException(DWORD thread_id, const std::wstring& name) {
  std::string ansi = WideToAnsi(name);
  ThreadNameInfo info = {0x1000, ansi.c_str(), thread_id, 0};
  // Handled here by a first vectored handler of our own; an attached debugger still sees it first.
  PVOID handler = AddVectoredExceptionHandler(1, SwallowThreadNameException);
  if (handler == nullptr) return;
  RaiseException(kThreadNameException, 0, sizeof(info) / sizeof(ULONG_PTR),
                 reinterpret_cast<const ULONG_PTR*>(&info));
  RemoveVectoredExceptionHandler(handler);
}

bool CloseHandleAndClear(HANDLE* handle) {
  if (handle == nullptr || *handle == nullptr) return false;
  BOOL ok = CloseHandle(*handle);
  *handle = nullptr;
  return ok != FALSE;
}

bool StartThread(HANDLE* thread, LPTHREAD_START_ROUTINE entry, void* parameter, DWORD* thread_id,
                 bool suspended) {
  if (thread == nullptr || entry == nullptr) return false;
  DWORD id = 0;
  HANDLE created = CreateThread(nullptr, 0, entry, parameter, suspended ? CREATE_SUSPENDED : 0, &id);
  if (created == nullptr) return false;
  *thread = created;
  if (thread_id != nullptr) *thread_id = id;
  return true;
}

bool IsHandleSignalled(HANDLE handle) {
  if (handle == nullptr) return false;
  return WaitForSingleObject(handle, 0) != WAIT_TIMEOUT;
}

HANDLE OpenThreadById(DWORD thread_id, DWORD desired_access, DWORD* error) {
  HANDLE thread = OpenThread(desired_access, FALSE, thread_id);
  if (thread == nullptr && error != nullptr) *error = GetLastError();
  return thread;
}

bool SetThreadName(DWORD thread_id, const std::wstring& name) {
  if (!NameWithDescription(thread_id, name)) RaiseThreadNameException(thread_id, name);
  return true;
}

bool TerminateThreadHandle(HANDLE handle) {
  if (handle == nullptr) return false;
  return TerminateThread(handle, 0) != FALSE;
}

bool WaitForHandle(HANDLE handle, DWORD milliseconds) {
  if (handle == nullptr) return false;
  return WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0;
}

void CancelThreadIo(const WorkerThread& thread) {
  if (thread.Handle() == nullptr) return;
  DynamicLibrary kernel32(L"kernel32.dll");
  if (!kernel32.IsLoaded()) return;
  auto cancel = kernel32.GetProcAs<CancelSynchronousIoFn>(L"CancelSynchronousIo");
  if (cancel != nullptr) cancel(thread.Handle());
}

}  // namespace system
}  // namespace utils
