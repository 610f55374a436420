#pragma once
// An in-memory Task Scheduler (1.0 and 2.0) behind the real COM interfaces, handed out through
// the object-creation seam. It keeps registered tasks and work items, lets a test make any
// method fail (or answer S_FALSE), records the arguments of the calls that matter and counts
// the objects alive, so a test can tell that every reference was released.
//
// Methods that the product never calls answer E_NOTIMPL.

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <mstask.h>
#include <taskschd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "system/com/com_support.h"
#include "system/com/task_scheduler_com.h"

namespace fake_ts {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT kExists = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
constexpr HRESULT kTaskStatusReady = 0x00041300;  // SCHED_S_TASK_READY
constexpr int kStateReady = 3;                    // TASK_STATE_READY

struct Action {
  int type = 0;
  std::wstring path;
  std::wstring arguments;
  std::wstring directory;
};

// What one 2.0 definition holds; -1 for a value never set.
struct Definition {
  std::vector<Action> actions;
  std::vector<int> triggers;
  int run_level = -1;
  int logon_type = -1;
  int disallow_on_batteries = -1;
  int stop_on_batteries = -1;
};

struct RegisteredTask {
  Definition definition;
  int state = kStateReady;
  int stop_calls = 0;
};

struct RegisterCall {
  std::wstring folder;
  std::wstring path;
  LONG flags = -1;
  VARTYPE user_type = 0xFFFF;
  VARTYPE password_type = 0xFFFF;
  int logon_type = -1;
  VARTYPE sddl_type = 0xFFFF;
  std::wstring sddl;
  bool sddl_is_null = true;
};

struct WorkItem {
  std::wstring application;
  std::wstring parameters;
  std::wstring directory;
  HRESULT status = kTaskStatusReady;
  int terminate_calls = 0;
  int saves = 0;
};

struct Store {
  // Creation and connection of the service objects.
  HRESULT create_v1 = S_OK;
  HRESULT create_v2 = S_OK;
  int created_v1 = 0;
  int created_v2 = 0;
  int connect_calls = 0;
  VARTYPE connect_types[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

  // Method name (as the interface names it) -> answer instead of S_OK. A failing answer returns
  // nothing; S_FALSE does the work and hands the object out all the same.
  std::map<std::string, HRESULT> answers;
  // Method name -> how many calls get its answer before it goes back to S_OK (none: every call).
  std::map<std::string, int> answer_counts;
  std::vector<std::string> calls;

  std::map<std::wstring, RegisteredTask> tasks;  // "folder|path"
  std::vector<std::wstring> folders_asked;
  std::vector<LONG> new_task_flags;
  RegisterCall last_register;
  int register_calls = 0;
  std::vector<LONG> delete_flags;

  std::map<std::wstring, WorkItem> items;
  bool new_work_item_ids_right = true;
  bool activate_id_right = true;
  std::vector<std::wstring> saved_file_names;  // "(null)" for a null name
  std::vector<BOOL> saved_remember;

  LONG alive = 0;

  HRESULT Answer(const char* method) {
    calls.push_back(method);
    auto found = answers.find(method);
    if (found == answers.end()) return S_OK;
    const HRESULT answer = found->second;
    auto count = answer_counts.find(method);
    if (count != answer_counts.end() && --count->second <= 0) {
      answers.erase(found);
      answer_counts.erase(count);
    }
    return answer;
  }
  static std::wstring Key(const std::wstring& folder, const std::wstring& path) { return folder + L"|" + path; }
};

inline std::wstring FromBstr(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

inline HRESULT ToBstr(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

inline HRESULT ToTaskMem(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!*out) return E_OUTOFMEMORY;
  memcpy(*out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return S_OK;
}

// Reference counting and the object count shared by every fake.
class Counted {
 public:
  explicit Counted(Store& store) : store_(store) { ++store_.alive; }
  virtual ~Counted() { --store_.alive; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 protected:
  ULONG Add() { return ++references_; }
  ULONG Drop() {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  Store& store_;

 private:
  ULONG references_ = 1;
};

#define FAKE_UNKNOWN_BODY(FirstInterface)                                              \
  ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }                          \
  ULONG STDMETHODCALLTYPE Release() override { return Drop(); }                        \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {           \
    if (!out) return E_POINTER;                                                        \
    *out = nullptr;                                                                    \
    if (IsEqualGUID(id, IID_IUnknown)) {                                               \
      *out = static_cast<FirstInterface*>(this);                                       \
    } else {                                                                           \
      *out = Extra(id);                                                                \
    }                                                                                  \
    if (!*out) return E_NOINTERFACE;                                                   \
    Add();                                                                             \
    return S_OK;                                                                       \
  }

#define FAKE_DISPATCH_BODY                                                                           \
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }                  \
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }     \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {       \
    return E_NOTIMPL;                                                                                \
  }                                                                                                  \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) \
      override {                                                                                     \
    return E_NOTIMPL;                                                                                \
  }

#define FAKE_NOTIMPL(name, params) \
  HRESULT STDMETHODCALLTYPE name params override { return E_NOTIMPL; }

// --- Task Scheduler 2.0 ------------------------------------------------------------------------

class FakeTrigger : public ITrigger, public Counted {
 public:
  explicit FakeTrigger(Store& store) : Counted(store) {}
  FAKE_UNKNOWN_BODY(ITrigger)
  FAKE_DISPATCH_BODY
  FAKE_NOTIMPL(get_Type, (TASK_TRIGGER_TYPE2*))
  FAKE_NOTIMPL(get_Id, (BSTR*))
  FAKE_NOTIMPL(put_Id, (BSTR))
  FAKE_NOTIMPL(get_Repetition, (IRepetitionPattern**))
  FAKE_NOTIMPL(put_Repetition, (IRepetitionPattern*))
  FAKE_NOTIMPL(get_ExecutionTimeLimit, (BSTR*))
  FAKE_NOTIMPL(put_ExecutionTimeLimit, (BSTR))
  FAKE_NOTIMPL(get_StartBoundary, (BSTR*))
  FAKE_NOTIMPL(put_StartBoundary, (BSTR))
  FAKE_NOTIMPL(get_EndBoundary, (BSTR*))
  FAKE_NOTIMPL(put_EndBoundary, (BSTR))
  FAKE_NOTIMPL(get_Enabled, (VARIANT_BOOL*))
  FAKE_NOTIMPL(put_Enabled, (VARIANT_BOOL))

