#include "system/com/com_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>

#include "fake_task_scheduler.h"
#include "system/com/task_scheduler_com.h"

namespace {

using utils::com::ComInitializer;
using utils::containers::ByteBuffer;

// Runs the body on a thread of its own, so each case starts with COM uninitialised.
void OnNewThread(const std::function<void()>& body) {
  std::thread thread(body);
  thread.join();
}

// CoInitializeEx answers S_OK only on a thread where COM is not initialised; the probe's own
// initialisation is balanced at once.
HRESULT ProbeApartment(DWORD model) {
  HRESULT result = CoInitializeEx(nullptr, model);
  if (SUCCEEDED(result)) CoUninitialize();
  return result;
}

// --- Registration checks -----------------------------------------------------------------------

std::map<std::wstring, std::wstring>* g_registrations = nullptr;

ByteBuffer ReadFromMap(const std::wstring& root, const std::wstring& key) {
  auto found = g_registrations->find(root + L"\\" + key);
  // "" stands for a value with no data at all.
  if (found == g_registrations->end() || found->second.empty()) return ByteBuffer();
  return ByteBuffer(found->second, false);
}

const std::wstring kWmiLocal = L"HKEY_CLASSES_ROOT\\CLSID\\{73E709EA-5D93-4B2E-BBB0-99B7938DA9E4}\\LocalServer32";
const std::wstring kWmiInproc = L"HKEY_CLASSES_ROOT\\CLSID\\{73E709EA-5D93-4B2E-BBB0-99B7938DA9E4}\\InprocServer32";
const std::wstring kWmiUserLocal =
    L"HKEY_CURRENT_USER\\Software\\classes\\CLSID\\{73E709EA-5D93-4B2E-BBB0-99B7938DA9E4}\\LocalServer32";
const std::wstring kWmiUserInproc =
    L"HKEY_CURRENT_USER\\Software\\classes\\CLSID\\{73E709EA-5D93-4B2E-BBB0-99B7938DA9E4}\\InprocServer32";
const std::wstring kThumbLocal = L"HKEY_CLASSES_ROOT\\CLSID\\{AB8902B4-09CA-4bb6-B78D-A8F59079A8D5}\\LocalServer32";
const std::wstring kThumbInproc = L"HKEY_CLASSES_ROOT\\CLSID\\{AB8902B4-09CA-4bb6-B78D-A8F59079A8D5}\\InprocServer32";
const std::wstring kThumbUserLocal =
    L"HKEY_CURRENT_USER\\Software\\classes\\CLSID\\{AB8902B4-09CA-4bb6-B78D-A8F59079A8D5}\\LocalServer32";
const std::wstring kThumbUserInproc =
    L"HKEY_CURRENT_USER\\Software\\classes\\CLSID\\{AB8902B4-09CA-4bb6-B78D-A8F59079A8D5}\\InprocServer32";

TEST(ComHijackTest, FindsTheFirstTamperedRegistration) {
  struct Case {
    const char* what;
    std::map<std::wstring, std::wstring> registrations;
    int expected;
  };
  const Case cases[] = {
      {"nothing registered", {}, 0},
      {"genuine provider host, any case, anywhere in the text",
       {{kWmiLocal, L"%SystemRoot%\\system32\\WBEM\\WmiPrvSE.EXE -secured"}}, 0},
      {"other local server for the provider host", {{kWmiLocal, L"C:\\Users\\x\\evil.exe"}}, 1},
      {"any in-process server for the provider host", {{kWmiInproc, L"C:\\Windows\\System32\\wmiprvse.exe"}}, 2},
      {"any user-level local server", {{kWmiUserLocal, L"x"}}, 3},
      {"any user-level in-process server", {{kWmiUserInproc, L"x"}}, 4},
      {"any local server for the thumbnail cache", {{kThumbLocal, L"thumbcache.dll"}}, 5},
      {"genuine thumbnail cache", {{kThumbInproc, L"C:\\Windows\\System32\\THUMBCACHE.dll"}}, 0},
      {"other thumbnail cache server", {{kThumbInproc, L"C:\\Temp\\thumb.dll"}}, 6},
      {"user-level thumbnail local server", {{kThumbUserLocal, L"x"}}, 7},
      {"user-level thumbnail in-process server", {{kThumbUserInproc, L"x"}}, 8},
      {"an empty value is absent", {{kWmiUserLocal, L""}, {kThumbInproc, L"thumbcache.dll"}}, 0},
      {"reading stops at the first violation", {{kThumbUserInproc, L"x"}, {kWmiUserInproc, L"y"}}, 4},
  };
  for (const Case& test : cases) {
    std::map<std::wstring, std::wstring> registrations = test.registrations;
    g_registrations = &registrations;
    EXPECT_EQ(test.expected, utils::com::FindComHijack(ReadFromMap)) << test.what;
    g_registrations = nullptr;
  }
}

ByteBuffer ReadNothing(const std::wstring&, const std::wstring&) { return ByteBuffer(); }
ByteBuffer ReadZeroLength(const std::wstring&, const std::wstring&) { return ByteBuffer(nullptr, 0); }

TEST(ComHijackTest, AbsentAndEmptyValuesAreNoViolation) {
  EXPECT_EQ(0, utils::com::FindComHijack(ReadNothing));
  EXPECT_EQ(0, utils::com::FindComHijack(ReadZeroLength));
  EXPECT_EQ(0, utils::com::FindComHijack(nullptr));
}

TEST(ComHijackTest, ReadsTheDefaultValueOfAKey) {
  const std::wstring base = L"Software\\TarvexComTest-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring key = base + L"\\Server";
  HKEY handle = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &handle, nullptr));
  const std::wstring data = L"C:\\Windows\\System32\\wbem\\wmiprvse.exe";
  RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegSetValueExW(handle, L"Named", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"other"), 12);
  RegCloseKey(handle);

  ByteBuffer read = utils::com::ReadComRegistration(L"HKEY_CURRENT_USER", key);
  EXPECT_NE(std::wstring::npos, read.GetText().find(L"wmiprvse.exe"));
  EXPECT_TRUE(utils::com::ReadComRegistration(L"HKEY_CURRENT_USER", base).Empty());
  EXPECT_TRUE(utils::com::ReadComRegistration(L"HKEY_CURRENT_USER", base + L"\\Missing").Empty());

  RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
}

