#pragma once
// Helpers of the exported functions: argument conversion and the exception barrier.

#include <windows.h>

#include <string>

#include "foundation/text/wide_text.h"

namespace sdk {
namespace core {

// An 8-bit argument in the caller's code page as wide text; null gives the empty text.
inline std::wstring ExportArgument(const char* text) {
  if (text == nullptr) return std::wstring();
  return utils::AcpToWide(std::string(text));
}

// Runs the body and turns its answer into a BOOL; anything thrown ends the call with the given
// answer instead of leaving the library.
template <typename Body>
BOOL ExportBarrier(BOOL on_exception, Body&& body) noexcept {
  try {
    return body() ? TRUE : FALSE;
  } catch (...) {
    return on_exception;
  }
}

}  // namespace core
}  // namespace sdk