 private:
  void* Extra(REFIID) { return nullptr; }
};

class FakeTriggers : public ITriggerCollection, public Counted {
 public:
  FakeTriggers(Store& store, std::shared_ptr<Definition> definition) : Counted(store), definition_(definition) {}
  FAKE_UNKNOWN_BODY(ITriggerCollection)
  FAKE_DISPATCH_BODY
  FAKE_NOTIMPL(get_Count, (LONG*))
  FAKE_NOTIMPL(get_Item, (LONG, ITrigger**))
  FAKE_NOTIMPL(get__NewEnum, (IUnknown**))
  FAKE_NOTIMPL(Remove, (VARIANT))
  FAKE_NOTIMPL(Clear, ())
  HRESULT STDMETHODCALLTYPE Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) override {
    *trigger = nullptr;
    HRESULT answer = store_.Answer("ITriggerCollection::Create");
    if (FAILED(answer)) return answer;
    definition_->triggers.push_back(type);
    *trigger = new FakeTrigger(store_);
    return answer;
  }

 private:
  void* Extra(REFIID) { return nullptr; }
  std::shared_ptr<Definition> definition_;
};

class FakeAction : public IExecAction, public Counted {
 public:
  FakeAction(Store& store, std::shared_ptr<Definition> definition, size_t index)
      : Counted(store), definition_(definition), index_(index) {}
  FAKE_UNKNOWN_BODY(IExecAction)
  FAKE_DISPATCH_BODY
  FAKE_NOTIMPL(get_Id, (BSTR*))
  FAKE_NOTIMPL(put_Id, (BSTR))
  HRESULT STDMETHODCALLTYPE get_Type(TASK_ACTION_TYPE* type) override {
    HRESULT answer = store_.Answer("IAction::get_Type");
    if (FAILED(answer)) return answer;
    *type = static_cast<TASK_ACTION_TYPE>(Mine().type);
    return answer;
  }
  HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override { return Get("get_Path", Mine().path, path); }
  HRESULT STDMETHODCALLTYPE put_Path(BSTR path) override { return Put("put_Path", &Mine().path, path); }
  HRESULT STDMETHODCALLTYPE get_Arguments(BSTR* text) override { return Get("get_Arguments", Mine().arguments, text); }
  HRESULT STDMETHODCALLTYPE put_Arguments(BSTR text) override { return Put("put_Arguments", &Mine().arguments, text); }
  HRESULT STDMETHODCALLTYPE get_WorkingDirectory(BSTR* text) override {
    return Get("get_WorkingDirectory", Mine().directory, text);
  }
  HRESULT STDMETHODCALLTYPE put_WorkingDirectory(BSTR text) override {
    return Put("put_WorkingDirectory", &Mine().directory, text);
  }

