#pragma once
// The base of the logger: formats diagnostic report lines (symbol set-up, loaded modules, call
// stack entries, errors) and hands each to Output, which sends it to the debugger. The library
// walks no stack itself; the report operations are there for a walker built on top of it.

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/sync/templ.h"

namespace utils {
namespace debug {

class StackWalker : public templ::IPolymorphic {
 public:
  // Every report option.
  static constexpr uint32_t kAllOptions = 63;
  // A report line is formatted into a buffer of this many bytes and cut to fit.
  static constexpr size_t kLineBufferSize = 1024;

  enum CallstackEntryKind { kFirstEntry = 0, kNextEntry = 1, kLastEntry = 2 };

  // One frame as a walker resolves it.
  struct CallstackEntry {
    uint64_t address = 0;
    std::string name;
    std::string undecorated_name;
    std::string undecorated_full_name;
    uint32_t line_number = 0;
    std::string line_file_name;
    std::string module_name;
  };

  StackWalker(DWORD process_id, HANDLE process);
  ~StackWalker() override;
  StackWalker(const StackWalker&) = delete;
  StackWalker& operator=(const StackWalker&) = delete;

  virtual void ReportSymbolInit(const char* search_path, DWORD options, const char* user_name);
  virtual void ReportModuleLoad(const char* image, const char* module, uint64_t base_address, DWORD size,
                                DWORD result, const char* symbol_type, const char* symbol_file,
                                uint64_t file_version);
  virtual void ReportCallStackEntry(CallstackEntryKind kind, const CallstackEntry& entry);
  virtual void ReportError(const char* text, DWORD error_code, uint64_t address);
  virtual void Output(const char* line);

  // printf-style formatting into a kLineBufferSize buffer, cut to fit (exposed for tests).
  static std::string FormatLine(const char* format, ...);

  HANDLE Process() const { return process_; }
  DWORD ProcessId() const { return process_id_; }
  uint32_t Options() const { return options_; }

 private:
  // What a symbol engine would need; nothing in this library loads one, so it stays empty.
  struct SymbolSupport {
    StackWalker* owner = nullptr;
    HANDLE process = nullptr;
    HMODULE module = nullptr;
    char* buffer = nullptr;
    BOOL(WINAPI* cleanup)(HANDLE process) = nullptr;
  };

  SymbolSupport* symbol_support_ = nullptr;
  HANDLE process_ = nullptr;
  DWORD process_id_ = 0;
  uint32_t modules_loaded_ = 0;
  char* symbol_path_ = nullptr;
  uint32_t options_ = kAllOptions;
};

}  // namespace debug
}  // namespace utils
