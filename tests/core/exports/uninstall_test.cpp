// Uninstall in this process, where the core's and the installation manager's seams reach it: the
// Run key is a scratch key of the test's own and the online services are a closed local port.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/bus/tx_core.h"
#include "tests/core/exports/exports_test_support.h"
#include "core/exports/tarvexdll.h"
#include "core/install/install_manager.h"
#include "core/online/online_settings.h"
#include "foundation/logging/debug.h"
#include "foundation/text/wide_text.h"

using exports_test::Acp;
using exports_test::ScratchDirectory;

namespace {

utils::StringList g_allowed_types;
std::wstring g_configured_name;

bool RecordCore(sdk::core::TXCore* core) {
  g_allowed_types = core->GetProgramConfig().allowed_types.Get();
  g_configured_name = sdk::core::TXCore::GetProgramName(core->GetConfig());
  return true;
}

bool NeverAnnounce(sdk::core::TXCore*) { return false; }

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sdk::core::SetDownloadServiceUrlForTesting(L"http://127.0.0.1:9");
    sdk::core::SetStatisticsServiceUrlForTesting(L"http://127.0.0.1:9");
    run_parent_ = L"Software\\" + exports_test::UniqueTag(L"tx-uninstall-run");
    run_key_ = run_parent_ + L"\\Run";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, run_key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    install_hooks_.run_root = HKEY_CURRENT_USER;
    install_hooks_.run_key = run_key_.c_str();
    sdk::core::SetInstallManagerHooksForTesting(&install_hooks_);
    program_name_ = exports_test::UniqueTag(L"TxUninstall");
    ASSERT_TRUE(exports_test::MakeInstallation(directory_, program_name_));
  }

  void TearDown() override {
    sdk::core::SetCoreHooksForTesting(nullptr);
    sdk::core::SetInstallManagerHooksForTesting(nullptr);
    sdk::core::SetDownloadServiceUrlForTesting(std::wstring());
    sdk::core::SetStatisticsServiceUrlForTesting(std::wstring());
    RegDeleteTreeW(HKEY_CURRENT_USER, run_parent_.c_str());
  }

  bool SetRunValue(const std::wstring& name) {
    const std::wstring data = L"\"C:\\Program Files\\Tarvex\\tarvex.exe\" -minimize";
    return RegSetKeyValueW(HKEY_CURRENT_USER, run_key_.c_str(), name.c_str(), REG_SZ, data.c_str(),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  bool HasRunValue(const std::wstring& name) {
    return RegGetValueW(HKEY_CURRENT_USER, run_key_.c_str(), name.c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
  }

  ScratchDirectory directory_{L"tx-uninstall"};
  std::wstring program_name_;
  std::wstring run_parent_;
  std::wstring run_key_;
  sdk::core::InstallManagerTestHooks install_hooks_;
};

}  // namespace

TEST_F(UninstallTest, RemovesTheConfiguredProgramsStartupEntryAndTheTree) {
  ASSERT_TRUE(SetRunValue(program_name_));
  ASSERT_TRUE(SetRunValue(L"SomeOtherProgram"));
  sdk::core::CoreTestHooks hooks;
  hooks.before_announce = &RecordCore;
  sdk::core::SetCoreHooksForTesting(&hooks);
  g_allowed_types.clear();

  EXPECT_EQ(Uninstall(Acp(directory_.Path()).c_str(), "a;;b"), TRUE);

  EXPECT_EQ(g_allowed_types, (utils::StringList{L"a", L"b"}));
  EXPECT_EQ(g_configured_name, program_name_);
  EXPECT_FALSE(HasRunValue(program_name_));
  EXPECT_TRUE(HasRunValue(L"SomeOtherProgram"));
  EXPECT_FALSE(exports_test::PathExists(directory_.Path()));
  // The call left no logger thread behind.
  EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
}

TEST_F(UninstallTest, CoreThatDoesNotComeUpLeavesEverythingInPlace) {
  ASSERT_TRUE(SetRunValue(program_name_));
  const std::string config_before = exports_test::ReadBytes(directory_.Join(L"config.ini"));
  ASSERT_FALSE(config_before.empty());
  sdk::core::CoreTestHooks hooks;
  hooks.start_timeout_ms = 200;
  hooks.before_announce = &NeverAnnounce;
  sdk::core::SetCoreHooksForTesting(&hooks);

  EXPECT_EQ(Uninstall(Acp(directory_.Path()).c_str(), "exe"), FALSE);

  EXPECT_TRUE(HasRunValue(program_name_));
  EXPECT_TRUE(exports_test::PathExists(directory_.Join(L"tarvex.exe")));
  EXPECT_TRUE(exports_test::PathExists(directory_.Join(L"engine\\rules.bin")));
  EXPECT_EQ(exports_test::ReadBytes(directory_.Join(L"config.ini")), config_before);  // read-only store
  EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
}

TEST_F(UninstallTest, AProgramNameHoldingAPathSeparatorIsRefusedBeforeAnythingGoes) {
  for (const wchar_t* name : {L"..\\OtherVendor\\Updater", L"Tasks/Other", L"Vendor\\Task"}) {
    SCOPED_TRACE(testing::Message() << utils::WideToUtf8(name));
    ScratchDirectory directory(L"tx-uninstall-name");
    ASSERT_TRUE(exports_test::MakeInstallation(directory, name));
    ASSERT_TRUE(SetRunValue(name));

    SetLastError(0);
    EXPECT_EQ(Uninstall(Acp(directory.Path()).c_str(), "exe"), FALSE);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

    EXPECT_TRUE(HasRunValue(name));
    EXPECT_TRUE(exports_test::PathExists(directory.Join(L"tarvex.exe")));
    EXPECT_TRUE(exports_test::PathExists(directory.Join(L"engine\\rules.bin")));
    EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
  }
}