TEST(ComHijackTest, ThisMachineLooksUntampered) {
  utils::com::CheckComHijack();
  EXPECT_FALSE(utils::com::IsComDisabled());
}

// --- ComInitializer ----------------------------------------------------------------------------

TEST(ComInitializerTest, ApartmentThreadedIsBalancedByUninitialize) {
  OnNewThread([] {
    ComInitializer com(false);
    EXPECT_TRUE(com.IsInitialized());
    EXPECT_TRUE(com.MustUninitialize());
    EXPECT_EQ(RPC_E_CHANGED_MODE, ProbeApartment(COINIT_MULTITHREADED));  // the thread is an apartment now
    EXPECT_TRUE(com.Uninitialize());
    EXPECT_FALSE(com.IsInitialized());
    EXPECT_FALSE(com.MustUninitialize());
    EXPECT_EQ(S_OK, ProbeApartment(COINIT_MULTITHREADED));
    EXPECT_TRUE(com.Uninitialize());  // a second call balances nothing
    EXPECT_EQ(S_OK, ProbeApartment(COINIT_APARTMENTTHREADED));
  });
}

TEST(ComInitializerTest, NestedInitialisersBalanceOnlyTheirOwnCall) {
  OnNewThread([] {
    ComInitializer outer(false);
    {
      ComInitializer inner(false);  // S_FALSE: must still be balanced
      EXPECT_TRUE(inner.IsInitialized());
      EXPECT_TRUE(inner.MustUninitialize());
      inner.Uninitialize();
    }
    EXPECT_EQ(S_FALSE, ProbeApartment(COINIT_APARTMENTTHREADED));
    outer.Uninitialize();
    EXPECT_EQ(S_OK, ProbeApartment(COINIT_APARTMENTTHREADED));
  });
}

TEST(ComInitializerTest, OtherModelAlreadyOnTheThreadIsLeftToItsOwner) {
  OnNewThread([] {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    {
      ComInitializer com(false);
      EXPECT_TRUE(com.IsInitialized());
      EXPECT_FALSE(com.MustUninitialize());
      com.Uninitialize();
    }
    EXPECT_EQ(S_FALSE, ProbeApartment(COINIT_MULTITHREADED));  // still initialised
    CoUninitialize();
    EXPECT_EQ(S_OK, ProbeApartment(COINIT_MULTITHREADED));
  });
}

