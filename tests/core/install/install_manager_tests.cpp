#include "core/install/install_manager.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/buffer/byte_buffer.h"
#include "foundation/logging/debug.h"
#include "foundation/path/path_functions.h"
#include "foundation/text/wide_text.h"
#include "system/com/fake_task_scheduler.h"
#include "system/environment/system_environment.h"
#include "system/process/process_launch.h"
#include "system/registry/registry_key.h"
#include "system/security/privileges.h"
#include "tests/support/test_files.h"

namespace {

using sdk::core::InstallManager;
using sdk::core::InstallManagerTestHooks;
using txtest::IsFolder;
using txtest::PathExists;
using txtest::ProgramFolder;
using txtest::ReadBytes;
using txtest::RemoveTree;
using txtest::UniqueTag;
using txtest::WriteBytes;

constexpr wchar_t kMissing[] = L"<missing>";

std::wstring OwnPath() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

// A folder of the test's own below the temporary folder, and the process logger pointed at a
// file in it at level 3.
class ScratchFolder : public txtest::ScratchFolder {
 public:
  ScratchFolder() : txtest::ScratchFolder(L"install"), log_file_(Path(L"install_debug.log")) {
    saved_level_ = utils::debug::Debug::Instance().GetLevel();
    utils::debug::Debug::Instance().SetLogFile(log_file_);
    utils::debug::Debug::Instance().SetLevel(utils::debug::kLogDebug);
  }
  ~ScratchFolder() {
    utils::debug::Debug::Instance().SetLogFile(L"");
    utils::debug::Debug::Instance().SetLevel(saved_level_);
  }

  std::string Log() const { return ReadBytes(log_file_, ""); }
  bool Logged(const std::wstring& text) const { return Log().find(utils::WideToUtf8(text)) != std::string::npos; }
  void ClearLog() const { DeleteFileW(log_file_.c_str()); }

 private:
  std::wstring log_file_;
  int32_t saved_level_ = 0;
};

// HKCU\Software\<unique company>: the test's own Run key and shell-extension keys live below it.
class ScratchKey {
 public:
  ScratchKey() : company_(UniqueTag(L"TarvexInstallTest")) {}
  ~ScratchKey() {
    RegDeleteTreeW(HKEY_CURRENT_USER, CompanyPath().c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, CompanyPath().c_str());
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  const std::wstring& Company() const { return company_; }
  std::wstring CompanyPath() const { return L"Software\\" + company_; }

  static bool Create(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }
  static bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // The value's bytes exactly as stored, or kMissing (as bytes) when it is not there.
  static std::wstring RawValue(const std::wstring& path, const std::wstring& name, DWORD* type = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
      return kMissing;
    }
    DWORD size = 0;
    DWORD value_type = 0;
    std::wstring data = kMissing;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &value_type, nullptr, &size) == ERROR_SUCCESS) {
      std::vector<BYTE> bytes(size + 2, 0);
      if (RegQueryValueExW(key, name.c_str(), nullptr, &value_type, bytes.data(), &size) == ERROR_SUCCESS) {
        data.assign(reinterpret_cast<const wchar_t*>(bytes.data()), size / sizeof(wchar_t));
      }
    }
    RegCloseKey(key);
    if (type) *type = value_type;
    return data;
  }

 private:
  std::wstring company_;
};

// A REG_SZ text with its terminating NUL, as the Run value is stored.
std::wstring WithNul(const std::wstring& text) { return text + std::wstring(1, L'\0'); }

