#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tables/names/language_names.h"
#include "tables/names/name_lists.h"
#include "tables/names/name_table.h"

using namespace utils::tables;

namespace {

std::wstring NameOf(uint32_t key) {
  const wchar_t* name = LanguageNames.Find(key);
  return name != nullptr ? name : L"<none>";
}

std::vector<std::wstring> Entries(const NameList& list) {
  return std::vector<std::wstring>(list.begin(), list.end());
}

}  // namespace

TEST(LanguageNames, EdgeLookups) {
  EXPECT_EQ(LanguageNames.Size(), 225u);
  struct Case {
    uint32_t key;
    const wchar_t* name;  // null: no entry
  } cases[] = {
      {0, L"Neutral"},
      {1, nullptr},
      {1024, nullptr},
      {1025, L"Arabic - Saudi Arabia"},
      {1031, L"German - Germany"},
      {66567, nullptr},  // 1031 with sort identifier 1
      {1034, L"Spanish - Spain (Traditional Sort)"},
      {3082, L"Spanish - Spain (Modern Sort)"},
      {1044, L"Norwegian (Bokm\u00E5l)"},
      {1131, L"Quecha - Bolivia"},
      {2072, L"Romanian - Moldava"},
      {1133, nullptr},
      {1134, nullptr},
      {1135, nullptr},
      {1144, L"Yi"},
      {1279, L"HID (Human Interface Device)"},
      {2052, L"Chinese - People's Republic of China"},
      {58378, L"Spanish - Latin America"},
      {58380, L"French - North Africa"},
      {58381, nullptr},
      {65535, nullptr},
      {0xFFFFFFFFu, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameOf(c.key), c.name != nullptr ? c.name : L"<none>") << "key " << c.key;
  }
  EXPECT_EQ(std::wstring(LanguageNames.Find(1044)).size(), 18u);
}

TEST(LanguageNames, AscendingUniqueAndWellFormed) {
  std::vector<uint32_t> keys;
  std::set<std::wstring> names;
  for (const auto& entry : LanguageNames) {
    keys.push_back(entry.first);
    const std::wstring name(entry.second);
    names.insert(name);
    EXPECT_GE(name.size(), 2u) << entry.first;
    EXPECT_LE(name.size(), 36u) << entry.first;
    for (wchar_t c : name) {
      const bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'\u00E5';
      EXPECT_TRUE(letter || std::wstring(L" '()-./").find(c) != std::wstring::npos) << entry.first;
    }
  }
  ASSERT_EQ(keys.size(), 225u);
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]);
  EXPECT_EQ(names.size(), 225u);
  EXPECT_EQ(keys.front(), 0u);
  EXPECT_EQ(keys[1], 1025u);
  EXPECT_EQ(keys[keys.size() - 2], 58378u);
  EXPECT_EQ(keys.back(), 58380u);
}

TEST(NameTable, LaterRowForAKeyReplacesTheName) {
  const NameRow rows[] = {{7, L"first"}, {3, L"three"}, {7, L"second"}};
  NameTable table;
  ASSERT_TRUE(table.Fill(rows, 3));
  EXPECT_EQ(table.Size(), 2u);
  EXPECT_STREQ(table.Find(7), L"second");
  EXPECT_EQ(table.begin()->first, 3u);
  EXPECT_EQ(table.Find(8), nullptr);
  // Keys compare as unsigned numbers.
  ASSERT_TRUE(table.Set(0x80000000u, L"high"));
  EXPECT_EQ(std::prev(table.end())->first, 0x80000000u);
}

