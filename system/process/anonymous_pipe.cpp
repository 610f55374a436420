#include "system/process/anonymous_pipe.h"

#include <cstdlib>

#include "foundation/encoding/random.h"
#include "system/security/access_control.h"

namespace utils {
namespace system {

namespace {

// Names already taken are skipped; this many draws in a row that all collide means something is
// squatting on the whole name space, and the pipe is not made.
const int kNameAttempts = 32;

bool IsNameTaken(DWORD error) {
  // FILE_FLAG_FIRST_PIPE_INSTANCE on an existing name: access denied on Windows, pipe busy on
  // some implementations.
  return error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY;
}

AnonymousPipe::NameSource g_name_source = nullptr;

std::wstring NameDigits() { return g_name_source ? g_name_source() : RandomHexString(4, true); }

}  // namespace

void AnonymousPipe::SetNameSourceForTesting(NameSource source) { g_name_source = source; }

const wchar_t AnonymousPipe::kNamePrefix[] = L"\\\\.\\Pipe\\CS_AnonPipe_";

AnonymousPipe::AnonymousPipe() { Create(); }

AnonymousPipe::~AnonymousPipe() { Close(); }

bool AnonymousPipe::Create() {
  Close();
  PSECURITY_DESCRIPTOR descriptor = CreateOpenSecurityDescriptor();
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = TRUE;
  // The read end is never inheritable, not even for a moment: a process started meanwhile by
  // another thread of the host would keep it.
  SECURITY_ATTRIBUTES server_attributes = attributes;
  server_attributes.bInheritHandle = FALSE;

  HANDLE server = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  std::wstring name;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = kNamePrefix + NameDigits();
    server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 120000, &server_attributes);
    if (server != INVALID_HANDLE_VALUE) break;
    error = GetLastError();
    if (!IsNameTaken(error)) break;
  }
  if (server == INVALID_HANDLE_VALUE) {
    free(descriptor);
    SetLastError(error);
    return false;
  }

  HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  error = GetLastError();
  free(descriptor);
  if (client == INVALID_HANDLE_VALUE) {
    CloseHandle(server);
    SetLastError(error);
    return false;
  }
  if (!SetHandleInformation(server, HANDLE_FLAG_INHERIT, 0)) {
    error = GetLastError();
    CloseHandle(client);
    CloseHandle(server);
    SetLastError(error);
    return false;
  }
  read_end_ = server;
  write_end_ = client;
  name_ = name;
  return true;
}

bool AnonymousPipe::Read(void* buffer, uint32_t* size, uint32_t timeout_ms) {
  if (!buffer || !size) return false;
  uint32_t wanted = *size;
  *size = 0;
  if (wanted == 0 || !read_end_) return false;
  if (!read_event_) {
    read_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!read_event_) return false;
  }
  OVERLAPPED overlapped = {};
  overlapped.hEvent = read_event_;
  DWORD transferred = 0;
  if (!ReadFile(read_end_, buffer, wanted, &transferred, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
  } else if (transferred == 0) {
    return false;
  }
  if (WaitForSingleObject(read_event_, timeout_ms) != WAIT_OBJECT_0) {
    // The system writes into the buffer until the read has really ended: wait for that before
    // the caller's buffer can go away. Bytes that arrived just before the cancel still count.
    CancelIo(read_end_);
    if (!GetOverlappedResult(read_end_, &overlapped, &transferred, TRUE) || transferred == 0) return false;
    *size = transferred;
    return true;
  }
  // The event is also signalled when the read failed (the writer went away meanwhile).
  if (!GetOverlappedResult(read_end_, &overlapped, &transferred, FALSE) || transferred == 0) return false;
  *size = transferred;
  return true;
}

void AnonymousPipe::CloseWriteEnd() {
  if (write_end_) CloseHandle(write_end_);
  write_end_ = nullptr;
}

void AnonymousPipe::CloseReadEnd() {
  if (read_end_) CloseHandle(read_end_);
  read_end_ = nullptr;
  if (read_event_) CloseHandle(read_event_);
  read_event_ = nullptr;
}

void AnonymousPipe::Close() {
  CloseReadEnd();
  CloseWriteEnd();
}

}  // namespace system
}  // namespace utils