// --- Start-up entries ---------------------------------------------------------------------------

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_key_ = key_.CompanyPath() + L"\\Run";
    ASSERT_TRUE(ScratchKey::Create(run_key_));
    hooks_.run_root = HKEY_CURRENT_USER;
    hooks_.run_key = run_key_.c_str();
    sdk::core::SetInstallManagerHooksForTesting(&hooks_);
    name_ = UniqueTag(L"TxProgram");
  }
  void TearDown() override {
    sdk::core::SetInstallManagerHooksForTesting(nullptr);
    EXPECT_EQ(0, store_.alive) << "a COM reference was not released";
  }

  std::wstring RunValue(DWORD* type = nullptr) const { return ScratchKey::RawValue(run_key_, name_, type); }
  bool SetRunValue(const std::wstring& text) const {
    return RegSetKeyValueW(HKEY_CURRENT_USER, run_key_.c_str(), name_.c_str(), REG_SZ, text.c_str(),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  bool HasTask() { return store_.tasks.count(fake_ts::Store::Key(L"", name_)) != 0; }
  fake_ts::Definition& Task() { return store_.tasks[fake_ts::Store::Key(L"", name_)].definition; }
  void AddTask(const std::wstring& path, const std::wstring& parameters, int run_level = 1, int logon_type = 3) {
    fake_ts::Definition definition;
    definition.actions = {{0, path, parameters, L""}};
    definition.run_level = run_level;
    definition.logon_type = logon_type;
    fake_.AddTask(name_, definition);
  }
  bool Called(const char* method) const {
    return std::find(store_.calls.begin(), store_.calls.end(), method) != store_.calls.end();
  }

  ScratchFolder folder_;
  ScratchKey key_;
  std::wstring run_key_;
  std::wstring name_;
  InstallManagerTestHooks hooks_;
  fake_ts::ScopedFakeScheduler fake_;
  fake_ts::Store& store_ = fake_.store;
};

TEST_F(StartupTest, RunValueHoldsTheProgramQuotedWhenItHasABlankAndItsParameters) {
  struct Case {
    std::wstring path;
    std::wstring parameters;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"", L"-minimize", OwnPath() + L" -minimize"},  // the running program (no blank in its path)
      {L"C:\\Program Files\\Tarvex\\tarvex.exe", L"", L"\"C:\\Program Files\\Tarvex\\tarvex.exe\""},
      {L"C:\\Program Files\\Tarvex\\tarvex.exe", L"-minimize", L"\"C:\\Program Files\\Tarvex\\tarvex.exe\" -minimize"},
      {L"C:\\Tarvex\\tarvex.exe", L"-minimize -autoscan", L"C:\\Tarvex\\tarvex.exe -minimize -autoscan"},
      {L"\"C:\\Program Files\\T\\t.exe\"", L"-x", L"\"C:\\Program Files\\T\\t.exe\" -x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "path: " << utils::WideToUtf8(c.path));
    ASSERT_TRUE(InstallManager::RegisterAtStartup(true, name_, c.path, L"", c.parameters, false));
    DWORD type = 0;
    EXPECT_EQ(WithNul(c.expected), RunValue(&type));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_FALSE(HasTask());

    EXPECT_TRUE(InstallManager::RegisterAtStartup(false, name_, c.path, L"", c.parameters, false));
    EXPECT_EQ(kMissing, RunValue());
  }
  EXPECT_EQ(0, store_.register_calls);
}

TEST_F(StartupTest, TheRunValueIsWrittenOnlyWhenItsBytesDiffer) {
  const std::wstring program = L"C:\\Tarvex\\tarvex.exe";
  ASSERT_TRUE(InstallManager::RegisterAtStartup(true, name_, program, L"", L"-minimize", false));
  EXPECT_TRUE(folder_.Logged(L"[InstallManager::RegisterAtStartup] Creating RUN key, name=" + name_));

  folder_.ClearLog();
  EXPECT_TRUE(InstallManager::RegisterAtStartup(true, name_, program, L"", L"-minimize", false));
  EXPECT_FALSE(folder_.Logged(L"RUN key")) << folder_.Log();

  // The same text without its terminating NUL is other data and is rewritten.
  utils::system::RegistryKey raw(HKEY_CURRENT_USER, run_key_);
  ASSERT_TRUE(raw.SetValue(name_, utils::containers::ByteBuffer(program + L" -minimize", true), REG_SZ, true));
  ASSERT_EQ(program + L" -minimize", RunValue());
  folder_.ClearLog();
  EXPECT_TRUE(InstallManager::RegisterAtStartup(true, name_, program, L"", L"-minimize", false));
  EXPECT_TRUE(folder_.Logged(L"[InstallManager::RegisterAtStartup] Updating RUN key, name=" + name_));
  EXPECT_EQ(WithNul(program + L" -minimize"), RunValue());

  folder_.ClearLog();
  EXPECT_TRUE(InstallManager::RegisterAtStartup(true, name_, program, L"", L"-autoscan", false));
  EXPECT_TRUE(folder_.Logged(L"Updating RUN key"));
  EXPECT_EQ(WithNul(program + L" -autoscan"), RunValue());
}

TEST_F(StartupTest, RefusedArgumentsChangeNothing) {
  // An empty name would be the Run key's default value.
  EXPECT_FALSE(InstallManager::RegisterAtStartup(true, L"", L"C:\\Tarvex\\tarvex.exe", L"", L"", false));
  EXPECT_FALSE(InstallManager::RegisterAtStartup(false, L"", L"", L"", L"", false));
  EXPECT_EQ(kMissing, ScratchKey::RawValue(run_key_, L""));

  // A quote inside the path would end it early on the command line and make the rest arguments.
  const wchar_t* injected[] = {L"C:\\Tarvex\\tarvex.exe\" -evil \"x", L"\"C:\\a\"b.exe\"", L"\"\""};
  for (const wchar_t* path : injected) {
    SCOPED_TRACE(testing::Message() << "path: " << utils::WideToUtf8(path));
    ASSERT_TRUE(SetRunValue(L"C:\\old.exe"));
    EXPECT_FALSE(InstallManager::RegisterAtStartup(true, name_, path, L"", L"", false));
    EXPECT_EQ(WithNul(L"C:\\old.exe"), RunValue());
    EXPECT_FALSE(InstallManager::RegisterAtStartup(true, name_, path, L"", L"", true));
    EXPECT_EQ(WithNul(L"C:\\old.exe"), RunValue());
  }
  EXPECT_EQ(0, store_.register_calls);
}

TEST_F(StartupTest, ANameHoldingAPathSeparatorAddressesNoEntry) {
  // As a task name it would be a path into another folder of the Task Scheduler.
  for (const wchar_t* name : {L"..\\Other\\Task", L"Other/Task", L"\\Task", L"Task\\"}) {
    SCOPED_TRACE(testing::Message() << "name: " << utils::WideToUtf8(name));
    name_ = name;
    ASSERT_TRUE(SetRunValue(L"C:\\old.exe"));
    for (bool startup : {true, false}) {
      store_.calls.clear();
      SetLastError(0);
      EXPECT_FALSE(InstallManager::RegisterAtStartup(startup, name_, L"C:\\Tarvex\\tarvex.exe", L"", L"", true));
      EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
      EXPECT_EQ(WithNul(L"C:\\old.exe"), RunValue());
      EXPECT_TRUE(store_.calls.empty());
    }
    EXPECT_TRUE(folder_.Logged(L"[InstallManager::RegisterAtStartup] Refused name (" + name_ + L")"));
  }
  EXPECT_EQ(0, store_.register_calls);
}

TEST_F(StartupTest, RemovalWhenNothingIsRegisteredReportsTrue) {
  EXPECT_TRUE(InstallManager::RegisterAtStartup(false, name_, L"", L"", L"", true));
  EXPECT_TRUE(folder_.Logged(L"[InstallManager::RegisterAtStartup] Removing all startup entries, name=" + name_));
  EXPECT_EQ(kMissing, RunValue());
}

class StartupTaskTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    if (!utils::system::IsUserAdmin()) GTEST_SKIP() << "the scheduled task needs an administrator";
  }
};

