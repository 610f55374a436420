#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "tables/win32k/win32k_service_names.h"
#include "tests/tables/name_table_testing.h"

namespace utils {
namespace tables {
namespace {

struct TableCase {
  const char* label;
  const NameTable* table;
  size_t entries;
  uint32_t slots;
  const wchar_t* last;
};

const TableCase kTables[] = {
    {"667", &Win32kServiceNames667, 666, 667, L"NtGdiDrawStream"},
    {"665", &Win32kServiceNames665, 664, 665, L"DxEngGetRedirectionBitmap"},
    {"772A", &Win32kServiceNames772A, 770, 772, L"NtUserShowSystemCursor"},
    {"772B", &Win32kServiceNames772B, 770, 772, L"NtUserShowSystemCursor"},
    {"825", &Win32kServiceNames825, 823, 825, L"NtUserHwndSetRedirectionInfo"},
};

TEST(Win32kServiceNames, EveryTableIsWholeAscendingAndEndsAtItsLastSlot) {
  EXPECT_TRUE(Win32kServiceNamesComplete());
  for (const TableCase& c : kTables) {
    SCOPED_TRACE(c.label);
    const NameTable& table = *c.table;
    ASSERT_EQ(table.Size(), c.entries);
    EXPECT_EQ(table.begin()->first, 0u);
    EXPECT_EQ(table.begin()->second, L"NtGdiAbortDoc");
    EXPECT_EQ(std::prev(table.end())->first, c.slots - 1);
    EXPECT_EQ(std::prev(table.end())->second, c.last);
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
    // Past the last slot, and indices a caller holds as negative signed numbers.
    for (uint32_t beyond : {c.slots, c.slots + 1, 0x7FFFFFFFu, static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(static_cast<int32_t>(-300))}) {
      EXPECT_EQ(table.Find(beyond), nullptr) << beyond;
    }
  }
}

TEST(Win32kServiceNames, EdgeLookups) {
  struct Case {
    const NameTable* table;
    uint32_t index;
    const wchar_t* name;  // "-": no entry
  };
  const Case cases[] = {
      // 667 slots: one empty slot, one name outside the two families.
      {&Win32kServiceNames667, 299, L"NtGdiUnloadPrinterDriver"},
      {&Win32kServiceNames667, 300, L"-"},
      {&Win32kServiceNames667, 301, L"NtGdiUnrealizeObject"},
      {&Win32kServiceNames667, 257, L"GreSelectBitmap"},
      {&Win32kServiceNames667, 664, L"NtGdiBRUSHOBJ_DeleteRbrush"},
      {&Win32kServiceNames667, 665, L"NtGdiUnmapMemFont"},
      {&Win32kServiceNames667, 666, L"NtGdiDrawStream"},
      {&Win32kServiceNames667, 387, L"NtUserGetClassInfo"},
      // 665 slots: the same services, four fewer, one renamed, two appended.
      {&Win32kServiceNames665, 298, L"NtGdiUnloadPrinterDriver"},
      {&Win32kServiceNames665, 299, L"-"},
      {&Win32kServiceNames665, 256, L"GreSelectBitmap"},
      {&Win32kServiceNames665, 386, L"NtUserGetClassInfoEx"},
      {&Win32kServiceNames665, 661, L"NtGdiUnmapMemFont"},
      {&Win32kServiceNames665, 662, L"NtGdiDrawStream"},
      {&Win32kServiceNames665, 663, L"NtGdiMakeObjectXferable"},
      {&Win32kServiceNames665, 664, L"DxEngGetRedirectionBitmap"},
      // 772 slots.
      {&Win32kServiceNames772A, 12, L"NtGdiBeginPath"},
      {&Win32kServiceNames772A, 228, L"SURFACE::bUnMap"},
      {&Win32kServiceNames772A, 265, L"GreSelectBitmap"},
      {&Win32kServiceNames772A, 307, L"NtGdiTransparentBlt"},
      {&Win32kServiceNames772A, 308, L"-"},
      {&Win32kServiceNames772A, 309, L"-"},
      {&Win32kServiceNames772A, 310, L"NtGdiUnrealizeObject"},
      {&Win32kServiceNames772A, 698, L"NtGdiUnmapMemFont"},
      {&Win32kServiceNames772A, 763, L"DestroyPhysicalMonitor"},
      {&Win32kServiceNames772A, 771, L"NtUserShowSystemCursor"},
      // 825 slots.
      {&Win32kServiceNames825, 12, L"NtGdiBeginGdiRendering"},
      {&Win32kServiceNames825, 211, L"NtGdiGetSuggestedOPMProtectedOutputArraySize"},
      {&Win32kServiceNames825, 230, L"IsIMMEnabledSystem"},
      {&Win32kServiceNames825, 267, L"GreSelectBitmap"},
      {&Win32kServiceNames825, 308, L"NtGdiTransparentBlt"},
      {&Win32kServiceNames825, 309, L"-"},
      {&Win32kServiceNames825, 310, L"-"},
      {&Win32kServiceNames825, 311, L"NtGdiUnrealizeObject"},
      {&Win32kServiceNames825, 730, L"NtGdiUnmapMemFont"},
      {&Win32kServiceNames825, 807, L"DestroyPhysicalMonitor"},
      {&Win32kServiceNames825, 824, L"NtUserHwndSetRedirectionInfo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameAt(*c.table, c.index), c.name) << c.index;
  }
}

TEST(Win32kServiceNames, NumberingsAgreeBelowTwelve) {
  for (uint32_t i = 0; i < 12; ++i) {
    std::wstring name = NameAt(Win32kServiceNames772A, i);
    EXPECT_NE(name, L"-") << i;
    EXPECT_EQ(NameAt(Win32kServiceNames825, i), name) << i;
    EXPECT_EQ(NameAt(Win32kServiceNames667, i), name) << i;
  }
}

TEST(Win32kServiceNames, TheTwo772TablesAreSeparateButEqual) {
  EXPECT_NE(&Win32kServiceNames772A, &Win32kServiceNames772B);
  EXPECT_TRUE(Win32kServiceNames772A == Win32kServiceNames772B);
  // Each builder call yields a table of its own with the same rows.
  EXPECT_TRUE(BuildWin32kServiceNames772() == Win32kServiceNames772A);
  EXPECT_TRUE(BuildWin32kServiceNames667() == Win32kServiceNames667);
  EXPECT_TRUE(BuildWin32kServiceNames665() == Win32kServiceNames665);
  EXPECT_TRUE(BuildWin32kServiceNames825() == Win32kServiceNames825);
  EXPECT_FALSE(Win32kServiceNames772A == Win32kServiceNames825);
}

TEST(Win32kServiceNames, ARowForAnIndexAlreadyPresentReplacesItsName) {
  const NameRow rows[] = {{5, L"NtGdiFirst"}, {2, L"NtGdiOther"}, {5, L"NtGdiSecond"}};
  NameTable table;
  ASSERT_TRUE(table.Fill(rows, 3));
  EXPECT_EQ(table.Size(), 2u);
  EXPECT_EQ(NameAt(table, 5), L"NtGdiSecond");
  EXPECT_EQ(table.begin()->first, 2u);
}

}  // namespace
}  // namespace tables
}  // namespace utils
