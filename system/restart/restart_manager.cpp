#include "system/restart/restart_manager.h"

#include <cwchar>
#include <memory>
#include <new>

namespace utils {
namespace system {

namespace {

constexpr UINT kFirstListCapacity = 10;

bool Fail(DWORD code, DWORD* error) {
  if (error != nullptr) *error = code;
  return false;
}

bool Answer(DWORD code, DWORD* error) {
  if (error != nullptr) *error = code;
  return code == ERROR_SUCCESS;
}

// The entry's fixed arrays need not end with a NUL.
template <size_t N>
std::wstring FixedText(const WCHAR (&text)[N]) {
  return std::wstring(text, wcsnlen(text, N));
}

RmAffectedApp ToAffectedApp(const RM_PROCESS_INFO& entry) {
  RmAffectedApp app;
  app.process_id = entry.Process.dwProcessId;
  app.session_id = entry.TSSessionId;
  app.app_name = FixedText(entry.strAppName);
  app.service_short_name = FixedText(entry.strServiceShortName);
  app.app_type = entry.ApplicationType;
  app.restartable = entry.bRestartable != FALSE;
  return app;
}

}  // namespace

RestartManager::RestartManager() : RestartManager(L"Rstrtmgr.dll", DynamicLibrary::Source::kSystemFolder) {}

RestartManager::RestartManager(const std::wstring& library_path)
    : RestartManager(library_path, DynamicLibrary::Source::kExplicitPath) {}

RestartManager::RestartManager(const std::wstring& library, DynamicLibrary::Source source) : library_(library, source) {
  if (library_.IsLoaded()) {
    start_session_ = library_.GetProcAs<StartSessionFunction>(L"RmStartSession");
    end_session_ = library_.GetProcAs<EndSessionFunction>(L"RmEndSession");
    register_resources_ = library_.GetProcAs<RegisterResourcesFunction>(L"RmRegisterResources");
    get_list_ = library_.GetProcAs<GetListFunction>(L"RmGetList");
    shutdown_ = library_.GetProcAs<ShutdownFunction>(L"RmShutdown");
    restart_ = library_.GetProcAs<RestartFunction>(L"RmRestart");
    add_filter_ = library_.GetProcAs<AddFilterFunction>(L"RmAddFilter");
  }
  StartSession();
}

RestartManager::~RestartManager() {
  EndSession();
  start_session_ = nullptr;
  end_session_ = nullptr;
  register_resources_ = nullptr;
  get_list_ = nullptr;
  shutdown_ = nullptr;
  restart_ = nullptr;
  add_filter_ = nullptr;
  library_.Free();
}

bool RestartManager::StartSession(DWORD* error) {
  if (start_session_ == nullptr || end_session_ == nullptr) return Fail(ERROR_NOT_SUPPORTED, error);
  // A second session would leave the first one open for the rest of the process.
  if (session_ != kNoSession) return Answer(ERROR_SUCCESS, error);
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  DWORD handle = kNoSession;
  const DWORD result = start_session_(&handle, 0, key);
  if (result == ERROR_SUCCESS) session_ = handle;
  return Answer(result, error);
}

bool RestartManager::EndSession(DWORD* error) {
  if (end_session_ == nullptr) return Fail(ERROR_NOT_SUPPORTED, error);
  if (session_ == kNoSession) return Fail(ERROR_INVALID_HANDLE, error);
  const DWORD result = end_session_(session_);
  if (result == ERROR_SUCCESS) session_ = kNoSession;
  return Answer(result, error);
}

bool RestartManager::RegisterResources(const StringList& files, const std::vector<DWORD>& process_ids,
                                       const StringList& services, DWORD* error) {
  if (register_resources_ == nullptr) return Fail(ERROR_NOT_SUPPORTED, error);
  if (session_ == kNoSession) return Fail(ERROR_INVALID_HANDLE, error);
  for (const std::wstring& file : files) {
    if (file.empty()) return Fail(ERROR_INVALID_PARAMETER, error);
  }
  for (const std::wstring& service : services) {
    if (service.empty()) return Fail(ERROR_INVALID_PARAMETER, error);
  }
  try {
    std::vector<LPCWSTR> file_names;
    file_names.reserve(files.size());
    for (const std::wstring& file : files) file_names.push_back(file.c_str());
    std::vector<RM_UNIQUE_PROCESS> processes(process_ids.size());
    for (size_t i = 0; i < process_ids.size(); ++i) processes[i].dwProcessId = process_ids[i];
    std::vector<LPCWSTR> service_names;
    service_names.reserve(services.size());
    for (const std::wstring& service : services) service_names.push_back(service.c_str());

    const DWORD result = register_resources_(
        session_, static_cast<UINT>(file_names.size()), file_names.empty() ? nullptr : file_names.data(),
        static_cast<UINT>(processes.size()), processes.empty() ? nullptr : processes.data(),
        static_cast<UINT>(service_names.size()), service_names.empty() ? nullptr : service_names.data());
    return Answer(result, error);
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, error);
  }
}

bool RestartManager::RegisterFile(const std::wstring& path, DWORD* error) {
  if (path.empty()) return Fail(ERROR_INVALID_PARAMETER, error);
  try {
    return RegisterResources(StringList{path}, std::vector<DWORD>(), StringList(), error);
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, error);
  }
}

