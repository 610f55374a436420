#include "core/reports/report_engine.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logging/debug.h"
#include "foundation/text/wide_text.h"
#include "tests/support/test_files.h"

namespace {

using sdk::reporting::IReport;
using sdk::reporting::MakeReportFileName;
using sdk::reporting::ReportDateFromFileName;
using sdk::reporting::ReportEngine;
using sdk::reporting::ReportList;
using sdk::reporting::ReportPointer;
using sdk::reporting::ReportTypeFromFileName;
using txtest::PathExists;
using txtest::ReadBytes;
using txtest::RemoveTree;
using txtest::TempPath;
using txtest::WriteBytes;
using utils::DateTime;

SYSTEMTIME LocalTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME time = {};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  return time;
}

// A report whose read takes the date from its file name, as a real report would take it from
// its content; it counts its reads.
class FakeReport : public IReport {
 public:
  explicit FakeReport(std::atomic<int>* reads) : reads_(reads) {}
  bool Read(int32_t mode) override {
    if (mode != 0) return false;
    ++*reads_;
    // A report that cannot see its file has nothing to read.
    if (path_.empty()) return false;
    date_ = ReportDateFromFileName(path_.substr(path_.find_last_of(L'\\') + 1));
    return true;
  }

 private:
  std::atomic<int>* reads_;
};

// --- File names ---------------------------------------------------------------------------------

struct NameCase {
  const wchar_t* name;
  const wchar_t* type;
  bool has_date;
  SYSTEMTIME local;  // when has_date
};

TEST(ReportFileNameTest, TypeAndDateComeFromTheNameParts) {
  const SYSTEMTIME end_of_january = LocalTime(2020, 1, 31, 23, 59, 59);
  const NameCase cases[] = {
      {L"CalvionReport_Scan_01312020_235959.json", L"Scan", true, end_of_january},
      {L"Scan_01312020_235959.json", L"Scan", true, end_of_january},
      {L"01312020_235959.json", L"", true, end_of_january},
      {L"CalvionReport_Scan_01312020_235959", L"", false, {}},
      // Two date parts: the type before the first, the date from the last.
      {L"CalvionReport_Scan_12312019_01312020_235959.json", L"Scan", true, end_of_january},
      // Only the part before the last dot counts.
      {L"old.Scan_01312020_235959.json", L"Scan", true, end_of_january},
      {L"CalvionReport_Scan_01312020_235959.json.bak", L"", false, {}},
      // An empty part is an empty type, not a placeholder text.
      {L"CalvionReport__01312020_235959.json", L"", true, end_of_january},
      {L"CalvionReport_Scan_01312020_2359.json", L"Scan", false, {}},
      {L"CalvionReport_Scan_1312020_235959.json", L"", false, {}},
      {L"CalvionReport_Scan_13402020_235959.json", L"Scan", false, {}},  // no such month
      {L"", L"", false, {}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "name: " << utils::WideToUtf8(c.name));
    EXPECT_EQ(std::wstring(c.type), ReportTypeFromFileName(c.name));
    DateTime date = ReportDateFromFileName(c.name);
    if (!c.has_date) {
      EXPECT_TRUE(date.IsZero());
      continue;
    }
    ASSERT_FALSE(date.IsZero());
    EXPECT_EQ(DateTime::FromLocalSystemTime(c.local).Value(), date.Value());
  }
}

TEST(ReportFileNameTest, MadeNamesReadBack) {
  const DateTime date = DateTime::FromLocalSystemTime(LocalTime(2021, 7, 4, 8, 5, 3));
  const std::wstring name = MakeReportFileName(L"Scan", date, L".json");
  EXPECT_EQ(L"CalvionReport_Scan_07042021_080503.json", name);
  EXPECT_EQ(L"Scan", ReportTypeFromFileName(name));
  EXPECT_EQ(date.Value(), ReportDateFromFileName(name).Value());
}

TEST(ReportFileNameTest, EmptyReferencesSortFirstThenByDate) {
  auto early = std::make_shared<FakeReport>(nullptr);
  auto late = std::make_shared<FakeReport>(nullptr);
  early->SetDate(DateTime(100));
  late->SetDate(DateTime(200));
  EXPECT_TRUE(ReportEngine::CompareByDate(early, late));
  EXPECT_FALSE(ReportEngine::CompareByDate(late, early));
  EXPECT_FALSE(ReportEngine::CompareByDate(early, early));
  EXPECT_TRUE(ReportEngine::CompareByDate(nullptr, early));
  EXPECT_FALSE(ReportEngine::CompareByDate(early, nullptr));
  EXPECT_FALSE(ReportEngine::CompareByDate(nullptr, nullptr));
}

// --- The list -----------------------------------------------------------------------------------

class ReportEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = TempPath(L"tx_reports");
    ASSERT_FALSE(root_.empty());
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    folder_ = root_ + L"\\reports";
    log_file_ = root_ + L"\\reports_debug.log";
    saved_level_ = utils::debug::Debug::Instance().GetLevel();
    utils::debug::Debug::Instance().SetLogFile(log_file_);
    utils::debug::Debug::Instance().SetLevel(utils::debug::kLogDebug);
  }
  void TearDown() override {
    utils::debug::Debug::Instance().SetLogFile(L"");
    utils::debug::Debug::Instance().SetLevel(saved_level_);
    RemoveTree(root_);
  }

  std::unique_ptr<ReportEngine> MakeEngine(int64_t limit, bool load_whole) {
    return std::unique_ptr<ReportEngine>(new ReportEngine(folder_, &program_, nullptr, limit, load_whole));
  }

  // Registers a Scan creator that counts the reports it made.
  void RegisterScan(ReportEngine& engine) {
    ASSERT_TRUE(engine.RegisterCreator(L"Scan", [this]() -> ReportPointer {
      ++made_;
      return std::make_shared<FakeReport>(&reads_);
    }));
  }

  // The report file of the n-th minute of 1 March 2020, local time.
  std::wstring ScanFile(int minute, const wchar_t* type = L"Scan") const {
    DateTime date = DateTime::FromLocalSystemTime(LocalTime(2020, 3, 1, 10, static_cast<WORD>(minute), 0));
    return folder_ + L"\\" + MakeReportFileName(type, date, L".json");
  }

  static std::vector<uint64_t> Dates(const ReportList& reports) {
    std::vector<uint64_t> dates;
    for (const ReportPointer& report : reports) dates.push_back(report ? report->GetDate().Value() : 0);
    return dates;
  }

  std::string Log() const { return ReadBytes(log_file_, ""); }

  sdk::core::ProgramConfig program_;
  std::wstring root_;
  std::wstring folder_;
  std::wstring log_file_;
  int32_t saved_level_ = 0;
  std::atomic<int> made_{0};
  std::atomic<int> reads_{0};
};

TEST_F(ReportEngineTest, ConstructionCreatesTheFolderWithItsParents) {
  folder_ = root_ + L"\\data\\nested\\reports";
  auto engine = MakeEngine(25, true);
  EXPECT_TRUE(PathExists(folder_));
  EXPECT_EQ(folder_, engine->GetPath());
  EXPECT_TRUE(engine->GetReports().empty());
}

TEST_F(ReportEngineTest, KeepsTheNewestReportsUpToTheLimitAndDeletesTheOldestFiles) {
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  // Written out of date order, so the listing order is not the date order.
  std::vector<int> minutes;
  for (int i = 0; i < 30; ++i) minutes.push_back((i * 7) % 30);
  for (int minute : minutes) ASSERT_TRUE(WriteBytes(ScanFile(minute), "{}"));

  auto engine = MakeEngine(25, true);
  RegisterScan(*engine);
  ASSERT_TRUE(engine->Unserialize());

  ReportList reports = engine->GetReports();
  ASSERT_EQ(25u, reports.size());
  std::vector<uint64_t> dates = Dates(reports);
  EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end()));
  for (int minute = 0; minute < 30; ++minute) {
    EXPECT_EQ(minute >= 5, PathExists(ScanFile(minute))) << "minute " << minute;
  }
  EXPECT_EQ(ScanFile(5), reports.front()->GetPath());
  EXPECT_EQ(30, reads_.load());
  EXPECT_NE(std::string::npos, Log().find("[ReportEngine::ApplyLimit] Will remove 5 reports."));
}

TEST_F(ReportEngineTest, WithoutLoadingTheDateComesFromTheFileName) {
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  ASSERT_TRUE(WriteBytes(ScanFile(2), "{}"));
  ASSERT_TRUE(WriteBytes(ScanFile(1), "{}"));
  auto engine = MakeEngine(25, false);
  RegisterScan(*engine);
  engine->Unserialize();
  ReportList reports = engine->GetReports();
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ(0, reads_.load());
  EXPECT_EQ(ScanFile(1), reports[0]->GetPath());
  EXPECT_EQ(ReportDateFromFileName(MakeReportFileName(L"Scan",
                                                      DateTime::FromLocalSystemTime(LocalTime(2020, 3, 1, 10, 1, 0)),
                                                      L".json"))
                .Value(),
            reports[0]->GetDate().Value());
}

