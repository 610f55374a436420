#include "system/com/task_scheduler_com.h"

#include <oleauto.h>

#include "system/com/com_support.h"

namespace utils {
namespace com {

namespace {

// A BSTR copy of a wide string, freed with the scope. A copy that could not be made is not
// passed on as an empty text.
class ScopedBstr {
 public:
  explicit ScopedBstr(const std::wstring& text)
      : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~ScopedBstr() { SysFreeString(value_); }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;

  bool Valid() const { return value_ != nullptr; }
  BSTR Get() const { return value_; }

 private:
  BSTR value_;
};

void StoreError(HRESULT result, HRESULT* error) {
  if (result != S_OK && error) *error = result;
}

std::wstring TakeBstr(HRESULT result, BSTR text) {
  std::wstring copy;
  if (result == S_OK && text) {
    try {
      copy.assign(text, SysStringLen(text));
    } catch (...) {
      copy.clear();
    }
  }
  SysFreeString(text);
  return copy;
}

std::wstring TakeTaskMemText(HRESULT result, LPWSTR text) {
  std::wstring copy;
  if (result == S_OK && text) {
    try {
      copy.assign(text);
    } catch (...) {
      copy.clear();
    }
  }
  CoTaskMemFree(text);
  return copy;
}

template <typename Interface, typename Setter>
bool SetBstr(Interface* object, Setter setter, const std::wstring& text) {
  if (!object) return false;
  ScopedBstr value(text);
  if (!value.Valid()) return false;
  return (object->*setter)(value.Get()) == S_OK;
}

template <typename Interface, typename Getter>
std::wstring GetBstr(Interface* object, Getter getter) {
  if (!object) return std::wstring();
  BSTR text = nullptr;
  HRESULT result = (object->*getter)(&text);
  return TakeBstr(result, text);
}

template <typename Getter>
std::wstring GetTaskText(ITask* task, Getter getter) {
  if (!task) return std::wstring();
  LPWSTR text = nullptr;
  HRESULT result = (task->*getter)(&text);
  return TakeTaskMemText(result, text);
}

VARIANT EmptyVariant() {
  VARIANT value;
  VariantInit(&value);
  return value;
}

}  // namespace

// --- Task Scheduler 1.0 ------------------------------------------------------------------------

bool IPersistFileTaskObject::Save(const std::wstring& file_name, bool remember) {
  IPersistFile* file = Interface();
  if (!file) return false;
  return file->Save(file_name.empty() ? nullptr : file_name.c_str(), remember ? TRUE : FALSE) == S_OK;
}

bool ITaskSchedulerV1Object::SetApplicationName(const std::wstring& name) {
  ITask* task = Interface();
  return task && task->SetApplicationName(name.c_str()) == S_OK;
}

std::wstring ITaskSchedulerV1Object::GetApplicationName() const {
  return GetTaskText(Interface(), &ITask::GetApplicationName);
}

bool ITaskSchedulerV1Object::SetParameters(const std::wstring& parameters) {
  ITask* task = Interface();
  return task && task->SetParameters(parameters.c_str()) == S_OK;
}

std::wstring ITaskSchedulerV1Object::GetParameters() const { return GetTaskText(Interface(), &ITask::GetParameters); }

bool ITaskSchedulerV1Object::SetWorkingDirectory(const std::wstring& directory) {
  ITask* task = Interface();
  return task && task->SetWorkingDirectory(directory.c_str()) == S_OK;
}

std::wstring ITaskSchedulerV1Object::GetWorkingDirectory() const {
  return GetTaskText(Interface(), &ITask::GetWorkingDirectory);
}

bool ITaskSchedulerV1Object::StopIfRunning(HRESULT* error) {
  ITask* task = Interface();
  if (!task) return false;
  HRESULT status = S_OK;
  HRESULT result = task->GetStatus(&status);
  if (result != S_OK) {
    StoreError(result, error);
    return false;
  }
  if (status != kTaskStatusRunningV1) return true;
  result = task->Terminate();
  StoreError(result, error);
  return result == S_OK;
}

std::unique_ptr<IPersistFileTaskObject> ITaskSchedulerV1Object::GetPersistFile() const {
  ITask* task = Interface();
  if (!task) return nullptr;
  void* file = nullptr;
  HRESULT result = task->QueryInterface(kIidPersistFile, &file);
  return AdoptInterface<IPersistFileTaskObject>(result, static_cast<IPersistFile*>(file));
}

bool ITaskSchedulerV1Object::Save() {
  std::unique_ptr<IPersistFileTaskObject> file = GetPersistFile();
  return file && file->Save(std::wstring(), true);
}

ITaskSchedulerV1Com::ITaskSchedulerV1Com() : ITaskSchedulerCom(kClsidTaskSchedulerV1, kIidTaskSchedulerV1) {
  if (!IsComDisabled()) SetReady(Create());
}

std::unique_ptr<ITaskSchedulerV1Object> ITaskSchedulerV1Com::NewWorkItem(const std::wstring& name, HRESULT* error) {
  ITaskScheduler* scheduler = Interface();
  if (!scheduler) return nullptr;
  IUnknown* item = nullptr;
  HRESULT result = scheduler->NewWorkItem(name.c_str(), kClsidTaskV1, kIidTaskV1, &item);
  StoreError(result, error);
  return AdoptInterface<ITaskSchedulerV1Object>(result, static_cast<ITask*>(item));
}

std::unique_ptr<ITaskSchedulerV1Object> ITaskSchedulerV1Com::Activate(const std::wstring& name) {
  ITaskScheduler* scheduler = Interface();
  if (!scheduler) return nullptr;
  IUnknown* item = nullptr;
  HRESULT result = scheduler->Activate(name.c_str(), kIidTaskV1, &item);
  return AdoptInterface<ITaskSchedulerV1Object>(result, static_cast<ITask*>(item));
}

bool ITaskSchedulerV1Com::Delete(const std::wstring& name, HRESULT* error) {
  ITaskScheduler* scheduler = Interface();
  if (!scheduler) return false;
  HRESULT result = scheduler->Delete(name.c_str());
  StoreError(result, error);
  return result == S_OK;
}

// --- Task Scheduler 2.0 ------------------------------------------------------------------------

std::unique_ptr<ITaskSchedulerV2Trigger> ITaskSchedulerV2TriggersCollection::Create(int type) {
  ITriggerCollection* triggers = Interface();
  if (!triggers) return nullptr;
  ITrigger* trigger = nullptr;
  HRESULT result = triggers->Create(static_cast<TASK_TRIGGER_TYPE2>(type), &trigger);
  return AdoptInterface<ITaskSchedulerV2Trigger>(result, trigger);
}

bool ITaskSchedulerV2ActionExec::SetPath(const std::wstring& path) {
  return SetBstr(Interface(), &IExecAction::put_Path, path);
}

std::wstring ITaskSchedulerV2ActionExec::GetPath() const { return GetBstr(Interface(), &IExecAction::get_Path); }

bool ITaskSchedulerV2ActionExec::SetArguments(const std::wstring& arguments) {
  return SetBstr(Interface(), &IExecAction::put_Arguments, arguments);
}

std::wstring ITaskSchedulerV2ActionExec::GetArguments() const {
  return GetBstr(Interface(), &IExecAction::get_Arguments);
}

bool ITaskSchedulerV2ActionExec::SetWorkingDirectory(const std::wstring& directory) {
  return SetBstr(Interface(), &IExecAction::put_WorkingDirectory, directory);
}

std::wstring ITaskSchedulerV2ActionExec::GetWorkingDirectory() const {
  return GetBstr(Interface(), &IExecAction::get_WorkingDirectory);
}

int ITaskSchedulerV2Action::GetType() const {
  IAction* action = Interface();
  if (!action) return -1;
  TASK_ACTION_TYPE type = TASK_ACTION_EXEC;
  if (action->get_Type(&type) != S_OK) return -1;
  return static_cast<int>(type);
}

std::unique_ptr<ITaskSchedulerV2ActionExec> ITaskSchedulerV2Action::AsExecAction() const {
  IAction* action = Interface();
  if (!action || GetType() != kTaskActionExec) return nullptr;
  void* exec = nullptr;
  HRESULT result = action->QueryInterface(kIidExecAction, &exec);
  return AdoptInterface<ITaskSchedulerV2ActionExec>(result, static_cast<IExecAction*>(exec));
}

std::unique_ptr<ITaskSchedulerV2Action> ITaskSchedulerV2ActionsCollection::Create(int type) {
  IActionCollection* actions = Interface();
  if (!actions) return nullptr;
  IAction* action = nullptr;
  HRESULT result = actions->Create(static_cast<TASK_ACTION_TYPE>(type), &action);
  return AdoptInterface<ITaskSchedulerV2Action>(result, action);
}

std::vector<std::unique_ptr<ITaskSchedulerV2Action>> ITaskSchedulerV2ActionsCollection::List() const {
  std::vector<std::unique_ptr<ITaskSchedulerV2Action>> list;
  IActionCollection* actions = Interface();
  if (!actions) return list;
  LONG count = 0;
  if (actions->get_Count(&count) != S_OK) return list;
  for (LONG index = 1; index <= count; ++index) {
    IAction* action = nullptr;
    HRESULT result = actions->get_Item(index, &action);
    std::unique_ptr<ITaskSchedulerV2Action> wrapper = AdoptInterface<ITaskSchedulerV2Action>(result, action);
    if (!wrapper) continue;
    try {
      list.push_back(std::move(wrapper));
    } catch (...) {
      break;  // the wrapper releases its action
    }
  }
  return list;
}

bool ITaskSchedulerV2Principal::SetRunLevel(int level) {
  IPrincipal* principal = Interface();
  return principal && principal->put_RunLevel(static_cast<TASK_RUNLEVEL_TYPE>(level)) == S_OK;
}

bool ITaskSchedulerV2Principal::SetLogonType(int type) {
  IPrincipal* principal = Interface();
  return principal && principal->put_LogonType(static_cast<TASK_LOGON_TYPE>(type)) == S_OK;
}

int ITaskSchedulerV2Principal::GetRunLevel() const {
  IPrincipal* principal = Interface();
  if (!principal) return 0;
  TASK_RUNLEVEL_TYPE level = TASK_RUNLEVEL_LUA;
  return principal->get_RunLevel(&level) == S_OK ? static_cast<int>(level) : 0;
}

int ITaskSchedulerV2Principal::GetLogonType() const {
  IPrincipal* principal = Interface();
  if (!principal) return 0;
  TASK_LOGON_TYPE type = TASK_LOGON_NONE;
  return principal->get_LogonType(&type) == S_OK ? static_cast<int>(type) : 0;
}

bool ITaskSchedulerV2Settings::SetDisallowStartIfOnBatteries(bool disallow) {
  ITaskSettings* settings = Interface();
  return settings && settings->put_DisallowStartIfOnBatteries(disallow ? VARIANT_TRUE : VARIANT_FALSE) == S_OK;
}

bool ITaskSchedulerV2Settings::SetStopIfGoingOnBatteries(bool stop) {
  ITaskSettings* settings = Interface();
  return settings && settings->put_StopIfGoingOnBatteries(stop ? VARIANT_TRUE : VARIANT_FALSE) == S_OK;
}

std::unique_ptr<ITaskSchedulerV2Settings> ITaskSchedulerV2Definition::GetSettings() const {
  ITaskDefinition* definition = Interface();
  if (!definition) return nullptr;
  ITaskSettings* settings = nullptr;
  HRESULT result = definition->get_Settings(&settings);
  return AdoptInterface<ITaskSchedulerV2Settings>(result, settings);
}

std::unique_ptr<ITaskSchedulerV2Principal> ITaskSchedulerV2Definition::GetPrincipal() const {
  ITaskDefinition* definition = Interface();
  if (!definition) return nullptr;
  IPrincipal* principal = nullptr;
  HRESULT result = definition->get_Principal(&principal);
  return AdoptInterface<ITaskSchedulerV2Principal>(result, principal);
}

std::unique_ptr<ITaskSchedulerV2ActionsCollection> ITaskSchedulerV2Definition::GetActions() const {
  ITaskDefinition* definition = Interface();
  if (!definition) return nullptr;
  IActionCollection* actions = nullptr;
  HRESULT result = definition->get_Actions(&actions);
  return AdoptInterface<ITaskSchedulerV2ActionsCollection>(result, actions);
}

std::unique_ptr<ITaskSchedulerV2TriggersCollection> ITaskSchedulerV2Definition::GetTriggers() const {
  ITaskDefinition* definition = Interface();
  if (!definition) return nullptr;
  ITriggerCollection* triggers = nullptr;
  HRESULT result = definition->get_Triggers(&triggers);
  return AdoptInterface<ITaskSchedulerV2TriggersCollection>(result, triggers);
}

std::unique_ptr<ITaskSchedulerV2Definition> ITaskSchedulerV2Object::GetDefinition() const {
  IRegisteredTask* task = Interface();
  if (!task) return nullptr;
  ITaskDefinition* definition = nullptr;
  HRESULT result = task->get_Definition(&definition);
  return AdoptInterface<ITaskSchedulerV2Definition>(result, definition);
}

bool ITaskSchedulerV2Object::StopIfRunning(HRESULT* error) {
  IRegisteredTask* task = Interface();
  if (!task) return false;
  TASK_STATE state = TASK_STATE_UNKNOWN;
  HRESULT result = task->get_State(&state);
  if (result != S_OK) {
    StoreError(result, error);
    return false;
  }
  if (static_cast<int>(state) != kTaskStateRunning) return true;
  result = task->Stop(0);
  StoreError(result, error);
  return result == S_OK;
}

std::unique_ptr<ITaskSchedulerV2Object> IFolderTaskSchedulerV2::RegisterTaskDefinition(
    const std::wstring& path, const ITaskSchedulerV2Definition& definition, int flags, int logon_type,
    HRESULT* error) {
  ITaskFolder* folder = Interface();
  if (!folder) return nullptr;
  ScopedBstr name(path);
  BSTR empty_sddl = SysAllocString(L"");
  if (!name.Valid() || !empty_sddl) {
    SysFreeString(empty_sddl);
    StoreError(E_OUTOFMEMORY, error);
    return nullptr;
  }
  VARIANT sddl = EmptyVariant();
  sddl.vt = VT_BSTR;
  sddl.bstrVal = empty_sddl;
  IRegisteredTask* task = nullptr;
  HRESULT result = folder->RegisterTaskDefinition(name.Get(), definition.Interface(), flags, EmptyVariant(),
                                                  EmptyVariant(), static_cast<TASK_LOGON_TYPE>(logon_type), sddl,
                                                  &task);
  VariantClear(&sddl);
  StoreError(result, error);
  return AdoptInterface<ITaskSchedulerV2Object>(result, task);
}

std::unique_ptr<ITaskSchedulerV2Object> IFolderTaskSchedulerV2::GetTask(const std::wstring& path) const {
  ITaskFolder* folder = Interface();
  if (!folder) return nullptr;
  ScopedBstr name(path);
  if (!name.Valid()) return nullptr;
  IRegisteredTask* task = nullptr;
  HRESULT result = folder->GetTask(name.Get(), &task);
  return AdoptInterface<ITaskSchedulerV2Object>(result, task);
}

bool IFolderTaskSchedulerV2::DeleteTask(const std::wstring& path, HRESULT* error) {
  ITaskFolder* folder = Interface();
  if (!folder) return false;
  ScopedBstr name(path);
  if (!name.Valid()) {
    StoreError(E_OUTOFMEMORY, error);
    return false;
  }
  HRESULT result = folder->DeleteTask(name.Get(), 0);
  StoreError(result, error);
  return result == S_OK;
}

ITaskSchedulerV2Com::ITaskSchedulerV2Com() : ITaskSchedulerCom(kClsidTaskSchedulerV2, kIidTaskServiceV2) {
  if (IsComDisabled() || !Create()) return;
  ITaskService* service = Interface();
  if (!service) return;
  // Local computer, current user, no domain, no password.
  HRESULT result = service->Connect(EmptyVariant(), EmptyVariant(), EmptyVariant(), EmptyVariant());
  SetReady(SUCCEEDED(result));
}

std::unique_ptr<IFolderTaskSchedulerV2> ITaskSchedulerV2Com::GetFolder(const std::wstring& path) const {
  ITaskService* service = Interface();
  if (!service) return nullptr;
  ScopedBstr name(path);
  if (!name.Valid()) return nullptr;
  ITaskFolder* folder = nullptr;
  HRESULT result = service->GetFolder(name.Get(), &folder);
  return AdoptInterface<IFolderTaskSchedulerV2>(result, folder);
}

std::unique_ptr<ITaskSchedulerV2Definition> ITaskSchedulerV2Com::NewTask() const {
  ITaskService* service = Interface();
  if (!service) return nullptr;
  ITaskDefinition* definition = nullptr;
  HRESULT result = service->NewTask(0, &definition);
  return AdoptInterface<ITaskSchedulerV2Definition>(result, definition);
}

}  // namespace com
}  // namespace utils