 private:
  // Only an executable action answers for the executable-action interface.
  void* Extra(REFIID id) {
    if (IsEqualGUID(id, utils::com::kIidExecAction) && Mine().type == TASK_ACTION_EXEC) {
      return static_cast<IExecAction*>(this);
    }
    return nullptr;
  }
  Action& Mine() { return definition_->actions[index_]; }
  HRESULT Get(const char* method, const std::wstring& value, BSTR* out) {
    *out = nullptr;
    HRESULT answer = store_.Answer(method);
    if (FAILED(answer)) return answer;
    HRESULT made = ToBstr(value, out);
    return FAILED(made) ? made : answer;
  }
  HRESULT Put(const char* method, std::wstring* value, BSTR text) {
    HRESULT answer = store_.Answer(method);
    if (FAILED(answer)) return answer;
    *value = FromBstr(text);
    return answer;
  }
  std::shared_ptr<Definition> definition_;
  size_t index_;
};

class FakeActions : public IActionCollection, public Counted {
 public:
  FakeActions(Store& store, std::shared_ptr<Definition> definition) : Counted(store), definition_(definition) {}
  FAKE_UNKNOWN_BODY(IActionCollection)
  FAKE_DISPATCH_BODY
  FAKE_NOTIMPL(get__NewEnum, (IUnknown**))
  FAKE_NOTIMPL(get_XmlText, (BSTR*))
  FAKE_NOTIMPL(put_XmlText, (BSTR))
  FAKE_NOTIMPL(Remove, (VARIANT))
  FAKE_NOTIMPL(Clear, ())
  FAKE_NOTIMPL(get_Context, (BSTR*))
  FAKE_NOTIMPL(put_Context, (BSTR))
  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    HRESULT answer = store_.Answer("IActionCollection::get_Count");
    if (FAILED(answer)) return answer;
    *count = static_cast<LONG>(definition_->actions.size());
    return answer;
  }
  HRESULT STDMETHODCALLTYPE get_Item(LONG index, IAction** action) override {
    *action = nullptr;
    HRESULT answer = store_.Answer("IActionCollection::get_Item");
    if (FAILED(answer)) return answer;
    if (index < 1 || static_cast<size_t>(index) > definition_->actions.size()) return E_INVALIDARG;
    *action = new FakeAction(store_, definition_, static_cast<size_t>(index - 1));
    return answer;
  }
  HRESULT STDMETHODCALLTYPE Create(TASK_ACTION_TYPE type, IAction** action) override {
    *action = nullptr;
    HRESULT answer = store_.Answer("IActionCollection::Create");
    if (FAILED(answer)) return answer;
    Action added;
    added.type = type;
    definition_->actions.push_back(added);
    *action = new FakeAction(store_, definition_, definition_->actions.size() - 1);
    return answer;
  }

 private:
  void* Extra(REFIID) { return nullptr; }
  std::shared_ptr<Definition> definition_;
};

class FakePrincipal : public IPrincipal, public Counted {
 public:
  FakePrincipal(Store& store, std::shared_ptr<Definition> definition) : Counted(store), definition_(definition) {}
  FAKE_UNKNOWN_BODY(IPrincipal)
  FAKE_DISPATCH_BODY
  FAKE_NOTIMPL(get_Id, (BSTR*))
  FAKE_NOTIMPL(put_Id, (BSTR))
  FAKE_NOTIMPL(get_DisplayName, (BSTR*))
  FAKE_NOTIMPL(put_DisplayName, (BSTR))
  FAKE_NOTIMPL(get_UserId, (BSTR*))
  FAKE_NOTIMPL(put_UserId, (BSTR))
  FAKE_NOTIMPL(get_GroupId, (BSTR*))
  FAKE_NOTIMPL(put_GroupId, (BSTR))
  HRESULT STDMETHODCALLTYPE get_LogonType(TASK_LOGON_TYPE* type) override {
    HRESULT answer = store_.Answer("IPrincipal::get_LogonType");
    if (FAILED(answer)) return answer;
    *type = static_cast<TASK_LOGON_TYPE>(definition_->logon_type);
    return answer;
  }
  HRESULT STDMETHODCALLTYPE put_LogonType(TASK_LOGON_TYPE type) override {
    HRESULT answer = store_.Answer("IPrincipal::put_LogonType");
    if (SUCCEEDED(answer)) definition_->logon_type = type;
    return answer;
  }
  HRESULT STDMETHODCALLTYPE get_RunLevel(TASK_RUNLEVEL_TYPE* level) override {
    HRESULT answer = store_.Answer("IPrincipal::get_RunLevel");
    if (FAILED(answer)) return answer;
    *level = static_cast<TASK_RUNLEVEL_TYPE>(definition_->run_level);
    return answer;
  }
  HRESULT STDMETHODCALLTYPE put_RunLevel(TASK_RUNLEVEL_TYPE level) override {
    HRESULT answer = store_.Answer("IPrincipal::put_RunLevel");
    if (SUCCEEDED(answer)) definition_->run_level = level;
    return answer;
  }

 private:
  void* Extra(REFIID) { return nullptr; }
  std::shared_ptr<Definition> definition_;
};