TEST_F(StartupTaskTest, RegistrationCreatesTheLogonTaskAndDropsTheRunValue) {
  ASSERT_TRUE(SetRunValue(L"C:\\old.exe"));
  ASSERT_TRUE(InstallManager::RegisterAtStartup(true, name_, L"", L"", L"-minimize", true));
  EXPECT_EQ(kMissing, RunValue());
  ASSERT_TRUE(HasTask());
  ASSERT_EQ(1u, Task().actions.size());
  EXPECT_EQ(OwnPath(), Task().actions[0].path);
  EXPECT_EQ(L"-minimize", Task().actions[0].arguments);
  EXPECT_EQ(1, Task().run_level);
  EXPECT_EQ(3, Task().logon_type);
  EXPECT_TRUE(folder_.Logged(L"[InstallManager::RegisterAtStartup] Setting up scheduled task, name=" + name_));
  EXPECT_TRUE(folder_.Logged(L"[InstallManager::RegisterAtStartup] Registration, startup=1, name=" + name_ +
                             L", path=" + OwnPath() + L", svc=, admin=1"));
}

TEST_F(StartupTaskTest, AnIdenticalTaskIsKeptAndADifferentOneReplaced) {
  const std::wstring program = L"C:\\Tarvex\\tarvex.exe";
  AddTask(program, L"-minimize");
  EXPECT_TRUE(InstallManager::RegisterAtStartup(true, name_, program, L"", L"-minimize", true));
  EXPECT_EQ(0, store_.register_calls);
  EXPECT_FALSE(Called("ITaskFolder::DeleteTask"));

  struct Variant {
    const wchar_t* path;
    const wchar_t* parameters;
    int run_level;
    int logon_type;
  };
  const Variant variants[] = {
      {L"C:\\Tarvex\\tarvex.exe", L"-minimize", 0, 3},  // without highest privileges
      {L"C:\\Tarvex\\tarvex.exe", L"-minimize", 1, 1},  // not the interactive log-on
      {L"C:\\TARVEX\\tarvex.exe", L"-minimize", 1, 3},  // the path compares with case
      {L"C:\\Tarvex\\tarvex.exe", L"", 1, 3},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(testing::Message() << utils::WideToUtf8(v.path) << " " << v.run_level << " " << v.logon_type);
    store_.calls.clear();
    store_.register_calls = 0;
    AddTask(v.path, v.parameters, v.run_level, v.logon_type);
    EXPECT_TRUE(InstallManager::RegisterAtStartup(true, name_, program, L"", L"-minimize", true));
    EXPECT_TRUE(Called("ITaskFolder::DeleteTask"));
    EXPECT_EQ(1, store_.register_calls);
    EXPECT_EQ(program, Task().actions[0].path);
    EXPECT_EQ(L"-minimize", Task().actions[0].arguments);
    EXPECT_EQ(1, Task().run_level);
    EXPECT_EQ(3, Task().logon_type);
  }
}

