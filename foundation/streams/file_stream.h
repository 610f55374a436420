#pragma once
// Whole-file reads and writes over the C runtime's streams, and the stream calls under them.
//
// Memory faults: a fault inside a runtime call would leave the stream's lock held, and the next
// thread's file I/O would deadlock. So the runtime only ever reads into or writes from buffers
// this library owns; the one step that touches the caller's (possibly mapped) memory is the copy
// between it and such a buffer, and that copy alone runs under the fault guard
// (utils::GuardedCopy). A caught fault is reported like an I/O error (EIO, 5).
//
// Nothing here throws or logs; the caller owns every stream it is handed and closes it.

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/buffer/byte_buffer.h"

namespace utils::filesystem {

// Open flags; only these bits are read.
enum FileStreamFlags : uint32_t {
  kStreamUntranslated = 0x1,  // "b"
  kStreamRead = 0x2,
  kStreamWrite = 0x4,
  kStreamAppend = 0x8,
  kStreamText = 0x10,        // "t" (only without kStreamUntranslated)
  kStreamUtf16Text = 0x20,   // ",ccs=UNICODE"
  kStreamUtf8Text = 0x40,    // ",ccs=UTF-8" (only without kStreamUtf16Text)
  kStreamUtf16LeText = 0x80, // ",ccs=UTF-16LE" (only without the two above)
  kStreamUpdate = 0x100,     // with read and write: update the file instead of truncating it
};

// The _wfopen_s mode for a set of flags: "r+", "w+", "a+", "r", "a", "w" or nothing (none of
// read, write, append: such a mode never opens), then "b" or "t", then the ",ccs=" suffix.
std::wstring FileStreamMode(uint32_t flags);

// _wfopen_s with the mode of the flags; the error number (0 on success, 22 when no stream slot
// is given or the flags name no access). The slot is set to null first.
int OpenFileStream(const std::wstring& path, FILE** stream, uint32_t flags);
// Closes the stream in the slot, if any, and empties the slot.
void CloseFileStream(FILE** stream);

// The bytes of [offset, offset + length) of the file (length -1: to the end); an empty buffer
// on any failure, for an empty file and for a range of 100 MiB or more.
containers::ByteBuffer ReadFileBytes(const std::wstring& path, int64_t offset, int64_t length);
// Writes size bytes at offset (or appended with kStreamAppend) into the file opened with
// flags | kStreamWrite; true when every byte was written. The data is copied out of the caller's
// memory before the file is opened, so unreadable data fails without touching the file.
bool WriteFileBytes(const std::wstring& path, const void* data, int64_t size, int64_t offset, uint32_t flags);
// The positioning and write step on an open stream: unless appending, the write starts at the
// smaller of offset and the file's size (never leaving a gap after the end).
bool WriteStreamAt(FILE* stream, const void* data, int64_t size, int64_t offset, bool append);


// The stream calls. A caught fault while touching caller memory answers: GuardedOpen 5,
// GuardedRead and GuardedWrite 0 elements with errno 5. The stream stays open.
int GuardedOpen(FILE** stream, const std::wstring& path, const std::wstring& mode);
// fread_s semantics: 0 elements with errno EINVAL for a missing buffer or stream, ERANGE when
// element_size * count exceeds buffer_size.
size_t GuardedRead(void* buffer, size_t buffer_size, size_t element_size, size_t count, FILE* stream);
// 0 on success, non-zero on failure (also for a missing stream).
int GuardedSeek(FILE* stream, int64_t offset, int origin);
// The position, or -1 on failure.
int64_t GuardedTell(FILE* stream);
size_t GuardedWrite(const void* data, size_t element_size, size_t count, FILE* stream);

}  // namespace utils::filesystem