class FakeSettings : public ITaskSettings, public Counted {
 public:
  FakeSettings(Store& store, std::shared_ptr<Definition> definition) : Counted(store), definition_(definition) {}
  FAKE_UNKNOWN_BODY(ITaskSettings)
  FAKE_DISPATCH_BODY
  FAKE_NOTIMPL(get_AllowDemandStart, (VARIANT_BOOL*))
  FAKE_NOTIMPL(put_AllowDemandStart, (VARIANT_BOOL))
  FAKE_NOTIMPL(get_RestartInterval, (BSTR*))
  FAKE_NOTIMPL(put_RestartInterval, (BSTR))
  FAKE_NOTIMPL(get_RestartCount, (INT*))
  FAKE_NOTIMPL(put_RestartCount, (INT))
  FAKE_NOTIMPL(get_MultipleInstances, (TASK_INSTANCES_POLICY*))
  FAKE_NOTIMPL(put_MultipleInstances, (TASK_INSTANCES_POLICY))
  FAKE_NOTIMPL(get_StopIfGoingOnBatteries, (VARIANT_BOOL*))
  FAKE_NOTIMPL(get_DisallowStartIfOnBatteries, (VARIANT_BOOL*))
  FAKE_NOTIMPL(get_AllowHardTerminate, (VARIANT_BOOL*))
  FAKE_NOTIMPL(put_AllowHardTerminate, (VARIANT_BOOL))
  FAKE_NOTIMPL(get_StartWhenAvailable, (VARIANT_BOOL*))
  FAKE_NOTIMPL(put_StartWhenAvailable, (VARIANT_BOOL))
  FAKE_NOTIMPL(get_XmlText, (BSTR*))
  FAKE_NOTIMPL(put_XmlText, (BSTR))
  FAKE_NOTIMPL(get_RunOnlyIfNetworkAvailable, (VARIANT_BOOL*))
  FAKE_NOTIMPL(put_RunOnlyIfNetworkAvailable, (VARIANT_BOOL))
  FAKE_NOTIMPL(get_ExecutionTimeLimit, (BSTR*))
  FAKE_NOTIMPL(put_ExecutionTimeLimit, (BSTR))
  FAKE_NOTIMPL(get_Enabled, (VARIANT_BOOL*))
  FAKE_NOTIMPL(put_Enabled, (VARIANT_BOOL))
  FAKE_NOTIMPL(get_DeleteExpiredTaskAfter, (BSTR*))
  FAKE_NOTIMPL(put_DeleteExpiredTaskAfter, (BSTR))
  FAKE_NOTIMPL(get_Priority, (INT*))
  FAKE_NOTIMPL(put_Priority, (INT))
  FAKE_NOTIMPL(get_Compatibility, (TASK_COMPATIBILITY*))
  FAKE_NOTIMPL(put_Compatibility, (TASK_COMPATIBILITY))
  FAKE_NOTIMPL(get_Hidden, (VARIANT_BOOL*))
  FAKE_NOTIMPL(put_Hidden, (VARIANT_BOOL))
  FAKE_NOTIMPL(get_IdleSettings, (IIdleSettings**))
  FAKE_NOTIMPL(put_IdleSettings, (IIdleSettings*))
  FAKE_NOTIMPL(get_RunOnlyIfIdle, (VARIANT_BOOL*))
  FAKE_NOTIMPL(put_RunOnlyIfIdle, (VARIANT_BOOL))
  FAKE_NOTIMPL(get_WakeToRun, (VARIANT_BOOL*))
  FAKE_NOTIMPL(put_WakeToRun, (VARIANT_BOOL))
  FAKE_NOTIMPL(get_NetworkSettings, (INetworkSettings**))
  FAKE_NOTIMPL(put_NetworkSettings, (INetworkSettings*))
  HRESULT STDMETHODCALLTYPE put_StopIfGoingOnBatteries(VARIANT_BOOL stop) override {
    HRESULT answer = store_.Answer("ITaskSettings::put_StopIfGoingOnBatteries");
    if (SUCCEEDED(answer)) definition_->stop_on_batteries = stop;
    return answer;
  }
  HRESULT STDMETHODCALLTYPE put_DisallowStartIfOnBatteries(VARIANT_BOOL disallow) override {
    HRESULT answer = store_.Answer("ITaskSettings::put_DisallowStartIfOnBatteries");
    if (SUCCEEDED(answer)) definition_->disallow_on_batteries = disallow;
    return answer;
  }

 private:
  void* Extra(REFIID) { return nullptr; }
  std::shared_ptr<Definition> definition_;
};

class FakeDefinition : public ITaskDefinition, public Counted {
 public:
  FakeDefinition(Store& store, const Definition& content)
      : Counted(store), definition_(std::make_shared<Definition>(content)) {}
  FAKE_UNKNOWN_BODY(ITaskDefinition)
  FAKE_DISPATCH_BODY
  FAKE_NOTIMPL(get_RegistrationInfo, (IRegistrationInfo**))
  FAKE_NOTIMPL(put_RegistrationInfo, (IRegistrationInfo*))
  FAKE_NOTIMPL(put_Triggers, (ITriggerCollection*))
  FAKE_NOTIMPL(put_Settings, (ITaskSettings*))
  FAKE_NOTIMPL(get_Data, (BSTR*))
  FAKE_NOTIMPL(put_Data, (BSTR))
  FAKE_NOTIMPL(put_Principal, (IPrincipal*))
  FAKE_NOTIMPL(put_Actions, (IActionCollection*))
  FAKE_NOTIMPL(get_XmlText, (BSTR*))
  FAKE_NOTIMPL(put_XmlText, (BSTR))
  HRESULT STDMETHODCALLTYPE get_Triggers(ITriggerCollection** out) override {
    return Hand<FakeTriggers>("ITaskDefinition::get_Triggers", out);
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ITaskSettings** out) override {
    return Hand<FakeSettings>("ITaskDefinition::get_Settings", out);
  }
  HRESULT STDMETHODCALLTYPE get_Principal(IPrincipal** out) override {
    return Hand<FakePrincipal>("ITaskDefinition::get_Principal", out);
  }
  HRESULT STDMETHODCALLTYPE get_Actions(IActionCollection** out) override {
    return Hand<FakeActions>("ITaskDefinition::get_Actions", out);
  }