TEST_F(StartupTaskTest, TaskFailuresDecideTheResult) {
  // A task that cannot be created fails the registration.
  store_.answers["ITaskFolder::RegisterTaskDefinition"] = E_ACCESSDENIED;
  EXPECT_FALSE(InstallManager::RegisterAtStartup(true, name_, L"C:\\Tarvex\\tarvex.exe", L"", L"", true));
  EXPECT_FALSE(HasTask());

  // A differing task that cannot be deleted stays and counts as registered.
  store_.answers.clear();
  store_.register_calls = 0;
  AddTask(L"C:\\old.exe", L"");
  store_.answers["ITaskFolder::DeleteTask"] = E_ACCESSDENIED;
  EXPECT_TRUE(InstallManager::RegisterAtStartup(true, name_, L"C:\\Tarvex\\tarvex.exe", L"", L"", true));
  EXPECT_EQ(L"C:\\old.exe", Task().actions[0].path);
  EXPECT_EQ(0, store_.register_calls);
}

TEST_F(StartupTaskTest, WithoutTheTaskARemovableTaskGivesWayToTheRunValue) {
  AddTask(L"C:\\old.exe", L"");
  EXPECT_TRUE(InstallManager::RegisterAtStartup(true, name_, L"C:\\Tarvex\\tarvex.exe", L"", L"", false));
  EXPECT_FALSE(HasTask());
  EXPECT_EQ(WithNul(L"C:\\Tarvex\\tarvex.exe"), RunValue());

  // A task that cannot be removed keeps starting the program: no Run value beside it.
  ASSERT_TRUE(InstallManager::RegisterAtStartup(false, name_, L"", L"", L"", false));
  AddTask(L"C:\\old.exe", L"");
  store_.answers["ITaskFolder::DeleteTask"] = E_ACCESSDENIED;
  EXPECT_TRUE(InstallManager::RegisterAtStartup(true, name_, L"C:\\Tarvex\\tarvex.exe", L"", L"", false));
  EXPECT_TRUE(HasTask());
  EXPECT_EQ(kMissing, RunValue());
}

