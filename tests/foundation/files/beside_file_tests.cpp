// Saving beside and swapping in: the copies left by processes that died between writing and
// swapping are removed at the next save of the same file, and every copy is made with the
// target's access list.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/files/beside_file.h"
#include "foundation/text/wide_text.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

namespace {

using namespace utils::filesystem;

std::wstring Hex(DWORD value) { return utils::FormatString(L"%lx", static_cast<unsigned long>(value)); }

// The file's access list in the descriptor language, "" when it cannot be read.
std::wstring DaclText(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return L"";
  }
  wchar_t* text = nullptr;
  std::wstring result;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
}

bool SetDacl(const std::wstring& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD result = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, dacl, nullptr);
  LocalFree(descriptor);
  return result == ERROR_SUCCESS;
}

TEST(BesideFile, NamesCarryTheProcessIdOfTheirSave) {
  struct Row {
    const wchar_t* name;
    bool copy;
    DWORD process_id;
  };
  const Row rows[] = {
      {L"config.ini.1a2b-3.tmp", true, 0x1a2b},
      {L"CONFIG.INI.ffffffff-ffffffff.TMP", true, 0xffffffff},
      {L"config.ini.0000abcd00000001.tmp", true, 0xabcd},  // the older form: 8 + 8 digits
      {L"config.ini.tmp", false, 0},
      {L"config.ini.bak", false, 0},
      {L"config.ini.-1.tmp", false, 0},
      {L"config.ini.12-.tmp", false, 0},
      {L"config.ini.12-x.tmp", false, 0},
      {L"config.ini.123456789-1.tmp", false, 0},
      {L"config.ini.abcd.tmp", false, 0},
      {L"config.ini.1-2.tmp.bak", false, 0},
      {L"other.ini.12-1.tmp", false, 0},
      {L"config.ini.x.12-1.tmp", false, 0},
  };
  for (const Row& row : rows) {
    DWORD process_id = 0;
    EXPECT_EQ(ParseBesideFileName(L"config.ini", row.name, &process_id), row.copy) << row.name;
    if (row.copy) {
      EXPECT_EQ(process_id, row.process_id) << row.name;
    }
  }
}

TEST(BesideFile, CopiesOfEndedProcessesGoAndTheNewCopyTakesTheTargetsAccessList) {
  txtest::ScratchFolder folder(L"beside");
  ASSERT_TRUE(folder.Created());
  txtest::ChildProcess ended(L"--exit 0");
  ASSERT_TRUE(ended.WaitForExit(30000));
  txtest::ChildProcess running(L"--life 60000 --sleep 60000");
  ASSERT_TRUE(running.Started());
  const std::wstring dead = Hex(ended.Id());
  const std::wstring own = Hex(GetCurrentProcessId());
  const std::wstring live = Hex(running.Id());

  ASSERT_TRUE(folder.MakeFile(L"scheduler", "{}"));
  const std::vector<std::wstring> gone = {L"scheduler." + dead + L"-1.tmp", L"scheduler." + dead + L"-2a.tmp",
                                          L"scheduler." + utils::FormatString(L"%08lx0000000c", ended.Id()) + L".tmp"};
  const std::vector<std::wstring> kept = {L"scheduler." + own + L"-1.tmp", L"scheduler." + live + L"-1.tmp",
                                          L"other." + dead + L"-1.tmp", L"scheduler.bak", L"scheduler." + dead + L".tmp"};
  for (const std::wstring& name : gone) ASSERT_TRUE(folder.MakeFile(name, "secret"));
  for (const std::wstring& name : kept) ASSERT_TRUE(folder.MakeFile(name, "keep"));
  ASSERT_TRUE(folder.MakeDir(L"scheduler." + dead + L"-3.tmp"));  // not a file: stays
  ASSERT_TRUE(SetDacl(folder.Path(L"scheduler"), L"D:P(A;;FA;;;BA)(A;;FR;;;SY)"));
  const std::wstring target_dacl = DaclText(folder.Path(L"scheduler"));
  ASSERT_FALSE(target_dacl.empty());

  DWORD error = 0;
  const std::wstring copy = CreateBesideFile(folder.Path(L"scheduler"), &error);
  ASSERT_FALSE(copy.empty()) << error;
  EXPECT_EQ(copy.substr(0, folder.Root().size() + 1), folder.Root() + L"\\");
  DWORD process_id = 0;
  EXPECT_TRUE(ParseBesideFileName(L"scheduler", copy.substr(folder.Root().size() + 1), &process_id));
  EXPECT_EQ(process_id, GetCurrentProcessId());
  EXPECT_EQ(txtest::ReadBytes(copy), "");
  EXPECT_EQ(DaclText(copy), target_dacl);

  for (const std::wstring& name : gone) EXPECT_FALSE(txtest::PathExists(folder.Path(name))) << name;
  for (const std::wstring& name : kept) EXPECT_EQ(folder.ReadFile(name), "keep") << name;
  EXPECT_TRUE(txtest::IsFolder(folder.Path(L"scheduler." + dead + L"-3.tmp")));
  EXPECT_EQ(folder.ReadFile(L"scheduler"), "{}");

  // A second copy gets a name of its own; without a target the copy is still made.
  const std::wstring second = CreateBesideFile(folder.Path(L"scheduler"));
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, copy);
  EXPECT_FALSE(CreateBesideFile(folder.Path(L"new.json")).empty());
  EXPECT_TRUE(CreateBesideFile(L"").empty());
  EXPECT_TRUE(CreateBesideFile(folder.Path(L"missing\\file.json")).empty());
}

}  // namespace
