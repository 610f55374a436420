#pragma once
// Wrappers over the Task Scheduler 1.0 and 2.0 interfaces, a few methods each: just what the
// product's log-on task needs.
//
// Common rules: an operation on an empty wrapper fails at once (null, false, "", 0, or -1 for
// an action type). An operation that yields another interface returns a new wrapper that owns
// it, or null unless the method answered S_OK. Setters are true only for S_OK; getters return
// "" (texts) or the failure value (numbers) when the method did not answer S_OK. Where an
// operation takes an error out-pointer, a failing HRESULT (never S_OK) is stored there.

#include <windows.h>
#include <objbase.h>
#include <mstask.h>
#include <taskschd.h>

#include <memory>
#include <string>
#include <vector>

#include "system/com/com_object.h"

namespace utils {
namespace com {

// Identifiers of the classes and interfaces used (kept here so that nothing depends on which
// import library defines them).
inline constexpr CLSID kClsidTaskSchedulerV1 = {0x148BD52A, 0xA2AB, 0x11CE, {0xB1, 0x1F, 0x00, 0xAA, 0x00, 0x53, 0x05, 0x03}};
inline constexpr IID kIidTaskSchedulerV1 = {0x148BD527, 0xA2AB, 0x11CE, {0xB1, 0x1F, 0x00, 0xAA, 0x00, 0x53, 0x05, 0x03}};
inline constexpr CLSID kClsidTaskV1 = {0x148BD520, 0xA2AB, 0x11CE, {0xB1, 0x1F, 0x00, 0xAA, 0x00, 0x53, 0x05, 0x03}};
inline constexpr IID kIidTaskV1 = {0x148BD524, 0xA2AB, 0x11CE, {0xB1, 0x1F, 0x00, 0xAA, 0x00, 0x53, 0x05, 0x03}};
inline constexpr IID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr CLSID kClsidTaskSchedulerV2 = {0x0F87369F, 0xA4E5, 0x4CFC, {0xBD, 0x3E, 0x73, 0xE6, 0x15, 0x45, 0x72, 0xDD}};
inline constexpr IID kIidTaskServiceV2 = {0x2FABA4C7, 0x4DA9, 0x4013, {0x96, 0x97, 0x20, 0xCC, 0x3F, 0xD4, 0x0F, 0x85}};
inline constexpr IID kIidExecAction = {0x4C3D624D, 0xFD6B, 0x49A3, {0xB9, 0xB7, 0x09, 0xCB, 0x3C, 0xD3, 0xF0, 0x47}};

// Values of the Task Scheduler's own enumerations that the product uses.
inline constexpr HRESULT kTaskStatusRunningV1 = 0x00041301;  // SCHED_S_TASK_RUNNING
inline constexpr int kTaskStateRunning = 4;                  // TASK_STATE_RUNNING
inline constexpr int kTaskActionExec = 0;                    // TASK_ACTION_EXEC
inline constexpr int kTaskTriggerLogon = 9;                  // TASK_TRIGGER_LOGON
inline constexpr int kTaskCreateOrUpdate = 6;                // TASK_CREATE_OR_UPDATE
inline constexpr int kTaskRunLevelLua = 0;                   // TASK_RUNLEVEL_LUA
inline constexpr int kTaskRunLevelHighest = 1;               // TASK_RUNLEVEL_HIGHEST
inline constexpr int kTaskLogonNone = 0;                     // TASK_LOGON_NONE
inline constexpr int kTaskLogonInteractiveToken = 3;         // TASK_LOGON_INTERACTIVE_TOKEN

// --- Task Scheduler 1.0 ------------------------------------------------------------------------

class IPersistFileTaskObject : public IComBasic {
 public:
  explicit IPersistFileTaskObject(IPersistFile* file) : IComBasic(file) {}
  // An empty name saves the work item under its own name.
  bool Save(const std::wstring& file_name, bool remember);

 private:
  IPersistFile* Interface() const { return static_cast<IPersistFile*>(Pointer()); }
};

class ITaskSchedulerV1Object : public IComBasic {
 public:
  explicit ITaskSchedulerV1Object(ITask* task) : IComBasic(task) {}

  bool SetApplicationName(const std::wstring& name);
  std::wstring GetApplicationName() const;
  bool SetParameters(const std::wstring& parameters);
  std::wstring GetParameters() const;
  bool SetWorkingDirectory(const std::wstring& directory);
  std::wstring GetWorkingDirectory() const;

  // Terminates the work item when it is running; true when it is not running (any more).
  bool StopIfRunning(HRESULT* error = nullptr);
  // Saves the work item under its own name (remembered as its file).
  bool Save();
  std::unique_ptr<IPersistFileTaskObject> GetPersistFile() const;

 private:
  ITask* Interface() const { return static_cast<ITask*>(Pointer()); }
};

class ITaskSchedulerV1Com : public ITaskSchedulerCom {
 public:
  // Created at once unless COM creation is off; ready when created.
  ITaskSchedulerV1Com();

  std::unique_ptr<ITaskSchedulerV1Object> NewWorkItem(const std::wstring& name, HRESULT* error = nullptr);
  std::unique_ptr<ITaskSchedulerV1Object> Activate(const std::wstring& name);
  bool Delete(const std::wstring& name, HRESULT* error = nullptr);