TEST_F(StartupTaskTest, RemovalDeletesTheTaskAndTheRunValue) {
  AddTask(L"C:\\Tarvex\\tarvex.exe", L"");
  ASSERT_TRUE(SetRunValue(L"C:\\Tarvex\\tarvex.exe"));
  EXPECT_TRUE(InstallManager::RegisterAtStartup(false, name_, L"", L"", L"", true));
  EXPECT_FALSE(HasTask());
  EXPECT_EQ(kMissing, RunValue());
}

// A service of the test's own, never started (its program is the regsvr32 stand-in).
class ScratchService {
 public:
  explicit ScratchService(DWORD start_type) : name_(UniqueTag(L"TxInstallSvc")) {
    manager_ = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS);
    if (!manager_) return;
    const std::wstring binary = L"\"" + ProgramFolder() + L"\\txregsvr_standin.exe\"";
    service_ = CreateServiceW(manager_, name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              start_type, SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr, nullptr, nullptr,
                              nullptr);
  }
  ~ScratchService() {
    if (service_) {
      DeleteService(service_);
      CloseServiceHandle(service_);
    }
    if (manager_) CloseServiceHandle(manager_);
  }
  ScratchService(const ScratchService&) = delete;
  ScratchService& operator=(const ScratchService&) = delete;

  bool Created() const { return service_ != nullptr; }
  const std::wstring& Name() const { return name_; }
  DWORD StartType() const {
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service_, config, static_cast<DWORD>(buffer.size()), &needed)) return 0xFFFFFFFF;
    return config->dwStartType;
  }

 private:
  std::wstring name_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(StartupTest, AServiceStartsAutomaticallyInsteadOfTheOtherEntries) {
  for (DWORD start_type : {static_cast<DWORD>(SERVICE_DEMAND_START), static_cast<DWORD>(SERVICE_DISABLED)}) {
    SCOPED_TRACE(testing::Message() << "start type " << start_type);
    ScratchService service(start_type);
    ASSERT_TRUE(service.Created()) << GetLastError();
    ASSERT_TRUE(SetRunValue(L"C:\\Tarvex\\tarvex.exe"));
    AddTask(L"C:\\Tarvex\\tarvex.exe", L"");

    folder_.ClearLog();
    EXPECT_TRUE(InstallManager::RegisterAtStartup(true, name_, L"", service.Name(), L"-minimize", true));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), service.StartType());
    EXPECT_EQ(kMissing, RunValue());
    EXPECT_FALSE(HasTask());
    EXPECT_EQ(0, store_.register_calls);
    EXPECT_TRUE(folder_.Logged(L"[InstallManager::RegisterAtStartup] Setting up service as AUTO, svc=" + service.Name()));

    // Already automatic: nothing to set.
    folder_.ClearLog();
    EXPECT_TRUE(InstallManager::RegisterAtStartup(true, name_, L"", service.Name(), L"-minimize", true));
    EXPECT_FALSE(folder_.Logged(L"Setting up service as AUTO"));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), service.StartType());

    EXPECT_TRUE(InstallManager::RegisterAtStartup(false, name_, L"", service.Name(), L"", true));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), service.StartType());
  }
}

TEST_F(StartupTest, AServiceThatCannotBeReadFailsTheRegistration) {
  const std::wstring missing = UniqueTag(L"TxNoSuchService");
  ASSERT_TRUE(SetRunValue(L"C:\\Tarvex\\tarvex.exe"));
  EXPECT_FALSE(InstallManager::RegisterAtStartup(true, name_, L"", missing, L"", true));
  EXPECT_EQ(kMissing, RunValue());
  EXPECT_TRUE(InstallManager::RegisterAtStartup(false, name_, L"", missing, L"", true));
}

// --- Shell extension ----------------------------------------------------------------------------

struct ShellCall {
  std::wstring verb;
  std::wstring file;
  std::wstring parameters;
  int show = -1;
};