  const Definition& Content() const { return *definition_; }

 private:
  void* Extra(REFIID) { return nullptr; }
  template <typename Fake, typename Interface>
  HRESULT Hand(const char* method, Interface** out) {
    *out = nullptr;
    HRESULT answer = store_.Answer(method);
    if (FAILED(answer)) return answer;
    *out = new Fake(store_, definition_);
    return answer;
  }
  std::shared_ptr<Definition> definition_;
};

class FakeRegisteredTask : public IRegisteredTask, public Counted {
 public:
  FakeRegisteredTask(Store& store, const std::wstring& key) : Counted(store), key_(key) {}
  FAKE_UNKNOWN_BODY(IRegisteredTask)
  FAKE_DISPATCH_BODY
  FAKE_NOTIMPL(get_Name, (BSTR*))
  FAKE_NOTIMPL(get_Path, (BSTR*))
  FAKE_NOTIMPL(get_Enabled, (VARIANT_BOOL*))
  FAKE_NOTIMPL(put_Enabled, (VARIANT_BOOL))
  FAKE_NOTIMPL(Run, (VARIANT, IRunningTask**))
  FAKE_NOTIMPL(RunEx, (VARIANT, LONG, LONG, BSTR, IRunningTask**))
  FAKE_NOTIMPL(GetInstances, (LONG, IRunningTaskCollection**))
  FAKE_NOTIMPL(get_LastRunTime, (DATE*))
  FAKE_NOTIMPL(get_LastTaskResult, (LONG*))
  FAKE_NOTIMPL(get_NumberOfMissedRuns, (LONG*))
  FAKE_NOTIMPL(get_NextRunTime, (DATE*))
  FAKE_NOTIMPL(get_Xml, (BSTR*))
  FAKE_NOTIMPL(GetSecurityDescriptor, (LONG, BSTR*))
  FAKE_NOTIMPL(SetSecurityDescriptor, (BSTR, LONG))
  FAKE_NOTIMPL(GetRunTimes, (const LPSYSTEMTIME, const LPSYSTEMTIME, DWORD*, LPSYSTEMTIME*))
  HRESULT STDMETHODCALLTYPE get_State(TASK_STATE* state) override {
    HRESULT answer = store_.Answer("IRegisteredTask::get_State");
    if (FAILED(answer)) return answer;
    auto found = store_.tasks.find(key_);
    if (found == store_.tasks.end()) return kNotFound;
    *state = static_cast<TASK_STATE>(found->second.state);
    return answer;
  }
  HRESULT STDMETHODCALLTYPE get_Definition(ITaskDefinition** out) override {
    *out = nullptr;
    HRESULT answer = store_.Answer("IRegisteredTask::get_Definition");
    if (FAILED(answer)) return answer;
    auto found = store_.tasks.find(key_);
    if (found == store_.tasks.end()) return kNotFound;
    *out = new FakeDefinition(store_, found->second.definition);
    return answer;
  }
  HRESULT STDMETHODCALLTYPE Stop(LONG flags) override {
    HRESULT answer = store_.Answer("IRegisteredTask::Stop");
    auto found = store_.tasks.find(key_);
    if (found != store_.tasks.end()) {
      ++found->second.stop_calls;
      if (SUCCEEDED(answer) && flags == 0) found->second.state = kStateReady;
    }
    return answer;
  }

 private:
  void* Extra(REFIID) { return nullptr; }
  std::wstring key_;
};

