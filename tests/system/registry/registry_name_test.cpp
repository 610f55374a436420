#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "system/registry/registry_key.h"
#include "system/registry/registry_name.h"

namespace {

using utils::StringList;
using utils::containers::ByteBuffer;
using utils::system::RegistryName;

std::wstring WithNul(const wchar_t* text, size_t length) { return std::wstring(text, length); }

TEST(RegistryName, SegmentsAreThePiecesBetweenNulCharacters) {
  struct Case {
    std::wstring text;
    StringList segments;
    std::wstring display;
  };
  const Case cases[] = {
      {L"Software\\Foo", {L"Software\\Foo"}, L"Software\\Foo"},
      {L"", {L""}, L""},
      {WithNul(L"a\0b", 3), {L"a", L"b"}, L"a|b"},
      {WithNul(L"a\0\0b", 4), {L"a", L"", L"b"}, L"a||b"},
  };
  for (const Case& c : cases) {
    RegistryName name(c.text);
    EXPECT_EQ(name.Segments(), c.segments) << name.Text();
    EXPECT_EQ(name.Text(), c.display);
    EXPECT_EQ(utils::system::JoinRegistryName(name), c.display);
  }
}

TEST(RegistryName, CallFormEndsEverySegmentWithOneNul) {
  RegistryName name(StringList{L"a", L"bc"});
  ByteBuffer form = name.CallForm();
  const wchar_t expected[] = {L'a', 0, L'b', L'c', 0};
  ASSERT_EQ(form.Size(), sizeof(expected));
  EXPECT_EQ(memcmp(form.Data(), expected, sizeof(expected)), 0);
  EXPECT_EQ(RegistryName::FromCallForm(form), name);
  EXPECT_EQ(RegistryName().CallForm().Size(), 0u);
}

TEST(RegistryName, EqualityIgnoresCaseButNotSegmentation) {
  EXPECT_EQ(RegistryName(L"ConfigBackup"), RegistryName(L"configbackup"));
  EXPECT_EQ(RegistryName(WithNul(L"A\0b", 3)), RegistryName(WithNul(L"a\0B", 3)));
  EXPECT_NE(RegistryName(WithNul(L"a\0b", 3)), RegistryName(L"ab"));
  EXPECT_NE(RegistryName(L"a"), RegistryName());
}

TEST(RegistryName, JoiningContinuesTheLastSegment) {
  RegistryName first(WithNul(L"a\0b", 3));
  RegistryName second(WithNul(L"c\0d", 3));
  EXPECT_EQ(utils::system::JoinRegistryNames(first, second).Segments(), (StringList{L"a", L"bc", L"d"}));
  EXPECT_EQ(utils::system::JoinRegistryNames(RegistryName(), second), second);
  EXPECT_EQ(utils::system::JoinRegistryNames(first, RegistryName()), first);
  RegistryName appended(first);
  appended.AppendText(L"\\x");
  EXPECT_EQ(appended.Segments(), (StringList{L"a", L"b\\x"}));
}

TEST(RegistryRoots, NamesOfThePredefinedRootsOnly) {
  using utils::system::GetRootKeyFromName;
  using utils::system::GetRootKeyName;
  EXPECT_EQ(GetRootKeyName(HKEY_CLASSES_ROOT), L"HKEY_CLASSES_ROOT");
  EXPECT_EQ(GetRootKeyName(HKEY_CURRENT_USER), L"HKEY_CURRENT_USER");
  EXPECT_EQ(GetRootKeyName(HKEY_LOCAL_MACHINE), L"HKEY_LOCAL_MACHINE");
  EXPECT_EQ(GetRootKeyName(HKEY_USERS), L"HKEY_USERS");
  EXPECT_EQ(GetRootKeyName(HKEY_CURRENT_CONFIG), L"");
  EXPECT_EQ(GetRootKeyFromName(L"hkey_local_machine"), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(GetRootKeyFromName(L"HKEY_USERS"), HKEY_USERS);
  EXPECT_EQ(GetRootKeyFromName(L"HKEY_CURRENT_CONFIG"), nullptr);
  EXPECT_EQ(GetRootKeyFromName(L""), nullptr);
}

TEST(RegistryRoots, NativeFormsOfWin32Roots) {
  struct Case {
    const wchar_t* win32;
    const wchar_t* native;
  };
  const Case cases[] = {
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE", L"\\Registry\\Machine\\SOFTWARE"},
      {L"hkey_users\\S-1-5-18", L"\\Registry\\User\\S-1-5-18"},
      {L"HKEY_CLASSES_ROOT\\.txt", L"\\Registry\\Machine\\SOFTWARE\\Classes\\.txt"},
      {L"HKEY_CURRENT_CONFIG\\x",
       L"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\x"},
      {L"HKEY_CURRENT_USER\\Software", L"HKEY_CURRENT_USER\\Software"},  // has no native form
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::system::ToNativeKeyPath(RegistryName(c.win32)).Text(), c.native);
  }
  RegistryName nul_name(StringList{L"HKEY_USERS\\a", L"b"});
  EXPECT_EQ(utils::system::ToNativeKeyPath(nul_name).Segments(), (StringList{L"\\Registry\\User\\a", L"b"}));
}

TEST(RegistryStringData, EachStringFollowedByTwoNuls) {
  BYTE* block = nullptr;
  DWORD length = 99;
  utils::system::BuildRegistryStringData({L"abcd"}, &block, &length);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(length, 12u);
  const wchar_t expected[] = {L'a', L'b', L'c', L'd', 0, 0};
  EXPECT_EQ(memcmp(block, expected, sizeof(expected)), 0);
  free(block);

  utils::system::BuildRegistryStringData({L"a", L"", L"bc"}, &block, &length);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(length, 6u + 4u + 8u);
  const wchar_t expected_list[] = {L'a', 0, 0, 0, 0, L'b', L'c', 0, 0};
  EXPECT_EQ(memcmp(block, expected_list, sizeof(expected_list)), 0);
  free(block);

  // Missing out arguments: nothing is done.
  length = 7;
  utils::system::BuildRegistryStringData({L"x"}, nullptr, &length);
  EXPECT_EQ(length, 7u);
  block = reinterpret_cast<BYTE*>(&length);
  utils::system::BuildRegistryStringData({L"x"}, &block, nullptr);
  EXPECT_EQ(block, reinterpret_cast<BYTE*>(&length));
}

utils::system::RegistryValue MakeValue(DWORD type, const void* bytes, size_t size) {
  utils::system::RegistryValue value;
  value.type = type;
  value.data = ByteBuffer(bytes, size);
  return value;
}

TEST(RegistryValueText, TextByValueType) {
  const wchar_t text[] = L"abc";
  const DWORD number = 4000000000u;
  const wchar_t multi[] = L"one\0two\0";
  const wchar_t multi_unterminated[] = {L'x', 0, L'y'};  // no final NULs
  const BYTE binary[] = {1, 2, 3};
  struct Case {
    DWORD type;
    const void* bytes;
    size_t size;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {REG_SZ, text, sizeof(text), L"abc"},
      {REG_EXPAND_SZ, text, 6, L"abc"},  // without its terminator
      {REG_DWORD, &number, sizeof(number), L"4000000000"},
      {REG_DWORD_BIG_ENDIAN, &number, sizeof(number), L"4000000000"},  // no byte swap
      {REG_MULTI_SZ, multi, sizeof(multi), L"one two"},
      {REG_MULTI_SZ, multi_unterminated, sizeof(multi_unterminated), L"x y"},
      {REG_BINARY, binary, sizeof(binary), L""},
      {REG_SZ, text, 0, L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeValue(c.type, c.bytes, c.size).GetText(), c.expected) << "type " << c.type;
  }
}

TEST(RegistryReadBack, TheValueReadMustBeTheValueWritten) {
  using utils::system::ReadsBackAsWritten;
  const wchar_t bare[] = {L'x', L'y'};
  const wchar_t terminated[] = {L'x', L'y', 0};
  const wchar_t other[] = {L'x', L'z', 0};
  ByteBuffer written(bare, sizeof(bare));
  utils::system::RegistryValue same = MakeValue(REG_SZ, bare, sizeof(bare));
  utils::system::RegistryValue with_nul = MakeValue(REG_SZ, terminated, sizeof(terminated));
  utils::system::RegistryValue different = MakeValue(REG_SZ, other, sizeof(other));
  utils::system::RegistryValue binary = MakeValue(REG_BINARY, terminated, sizeof(terminated));

  EXPECT_TRUE(ReadsBackAsWritten(&same, REG_SZ, written, false));
  EXPECT_TRUE(ReadsBackAsWritten(&same, REG_SZ, written, true));
  // The Win32 call terminates string data itself; the native call stores bytes exactly.
  EXPECT_TRUE(ReadsBackAsWritten(&with_nul, REG_SZ, written, false));
  EXPECT_FALSE(ReadsBackAsWritten(&with_nul, REG_SZ, written, true));
  EXPECT_FALSE(ReadsBackAsWritten(&different, REG_SZ, written, false));
  EXPECT_FALSE(ReadsBackAsWritten(&binary, REG_BINARY, written, false));
  EXPECT_FALSE(ReadsBackAsWritten(&same, REG_EXPAND_SZ, written, false));  // other type
  EXPECT_FALSE(ReadsBackAsWritten(nullptr, REG_SZ, written, false));
}

}  // namespace