std::vector<ShellCall> g_shell_calls;
DWORD g_shell_failure = 0;

// The shell's elevated start, recorded and carried out with the stand-in instead of the program.
BOOL WINAPI FakeShellExecute(SHELLEXECUTEINFOW* info) {
  ShellCall call;
  call.verb = info->lpVerb ? info->lpVerb : L"";
  call.file = info->lpFile ? info->lpFile : L"";
  call.parameters = info->lpParameters ? info->lpParameters : L"";
  call.show = info->nShow;
  g_shell_calls.push_back(call);
  if (g_shell_failure != 0) {
    SetLastError(g_shell_failure);
    return FALSE;
  }
  const std::wstring program = ProgramFolder() + L"\\txregsvr_standin.exe";
  std::wstring line = L"\"" + program + L"\" " + call.parameters;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    return FALSE;
  }
  CloseHandle(process.hThread);
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
    info->hProcess = process.hProcess;
  } else {
    CloseHandle(process.hProcess);
  }
  return TRUE;
}

bool NoBitnessMismatch() { return false; }

class ShellExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks_.bitness_differs = NoBitnessMismatch;
    sdk::core::SetInstallManagerHooksForTesting(&hooks_);
    utils::system::LaunchSystemCalls calls;
    calls.shell_execute = FakeShellExecute;
    utils::system::SetLaunchSystemCallsForTesting(&calls);
    g_shell_calls.clear();
    g_shell_failure = 0;
    record_ = folder_.Path(L"standin.txt");
    SetEnvironmentVariableW(L"TX_STANDIN_RECORD", record_.c_str());
    extension_ = folder_.Path(L"shell ext\\tx shell.dll");
    name_ = L"TxShell";
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TX_STANDIN_RECORD", nullptr);
    SetEnvironmentVariableW(L"TX_STANDIN_EXIT", nullptr);
    utils::system::SetLaunchSystemCallsForTesting(nullptr);
    sdk::core::SetInstallManagerHooksForTesting(nullptr);
  }

  std::wstring ProductKey() const { return key_.CompanyPath() + L"\\" + name_; }
  std::wstring Regsvr32() const {
    return utils::system::GetSystemEnvironment().SystemDirectory() + L"\\regsvr32.exe";
  }
  std::wstring StandInArguments() const {
    std::string bytes = ReadBytes(record_, "");
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  }

  ScratchFolder folder_;
  ScratchKey key_;
  InstallManagerTestHooks hooks_;
  std::wstring record_;
  std::wstring extension_;
  std::wstring name_;
};

TEST_F(ShellExtensionTest, RegisteringKeepsTheProgramPathAndRunsRegsvr32OnTheQuotedFile) {
  // regsvr32's own exit code is not looked at.
  SetEnvironmentVariableW(L"TX_STANDIN_EXIT", L"5");
  EXPECT_EQ(0, InstallManager::RegisterShellExtension(extension_, key_.Company(), name_, true));

  DWORD type = 0;
  EXPECT_EQ(WithNul(OwnPath()), ScratchKey::RawValue(ProductKey(), L"InstallPath", &type));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  ASSERT_EQ(1u, g_shell_calls.size());
  EXPECT_EQ(L"runas", g_shell_calls[0].verb);
  EXPECT_TRUE(utils::EqualsNoCase(Regsvr32(), g_shell_calls[0].file)) << utils::WideToUtf8(g_shell_calls[0].file);
  EXPECT_EQ(L"/s \"" + extension_ + L"\"", g_shell_calls[0].parameters);
  EXPECT_EQ(SW_SHOWNORMAL, g_shell_calls[0].show);
  // The wait: the program has ended, its file written, when the call returns.
  EXPECT_EQ(L"/s\n" + extension_ + L"\n", StandInArguments());
  EXPECT_TRUE(folder_.Logged(L"[InstallManager::RegisterShellExtension] Registering shell extension, path=" +
                             extension_ + L", company=" + key_.Company() + L", name=" + name_ + L", register=1"));

  // Again over the existing key and value.
  EXPECT_EQ(0, InstallManager::RegisterShellExtension(L"\"" + extension_ + L"\"", key_.Company(), name_, true));
  EXPECT_EQ(L"/s \"" + extension_ + L"\"", g_shell_calls.back().parameters);
}

