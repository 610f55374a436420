#include "foundation/logging/crash_dumps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/logging/debug.h"
#include "foundation/logging/stack_walker.h"
#include "logging_test_support.h"

namespace {

using namespace logging_test;
using utils::debug::CrashDumpSettings;
using utils::debug::Debug;
using utils::debug::StackWalker;

std::wstring OwnImageName() {
  wchar_t path[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text = path;
  return text.substr(text.find_last_of(L'\\') + 1);
}

class CrashDumpTest : public LoggerFixture {
 protected:
  std::wstring Wer() const { return places_.crash_dumps.error_reporting; }
  std::wstring LocalDumps() const { return Wer() + L"\\LocalDumps"; }
  std::wstring ImageKey() const { return LocalDumps() + L"\\" + OwnImageName(); }

  bool Value(const std::wstring& key, const wchar_t* name, DWORD* type, std::vector<BYTE>* data) const {
    return ReadValue(key, name, type, data);
  }
  bool HasValue(const std::wstring& key, const wchar_t* name) const {
    DWORD type = 0;
    std::vector<BYTE> data;
    return ReadValue(key, name, &type, &data);
  }
  void ExpectLoggerValues() const {
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(Value(ImageKey(), L"DumpFolder", &type, &data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(TextOf(data), folder_);
    const std::pair<const wchar_t*, DWORD> dwords[] = {{L"DumpCount", 10}, {L"DumpType", 2}, {L"CustomDumpFlags", 0}};
    for (const auto& expected : dwords) {
      ASSERT_TRUE(Value(ImageKey(), expected.first, &type, &data)) << expected.first;
      EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
      EXPECT_EQ(DwordOf(data), expected.second) << expected.first;
    }
  }
};

TEST_F(CrashDumpTest, LocalDumpsOfTheImageGoToTheLogFolderWhileTheLoggerRuns) {
  ASSERT_TRUE(CreateKey(Wer()));
  {
    Debug logger(places_);
    ASSERT_TRUE(logger.Init(L"TxDumps", L"1", folder_, 2, false));
    ExpectLoggerValues();
  }
  // All of it was the logger's own.
  EXPECT_FALSE(KeyExists(ImageKey()));
  EXPECT_FALSE(KeyExists(LocalDumps()));
  EXPECT_TRUE(KeyExists(Wer()));
}

TEST_F(CrashDumpTest, SettingsFoundBeforeThemAreGivenBack) {
  ASSERT_TRUE(SetText(ImageKey(), L"DumpFolder", REG_EXPAND_SZ, L"D:\\admin dumps"));
  ASSERT_TRUE(SetDword(ImageKey(), L"DumpCount", 5));
  ASSERT_TRUE(SetText(ImageKey(), L"Other", REG_SZ, L"keep"));
  ASSERT_TRUE(CreateKey(LocalDumps() + L"\\another.exe"));
  {
    Debug logger(places_);
    ASSERT_TRUE(logger.Init(L"TxKept", L"1", folder_, 2, false));
    ExpectLoggerValues();
    // Set up again: still the first state is what comes back.
    ASSERT_TRUE(logger.Init(L"TxKept", L"2", folder_, 2, false));
  }
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(Value(ImageKey(), L"DumpFolder", &type, &data));
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(TextOf(data), L"D:\\admin dumps");
  ASSERT_TRUE(Value(ImageKey(), L"DumpCount", &type, &data));
  EXPECT_EQ(DwordOf(data), 5u);
  EXPECT_FALSE(HasValue(ImageKey(), L"DumpType"));
  EXPECT_FALSE(HasValue(ImageKey(), L"CustomDumpFlags"));
  ASSERT_TRUE(Value(ImageKey(), L"Other", &type, &data));
  EXPECT_EQ(TextOf(data), L"keep");
  EXPECT_TRUE(KeyExists(LocalDumps() + L"\\another.exe"));
}

TEST_F(CrashDumpTest, NothingIsWrittenWithoutTheErrorReportingKey) {
  {
    Debug logger(places_);
    ASSERT_TRUE(logger.Init(L"TxNoWer", L"1", folder_, 2, false));
  }
  EXPECT_FALSE(KeyExists(Wer()));
}

TEST_F(CrashDumpTest, OlderSystemsPointDrWatsonAtTheFolderAndGetTheirPathsBack) {
  ASSERT_TRUE(CreateKey(places_.crash_dumps.ae_debug));
  ASSERT_TRUE(SetText(places_.crash_dumps.dr_watson, L"LogFilePath", REG_SZ, L"D:\\old logs"));
  const std::wstring directory = L"C:\\logs";
  {
    CrashDumpSettings settings(places_.crash_dumps);
    settings.Register(directory, L"app.exe", false);
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(ReadValue(places_.crash_dumps.ae_debug, L"Debugger", &type, &data));
    EXPECT_EQ(TextOf(data), L"drwtsn32 -p %ld -e %ld -g");
    ASSERT_TRUE(ReadValue(places_.crash_dumps.dr_watson, L"LogFilePath", &type, &data));
    EXPECT_EQ(TextOf(data), directory);
    ASSERT_TRUE(ReadValue(places_.crash_dumps.dr_watson, L"CrashDumpFile", &type, &data));
    EXPECT_EQ(TextOf(data), L"C:\\logs\\app.exe.dmp");
    ASSERT_TRUE(ReadValue(places_.crash_dumps.dr_watson, L"CrashDumpType", &type, &data));
    EXPECT_EQ(DwordOf(data), 2u);
    settings.Restore();
  }
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(ReadValue(places_.crash_dumps.dr_watson, L"LogFilePath", &type, &data));
  EXPECT_EQ(TextOf(data), L"D:\\old logs");
  EXPECT_FALSE(ReadValue(places_.crash_dumps.dr_watson, L"CrashDumpFile", &type, &data));
  // These two stay as written.
  EXPECT_TRUE(ReadValue(places_.crash_dumps.dr_watson, L"CrashDumpType", &type, &data));
  EXPECT_TRUE(ReadValue(places_.crash_dumps.ae_debug, L"Debugger", &type, &data));
}

class CapturingWalker : public StackWalker {
 public:
  CapturingWalker() : StackWalker(GetCurrentProcessId(), GetCurrentProcess()) {}
  void Output(const char* line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

TEST(StackWalker, FormatsReportLines) {
  CapturingWalker walker;
  EXPECT_EQ(walker.Options(), 63u);
  walker.ReportModuleLoad("C:\\a\\m.dll", "m", 0, 4096, 0, "PDB", "m.pdb", 0);
  walker.ReportModuleLoad("C:\\a\\m.dll", "m", 0, 4096, 0, "PDB", "m.pdb", 0x0001000200030004ULL);
  walker.ReportError("SymInit", 5, 0);
  ASSERT_EQ(walker.lines.size(), 3u);
  EXPECT_EQ(walker.lines[0].find("C:\\a\\m.dll:m ("), 0u);
  EXPECT_NE(walker.lines[0].find("), size: 4096 (result: 0), SymType: 'PDB', PDB: 'm.pdb'\n"), std::string::npos);
  EXPECT_EQ(walker.lines[0].find("fileVersion"), std::string::npos);
  EXPECT_NE(walker.lines[1].find("PDB: 'm.pdb', fileVersion: 1.2.3.4\n"), std::string::npos);
  EXPECT_EQ(walker.lines[2].find("ERROR: SymInit, GetLastError: 5 (Address: "), 0u);
}

TEST(StackWalker, ReportsCallStackEntriesByWhatIsKnown) {
  CapturingWalker walker;
  StackWalker::CallstackEntry entry;
  entry.address = 0x1000;
  entry.name = "name";
  entry.undecorated_name = "undecorated";
  walker.ReportCallStackEntry(StackWalker::kLastEntry, entry);
  StackWalker::CallstackEntry no_address = entry;
  no_address.address = 0;
  walker.ReportCallStackEntry(StackWalker::kNextEntry, no_address);
  EXPECT_TRUE(walker.lines.empty());

  walker.ReportCallStackEntry(StackWalker::kFirstEntry, entry);
  StackWalker::CallstackEntry with_file = entry;
  with_file.line_file_name = "x.cpp";
  with_file.line_number = 12;
  with_file.undecorated_full_name = "ns::full()";
  walker.ReportCallStackEntry(StackWalker::kNextEntry, with_file);
  StackWalker::CallstackEntry bare;
  bare.address = 0x2000;
  bare.module_name = "mod";
  walker.ReportCallStackEntry(StackWalker::kNextEntry, bare);
  ASSERT_EQ(walker.lines.size(), 3u);
  EXPECT_NE(walker.lines[0].find(" ((module-name not available)): (filename not available): undecorated\n"),
            std::string::npos);
  EXPECT_EQ(walker.lines[1], "x.cpp (12): ns::full()\n");
  EXPECT_NE(walker.lines[2].find(" (mod): (filename not available): (function-name not available)\n"),
            std::string::npos);
}

TEST(StackWalker, CutsLongLinesToTheBuffer) {
  CapturingWalker walker;
  walker.ReportError(std::string(3000, 'x').c_str(), 1, 0);
  ASSERT_EQ(walker.lines.size(), 1u);
  EXPECT_EQ(walker.lines[0].size(), StackWalker::kLineBufferSize - 1);
}

}  // namespace