TEST_F(ReportEngineTest, OnlyFilesOfRegisteredTypesAreListedAndOnlyTheyAreDeleted) {
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  ASSERT_TRUE(WriteBytes(ScanFile(3), "{}"));
  ASSERT_TRUE(WriteBytes(ScanFile(4), "{}"));
  ASSERT_TRUE(WriteBytes(ScanFile(1, L"Other"), "{}"));         // no creator
  ASSERT_TRUE(WriteBytes(ScanFile(2, L"Empty"), "{}"));         // a creator that makes nothing
  ASSERT_TRUE(WriteBytes(folder_ + L"\\notes.txt", "{}"));      // no type
  ASSERT_TRUE(CreateDirectoryW(ScanFile(0).c_str(), nullptr));  // a folder with a report's name
  ASSERT_TRUE(WriteBytes(ScanFile(0) + L"\\inside.txt", "{}"));

  auto engine = MakeEngine(1, true);
  RegisterScan(*engine);
  ASSERT_TRUE(engine->RegisterCreator(L"Empty", []() { return ReportPointer(); }));
  EXPECT_FALSE(engine->RegisterCreator(L"Scan", []() { return ReportPointer(); }));
  EXPECT_FALSE(engine->RegisterCreator(L"", []() { return ReportPointer(); }));
  engine->Unserialize();

  ReportList reports = engine->GetReports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(ScanFile(4), reports[0]->GetPath());
  EXPECT_FALSE(PathExists(ScanFile(3)));
  EXPECT_TRUE(PathExists(ScanFile(1, L"Other")));
  EXPECT_TRUE(PathExists(ScanFile(2, L"Empty")));
  EXPECT_TRUE(PathExists(folder_ + L"\\notes.txt"));
  EXPECT_TRUE(PathExists(ScanFile(0) + L"\\inside.txt"));
  EXPECT_EQ(2, made_.load());
  EXPECT_NE(std::string::npos, Log().find("[ReportEngine::Unserialize] Unserializing, found 5 reports."));
}

TEST_F(ReportEngineTest, ANegativeLimitDeletesNothing) {
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  for (int minute = 0; minute < 3; ++minute) ASSERT_TRUE(WriteBytes(ScanFile(minute), "{}"));
  auto engine = MakeEngine(-1, true);
  RegisterScan(*engine);
  engine->Unserialize();
  EXPECT_EQ(3u, engine->GetReports().size());
  for (int minute = 0; minute < 3; ++minute) EXPECT_TRUE(PathExists(ScanFile(minute)));

  // A limit beyond 32 bits is held at the largest one instead of wrapping to a small number.
  auto wide = MakeEngine(0x100000001LL, true);
  EXPECT_EQ(INT32_MAX, wide->GetReportLimit());
}

TEST_F(ReportEngineTest, DeleteReportRemovesTheFirstReportOfThatDate) {
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  ASSERT_TRUE(WriteBytes(ScanFile(1), "{}"));
  ASSERT_TRUE(WriteBytes(ScanFile(2), "{}"));
  auto engine = MakeEngine(25, true);
  RegisterScan(*engine);
  engine->Unserialize();
  ReportList reports = engine->GetReports();
  ASSERT_EQ(2u, reports.size());

  EXPECT_FALSE(engine->DeleteReport(12345));
  EXPECT_EQ(2u, engine->GetReports().size());
  EXPECT_TRUE(engine->DeleteReport(reports[1]->GetDate().Value()));
  EXPECT_FALSE(PathExists(ScanFile(2)));
  EXPECT_TRUE(PathExists(ScanFile(1)));
  ASSERT_EQ(1u, engine->GetReports().size());
  EXPECT_EQ(ScanFile(1), engine->GetReports()[0]->GetPath());

  // Clearing releases the reports but leaves their files.
  engine->Clear();
  EXPECT_TRUE(engine->GetReports().empty());
  EXPECT_TRUE(PathExists(ScanFile(1)));
}

TEST_F(ReportEngineTest, AFileAtThePathIsRefusedAndTheOldListKept) {
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  ASSERT_TRUE(WriteBytes(ScanFile(1), "{}"));
  auto engine = MakeEngine(25, true);
  RegisterScan(*engine);
  engine->Unserialize();
  ASSERT_EQ(1u, engine->GetReports().size());

  const std::wstring file = root_ + L"\\taken";
  ASSERT_TRUE(WriteBytes(file, "{}"));
  EXPECT_FALSE(engine->SetPath(file));
  EXPECT_EQ(folder_, engine->GetPath());
  EXPECT_EQ(1u, engine->GetReports().size());
  EXPECT_TRUE(PathExists(file));
  const std::string expected = utils::WideToUtf8(L"CRITICAL\t[ReportEngine::SetPath] Unable to create directory tree (" +
                                                 file + L"), a file with the same name exists");
  EXPECT_NE(std::string::npos, Log().find(expected)) << Log();

  // A folder below a file cannot be made either.
  EXPECT_FALSE(engine->SetPath(file + L"\\reports"));
  EXPECT_EQ(folder_, engine->GetPath());
  EXPECT_NE(std::string::npos, Log().find("CRITICAL\t[ReportEngine::SetPath] Unable to create directory tree ("));
}

TEST_F(ReportEngineTest, SetPathRebuildsTheListFromTheNewFolder) {
  auto engine = MakeEngine(25, true);
  RegisterScan(*engine);
  const std::wstring other = root_ + L"\\other";
  ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr));
  const std::wstring name = MakeReportFileName(L"Scan", DateTime::Now(), L".json");
  ASSERT_TRUE(WriteBytes(other + L"\\" + name, "{}"));
  ASSERT_TRUE(engine->SetPath(other));
  ReportList reports = engine->GetReports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(other + L"\\" + name, reports[0]->GetPath());
}

}  // namespace
