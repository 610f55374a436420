#pragma once
// One Windows Restart Manager session: registers files that are about to be replaced, lists the
// applications and services that hold them, shuts those down and restarts them afterwards.
//
// The Restart Manager library is loaded at run time from the system folder, so the object also
// works (answering false) where it is missing. Every operation answers false on failure (library
// or entry point missing, no session, a Restart Manager error) and leaves the object usable; the
// optional error gets the Restart Manager's code, 50 for a missing entry point, 6 when no session
// is open, 87 for a refused argument. Nothing logs or throws. One object belongs to one caller.

#include <windows.h>
#include <restartmanager.h>

#include <string>
#include <vector>

#include "foundation/sync/templ.h"
#include "foundation/text/wide_text.h"
#include "system/security/dynamic_library.h"

namespace utils {
namespace system {

// One application that holds a registered resource.
struct RmAffectedApp {
  DWORD process_id = 0;
  DWORD session_id = 0;             // terminal-services session
  std::wstring app_name;            // up to 255 characters
  std::wstring service_short_name;  // up to 63 characters; empty when it is no service
  RM_APP_TYPE app_type = RmUnknownApp;
  bool restartable = false;
};

class RestartManager : public templ::INonCopyable {
 public:
  static constexpr DWORD kNoSession = static_cast<DWORD>(-1);

  // "Rstrtmgr.dll" from the system folder, then a session is started.
  RestartManager();
  // A library of the caller's choice by its fully qualified path (tests substitute one).
  explicit RestartManager(const std::wstring& library_path);
  // Ends the session, then the library is freed.
  ~RestartManager() override;

  // Starts a session (flags 0); a session already open is kept.
  bool StartSession(DWORD* error = nullptr);
  bool EndSession(DWORD* error = nullptr);

  // Registers files, processes (by identifier, start time zero) and services; an empty list is
  // passed as count 0 and a null array. An empty name in a list is refused (87).
  bool RegisterResources(const StringList& files, const std::vector<DWORD>& process_ids, const StringList& services,
                         DWORD* error = nullptr);
  // RegisterResources with the one file.
  bool RegisterFile(const std::wstring& path, DWORD* error = nullptr);

  // Appends one entry per application that holds a registered resource, in the order listed;
  // reboot_needed tells whether the Restart Manager gave any reboot reason. On failure neither
  // out parameter is touched.
  bool GetAffectedApps(std::vector<RmAffectedApp>* apps, bool* reboot_needed, DWORD* error = nullptr);

  // Applications that do not answer the shutdown request are forced to close.
  bool Shutdown(RM_WRITE_STATUS_CALLBACK progress = nullptr, DWORD* error = nullptr);
  bool Restart(RM_WRITE_STATUS_CALLBACK progress = nullptr, DWORD* error = nullptr);
  // What Shutdown and Restart do with every process of this image (its full path; no single
  // process, no service): RmNoRestart keeps Restart from starting it again in the caller's
  // context. Set before Shutdown. An empty path is refused (87).
  bool AddFilter(const std::wstring& image_path, RM_FILTER_ACTION action, DWORD* error = nullptr);

  bool IsLibraryLoaded() const { return library_.IsLoaded(); }
  // Whether the library offers RmStartSession (the replacement hooks ask before registering).
  bool HasStartSession() const { return start_session_ != nullptr; }
  bool HasAddFilter() const { return add_filter_ != nullptr; }
  bool HasSession() const { return session_ != kNoSession; }
  DWORD SessionHandle() const { return session_; }

 private:
  using StartSessionFunction = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR[]);
  using EndSessionFunction = DWORD(WINAPI*)(DWORD);
  using RegisterResourcesFunction = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR[], UINT, RM_UNIQUE_PROCESS[], UINT, LPCWSTR[]);
  using GetListFunction = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO[], LPDWORD);
  using ShutdownFunction = DWORD(WINAPI*)(DWORD, ULONG, RM_WRITE_STATUS_CALLBACK);
  using RestartFunction = DWORD(WINAPI*)(DWORD, DWORD, RM_WRITE_STATUS_CALLBACK);
  using AddFilterFunction = DWORD(WINAPI*)(DWORD, LPCWSTR, RM_UNIQUE_PROCESS*, LPCWSTR, RM_FILTER_ACTION);

  RestartManager(const std::wstring& library, DynamicLibrary::Source source);

  DWORD session_ = kNoSession;
  DynamicLibrary library_;
  StartSessionFunction start_session_ = nullptr;
  EndSessionFunction end_session_ = nullptr;
  RegisterResourcesFunction register_resources_ = nullptr;
  GetListFunction get_list_ = nullptr;
  ShutdownFunction shutdown_ = nullptr;
  RestartFunction restart_ = nullptr;
  AddFilterFunction add_filter_ = nullptr;
};

}  // namespace system
}  // namespace utils
