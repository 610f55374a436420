#include "foundation/streams/file_stream.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "foundation/buffer/guarded_memory.h"

namespace utils::filesystem {
namespace {

// Size of the library-owned buffer that caller data passes through on its way to or from the
// runtime.
constexpr size_t kTransferChunk = 0x10000;

bool Has(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }

void Close(FILE* stream) {
  if (stream) fclose(stream);
}

std::unique_ptr<uint8_t[]> AllocateChunk() { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kTransferChunk]); }

}  // namespace

std::wstring FileStreamMode(uint32_t flags) {
  const bool read = Has(flags, kStreamRead);
  const bool write = Has(flags, kStreamWrite);
  const bool append = Has(flags, kStreamAppend);
  std::wstring mode;
  try {
    if (read && write && Has(flags, kStreamUpdate)) {
      mode = L"r+";
    } else if (read && write) {
      mode = L"w+";
    } else if (read && append) {
      mode = L"a+";
    } else if (read) {
      mode = L"r";
    } else if (append) {
      mode = L"a";
    } else if (write) {
      mode = L"w";
    }
    if (Has(flags, kStreamUntranslated)) {
      mode += L"b";
    } else if (Has(flags, kStreamText)) {
      mode += L"t";
    }
    if (Has(flags, kStreamUtf16Text)) {
      mode += L",ccs=UNICODE";
    } else if (Has(flags, kStreamUtf8Text)) {
      mode += L",ccs=UTF-8";
    } else if (Has(flags, kStreamUtf16LeText)) {
      mode += L",ccs=UTF-16LE";
    }
    return mode;
  } catch (...) {
    return std::wstring();
  }
}

int GuardedOpen(FILE** stream, const std::wstring& path, const std::wstring& mode) {
  if (!stream) return EINVAL;
  // A mode without an access letter is refused here rather than handed to the runtime's
  // invalid-parameter path.
  if (mode.empty() || (mode[0] != L'r' && mode[0] != L'w' && mode[0] != L'a')) return EINVAL;
  FILE* opened = nullptr;
  errno_t error = _wfopen_s(&opened, path.c_str(), mode.c_str());
  // The slot is the caller's memory: store into it under the guard.
  if (!GuardedCopy(stream, &opened, sizeof(opened))) {
    Close(opened);
    return EIO;
  }
  return error;
}

size_t GuardedRead(void* buffer, size_t buffer_size, size_t element_size, size_t count, FILE* stream) {
  if (element_size == 0 || count == 0) return 0;
  if (!buffer || !stream) {
    errno = EINVAL;
    return 0;
  }
  if (count > std::numeric_limits<size_t>::max() / element_size || element_size * count > buffer_size) {
    errno = ERANGE;
    return 0;
  }
  const size_t total = element_size * count;
  std::unique_ptr<uint8_t[]> chunk = AllocateChunk();
  if (!chunk) {
    errno = ENOMEM;
    return 0;
  }
  uint8_t* destination = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < total) {
    size_t step = total - done < kTransferChunk ? total - done : kTransferChunk;
    size_t got = fread(chunk.get(), 1, step, stream);
    if (got && !GuardedCopy(destination + done, chunk.get(), got)) {
      errno = EIO;
      return 0;
    }
    done += got;
    if (got < step) break;
  }
  return done / element_size;
}

int GuardedSeek(FILE* stream, int64_t offset, int origin) {
  if (!stream) return 1;
  return _fseeki64(stream, offset, origin) == 0 ? 0 : 1;
}

int64_t GuardedTell(FILE* stream) {
  if (!stream) return -1;
  return _ftelli64(stream);
}

size_t GuardedWrite(const void* data, size_t element_size, size_t count, FILE* stream) {
  if (element_size == 0 || count == 0) return 0;
  if (!data || !stream) {
    errno = EINVAL;
    return 0;
  }
  if (count > std::numeric_limits<size_t>::max() / element_size) {
    errno = EINVAL;
    return 0;
  }
  const size_t total = element_size * count;
  std::unique_ptr<uint8_t[]> chunk = AllocateChunk();
  if (!chunk) {
    errno = ENOMEM;
    return 0;
  }
  const uint8_t* source = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < total) {
    size_t step = total - done < kTransferChunk ? total - done : kTransferChunk;
    if (!GuardedCopy(chunk.get(), source + done, step)) {
      errno = EIO;
      return 0;
    }
    size_t put = fwrite(chunk.get(), 1, step, stream);
    done += put;
    if (put < step) break;
  }
  return done / element_size;
}

