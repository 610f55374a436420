// Portable mode. Portable files are looked for beside the running program, so the cases with
// files there run in a copy of this test program placed in a scratch folder of its own: the copy
// runs the disabled probe below, which checks what the store does from inside that process.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/config/tx_config.h"
#include "foundation/text/wide_text.h"
#include "tests/core/store/store_test_support.h"
#include "tests/support/test_files.h"

using sdk::core::EventSubscriptions;
using sdk::core::TXConfig;
using store_test::EventCounter;
using store_test::ScratchProduct;
using store_test::Xor;
using txtest::PathExists;
using txtest::ReadBytes;
using txtest::ScratchFolder;
using txtest::WriteBytes;

namespace {

using Bus = std::shared_ptr<EventSubscriptions>;

const wchar_t kTheme[] = L"/config/settings/theme";
const wchar_t kCompanyVariable[] = L"TX_STORE_PROBE_COMPANY";
const wchar_t kExpectVariable[] = L"TX_STORE_PROBE_EXPECT";

std::string Key() { return store_test::KeyString(store_test::TestKey()); }

// A portable file whose theme names the file.
std::string PortableFile(const std::wstring& name) {
  return Xor("{\"config\": {\"settings\": {\"theme\": \"portable " + utils::WideToAnsi(name) + "\"}}}", Key());
}

std::wstring Variable(const wchar_t* name) {
  wchar_t value[512] = {};
  DWORD length = GetEnvironmentVariableW(name, value, 512);
  return length > 0 && length < 512 ? std::wstring(value, length) : std::wstring();
}

std::wstring OwnDirectory() {
  wchar_t image[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, image, MAX_PATH);
  std::wstring path = image;
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Runs in the copy. The normal file is named beside the copy too, and must stay absent.
TEST(PortableProbe, DISABLED_Child) {
  std::wstring company = Variable(kCompanyVariable);
  std::wstring expect = Variable(kExpectVariable);
  if (company.empty() || expect.empty()) GTEST_SKIP() << "runs only as the portable probe";
  std::wstring directory = OwnDirectory();

  Bus bus = EventSubscriptions::Create();
  EventCounter changed(bus, L"config_changed");
  TXConfig store(ScratchProduct::kProgram, company, directory + L"config.ini", L"", store_test::TestKey(), false, bus);
  ASSERT_TRUE(store.IsPortable());
  EXPECT_TRUE(utils::EqualsNoCase(directory + expect, store.GetPath())) << utils::WideToAnsi(store.GetPath());
  EXPECT_EQ(L"portable " + expect, store.GetString(kTheme));

  std::string before = ReadBytes(store.GetPath());
  EXPECT_TRUE(store.SetString(kTheme, L"changed"));
  EXPECT_EQ(L"changed", store.GetString(kTheme));
  EXPECT_TRUE(store.Write(false));
  EXPECT_EQ(2, changed.Count());  // fired although nothing was written
  EXPECT_EQ(before, ReadBytes(store.GetPath()));
  EXPECT_FALSE(PathExists(directory + L"config.ini"));
}

class PortableTest : public ::testing::Test {
 protected:
  PortableTest() : log_(logs_.Path(L"log.txt")) {}

  ScratchFolder folder_{L"portable"};
  ScratchFolder logs_{L"portablelog"};
  ScratchProduct product_;
  store_test::LogCapture log_;
};

// A portable path from the creator that names an existing file wins; it is read, never written,
// and no backup is written either.
TEST_F(PortableTest, CreatorPortablePath) {
  std::wstring portable = folder_.Path(L"given.ini");
  ASSERT_TRUE(WriteBytes(portable, PortableFile(L"given.ini")));
  std::string before = ReadBytes(portable);
  Bus bus = EventSubscriptions::Create();
  EventCounter changed(bus, L"config_changed");
  TXConfig store(ScratchProduct::kProgram, product_.Company(), folder_.Path(L"config.ini"), portable,
                 store_test::TestKey(), false, bus);
  ASSERT_TRUE(store.IsPortable());
  EXPECT_EQ(portable, store.GetPath());
  EXPECT_TRUE(log_.Has("INFO\t[SDKConfig::Init] Is portable = TRUE"));
  EXPECT_EQ(L"portable given.ini", store.GetString(kTheme));
  EXPECT_TRUE(store.SetString(kTheme, L"changed"));
  EXPECT_EQ(L"changed", store.GetString(kTheme));
  EXPECT_EQ(1, changed.Count());
  EXPECT_EQ(before, ReadBytes(portable));
  EXPECT_FALSE(PathExists(folder_.Path(L"config.ini")));
  EXPECT_FALSE(product_.HasBackup());

  // A folder is no portable file.
  TXConfig normal(ScratchProduct::kProgram, product_.Company(), folder_.Path(L"config.ini"), folder_.Root(),
                  store_test::TestKey(), false, Bus());
  EXPECT_FALSE(normal.IsPortable());
  EXPECT_EQ(folder_.Path(L"config.ini"), normal.GetPath());
}

// "tx_config.ini" beside the program, else "<program name in lower case>.ini"; the first wins.
TEST_F(PortableTest, FilesBesideTheProgram) {
  wchar_t image[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, image, MAX_PATH), 0u);
  ASSERT_TRUE(CreateDirectoryW(folder_.Path(L"app").c_str(), nullptr));
  const std::wstring copy = folder_.Path(L"app\\StoreProbe.exe");
  ASSERT_TRUE(CopyFileW(image, copy.c_str(), FALSE));

  struct Case {
    std::vector<std::wstring> files;
    std::wstring expect;
  };
  const Case cases[] = {
      {{L"tx_config.ini"}, L"tx_config.ini"},
      {{L"storeprobe.ini"}, L"storeprobe.ini"},
      {{L"storeprobe.ini", L"tx_config.ini"}, L"tx_config.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utils::WideToAnsi(c.expect) + " of " + std::to_string(c.files.size()));
    std::vector<std::string> contents;
    for (const std::wstring& name : c.files) {
      contents.push_back(PortableFile(name));
      ASSERT_TRUE(WriteBytes(folder_.Path(L"app\\" + name), contents.back()));
    }
    SetEnvironmentVariableW(kCompanyVariable, product_.Company().c_str());
    SetEnvironmentVariableW(kExpectVariable, c.expect.c_str());

    const std::wstring output_path = folder_.Path(L"probe.txt");
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE output = CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, output);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::wstring command = L"\"" + copy +
                           L"\" --gtest_filter=PortableProbe.DISABLED_Child --gtest_also_run_disabled_tests "
                           L"--gtest_color=no";
    BOOL started = CreateProcessW(copy.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  folder_.Path(L"app").c_str(), &startup, &process);
    CloseHandle(output);
    SetEnvironmentVariableW(kCompanyVariable, nullptr);
    SetEnvironmentVariableW(kExpectVariable, nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 120000));
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    std::string report = ReadBytes(output_path);
    EXPECT_EQ(0u, exit_code) << report;
    EXPECT_NE(std::string::npos, report.find("[       OK ] PortableProbe.DISABLED_Child")) << report;
    for (size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(contents[i], ReadBytes(folder_.Path(L"app\\" + c.files[i])));
      DeleteFileW(folder_.Path(L"app\\" + c.files[i]).c_str());
    }
    EXPECT_FALSE(product_.HasBackup());
  }
}

}  // namespace