class FakeFolder : public ITaskFolder, public Counted {
 public:
  FakeFolder(Store& store, const std::wstring& path) : Counted(store), path_(path) {}
  FAKE_UNKNOWN_BODY(ITaskFolder)
  FAKE_DISPATCH_BODY
  FAKE_NOTIMPL(get_Name, (BSTR*))
  FAKE_NOTIMPL(get_Path, (BSTR*))
  FAKE_NOTIMPL(GetFolder, (BSTR, ITaskFolder**))
  FAKE_NOTIMPL(GetFolders, (LONG, ITaskFolderCollection**))
  FAKE_NOTIMPL(CreateFolder, (BSTR, VARIANT, ITaskFolder**))
  FAKE_NOTIMPL(DeleteFolder, (BSTR, LONG))
  FAKE_NOTIMPL(GetTasks, (LONG, IRegisteredTaskCollection**))
  FAKE_NOTIMPL(RegisterTask, (BSTR, BSTR, LONG, VARIANT, VARIANT, TASK_LOGON_TYPE, VARIANT, IRegisteredTask**))
  FAKE_NOTIMPL(GetSecurityDescriptor, (LONG, BSTR*))
  FAKE_NOTIMPL(SetSecurityDescriptor, (BSTR, LONG))
  HRESULT STDMETHODCALLTYPE GetTask(BSTR path, IRegisteredTask** out) override {
    *out = nullptr;
    HRESULT answer = store_.Answer("ITaskFolder::GetTask");
    if (FAILED(answer)) return answer;
    std::wstring key = Store::Key(path_, FromBstr(path));
    if (store_.tasks.find(key) == store_.tasks.end()) return kNotFound;
    *out = new FakeRegisteredTask(store_, key);
    return answer;
  }
  HRESULT STDMETHODCALLTYPE DeleteTask(BSTR name, LONG flags) override {
    store_.delete_flags.push_back(flags);
    HRESULT answer = store_.Answer("ITaskFolder::DeleteTask");
    if (FAILED(answer)) return answer;
    auto found = store_.tasks.find(Store::Key(path_, FromBstr(name)));
    if (found == store_.tasks.end()) return kNotFound;
    store_.tasks.erase(found);
    return answer;
  }
  HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR path, ITaskDefinition* definition, LONG flags, VARIANT user,
                                                   VARIANT password, TASK_LOGON_TYPE logon, VARIANT sddl,
                                                   IRegisteredTask** out) override {
    *out = nullptr;
    ++store_.register_calls;
    RegisterCall& call = store_.last_register;
    call.folder = path_;
    call.path = FromBstr(path);
    call.flags = flags;
    call.user_type = user.vt;
    call.password_type = password.vt;
    call.logon_type = logon;
    call.sddl_type = sddl.vt;
    call.sddl_is_null = sddl.vt != VT_BSTR || sddl.bstrVal == nullptr;
    call.sddl = sddl.vt == VT_BSTR ? FromBstr(sddl.bstrVal) : std::wstring();
    HRESULT answer = store_.Answer("ITaskFolder::RegisterTaskDefinition");
    if (FAILED(answer)) return answer;
    if (!definition) return E_POINTER;
    std::wstring key = Store::Key(path_, call.path);
    RegisteredTask task;
    task.definition = static_cast<FakeDefinition*>(definition)->Content();
    store_.tasks[key] = task;
    *out = new FakeRegisteredTask(store_, key);
    return answer;
  }

 private:
  void* Extra(REFIID) { return nullptr; }
  std::wstring path_;
};

class FakeTaskService : public ITaskService, public Counted {
 public:
  explicit FakeTaskService(Store& store) : Counted(store) {}
  FAKE_UNKNOWN_BODY(ITaskService)
  FAKE_DISPATCH_BODY
  FAKE_NOTIMPL(GetRunningTasks, (LONG, IRunningTaskCollection**))
  FAKE_NOTIMPL(get_Connected, (VARIANT_BOOL*))
  FAKE_NOTIMPL(get_TargetServer, (BSTR*))
  FAKE_NOTIMPL(get_ConnectedUser, (BSTR*))
  FAKE_NOTIMPL(get_ConnectedDomain, (BSTR*))
  FAKE_NOTIMPL(get_HighestVersion, (DWORD*))
  HRESULT STDMETHODCALLTYPE Connect(VARIANT server, VARIANT user, VARIANT domain, VARIANT password) override {
    ++store_.connect_calls;
    store_.connect_types[0] = server.vt;
    store_.connect_types[1] = user.vt;
    store_.connect_types[2] = domain.vt;
    store_.connect_types[3] = password.vt;
    HRESULT answer = store_.Answer("ITaskService::Connect");
    if (SUCCEEDED(answer)) connected_ = true;
    return answer;
  }
  HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** out) override {
    *out = nullptr;
    store_.folders_asked.push_back(FromBstr(path));
    if (!connected_) return HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED);
    HRESULT answer = store_.Answer("ITaskService::GetFolder");
    if (FAILED(answer)) return answer;
    *out = new FakeFolder(store_, FromBstr(path));
    return answer;
  }
  HRESULT STDMETHODCALLTYPE NewTask(DWORD flags, ITaskDefinition** out) override {
    *out = nullptr;
    store_.new_task_flags.push_back(static_cast<LONG>(flags));
    if (!connected_) return HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED);
    HRESULT answer = store_.Answer("ITaskService::NewTask");
    if (FAILED(answer)) return answer;
    *out = new FakeDefinition(store_, Definition());
    return answer;
  }

 private:
  void* Extra(REFIID) { return nullptr; }
  bool connected_ = false;
};

// --- Task Scheduler 1.0 ------------------------------------------------------------------------