TEST_F(ShellExtensionTest, UnregisteringDropsInstallPathAndRunsRegsvr32WithU) {
  ASSERT_EQ(0, InstallManager::RegisterShellExtension(extension_, key_.Company(), name_, true));
  EXPECT_EQ(0, InstallManager::RegisterShellExtension(extension_, key_.Company(), name_, false));
  EXPECT_EQ(kMissing, ScratchKey::RawValue(ProductKey(), L"InstallPath"));
  ASSERT_EQ(2u, g_shell_calls.size());
  EXPECT_EQ(L"/u /s \"" + extension_ + L"\"", g_shell_calls[1].parameters);
  EXPECT_EQ(L"/u\n/s\n" + extension_ + L"\n", StandInArguments());

  // Without the key there is nothing to delete; regsvr32 still runs.
  EXPECT_EQ(0, InstallManager::RegisterShellExtension(extension_, key_.Company(), L"TxOther", false));
  EXPECT_EQ(3u, g_shell_calls.size());
  EXPECT_FALSE(ScratchKey::KeyExists(key_.CompanyPath() + L"\\TxOther"));
}

TEST_F(ShellExtensionTest, AStartThatFailsReturnsItsError) {
  g_shell_failure = ERROR_CANCELLED;
  EXPECT_EQ(static_cast<int>(ERROR_CANCELLED),
            InstallManager::RegisterShellExtension(extension_, key_.Company(), name_, true));
  EXPECT_TRUE(folder_.Logged(L"CRITICAL\t[InstallManager::RegisterShellExtension] Unable to run regsvr32.exe /s (" +
                             extension_ + L"), 1223"));
  EXPECT_EQ(static_cast<int>(ERROR_CANCELLED),
            InstallManager::RegisterShellExtension(extension_, key_.Company(), name_, false));
  EXPECT_TRUE(folder_.Logged(L"CRITICAL\t[InstallManager::RegisterShellExtension] Unable to run regsvr32.exe /u (" +
                             extension_ + L"), 1223"));
}

TEST_F(ShellExtensionTest, RefusedArgumentsRunNothing) {
  struct Case {
    std::wstring path;
    std::wstring company;
    std::wstring name;
  };
  const Case cases[] = {
      {L"", key_.Company(), name_},
      {L"C:\\x.dll\" /i:evil \"y.dll", key_.Company(), name_},
      {L"\"\"", key_.Company(), name_},
      {extension_, L"", name_},
      {extension_, key_.Company(), L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "path: " << utils::WideToUtf8(c.path));
    EXPECT_EQ(static_cast<int>(ERROR_INVALID_PARAMETER),
              InstallManager::RegisterShellExtension(c.path, c.company, c.name, true));
    EXPECT_EQ(static_cast<int>(ERROR_INVALID_PARAMETER),
              InstallManager::RegisterShellExtension(c.path, c.company, c.name, false));
  }
  EXPECT_TRUE(g_shell_calls.empty());
  EXPECT_FALSE(ScratchKey::KeyExists(key_.CompanyPath()));
}

TEST_F(ShellExtensionTest, A32BitProcessOn64BitWindowsIsRefusedWithoutALogLine) {
  const utils::system::SystemEnvironment& environment = utils::system::GetSystemEnvironment();
  if (environment.Is64BitProcess() || !environment.Is64BitSystem()) GTEST_SKIP() << "needs WOW64";
  sdk::core::SetInstallManagerHooksForTesting(nullptr);
  EXPECT_EQ(static_cast<int>(ERROR_INVALID_PARAMETER),
            InstallManager::RegisterShellExtension(extension_, key_.Company(), name_, true));
  EXPECT_TRUE(g_shell_calls.empty());
  EXPECT_FALSE(ScratchKey::KeyExists(key_.CompanyPath()));
  EXPECT_FALSE(folder_.Logged(L"[InstallManager::RegisterShellExtension]"));
}

// --- Installation folder ------------------------------------------------------------------------

