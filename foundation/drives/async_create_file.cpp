#include "foundation/drives/async_create_file.h"

namespace utils {
namespace filesystem {

AsyncCreateFile::AsyncCreateFile(const std::wstring& path, DWORD desired_access, DWORD share_mode,
                                 SECURITY_ATTRIBUTES* security_attributes, DWORD creation_disposition,
                                 DWORD flags_and_attributes)
    : path_(path),
      desired_access_(desired_access),
      share_mode_(share_mode),
      security_attributes_(security_attributes),
      creation_disposition_(creation_disposition),
      flags_and_attributes_(flags_and_attributes),
      thread_(this) {}

AsyncCreateFile::~AsyncCreateFile() {
  thread_.Stop(system::WorkerThread::kDestroyStopTimeoutMs);
  thread_.Terminate();
  // An open that completed after the caller gave up would otherwise leak its handle.
  HANDLE left = TakeHandle();
  if (left != nullptr && left != INVALID_HANDLE_VALUE) CloseHandle(left);
}

bool AsyncCreateFile::Start() { return thread_.Start(L"AsyncCreateFile", false) != 0; }

void AsyncCreateFile::Execute(system::WorkerThread& /*thread*/) {
  HANDLE file = CreateFileW(path_.c_str(), desired_access_, share_mode_, security_attributes_,
                            creation_disposition_, flags_and_attributes_, nullptr);
  result_error_ = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  InterlockedExchangePointer(const_cast<PVOID*>(&result_handle_), file);
}

HANDLE AsyncCreateFile::ResultHandle() const {
  return InterlockedCompareExchangePointer(const_cast<PVOID*>(&result_handle_), nullptr, nullptr);
}

HANDLE AsyncCreateFile::TakeHandle() {
  HANDLE file = ResultHandle();
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return file;
  if (InterlockedExchange(&taken_, 1) != 0) return nullptr;
  return file;
}

}  // namespace filesystem
}  // namespace utils