int OpenFileStream(const std::wstring& path, FILE** stream, uint32_t flags) {
  if (!stream) return EINVAL;
  FILE* empty = nullptr;
  if (!GuardedCopy(stream, &empty, sizeof(empty))) return EIO;
  return GuardedOpen(stream, path, FileStreamMode(flags));
}

void CloseFileStream(FILE** stream) {
  if (stream && *stream) {
    fclose(*stream);
    *stream = nullptr;
  }
}

containers::ByteBuffer ReadFileBytes(const std::wstring& path, int64_t offset, int64_t length) {
  try {
    FILE* stream = nullptr;
    if (OpenFileStream(path, &stream, kStreamUntranslated | kStreamRead) != 0 || !stream) {
      return containers::ByteBuffer();
    }
    int64_t size = -1;
    if (GuardedSeek(stream, 0, SEEK_END) == 0) size = GuardedTell(stream);
    // A negative offset, one past the end or a length below -1 names no bytes.
    if (size < 0 || offset < 0 || offset > size || length < -1 || GuardedSeek(stream, offset, SEEK_SET) != 0) {
      Close(stream);
      return containers::ByteBuffer();
    }
    int64_t remaining = size - offset;
    int64_t count = length == -1 || length > remaining ? remaining : length;
    if (count <= 0 || count >= static_cast<int64_t>(containers::ByteBuffer::kMaxSize)) {
      Close(stream);
      return containers::ByteBuffer();
    }
    containers::ByteBuffer bytes(static_cast<size_t>(count));
    if (bytes.Size() != static_cast<size_t>(count)) {
      Close(stream);
      return containers::ByteBuffer();
    }
    // The buffer is the library's own: the runtime reads straight into it.
    size_t got = fread(bytes.Data(), 1, bytes.Size(), stream);
    Close(stream);
    if (got != static_cast<size_t>(count)) return containers::ByteBuffer();
    return bytes;
  } catch (...) {
    return containers::ByteBuffer();
  }
}

bool WriteStreamAt(FILE* stream, const void* data, int64_t size, int64_t offset, bool append) {
  if (!stream || size < 0) return false;
  if (static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max()) return false;
  if (!append) {
    if (GuardedSeek(stream, 0, SEEK_END) != 0) return false;
    int64_t end = GuardedTell(stream);
    if (end < 0) return false;
    if (GuardedSeek(stream, offset < end ? offset : end, SEEK_SET) != 0) return false;
  }
  if (size == 0) return true;
  return GuardedWrite(data, 1, static_cast<size_t>(size), stream) == static_cast<size_t>(size);
}

bool WriteFileBytes(const std::wstring& path, const void* data, int64_t size, int64_t offset, uint32_t flags) {
  if (size < 0 || (size > 0 && !data)) return false;
  if (static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max()) return false;
  // Take the bytes out of the caller's memory first: a fault there must not leave the file
  // truncated or half written.
  const size_t length = static_cast<size_t>(size);
  std::unique_ptr<uint8_t[]> copy;
  if (length > 0) {
    copy.reset(new (std::nothrow) uint8_t[length]);
    if (copy && !GuardedCopy(copy.get(), data, length)) return false;
  }
  // Without memory for a whole copy the data streams through the small transfer buffer instead.
  const void* source = copy ? copy.get() : data;

  FILE* stream = nullptr;
  if (OpenFileStream(path, &stream, flags | kStreamWrite) != 0 || !stream) return false;
  bool written = WriteStreamAt(stream, source, size, offset, Has(flags, kStreamAppend));
  if (fclose(stream) != 0) written = false;
  return written;
}

}  // namespace utils::filesystem
