// The shipped library's Uninstall called from another library's DllMain, as a product's own
// helper library might call it while it is being loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/core/exports/exports_test_support.h"

namespace {

struct LoadCall {
  std::wstring library;
  HMODULE module = nullptr;
};

DWORD WINAPI LoadTheCaller(void* parameter) {
  LoadCall* call = static_cast<LoadCall*>(parameter);
  call->module = LoadLibraryW(call->library.c_str());
  return 0;
}

}  // namespace

TEST(UninstallInDllMainTest, AnswersFalseAtOnceAndTouchesNothing) {
  exports_test::ScratchDirectory directory(L"tx-uninstall-dllmain");
  const std::wstring program_name = exports_test::UniqueTag(L"TxUninstallDllMain");
  ASSERT_TRUE(exports_test::MakeInstallation(directory, program_name));
  HMODULE tarvexdll = LoadLibraryW((exports_test::ProgramFolder() + L"\\tarvexdll.dll").c_str());
  ASSERT_NE(tarvexdll, nullptr);
  ASSERT_TRUE(SetEnvironmentVariableA("TX_UNINSTALL_IN_DLLMAIN", exports_test::Acp(directory.Path()).c_str()));

  LoadCall call;
  call.library = exports_test::ProgramFolder() + L"\\uninstall_in_dllmain.dll";
  HANDLE thread = CreateThread(nullptr, 0, &LoadTheCaller, &call, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  const DWORD waited = WaitForSingleObject(thread, 30000);
  CloseHandle(thread);
  SetEnvironmentVariableA("TX_UNINSTALL_IN_DLLMAIN", nullptr);
  if (waited != WAIT_OBJECT_0) {
    // The loader lock stays taken: not even this process's exit could get through.
    ADD_FAILURE() << "Uninstall in DllMain did not return";
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  ASSERT_NE(call.module, nullptr);
  using ResultFunction = BOOL (*)(BOOL*, DWORD*);
  const auto result = reinterpret_cast<ResultFunction>(
      reinterpret_cast<void*>(GetProcAddress(call.module, "UninstallInDllMainResult")));
  ASSERT_NE(result, nullptr);
  BOOL answer = TRUE;
  DWORD error = 0;
  EXPECT_TRUE(result(&answer, &error));
  EXPECT_EQ(answer, FALSE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
  std::vector<std::wstring> entries = txtest::FolderEntries(directory.Path());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::wstring>{L"config.ini", L"engine", L"tarvex.exe"}));

  FreeLibrary(call.module);
  FreeLibrary(tarvexdll);
}
