#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>

#include "system/registry/registry_key.h"
#include "system/security/privileges.h"
#include "tests/support/log_capture.h"
#include "tests/system/registry/scratch_key.h"

namespace {

using registry_test::ScratchKey;
using utils::StringList;
using utils::containers::ByteBuffer;
using utils::system::RegistryKey;
using utils::system::RegistryName;

std::wstring WithNul(const wchar_t* text, size_t length) { return std::wstring(text, length); }

ByteBuffer Text(const std::wstring& text) { return ByteBuffer(text, false); }

class RegistryKeyTest : public ::testing::Test {
 protected:
  RegistryKeyTest() : scratch_(L"registry") {}
  ScratchKey scratch_;
};

TEST_F(RegistryKeyTest, MissingKeyIsCreatedAndThenLoads) {
  std::wstring path = scratch_.Sub(L"new");
  RegistryKey missing(HKEY_CURRENT_USER, path);
  EXPECT_EQ(missing.LastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(missing.SubKeys().empty());
  EXPECT_TRUE(missing.Values().empty());

  EXPECT_TRUE(missing.Create());
  EXPECT_EQ(missing.LastError(), 0);
  RegistryKey again(HKEY_CURRENT_USER, path);
  EXPECT_EQ(again.LastError(), 0);
  EXPECT_FALSE(again.Create());
  EXPECT_EQ(again.LastError(), ERROR_ALREADY_EXISTS);
}

TEST_F(RegistryKeyTest, FullPathAndParsedRootOfAKeyUnderAPredefinedRoot) {
  RegistryKey key(HKEY_CURRENT_USER, L"\\" + scratch_.Path() + L"\\");
  EXPECT_EQ(key.LastError(), 0);
  EXPECT_EQ(key.Root(), HKEY_CURRENT_USER);
  EXPECT_EQ(key.Path().Text(), scratch_.Path());
  EXPECT_EQ(key.GetFullPath().Text(), L"HKEY_CURRENT_USER\\" + scratch_.Path());
}

TEST_F(RegistryKeyTest, SubKeysAreCreatedOnceAndListed) {
  RegistryKey key(HKEY_CURRENT_USER, scratch_.Path());
  EXPECT_TRUE(key.CreateSubKey(L"child"));
  ASSERT_NE(key.FindSubKey(L"CHILD"), nullptr);
  EXPECT_EQ(key.FindSubKey(L"child")->parent_path.Text(), L"HKEY_CURRENT_USER\\" + scratch_.Path());
  EXPECT_FALSE(key.CreateSubKey(L"child"));
  EXPECT_EQ(key.LastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(key.SubKeys().size(), 1u);
}

TEST_F(RegistryKeyTest, SubKeyOfTheLongestNameIsListed) {
  std::wstring longest(255, L'k');
  ASSERT_TRUE(scratch_.MakeSubKey(longest));
  RegistryKey key(HKEY_CURRENT_USER, scratch_.Path());
  EXPECT_NE(key.FindSubKey(longest), nullptr);
}

TEST_F(RegistryKeyTest, ValuesOfEveryTypeAreWrittenAndReadBack) {
  RegistryKey key(HKEY_CURRENT_USER, scratch_.Path());
  const DWORD number = 42;
  const BYTE binary[] = {0, 1, 2, 0xFF};
  const wchar_t multi[] = L"one\0two\0";
  struct Case {
    const wchar_t* name;
    DWORD type;
    ByteBuffer data;
    const wchar_t* text;
  };
  const Case cases[] = {
      {L"sz", REG_SZ, Text(L"hello"), L"hello"},
      {L"expand", REG_EXPAND_SZ, Text(L"%TEMP%\\x"), L"%TEMP%\\x"},
      {L"dword", REG_DWORD, ByteBuffer(&number, sizeof(number)), L"42"},
      {L"binary", REG_BINARY, ByteBuffer(binary, sizeof(binary)), L""},
      {L"multi", REG_MULTI_SZ, ByteBuffer(multi, sizeof(multi)), L"one two"},
      {L"", REG_SZ, Text(L"default"), L"default"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(key.SetValue(c.name, c.data, c.type)) << c.name << " error " << key.LastError();
    const utils::system::RegistryValue* value = key.FindValue(c.name);
    ASSERT_NE(value, nullptr) << c.name;
    EXPECT_EQ(value->type, c.type);
    EXPECT_EQ(value->data, c.data) << c.name;
    EXPECT_EQ(value->GetText(), c.text);
  }
  EXPECT_EQ(key.Values().size(), sizeof(cases) / sizeof(cases[0]));

  // A fresh object loads the same.
  RegistryKey reread(HKEY_CURRENT_USER, scratch_.Path());
  EXPECT_EQ(reread.GetValue(L"binary"), ByteBuffer(binary, sizeof(binary)));
  EXPECT_EQ(reread.FindValue(L"")->GetText(), L"default");
}

TEST_F(RegistryKeyTest, TextWithoutTerminatorWin32AndNative) {
  RegistryKey key(HKEY_CURRENT_USER, scratch_.Path());
  ByteBuffer bare(std::wstring(L"xy"), true);
  // Win32 adds the terminator under Wine; that still reads back as what was written.
  EXPECT_TRUE(key.SetValue(L"win32", bare, REG_SZ)) << key.LastError();
  // The native call stores the bytes exactly.
  EXPECT_TRUE(key.SetValue(L"native", bare, REG_SZ, true)) << key.LastError();
  EXPECT_EQ(key.GetValue(L"native"), bare);
  EXPECT_EQ(key.FindValue(L"native")->GetText(), L"xy");
  EXPECT_EQ(key.FindValue(L"win32")->GetText(), L"xy");
}

TEST_F(RegistryKeyTest, ModifyValueNeedsALoadedValueAndKeepsItsType) {
  RegistryKey key(HKEY_CURRENT_USER, scratch_.Path());
  EXPECT_FALSE(key.ModifyValue(L"absent", Text(L"x")));
  EXPECT_EQ(key.LastError(), ERROR_FILE_NOT_FOUND);
  RegistryKey check(HKEY_CURRENT_USER, scratch_.Path());
  EXPECT_EQ(check.FindValue(L"absent"), nullptr);

  ASSERT_TRUE(key.SetValue(L"v", Text(L"old"), REG_EXPAND_SZ));
  EXPECT_TRUE(key.ModifyValue(L"V", Text(L"new")));
  ASSERT_NE(key.FindValue(L"v"), nullptr);
  EXPECT_EQ(key.FindValue(L"v")->type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(key.GetValue(L"v"), Text(L"new"));

  const DWORD number = 7;
  EXPECT_TRUE(key.ModifyValue(L"v", ByteBuffer(&number, sizeof(number)), REG_DWORD));
  EXPECT_EQ(key.FindValue(L"v")->GetText(), L"7");
}

TEST_F(RegistryKeyTest, ListsAreOnlyAsFreshAsTheLastLoad) {
  RegistryKey key(HKEY_CURRENT_USER, scratch_.Path());
  ASSERT_TRUE(scratch_.SetString(L"", L"later", L"x"));
  EXPECT_EQ(key.FindValue(L"later"), nullptr);
  EXPECT_FALSE(key.DeleteValue(L"later"));
  EXPECT_EQ(key.LastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(key.Reload());
  EXPECT_NE(key.FindValue(L"later"), nullptr);
}

TEST_F(RegistryKeyTest, DeletesOfNamesThatAreNotLoadedChangeNothing) {
  ASSERT_TRUE(scratch_.MakeSubKey(L"keep"));
  ASSERT_TRUE(scratch_.SetString(L"", L"keep", L"x"));
  RegistryKey key(HKEY_CURRENT_USER, scratch_.Path());
  EXPECT_FALSE(key.DeleteValue(L"other"));
  EXPECT_EQ(key.LastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(key.DeleteSubKey(L"other", true));
  EXPECT_EQ(key.LastError(), ERROR_FILE_NOT_FOUND);
  RegistryKey check(HKEY_CURRENT_USER, scratch_.Path());
  EXPECT_NE(check.FindValue(L"keep"), nullptr);
  EXPECT_NE(check.FindSubKey(L"keep"), nullptr);

  EXPECT_TRUE(key.DeleteValue(L"KEEP"));
  EXPECT_EQ(key.FindValue(L"keep"), nullptr);
}

TEST_F(RegistryKeyTest, SubKeyWithChildrenIsDeletedOnlyWhenRecursive) {
  ASSERT_TRUE(scratch_.MakeSubKey(L"tree\\a\\b"));
  ASSERT_TRUE(scratch_.MakeSubKey(L"tree\\c"));
  RegistryKey key(HKEY_CURRENT_USER, scratch_.Path());
  EXPECT_FALSE(key.DeleteSubKey(L"tree", false));
  EXPECT_TRUE(scratch_.HasSubKey(L"tree\\a\\b"));
  EXPECT_TRUE(key.DeleteSubKey(L"tree", true)) << key.LastError();
  EXPECT_FALSE(scratch_.HasSubKey(L"tree"));
  EXPECT_EQ(key.FindSubKey(L"tree"), nullptr);
}

TEST_F(RegistryKeyTest, NativeTreeDeleteWalksTheTreeItself) {
  ASSERT_TRUE(scratch_.MakeSubKey(L"tree\\a\\b"));
  ASSERT_TRUE(scratch_.MakeSubKey(L"tree\\c"));
  ASSERT_TRUE(scratch_.SetString(L"tree\\a", L"v", L"x"));
  RegistryKey key(HKEY_CURRENT_USER, scratch_.Path());
  EXPECT_TRUE(key.DeleteSubKey(L"tree", true, true)) << key.LastError();
  EXPECT_FALSE(scratch_.HasSubKey(L"tree"));
}

// Value names holding NUL characters go through the native calls on their own.
TEST_F(RegistryKeyTest, ValueNameWithNulIsItsOwnValue) {
  RegistryKey key(HKEY_CURRENT_USER, scratch_.Path());
  const std::wstring nul_name = WithNul(L"a\0b", 3);
  ASSERT_TRUE(key.SetValue(L"a", Text(L"plain"), REG_SZ));
  ASSERT_TRUE(key.SetValue(nul_name, Text(L"hidden"), REG_SZ)) << key.LastError();

  RegistryKey loaded(HKEY_CURRENT_USER, scratch_.Path());
  const utils::system::RegistryValue* hidden = loaded.FindValue(nul_name);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden->name.Text(), L"a|b");
  EXPECT_EQ(hidden->name.SegmentCount(), 2u);
  EXPECT_EQ(hidden->GetText(), L"hidden");
  EXPECT_EQ(loaded.GetValue(L"a"), Text(L"plain"));

  EXPECT_TRUE(loaded.ModifyValue(nul_name, Text(L"changed")));
  EXPECT_EQ(loaded.GetValue(nul_name), Text(L"changed"));
  EXPECT_EQ(loaded.GetValue(L"a"), Text(L"plain"));

  EXPECT_TRUE(loaded.DeleteValue(nul_name)) << loaded.LastError();
  EXPECT_EQ(loaded.FindValue(nul_name), nullptr);
  ASSERT_NE(loaded.FindValue(L"a"), nullptr);
  EXPECT_EQ(loaded.GetValue(L"a"), Text(L"plain"));
}

TEST_F(RegistryKeyTest, SubKeyNameWithNulIsCreatedAndDeletedNatively) {
  RegistryKey key(HKEY_CURRENT_USER, scratch_.Path());
  const std::wstring nul_name = WithNul(L"k\0x", 3);
  ASSERT_TRUE(key.CreateSubKey(L"k"));
  ASSERT_TRUE(key.CreateSubKey(nul_name)) << key.LastError();
  const utils::system::RegistrySubKey* sub = key.FindSubKey(nul_name);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->name.Text(), L"k|x");

  // Give it a child and a value, opened through its parent handle by the exact name.
  HKEY parent = scratch_.Open();
  ASSERT_NE(parent, nullptr);
  HKEY nul_key = registry_test::OpenExact(parent, nul_name, KEY_ALL_ACCESS);
  ASSERT_NE(nul_key, nullptr);
  HKEY grandchild = nullptr;
  ASSERT_EQ(RegCreateKeyExW(nul_key, L"inner", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &grandchild, nullptr), 0);
  RegCloseKey(grandchild);
  RegCloseKey(nul_key);

  // The key object on the NUL-named key, relative to an open handle.
  RegistryKey inside(parent, RegistryName(nul_name), utils::system::kRegistryDefaultView, true);
  EXPECT_EQ(inside.LastError(), 0);
  EXPECT_NE(inside.FindSubKey(L"inner"), nullptr);
  EXPECT_TRUE(inside.SetValue(L"v", Text(L"x"), REG_SZ));

  EXPECT_FALSE(key.DeleteSubKey(nul_name, false));
  EXPECT_TRUE(key.DeleteSubKey(nul_name, true)) << key.LastError();
  EXPECT_EQ(key.FindSubKey(nul_name), nullptr);
  EXPECT_NE(key.FindSubKey(L"k"), nullptr);
  HKEY gone = registry_test::OpenExact(parent, nul_name, KEY_READ);
  EXPECT_EQ(gone, nullptr);
  if (gone) RegCloseKey(gone);
  RegCloseKey(parent);
}

// A key path with NUL characters below a named root goes through the absolute native path.
TEST_F(RegistryKeyTest, AbsoluteNativePathBelowHkeyUsers) {
  std::wstring sid = utils::system::GetProcessUserSidText();
  ASSERT_FALSE(sid.empty());
  RegistryName under_users(StringList{sid + L"\\" + scratch_.Path() + L"\\k", L"x"});

  RegistryKey created(HKEY_USERS, under_users);
  EXPECT_NE(created.LastError(), 0);
  EXPECT_TRUE(created.Create()) << created.LastError();

  RegistryKey key(HKEY_USERS, under_users);
  EXPECT_EQ(key.LastError(), 0);
  EXPECT_EQ(key.Root(), HKEY_USERS);
  EXPECT_TRUE(key.SetValue(L"v", Text(L"native"), REG_SZ));
  EXPECT_EQ(key.GetFullPath().Segments(),
            (StringList{L"HKEY_USERS\\" + sid + L"\\" + scratch_.Path() + L"\\k", L"x"}));

  // The value is there when read through the parent by the exact name.
  HKEY parent = scratch_.Open();
  ASSERT_NE(parent, nullptr);
  HKEY exact = registry_test::OpenExact(parent, WithNul(L"k\0x", 3), KEY_READ);
  ASSERT_NE(exact, nullptr);
  wchar_t data[16] = {};
  DWORD size = sizeof(data);
  EXPECT_EQ(RegQueryValueExW(exact, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size), 0);
  EXPECT_STREQ(data, L"native");
  RegCloseKey(exact);
  RegCloseKey(parent);

  // HKEY_CURRENT_USER has no native form: the same key cannot be reached that way.
  RegistryKey below_current_user(HKEY_CURRENT_USER, RegistryName(StringList{scratch_.Path() + L"\\k", L"x"}));
  EXPECT_NE(below_current_user.LastError(), 0);
  EXPECT_NE(below_current_user.LastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryKeyTest, KeyOnAnOpenHandleIsReRootedUnderHkeyUsers) {
  ASSERT_TRUE(scratch_.MakeSubKey(L"child"));
  ASSERT_TRUE(scratch_.SetString(L"child", L"v", L"x"));
  HKEY handle = scratch_.Open();
  ASSERT_NE(handle, nullptr);
  RegistryKey key(handle, L"child");
  RegCloseKey(handle);
  EXPECT_EQ(key.LastError(), 0);
  EXPECT_EQ(key.Root(), HKEY_USERS);
  std::wstring sid = utils::system::GetProcessUserSidText();
  EXPECT_TRUE(utils::EqualsNoCase(key.Path().Text(), sid + L"\\" + scratch_.Path() + L"\\child")) << key.Path().Text();
  EXPECT_NE(key.FindValue(L"v"), nullptr);
  // Addressed from the predefined root now, it works after the handle is gone.
  EXPECT_TRUE(key.SetValue(L"w", Text(L"y"), REG_SZ));
}

TEST_F(RegistryKeyTest, ReadRegistryValueOfMissingAndPresentValues) {
  ASSERT_TRUE(scratch_.SetString(L"", L"here", L"data"));
  using utils::system::ReadRegistryValue;
  EXPECT_EQ(ReadRegistryValue(L"HKEY_CURRENT_USER", scratch_.Path(), L"here"), Text(L"data"));
  EXPECT_TRUE(ReadRegistryValue(L"hkey_current_user", scratch_.Path(), L"missing").Empty());
  EXPECT_TRUE(ReadRegistryValue(L"HKEY_CURRENT_USER", scratch_.Sub(L"nokey"), L"here").Empty());
  EXPECT_TRUE(ReadRegistryValue(L"NO_SUCH_ROOT", scratch_.Path(), L"here").Empty());
}

TEST_F(RegistryKeyTest, MovedKeyTakesItsListsAlong) {
  ASSERT_TRUE(scratch_.SetString(L"", L"v", L"x"));
  RegistryKey first(HKEY_CURRENT_USER, scratch_.Path());
  RegistryKey second(std::move(first));
  EXPECT_NE(second.FindValue(L"v"), nullptr);
  EXPECT_TRUE(first.Values().empty());  // NOLINT(bugprone-use-after-move): a moved-from key holds no lists
  RegistryKey third(HKEY_CURRENT_USER, scratch_.Sub(L"none"));
  third = std::move(second);
  EXPECT_NE(third.FindValue(L"v"), nullptr);
  EXPECT_TRUE(third.SetValue(L"w", Text(L"y"), REG_SZ));
}

// A key of our own whose access list refuses everyone is taken over for the time of each
// operation and gets its refusing access list back afterwards.
TEST_F(RegistryKeyTest, KeyThatRefusesAccessIsTakenOverAndRestored) {
  ASSERT_TRUE(scratch_.MakeSubKey(L"denied"));
  ASSERT_TRUE(scratch_.SetString(L"denied", L"v", L"secret"));
  HKEY parent = scratch_.Open();
  ASSERT_NE(parent, nullptr);
  ASSERT_TRUE(registry_test::DenyEveryone(parent, L"denied"));
  HKEY probe = nullptr;
  ASSERT_EQ(RegOpenKeyExW(parent, L"denied", 0, KEY_READ, &probe), ERROR_ACCESS_DENIED);

  RegistryKey key(HKEY_CURRENT_USER, scratch_.Sub(L"denied"));
  EXPECT_EQ(key.LastError(), 0);
  EXPECT_EQ(key.GetValue(L"v"), Text(L"secret"));
  EXPECT_TRUE(key.SetValue(L"w", Text(L"more"), REG_SZ)) << key.LastError();
  EXPECT_EQ(key.GetValue(L"w"), Text(L"more"));

  // The refusing access list is back after every operation.
  EXPECT_EQ(RegOpenKeyExW(parent, L"denied", 0, KEY_READ, &probe), ERROR_ACCESS_DENIED);
  HKEY control = nullptr;
  ASSERT_EQ(RegOpenKeyExW(parent, L"denied", 0, READ_CONTROL, &control), 0);
  BYTE descriptor[512] = {};
  DWORD size = sizeof(descriptor);
  ASSERT_EQ(RegGetKeySecurity(control, DACL_SECURITY_INFORMATION, descriptor, &size), 0);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 0);
  RegCloseKey(control);
  RegCloseKey(parent);
}

// Stand-in for the write-back of a key's earlier security: the key refuses it.
LONG RefuseSecurityWrite(const std::function<LONG(REGSAM, HKEY*)>&, REGSAM, PSECURITY_DESCRIPTOR,
                         SECURITY_INFORMATION) {
  return ERROR_ACCESS_DENIED;
}

// A take-over whose write-back fails is logged and fails the operation (which has done its
// work): the key stays the process's with full control, and the caller hears of it.
TEST_F(RegistryKeyTest, FailedWriteBackOfTheEarlierSecurityIsReported) {
  ASSERT_TRUE(scratch_.MakeSubKey(L"denied"));
  ASSERT_TRUE(scratch_.SetString(L"denied", L"v", L"secret"));
  HKEY parent = scratch_.Open();
  ASSERT_NE(parent, nullptr);
  const std::string line = "CRITICAL\t[RegistryKey] Unable to restore the security of HKEY_CURRENT_USER\\" +
                           utils::WideToAnsi(scratch_.Sub(L"denied")) + " [5]";
  txtest::LogCapture log;
  HKEY probe = nullptr;

  // Loading the key.
  ASSERT_TRUE(registry_test::DenyEveryone(parent, L"denied"));
  utils::system::SetKeySecurityWriteForTesting(&RefuseSecurityWrite);
  RegistryKey key(HKEY_CURRENT_USER, scratch_.Sub(L"denied"));
  utils::system::SetKeySecurityWriteForTesting(nullptr);
  EXPECT_EQ(key.LastError(), utils::system::kRegistrySecurityNotRestored);
  EXPECT_EQ(key.GetValue(L"v"), Text(L"secret"));
  EXPECT_EQ(log.Count(line), 1u) << log.Text();
  ASSERT_EQ(RegOpenKeyExW(parent, L"denied", 0, KEY_READ, &probe), ERROR_SUCCESS);
  RegCloseKey(probe);

  // A change: made, yet reported as failed.
  ASSERT_TRUE(registry_test::DenyEveryone(parent, L"denied"));
  utils::system::SetKeySecurityWriteForTesting(&RefuseSecurityWrite);
  EXPECT_FALSE(key.SetValue(L"w", Text(L"more"), REG_SZ));
  utils::system::SetKeySecurityWriteForTesting(nullptr);
  EXPECT_EQ(key.LastError(), utils::system::kRegistrySecurityNotRestored);
  EXPECT_EQ(log.Count(line), 2u) << log.Text();
  EXPECT_TRUE(key.Reload());
  EXPECT_EQ(key.GetValue(L"w"), Text(L"more"));
  EXPECT_EQ(log.Count(line), 2u);  // no take-over, nothing to write back
  RegCloseKey(parent);
}

// A refusing key that a native tree delete takes over and deletes has no security to get back:
// nothing is reported.
TEST_F(RegistryKeyTest, NativeTreeDeleteOfARefusingSubKeyReportsNoWriteBack) {
  ASSERT_TRUE(scratch_.MakeSubKey(L"tree\\a\\b"));
  HKEY tree = scratch_.Open(L"tree");
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(registry_test::DenyEveryone(tree, L"a"));
  RegCloseKey(tree);
  txtest::LogCapture log;
  RegistryKey key(HKEY_CURRENT_USER, scratch_.Path());
  EXPECT_TRUE(key.DeleteSubKey(L"tree", true, true)) << key.LastError();
  EXPECT_FALSE(scratch_.HasSubKey(L"tree"));
  EXPECT_EQ(log.Count("[RegistryKey]"), 0u) << log.Text();
}

}  // namespace
