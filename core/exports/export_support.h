#pragma once
// Helpers of the exported functions: argument conversion and the exception barrier.

#include <windows.h>

#include <string>

#include "core/exports/system_imports.h"
#include "foundation/buffer/guarded_memory.h"
#include "foundation/text/wide_text.h"

namespace sdk {
namespace core {

// The longest argument text read, terminator included; a longer one counts as unreadable.
constexpr size_t kExportTextLimit = 0x10000;

// An 8-bit argument in the caller's code page as wide text. It is read through the fault guard:
// a null pointer, a text that runs into memory that cannot be read and one without a terminator
// within the limit all give the empty text.
inline std::wstring ExportArgument(const char* text) {
  std::string bytes;
  if (!utils::GuardedReadText(text, kExportTextLimit, &bytes)) return std::wstring();
  return utils::AcpToWide(bytes);
}

// Runs the body and turns its answer into a BOOL; anything thrown ends the call with the given
// answer instead of leaving the library. So does a system library that cannot be loaded from the
// system folder (its error stays the last error): the body never starts without them.
template <typename Body>
BOOL ExportBarrier(BOOL on_exception, Body&& body) noexcept {
  if (!BindSystemImports()) return on_exception;
  try {
    return body() ? TRUE : FALSE;
  } catch (...) {
    return on_exception;
  }
}

}  // namespace core
}  // namespace sdk