TEST(NameLists, SizesFirstAndLastEntries) {
  struct Case {
    const char* name;
    const NameList& list;
    size_t size;
    const wchar_t* first;
    const wchar_t* last;
  } cases[] = {
      {"BrowserExecutablePaths", BrowserExecutablePaths, 13,
       LR"(%programfiles(x86)%\Google\Chrome\Application\chrome.exe)",
       LR"(%programfiles(x86)%\Microsoft\Edge\Application\msedge.exe)"},
      {"BrowserFileNames", BrowserFileNames, 5, L"iexplore.exe", L"msedge.exe"},
      {"CmdPaths", CmdPaths, 3, LR"(%systemroot%\system32\cmd.exe)", L"cmd"},
      {"ExplorerPaths", ExplorerPaths, 2, LR"(%systemroot%\explorer.exe)", L"explorer"},
      {"MshtaPaths", MshtaPaths, 3, LR"(%SystemRoot%\System32\mshta.exe)", L"mshta"},
      {"MsiexecPaths", MsiexecPaths, 3, LR"(%SystemRoot%\System32\msiexec.exe)", L"msiexec"},
      {"NetshPaths", NetshPaths, 3, LR"(%SystemRoot%\System32\netsh.exe)", L"netsh"},
      {"PcaluaPaths", PcaluaPaths, 2, LR"(%SystemRoot%\System32\pcalua.exe)", LR"(%SystemRoot%\SysWow64\pcalua.exe)"},
      {"PowershellPaths", PowershellPaths, 4, LR"(%SystemRoot%\System32\WindowsPowerShell\v1.0\powershell.exe)",
       L"powershell"},
      {"Regsvr32Paths", Regsvr32Paths, 3, LR"(%SystemRoot%\System32\regsvr32.exe)", L"regsvr32"},
      {"Rundll32Paths", Rundll32Paths, 3, LR"(%SystemRoot%\System32\rundll32.exe)", L"rundll32"},
      {"SvchostPaths", SvchostPaths, 2, LR"(%SystemRoot%\System32\svchost.exe)",
       LR"(%SystemRoot%\SysWow64\svchost.exe)"},
      {"WscriptPaths", WscriptPaths, 2, LR"(%SystemRoot%\System32\wscript.exe)",
       LR"(%SystemRoot%\SysWow64\wscript.exe)"},
      {"WmicPaths", WmicPaths, 3, LR"(%SystemRoot%\System32\wbem\wmic.exe)", L"wmic"},
      {"TcpipParametersKeyPath", TcpipParametersKeyPath, 1, LR"(\Services\Tcpip\Parameters)",
       LR"(\Services\Tcpip\Parameters)"},
      {"WinlogonKeyPath", WinlogonKeyPath, 1, LR"(\Microsoft\Windows NT\CurrentVersion\Winlogon)",
       LR"(\Microsoft\Windows NT\CurrentVersion\Winlogon)"},
      {"IrpMajorFunctionNames", IrpMajorFunctionNames, 30, L"IRP_MJ_CREATE", L"DriverUnload"},
      {"YaraModuleNames", YaraModuleNames, 6, L"pe", L"math"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.list.Size(), c.size);
    EXPECT_EQ(c.list.At(0), c.first);
    EXPECT_EQ(c.list.At(c.size - 1), c.last);
    EXPECT_TRUE(c.list.At(c.size).empty());
    for (std::wstring_view entry : c.list) {
      EXPECT_FALSE(entry.empty());
      // Backslash escapes would have turned "\n"etsh or "\r"egsvr32 into control characters.
      for (wchar_t ch : entry) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << std::string(entry.begin(), entry.end());
    }
  }
}

TEST(NameLists, PathConventions) {
  EXPECT_EQ(NetshPaths.At(0), LR"(%SystemRoot%\System32\netsh.exe)");
  EXPECT_EQ(Regsvr32Paths.At(1), LR"(%SystemRoot%\SysWow64\regsvr32.exe)");
  EXPECT_EQ(PowershellPaths.At(1), LR"(%SystemRoot%\System32\WindowsPowerShell\v2.0\powershell.exe)");
  EXPECT_EQ(PowershellPaths.At(2), LR"(%SystemRoot%\SysWow64\WindowsPowerShell\v2.0\powershell.exe)");
  EXPECT_EQ(CmdPaths.At(1), LR"(%systemroot%\syswow64\cmd.exe)");
  EXPECT_EQ(Entries(BrowserFileNames),
            (std::vector<std::wstring>{L"iexplore.exe", L"firefox.exe", L"chrome.exe", L"opera.exe", L"msedge.exe"}));
  EXPECT_EQ(Entries(YaraModuleNames),
            (std::vector<std::wstring>{L"pe", L"elf", L"cuckoo", L"magic", L"hash", L"math"}));

  // Edge only under the 32-bit program-files folder, after the other browsers.
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(BrowserExecutablePaths.At(i).find(L"msedge"), std::wstring_view::npos);
  EXPECT_EQ(BrowserExecutablePaths.At(4), LR"(%programfiles%\Google\Chrome\Application\chrome.exe)");
  EXPECT_EQ(BrowserExecutablePaths.At(11), LR"(%programw6432%\Internet Explorer\iexplore.exe)");

  EXPECT_EQ(IrpMajorFunctionNames.At(0x0E), L"IRP_MJ_DEVICE_CONTROL");
  EXPECT_EQ(IrpMajorFunctionNames.At(0x1B), L"IRP_MJ_PNP");
  EXPECT_EQ(IrpMajorFunctionNames.At(28), L"DriverStartIo");
  for (size_t i = 0; i < 28; ++i) EXPECT_EQ(IrpMajorFunctionNames.At(i).substr(0, 7), L"IRP_MJ_");
}

TEST(NameLists, ListMakerKeepsEveryNonEmptyString) {
  NameList list;
  ASSERT_TRUE(list.Make(L"a", L"b", L"c"));
  EXPECT_EQ(Entries(list), (std::vector<std::wstring>{L"a", L"b", L"c"}));
  ASSERT_TRUE(list.Make(L"x", L"", L"z"));
  EXPECT_EQ(Entries(list), (std::vector<std::wstring>{L"x", L"z"}));
  // The first string becomes entry 0 whatever it holds.
  ASSERT_TRUE(list.Make(L"", L"", L""));
  EXPECT_EQ(list.Size(), 1u);
  // A builder given used storage starts from an empty list.
  NameList storage;
  storage.Append(L"stale");
  EXPECT_EQ(Entries(BuildCmdPaths(storage)), Entries(CmdPaths));
  EXPECT_EQ(Entries(BuildYaraModuleNames(storage)), Entries(YaraModuleNames));
}