TEST(ComInitializerTest, MultithreadedAndTheDestructorBalances) {
  OnNewThread([] {
    {
      ComInitializer com(true);
      EXPECT_TRUE(com.IsInitialized());
      EXPECT_TRUE(com.MustUninitialize());
      EXPECT_EQ(RPC_E_CHANGED_MODE, ProbeApartment(COINIT_APARTMENTTHREADED));
    }
    EXPECT_EQ(S_OK, ProbeApartment(COINIT_APARTMENTTHREADED));
  });
}

// --- CreateComObject ---------------------------------------------------------------------------

TEST(CreateComObjectTest, CreatesRealObjectsAndRefusesUnknownClasses) {
  OnNewThread([] {
    ComInitializer com(false);
    void* object = nullptr;
    ASSERT_TRUE(utils::com::CreateComObject(utils::com::kClsidTaskSchedulerV2, utils::com::kIidTaskServiceV2, &object));
    ASSERT_NE(nullptr, object);
    static_cast<IUnknown*>(object)->Release();

    const CLSID unknown = {0x1D3C4F5E, 0x0BAD, 0x4C0D, {0x9E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
    object = reinterpret_cast<void*>(1);
    EXPECT_FALSE(utils::com::CreateComObject(unknown, IID_IUnknown, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_FALSE(utils::com::CreateComObject(unknown, IID_IUnknown, nullptr));
    com.Uninitialize();
  });
}

// --- COM switched off: its own process, since the switch never goes back ------------------------

ByteBuffer ReadUserLevelHijack(const std::wstring& root, const std::wstring& key) {
  if (root == L"HKEY_CURRENT_USER" && key.find(L"{73E709EA-5D93-4B2E-BBB0-99B7938DA9E4}\\LocalServer32") !=
                                          std::wstring::npos) {
    return ByteBuffer(std::wstring(L"C:\\Users\\Public\\payload.exe"), false);
  }
  return ByteBuffer();
}

// Run only in a child process started by the test below.
TEST(ComDisabledProcess, DISABLED_EverythingStaysEmpty) {
  fake_ts::ScopedFakeScheduler fake;
  utils::com::SetComRegistryReader(ReadUserLevelHijack);
  OnNewThread([&fake] {
    ComInitializer com(false);
    EXPECT_TRUE(utils::com::IsComDisabled());
    EXPECT_FALSE(com.IsInitialized());
    EXPECT_FALSE(com.MustUninitialize());
    com.Uninitialize();
    EXPECT_EQ(S_OK, ProbeApartment(COINIT_APARTMENTTHREADED));  // COM was never initialised here

    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    void* object = nullptr;
    EXPECT_FALSE(utils::com::CreateComObject(utils::com::kClsidTaskSchedulerV2, utils::com::kIidTaskServiceV2, &object));
    EXPECT_EQ(nullptr, object);
    {
      utils::com::ITaskSchedulerV1Com v1;
      utils::com::ITaskSchedulerV2Com v2;
      EXPECT_TRUE(v1.IsEmpty());
      EXPECT_FALSE(v1.IsReady());
      EXPECT_TRUE(v2.IsEmpty());
      EXPECT_FALSE(v2.IsReady());
      EXPECT_FALSE(v2.Create());
    }
    EXPECT_EQ(0, fake.store.created_v1 + fake.store.created_v2);
    CoUninitialize();
  });
  // The switch stays off even when the registrations look genuine again.
  utils::com::SetComRegistryReader(ReadNothing);
  utils::com::CheckComHijack();
  EXPECT_TRUE(utils::com::IsComDisabled());
  utils::com::SetComRegistryReader(nullptr);
}

TEST(ComDisabledTest, TamperedRegistrationSwitchesCreationOffForTheProcess) {
  wchar_t exe[MAX_PATH] = {};
  ASSERT_NE(0u, GetModuleFileNameW(nullptr, exe, MAX_PATH));
  std::wstring command = L"\"" + std::wstring(exe) +
                         L"\" --gtest_also_run_disabled_tests --gtest_filter=ComDisabledProcess.* --gtest_color=no";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 120000));
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(0u, code);
  EXPECT_FALSE(utils::com::IsComDisabled());  // this process is untouched
}

}  // namespace