bool RestartManager::GetAffectedApps(std::vector<RmAffectedApp>* apps, bool* reboot_needed, DWORD* error) {
  if (apps == nullptr || reboot_needed == nullptr) return Fail(ERROR_INVALID_PARAMETER, error);
  if (get_list_ == nullptr) return Fail(ERROR_NOT_SUPPORTED, error);
  if (session_ == kNoSession) return Fail(ERROR_INVALID_HANDLE, error);

  RM_PROCESS_INFO first[kFirstListCapacity] = {};
  RM_PROCESS_INFO* entries = first;
  std::unique_ptr<RM_PROCESS_INFO[]> larger;
  UINT needed = 0;
  UINT count = kFirstListCapacity;
  UINT capacity = kFirstListCapacity;
  // Not every Restart Manager writes the reasons word: it must not be read uninitialised.
  DWORD reasons = RmRebootReasonNone;
  DWORD result = get_list_(session_, &needed, &count, entries, &reasons);
  if (result == ERROR_MORE_DATA) {
    larger.reset(new (std::nothrow) RM_PROCESS_INFO[needed]());
    if (!larger) return Fail(ERROR_NOT_ENOUGH_MEMORY, error);
    entries = larger.get();
    capacity = needed;
    count = needed;
    reasons = RmRebootReasonNone;
    // A second ERROR_MORE_DATA (the holders changed in between) is a failure.
    result = get_list_(session_, &needed, &count, entries, &reasons);
  }
  if (result != ERROR_SUCCESS) return Fail(result, error);

  try {
    std::vector<RmAffectedApp> listed;
    // Never more entries than the array holds, whatever the count says.
    const UINT returned = count < capacity ? count : capacity;
    listed.reserve(returned);
    for (UINT i = 0; i < returned; ++i) listed.push_back(ToAffectedApp(entries[i]));
    apps->insert(apps->end(), listed.begin(), listed.end());
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, error);
  }
  *reboot_needed = reasons != RmRebootReasonNone;
  return Answer(ERROR_SUCCESS, error);
}

bool RestartManager::Shutdown(RM_WRITE_STATUS_CALLBACK progress, DWORD* error) {
  if (shutdown_ == nullptr) return Fail(ERROR_NOT_SUPPORTED, error);
  if (session_ == kNoSession) return Fail(ERROR_INVALID_HANDLE, error);
  return Answer(shutdown_(session_, RmForceShutdown, progress), error);
}

bool RestartManager::Restart(RM_WRITE_STATUS_CALLBACK progress, DWORD* error) {
  if (restart_ == nullptr) return Fail(ERROR_NOT_SUPPORTED, error);
  if (session_ == kNoSession) return Fail(ERROR_INVALID_HANDLE, error);
  return Answer(restart_(session_, 0, progress), error);
}

bool RestartManager::AddFilter(const std::wstring& image_path, RM_FILTER_ACTION action, DWORD* error) {
  if (add_filter_ == nullptr) return Fail(ERROR_NOT_SUPPORTED, error);
  if (session_ == kNoSession) return Fail(ERROR_INVALID_HANDLE, error);
  if (image_path.empty()) return Fail(ERROR_INVALID_PARAMETER, error);
  return Answer(add_filter_(session_, image_path.c_str(), nullptr, nullptr, action), error);
}

}  // namespace system
}  // namespace utils