class FakeTask : public ITask, public IPersistFile, public Counted {
 public:
  FakeTask(Store& store, const std::wstring& name, const WorkItem& item) : Counted(store), name_(name), item_(item) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
  ULONG STDMETHODCALLTYPE Release() override { return Drop(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, utils::com::kIidTaskV1)) {
      *out = static_cast<ITask*>(this);
    } else if (IsEqualGUID(id, utils::com::kIidPersistFile)) {
      *out = static_cast<IPersistFile*>(this);
    }
    if (!*out) return E_NOINTERFACE;
    Add();
    return S_OK;
  }
  // IScheduledWorkItem
  FAKE_NOTIMPL(CreateTrigger, (WORD*, ITaskTrigger**))
  FAKE_NOTIMPL(DeleteTrigger, (WORD))
  FAKE_NOTIMPL(GetTriggerCount, (WORD*))
  FAKE_NOTIMPL(GetTrigger, (WORD, ITaskTrigger**))
  FAKE_NOTIMPL(GetTriggerString, (WORD, LPWSTR*))
  FAKE_NOTIMPL(GetRunTimes, (const LPSYSTEMTIME, const LPSYSTEMTIME, WORD*, LPSYSTEMTIME*))
  FAKE_NOTIMPL(GetNextRunTime, (SYSTEMTIME*))
  FAKE_NOTIMPL(SetIdleWait, (WORD, WORD))
  FAKE_NOTIMPL(GetIdleWait, (WORD*, WORD*))
  FAKE_NOTIMPL(Run, ())
  FAKE_NOTIMPL(EditWorkItem, (HWND, DWORD))
  FAKE_NOTIMPL(GetMostRecentRunTime, (SYSTEMTIME*))
  FAKE_NOTIMPL(GetExitCode, (DWORD*))
  FAKE_NOTIMPL(SetComment, (LPCWSTR))
  FAKE_NOTIMPL(GetComment, (LPWSTR*))
  FAKE_NOTIMPL(SetCreator, (LPCWSTR))
  FAKE_NOTIMPL(GetCreator, (LPWSTR*))
  FAKE_NOTIMPL(SetWorkItemData, (WORD, BYTE*))
  FAKE_NOTIMPL(GetWorkItemData, (WORD*, BYTE**))
  FAKE_NOTIMPL(SetErrorRetryCount, (WORD))
  FAKE_NOTIMPL(GetErrorRetryCount, (WORD*))
  FAKE_NOTIMPL(SetErrorRetryInterval, (WORD))
  FAKE_NOTIMPL(GetErrorRetryInterval, (WORD*))
  FAKE_NOTIMPL(SetFlags, (DWORD))
  FAKE_NOTIMPL(GetFlags, (DWORD*))
  FAKE_NOTIMPL(SetAccountInformation, (LPCWSTR, LPCWSTR))
  FAKE_NOTIMPL(GetAccountInformation, (LPWSTR*))
  HRESULT STDMETHODCALLTYPE Terminate() override {
    ++item_.terminate_calls;
    auto found = store_.items.find(name_);
    if (found != store_.items.end()) ++found->second.terminate_calls;
    HRESULT answer = store_.Answer("ITask::Terminate");
    if (SUCCEEDED(answer) && found != store_.items.end()) found->second.status = kTaskStatusReady;
    return answer;
  }
  HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override {
    HRESULT answer = store_.Answer("ITask::GetStatus");
    if (FAILED(answer)) return answer;
    *status = item_.status;
    return answer;
  }
  // ITask
  FAKE_NOTIMPL(SetPriority, (DWORD))
  FAKE_NOTIMPL(GetPriority, (DWORD*))
  FAKE_NOTIMPL(SetTaskFlags, (DWORD))
  FAKE_NOTIMPL(GetTaskFlags, (DWORD*))
  FAKE_NOTIMPL(SetMaxRunTime, (DWORD))
  FAKE_NOTIMPL(GetMaxRunTime, (DWORD*))
  HRESULT STDMETHODCALLTYPE SetApplicationName(LPCWSTR text) override {
    return Put("ITask::SetApplicationName", &item_.application, text);
  }
  HRESULT STDMETHODCALLTYPE GetApplicationName(LPWSTR* text) override {
    return Get("ITask::GetApplicationName", item_.application, text);
  }
  HRESULT STDMETHODCALLTYPE SetParameters(LPCWSTR text) override {
    return Put("ITask::SetParameters", &item_.parameters, text);
  }
  HRESULT STDMETHODCALLTYPE GetParameters(LPWSTR* text) override {
    return Get("ITask::GetParameters", item_.parameters, text);
  }
  HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR text) override {
    return Put("ITask::SetWorkingDirectory", &item_.directory, text);
  }
  HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR* text) override {
    return Get("ITask::GetWorkingDirectory", item_.directory, text);
  }
  // IPersistFile
  FAKE_NOTIMPL(GetClassID, (CLSID*))
  FAKE_NOTIMPL(IsDirty, ())
  FAKE_NOTIMPL(Load, (LPCOLESTR, DWORD))
  FAKE_NOTIMPL(SaveCompleted, (LPCOLESTR))
  FAKE_NOTIMPL(GetCurFile, (LPOLESTR*))
  HRESULT STDMETHODCALLTYPE Save(LPCOLESTR file_name, BOOL remember) override {
    store_.saved_file_names.push_back(file_name ? file_name : L"(null)");
    store_.saved_remember.push_back(remember);
    HRESULT answer = store_.Answer("IPersistFile::Save");
    if (FAILED(answer)) return answer;
    ++item_.saves;
    store_.items[name_] = item_;
    return answer;
  }

 private:
  HRESULT Put(const char* method, std::wstring* value, LPCWSTR text) {
    HRESULT answer = store_.Answer(method);
    if (SUCCEEDED(answer)) *value = text ? text : L"";
    return answer;
  }
  HRESULT Get(const char* method, const std::wstring& value, LPWSTR* out) {
    *out = nullptr;
    HRESULT answer = store_.Answer(method);
    if (FAILED(answer)) return answer;
    HRESULT made = ToTaskMem(value, out);
    return FAILED(made) ? made : answer;
  }
  std::wstring name_;
  WorkItem item_;
};

