#pragma once
// A library loaded at run time whose entry points, possibly missing on older Windows versions,
// are looked up by name.
//
// Windows' own libraries are loaded from the system folder only, never through the search path:
// an elevated program loading by bare name would pick up a planted copy from its own folder.
// Loading from any other place takes an explicit, fully qualified path (Source::kExplicitPath),
// which is also how tests substitute a library of their own.

#include <windows.h>

#include <map>
#include <string>

#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"

namespace utils {
namespace system {

class DynamicLibrary : public templ::INonCopyable {
 public:
  enum class Source {
    kSystemFolder,  // a bare file name ("Rstrtmgr.dll") looked for in the system folder only
    kExplicitPath,  // a fully qualified path chosen by the caller
  };

  // A system library by file name, loaded by its full path in the system folder; a module the
  // loader hands back from any other folder is refused. A name holding a path separator is
  // refused (not loaded, error 87).
  explicit DynamicLibrary(const std::wstring& name, Source source = Source::kSystemFolder);
  ~DynamicLibrary() override;

  // Loads again after Free (the constructor loads already); true when the module is held.
  bool Load();
  // True when nothing is held afterwards; a failed FreeLibrary keeps the module held.
  bool Free();

  bool IsLoaded() const { return loaded_; }
  HMODULE Handle() const { return module_; }
  const std::wstring& Path() const { return path_; }
  // The Win32 code of the last failed load, 0 after a successful one.
  DWORD LoadError() const { return load_error_; }

  // The entry point's address or null (missing, or the library is not loaded). An address once
  // found is kept, so later look-ups of the same name do not ask the loader again.
  FARPROC GetProc(const std::wstring& name);

  template <typename Function>
  Function GetProcAs(const std::wstring& name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProc(name)));
  }

 private:
  std::wstring path_;
  Source source_;
  HMODULE module_ = nullptr;
  bool loaded_ = false;
  DWORD load_error_ = 0;
  Synchronization procs_lock_;
  std::map<std::string, FARPROC> procs_;
};

}  // namespace system
}  // namespace utils
