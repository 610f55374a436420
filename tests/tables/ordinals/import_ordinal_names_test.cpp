#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "tables/ordinals/import_ordinal_names.h"
#include "tests/tables/name_table_testing.h"

namespace utils {
namespace tables {
namespace {

struct TableCase {
  const char* label;
  const NameTable* table;
  size_t entries;
  uint32_t first_ordinal;
  const wchar_t* first_name;
  uint32_t last_ordinal;
  const wchar_t* last_name;
};

const TableCase kTables[] = {
    {"OLEAUT32", &OleAutomationOrdinalNames, 398, 2, L"SysAllocString", 443, L"UnRegisterTypeLibForUser"},
    {"WS2_32", &WinsockOrdinalNames, 117, 1, L"accept", 500, L"WEP"},
    {"run-time", &VbRuntimeOrdinalNames, 635, 100, L"ThunRTMain", 2010, L"EbGetVBAObject"},
};

TEST(ImportOrdinalNames, EveryTableIsWholeAscendingAndUnique) {
  EXPECT_TRUE(ImportOrdinalNamesComplete());
  for (const TableCase& c : kTables) {
    SCOPED_TRACE(c.label);
    const NameTable& table = *c.table;
    ASSERT_EQ(table.Size(), c.entries);
    EXPECT_EQ(table.begin()->first, c.first_ordinal);
    EXPECT_EQ(table.begin()->second, c.first_name);
    EXPECT_EQ(std::prev(table.end())->first, c.last_ordinal);
    EXPECT_EQ(std::prev(table.end())->second, c.last_name);
    uint32_t previous = 0;
    bool first = true;
    for (const auto& entry : table) {
      if (!first) {
        EXPECT_LT(previous, entry.first);
      }
      EXPECT_FALSE(entry.second.empty()) << entry.first;
      previous = entry.first;
      first = false;
    }
    // Ordinals a caller holds as negative signed numbers are beyond every row.
    EXPECT_EQ(table.Find(static_cast<uint32_t>(-1)), nullptr);
    EXPECT_EQ(table.Find(static_cast<uint32_t>(static_cast<int32_t>(-100))), nullptr);
    EXPECT_EQ(table.Find(c.last_ordinal + 1), nullptr);
    EXPECT_EQ(table.Find(0), nullptr);
  }
}

TEST(ImportOrdinalNames, EdgeLookups) {
  struct Case {
    const NameTable* table;
    uint32_t ordinal;
    const wchar_t* name;  // "-": no entry
  };
  const Case cases[] = {
      {&WinsockOrdinalNames, 99, L"getnameinfo"},
      {&WinsockOrdinalNames, 100, L"-"},
      {&WinsockOrdinalNames, 101, L"WSAAsyncSelect"},
      {&WinsockOrdinalNames, 116, L"WSACleanup"},
      {&WinsockOrdinalNames, 117, L"-"},
      {&WinsockOrdinalNames, 150, L"-"},
      {&WinsockOrdinalNames, 151, L"__WSAFDIsSet"},
      {&WinsockOrdinalNames, 152, L"-"},
      {&WinsockOrdinalNames, 499, L"-"},
      {&WinsockOrdinalNames, 501, L"-"},
      {&OleAutomationOrdinalNames, 1, L"-"},
      {&OleAutomationOrdinalNames, 18, L"SafeArrayGetElemsize"},
      {&OleAutomationOrdinalNames, 301, L"OACreateTypeLib2"},
      {&OleAutomationOrdinalNames, 302, L"-"},
      {&OleAutomationOrdinalNames, 349, L"VarI4FromUI8"},
      {&OleAutomationOrdinalNames, 350, L"-"},
      {&OleAutomationOrdinalNames, 400, L"-"},
      {&OleAutomationOrdinalNames, 401, L"OleLoadPictureEx"},
      {&OleAutomationOrdinalNames, 444, L"-"},
      {&VbRuntimeOrdinalNames, 99, L"-"},
      {&VbRuntimeOrdinalNames, 153, L"DLLGetDocumentation"},
      {&VbRuntimeOrdinalNames, 154, L"DllCanUnloadNow"},
      {&VbRuntimeOrdinalNames, 728, L"_allmul"},
      {&VbRuntimeOrdinalNames, 729, L"-"},
      {&VbRuntimeOrdinalNames, 998, L"-"},
      {&VbRuntimeOrdinalNames, 999, L"TipInvokeMethod2"},
      {&VbRuntimeOrdinalNames, 1016, L"TipInvokeMethod"},
      {&VbRuntimeOrdinalNames, 1024, L"IID_IVbaHost"},
      {&VbRuntimeOrdinalNames, 1025, L"EbGetObjConnectionCounts"},
      {&VbRuntimeOrdinalNames, 2000, L"CreateIExprSrvObj"},
      {&VbRuntimeOrdinalNames, 2010, L"EbGetVBAObject"},
      {&VbRuntimeOrdinalNames, 2011, L"-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameAt(*c.table, c.ordinal), c.name) << c.ordinal;
  }
}

TEST(ImportOrdinalNames, WinsockHasNoEntriesInItsGaps) {
  for (uint32_t ordinal = 117; ordinal <= 150; ++ordinal) EXPECT_EQ(WinsockOrdinalNames.Find(ordinal), nullptr);
  for (uint32_t ordinal = 152; ordinal <= 499; ++ordinal) EXPECT_EQ(WinsockOrdinalNames.Find(ordinal), nullptr);
}

TEST(ImportOrdinalNames, BuildersYieldTablesOfTheirOwnWithTheSameRows) {
  EXPECT_TRUE(BuildOleAutomationOrdinalNames() == OleAutomationOrdinalNames);
  EXPECT_TRUE(BuildWinsockOrdinalNames() == WinsockOrdinalNames);
  EXPECT_TRUE(BuildVbRuntimeOrdinalNames() == VbRuntimeOrdinalNames);
}

TEST(ImportOrdinalNames, ARowForAnOrdinalAlreadyPresentReplacesItsName) {
  const NameRow rows[] = {{7, L"first"}, {3, L"other"}, {7, L"second"}};
  NameTable table;
  ASSERT_TRUE(table.Fill(rows, 3));
  EXPECT_EQ(table.Size(), 2u);
  EXPECT_EQ(NameAt(table, 7), L"second");
}

}  // namespace
}  // namespace tables
}  // namespace utils