 private:
  ITaskScheduler* Interface() const { return static_cast<ITaskScheduler*>(Pointer()); }
};

// --- Task Scheduler 2.0 ------------------------------------------------------------------------

class ITaskSchedulerV2Trigger : public IComBasic {
 public:
  explicit ITaskSchedulerV2Trigger(ITrigger* trigger) : IComBasic(trigger) {}
};

class ITaskSchedulerV2TriggersCollection : public IComBasic {
 public:
  explicit ITaskSchedulerV2TriggersCollection(ITriggerCollection* triggers) : IComBasic(triggers) {}
  std::unique_ptr<ITaskSchedulerV2Trigger> Create(int type);

 private:
  ITriggerCollection* Interface() const { return static_cast<ITriggerCollection*>(Pointer()); }
};

class ITaskSchedulerV2ActionExec : public IComBasic {
 public:
  explicit ITaskSchedulerV2ActionExec(IExecAction* action) : IComBasic(action) {}

  bool SetPath(const std::wstring& path);
  std::wstring GetPath() const;
  bool SetArguments(const std::wstring& arguments);
  std::wstring GetArguments() const;
  bool SetWorkingDirectory(const std::wstring& directory);
  std::wstring GetWorkingDirectory() const;

 private:
  IExecAction* Interface() const { return static_cast<IExecAction*>(Pointer()); }
};

class ITaskSchedulerV2Action : public IComBasic {
 public:
  explicit ITaskSchedulerV2Action(IAction* action) : IComBasic(action) {}

  // The TASK_ACTION_TYPE, or -1.
  int GetType() const;
  // The executable-action view; null unless the type is TASK_ACTION_EXEC.
  std::unique_ptr<ITaskSchedulerV2ActionExec> AsExecAction() const;

 private:
  IAction* Interface() const { return static_cast<IAction*>(Pointer()); }
};

class ITaskSchedulerV2ActionsCollection : public IComBasic {
 public:
  explicit ITaskSchedulerV2ActionsCollection(IActionCollection* actions) : IComBasic(actions) {}

  std::unique_ptr<ITaskSchedulerV2Action> Create(int type);
  // The actions in collection order (indexes 1 to the count); items that cannot be read are left out.
  std::vector<std::unique_ptr<ITaskSchedulerV2Action>> List() const;

 private:
  IActionCollection* Interface() const { return static_cast<IActionCollection*>(Pointer()); }
};

class ITaskSchedulerV2Principal : public IComBasic {
 public:
  explicit ITaskSchedulerV2Principal(IPrincipal* principal) : IComBasic(principal) {}

  bool SetRunLevel(int level);
  bool SetLogonType(int type);
  // 0 when the value cannot be read.
  int GetRunLevel() const;
  int GetLogonType() const;

 private:
  IPrincipal* Interface() const { return static_cast<IPrincipal*>(Pointer()); }
};

class ITaskSchedulerV2Settings : public IComBasic {
 public:
  explicit ITaskSchedulerV2Settings(ITaskSettings* settings) : IComBasic(settings) {}

  bool SetDisallowStartIfOnBatteries(bool disallow);
  bool SetStopIfGoingOnBatteries(bool stop);

 private:
  ITaskSettings* Interface() const { return static_cast<ITaskSettings*>(Pointer()); }
};

class ITaskSchedulerV2Definition : public IComBasic {
 public:
  explicit ITaskSchedulerV2Definition(ITaskDefinition* definition) : IComBasic(definition) {}

  std::unique_ptr<ITaskSchedulerV2Settings> GetSettings() const;
  std::unique_ptr<ITaskSchedulerV2Principal> GetPrincipal() const;
  std::unique_ptr<ITaskSchedulerV2ActionsCollection> GetActions() const;
  std::unique_ptr<ITaskSchedulerV2TriggersCollection> GetTriggers() const;

  // The held interface, still owned by the wrapper.
  ITaskDefinition* Interface() const { return static_cast<ITaskDefinition*>(Pointer()); }
};

class ITaskSchedulerV2Object : public IComBasic {
 public:
  explicit ITaskSchedulerV2Object(IRegisteredTask* task) : IComBasic(task) {}

  std::unique_ptr<ITaskSchedulerV2Definition> GetDefinition() const;
  // Stops the task when its state is running; true when it is not running (any more).
  bool StopIfRunning(HRESULT* error = nullptr);

 private:
  IRegisteredTask* Interface() const { return static_cast<IRegisteredTask*>(Pointer()); }
};

class IFolderTaskSchedulerV2 : public IComBasic {
 public:
  explicit IFolderTaskSchedulerV2(ITaskFolder* folder) : IComBasic(folder) {}

  // Registers the definition under the path with the given creation flags and log-on type, for
  // no particular user and no password, with an empty security descriptor.
  std::unique_ptr<ITaskSchedulerV2Object> RegisterTaskDefinition(const std::wstring& path,
                                                                 const ITaskSchedulerV2Definition& definition,
                                                                 int flags, int logon_type,
                                                                 HRESULT* error = nullptr);
  std::unique_ptr<ITaskSchedulerV2Object> GetTask(const std::wstring& path) const;
  bool DeleteTask(const std::wstring& path, HRESULT* error = nullptr);

 private:
  ITaskFolder* Interface() const { return static_cast<ITaskFolder*>(Pointer()); }
};

class ITaskSchedulerV2Com : public ITaskSchedulerCom {
 public:
  // Created and connected (local computer, current user) at once unless COM creation is off;
  // ready when both succeeded. A created but unconnected service is kept: its calls fail.
  ITaskSchedulerV2Com();

  std::unique_ptr<IFolderTaskSchedulerV2> GetFolder(const std::wstring& path) const;
  std::unique_ptr<ITaskSchedulerV2Definition> NewTask() const;

 private:
  ITaskService* Interface() const { return static_cast<ITaskService*>(Pointer()); }
};

}  // namespace com
}  // namespace utils