class FakeTaskScheduler : public ITaskScheduler, public Counted {
 public:
  explicit FakeTaskScheduler(Store& store) : Counted(store) {}
  FAKE_UNKNOWN_BODY(ITaskScheduler)
  FAKE_NOTIMPL(SetTargetComputer, (LPCWSTR))
  FAKE_NOTIMPL(GetTargetComputer, (LPWSTR*))
  FAKE_NOTIMPL(Enum, (IEnumWorkItems**))
  FAKE_NOTIMPL(AddWorkItem, (LPCWSTR, IScheduledWorkItem*))
  FAKE_NOTIMPL(IsOfType, (LPCWSTR, REFIID))
  HRESULT STDMETHODCALLTYPE Activate(LPCWSTR name, REFIID id, IUnknown** out) override {
    *out = nullptr;
    if (!IsEqualGUID(id, utils::com::kIidTaskV1)) store_.activate_id_right = false;
    HRESULT answer = store_.Answer("ITaskScheduler::Activate");
    if (FAILED(answer)) return answer;
    auto found = store_.items.find(name);
    if (found == store_.items.end()) return kNotFound;
    *out = static_cast<ITask*>(new FakeTask(store_, name, found->second));
    return answer;
  }
  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR name) override {
    HRESULT answer = store_.Answer("ITaskScheduler::Delete");
    if (FAILED(answer)) return answer;
    auto found = store_.items.find(name);
    if (found == store_.items.end()) return kNotFound;
    store_.items.erase(found);
    return answer;
  }
  HRESULT STDMETHODCALLTYPE NewWorkItem(LPCWSTR name, REFCLSID class_id, REFIID id, IUnknown** out) override {
    *out = nullptr;
    if (!IsEqualGUID(class_id, utils::com::kClsidTaskV1) || !IsEqualGUID(id, utils::com::kIidTaskV1)) {
      store_.new_work_item_ids_right = false;
    }
    HRESULT answer = store_.Answer("ITaskScheduler::NewWorkItem");
    if (FAILED(answer)) return answer;
    if (store_.items.find(name) != store_.items.end()) return kExists;
    *out = static_cast<ITask*>(new FakeTask(store_, name, WorkItem()));
    return answer;
  }

 private:
  void* Extra(REFIID) { return nullptr; }
};

#undef FAKE_UNKNOWN_BODY
#undef FAKE_DISPATCH_BODY
#undef FAKE_NOTIMPL

// The creation seam's target: the store is the context.
inline HRESULT CreateFake(void* context, REFCLSID class_id, REFIID interface_id, void** object) {
  Store& store = *static_cast<Store*>(context);
  *object = nullptr;
  if (IsEqualGUID(class_id, utils::com::kClsidTaskSchedulerV1) &&
      IsEqualGUID(interface_id, utils::com::kIidTaskSchedulerV1)) {
    ++store.created_v1;
    if (FAILED(store.create_v1)) return store.create_v1;
    *object = static_cast<ITaskScheduler*>(new FakeTaskScheduler(store));
    return store.create_v1;
  }
  if (IsEqualGUID(class_id, utils::com::kClsidTaskSchedulerV2) &&
      IsEqualGUID(interface_id, utils::com::kIidTaskServiceV2)) {
    ++store.created_v2;
    if (FAILED(store.create_v2)) return store.create_v2;
    *object = static_cast<ITaskService*>(new FakeTaskService(store));
    return store.create_v2;
  }
  return REGDB_E_CLASSNOTREG;
}

// Routes object creation to a fresh store for the life of the object.
class ScopedFakeScheduler {
 public:
  ScopedFakeScheduler() { utils::com::SetComObjectCreator(CreateFake, &store); }
  ~ScopedFakeScheduler() { utils::com::SetComObjectCreator(nullptr, nullptr); }
  ScopedFakeScheduler(const ScopedFakeScheduler&) = delete;
  ScopedFakeScheduler& operator=(const ScopedFakeScheduler&) = delete;

  // A registered 2.0 task in the root folder.
  void AddTask(const std::wstring& name, const Definition& definition, int state = kStateReady) {
    RegisteredTask task;
    task.definition = definition;
    task.state = state;
    store.tasks[Store::Key(L"", name)] = task;
  }

  Store store;
};

}  // namespace fake_ts
