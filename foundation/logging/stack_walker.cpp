#include "foundation/logging/stack_walker.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace utils {
namespace debug {

namespace {

const char* OrEmpty(const char* text) { return text ? text : ""; }

const char* FirstNonEmpty(const std::string& a, const std::string& b, const std::string& c, const char* fallback) {
  if (!a.empty()) return a.c_str();
  if (!b.empty()) return b.c_str();
  if (!c.empty()) return c.c_str();
  return fallback;
}

}  // namespace

StackWalker::StackWalker(DWORD process_id, HANDLE process) : process_(process), process_id_(process_id) {
  symbol_support_ = new (std::nothrow) SymbolSupport();
  if (symbol_support_ != nullptr) {
    symbol_support_->owner = this;
    symbol_support_->process = process;
  }
}

StackWalker::~StackWalker() {
  free(symbol_path_);
  symbol_path_ = nullptr;
  if (symbol_support_ != nullptr) {
    if (symbol_support_->cleanup != nullptr) symbol_support_->cleanup(process_);
    if (symbol_support_->module != nullptr) FreeLibrary(symbol_support_->module);
    free(symbol_support_->buffer);
    delete symbol_support_;
    symbol_support_ = nullptr;
  }
}

std::string StackWalker::FormatLine(const char* format, ...) {
  char buffer[kLineBufferSize];
  buffer[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    // _vsnprintf leaves a cut line unterminated; the last byte is set below.
    _vsnprintf(buffer, kLineBufferSize - 1, format, args);
    va_end(args);
  }
  buffer[kLineBufferSize - 1] = '\0';
  return std::string(buffer);
}

void StackWalker::ReportSymbolInit(const char* search_path, DWORD options, const char* user_name) {
  Output(FormatLine("SymInit: Symbol-SearchPath: '%s', symOptions: %ld, UserName: '%s'\n", OrEmpty(search_path),
                    static_cast<long>(options), OrEmpty(user_name))
             .c_str());
  OSVERSIONINFOEXA version = {};
  static_assert(sizeof(version) == 156, "OSVERSIONINFOEXA layout");
  version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL known = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version));
#pragma GCC diagnostic pop
  if (known) {
    version.szCSDVersion[sizeof(version.szCSDVersion) - 1] = '\0';
    Output(FormatLine("OS-Version: %ld.%ld.%ld (%s) 0x%x-0x%x\n", static_cast<long>(version.dwMajorVersion),
                      static_cast<long>(version.dwMinorVersion), static_cast<long>(version.dwBuildNumber),
                      version.szCSDVersion, static_cast<unsigned>(version.wSuiteMask),
                      static_cast<unsigned>(version.wProductType))
               .c_str());
  }
}

void StackWalker::ReportModuleLoad(const char* image, const char* module, uint64_t base_address, DWORD size,
                                   DWORD result, const char* symbol_type, const char* symbol_file,
                                   uint64_t file_version) {
  void* base = reinterpret_cast<void*>(static_cast<uintptr_t>(base_address));
  if (file_version == 0) {
    Output(FormatLine("%s:%s (%p), size: %ld (result: %ld), SymType: '%s', PDB: '%s'\n", OrEmpty(image),
                      OrEmpty(module), base, static_cast<long>(size), static_cast<long>(result),
                      OrEmpty(symbol_type), OrEmpty(symbol_file))
               .c_str());
    return;
  }
  const long v1 = static_cast<long>((file_version >> 48) & 0xFFFF);
  const long v2 = static_cast<long>((file_version >> 32) & 0xFFFF);
  const long v3 = static_cast<long>((file_version >> 16) & 0xFFFF);
  const long v4 = static_cast<long>(file_version & 0xFFFF);
  Output(FormatLine("%s:%s (%p), size: %ld (result: %ld), SymType: '%s', PDB: '%s', fileVersion: %ld.%ld.%ld.%ld\n",
                    OrEmpty(image), OrEmpty(module), base, static_cast<long>(size), static_cast<long>(result),
                    OrEmpty(symbol_type), OrEmpty(symbol_file), v1, v2, v3, v4)
             .c_str());
}

void StackWalker::ReportCallStackEntry(CallstackEntryKind kind, const CallstackEntry& entry) {
  if (kind == kLastEntry || entry.address == 0) return;
  const char* name = FirstNonEmpty(entry.undecorated_full_name, entry.undecorated_name, entry.name,
                                   "(function-name not available)");
  if (!entry.line_file_name.empty()) {
    Output(FormatLine("%s (%ld): %s\n", entry.line_file_name.c_str(), static_cast<long>(entry.line_number), name)
               .c_str());
    return;
  }
  const char* module = entry.module_name.empty() ? "(module-name not available)" : entry.module_name.c_str();
  Output(FormatLine("%p (%s): %s: %s\n", reinterpret_cast<void*>(static_cast<uintptr_t>(entry.address)), module,
                    "(filename not available)", name)
             .c_str());
}

void StackWalker::ReportError(const char* text, DWORD error_code, uint64_t address) {
  Output(FormatLine("ERROR: %s, GetLastError: %ld (Address: %p)\n", OrEmpty(text), static_cast<long>(error_code),
                    reinterpret_cast<void*>(static_cast<uintptr_t>(address)))
             .c_str());
}

void StackWalker::Output(const char* line) { OutputDebugStringA(OrEmpty(line)); }

}  // namespace debug
}  // namespace utils
