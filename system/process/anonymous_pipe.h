#pragma once
// The pipe pair through which a launched child's standard output and standard error reach the
// launcher: a uniquely named, overlapped, inbound named pipe whose write end the child inherits,
// so that the launcher can read with a time-out. One pipe belongs to one launch.

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/sync/templ.h"

namespace utils {
namespace system {

class AnonymousPipe : public templ::INonCopyable {
 public:
  // "\\.\Pipe\CS_AnonPipe_" and four upper-case hexadecimal digits.
  static const wchar_t kNamePrefix[];

  // Creates the pipe; the caller tests the ends.
  AnonymousPipe();
  ~AnonymousPipe() override;

  // Opens both ends under a new random name. The server end is the first instance of its name
  // (an existing name, whoever made it, makes it draw another) and carries the standard access
  // list; only the write end is inheritable. False with both ends null when it fails.
  bool Create();

  // One overlapped read of up to *size bytes with a time-out in ms. True when bytes arrived:
  // *size is then their count (the buffer is not terminated; callers read into a zero-filled
  // buffer and keep one byte of it out of the read). False with *size 0 on a time-out (the read
  // is cancelled and has finished before this returns), on a read error such as
  // ERROR_BROKEN_PIPE once every writer is gone, or for a null buffer or size.
  bool Read(void* buffer, uint32_t* size, uint32_t timeout_ms);

  void CloseWriteEnd();
  // Closes the read end and the read event.
  void CloseReadEnd();
  void Close();

  // Test seam: where the four name digits come from. Null means RandomHexString.
  using NameSource = std::wstring (*)();
  static void SetNameSourceForTesting(NameSource source);

  HANDLE ReadEnd() const { return read_end_; }
  HANDLE WriteEnd() const { return write_end_; }
  const std::wstring& Name() const { return name_; }

 private:
  HANDLE read_end_ = nullptr;
  HANDLE write_end_ = nullptr;
  HANDLE read_event_ = nullptr;
  std::wstring name_;
};

}  // namespace system
}  // namespace utils