class InstallFolderTest : public ::testing::Test {
 protected:
  // A small tree: files, a read-only file and a sub-folder.
  void MakeTree(const std::wstring& root) {
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root + L"\\Debug").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(root + L"\\config.ini", "x"));
    ASSERT_TRUE(WriteBytes(root + L"\\Debug\\tarvex_debug.log", "x"));
    ASSERT_TRUE(WriteBytes(root + L"\\locked.dat", "x"));
    ASSERT_TRUE(SetFileAttributesW((root + L"\\locked.dat").c_str(), FILE_ATTRIBUTE_READONLY));
  }

  ScratchFolder folder_;
};

TEST_F(InstallFolderTest, KeepingTheFolderChangesNothingYetUnInstallDeletesTheTree) {
  const std::wstring missing = folder_.Path(L"missing\\Tarvex");
  InstallManager untouched(missing, L"Tarvex", true);
  EXPECT_FALSE(PathExists(folder_.Path(L"missing")));
  EXPECT_TRUE(folder_.Logged(L"[InstallManager::Install] Installing (" + missing + L")..."));

  const std::wstring plain = folder_.Path(L"plain");
  ASSERT_TRUE(WriteBytes(plain, "x"));
  InstallManager file_kept(plain, L"Tarvex", true);
  EXPECT_TRUE(PathExists(plain));

  const std::wstring tree = folder_.Path(L"Tarvex");
  MakeTree(tree);
  InstallManager manager(tree, L"Tarvex", true);
  EXPECT_TRUE(PathExists(tree + L"\\Debug\\tarvex_debug.log"));
  EXPECT_EQ(tree, manager.InstallationDirectory());
  EXPECT_EQ(L"Tarvex", manager.ProgramName());
  manager.UnInstall();
  EXPECT_FALSE(PathExists(tree));
  EXPECT_TRUE(folder_.Logged(L"[InstallManager::UnInstall] Uninstall (" + tree + L")..."));
}

TEST_F(InstallFolderTest, WithoutKeepingAMissingFolderIsCreatedAndAPlainFileDeleted) {
  const std::wstring nested = folder_.Path(L"a\\b\\Tarvex");
  InstallManager created(nested, L"Tarvex", false);
  EXPECT_TRUE(IsFolder(nested));

  const std::wstring plain = folder_.Path(L"plain");
  ASSERT_TRUE(WriteBytes(plain, "x"));
  InstallManager replaced(plain, L"Tarvex", false);
  EXPECT_FALSE(PathExists(plain));  // deleted, and no folder made in its place by this call

  const std::wstring tree = folder_.Path(L"Tarvex");
  MakeTree(tree);
  InstallManager existing(tree, L"Tarvex", false);
  EXPECT_TRUE(PathExists(tree + L"\\config.ini"));
}

TEST_F(InstallFolderTest, PathsATreeDeleteRefusesAreLeftAlone) {
  // A relative path would depend on the current directory: refused, the folder stays.
  const std::wstring relative = UniqueTag(L"tx_install_relative");
  const std::wstring absolute = utils::filesystem::PathHelpers::GetCurrentDirectoryPath() + L"\\" + relative;
  ASSERT_TRUE(CreateDirectoryW(absolute.c_str(), nullptr));
  ASSERT_TRUE(WriteBytes(absolute + L"\\kept.txt", "x"));
  InstallManager manager(relative, L"Tarvex", true);
  manager.UnInstall();
  EXPECT_TRUE(PathExists(absolute + L"\\kept.txt"));
  EXPECT_TRUE(folder_.Logged(L"[InstallManager::UnInstall] Refused installation path (" + relative + L")"));
  RemoveTree(absolute);

  InstallManager empty(L"", L"Tarvex", true);
  empty.UnInstall();
  EXPECT_TRUE(folder_.Logged(L"[InstallManager::UnInstall] Refused installation path ()"));

  // Preparing a drive root would reset its access list.
  InstallManager root(L"C:\\", L"Tarvex", false);
  EXPECT_TRUE(folder_.Logged(L"[InstallManager::Install] Refused installation path (C:\\)"));
}

}  // namespace
