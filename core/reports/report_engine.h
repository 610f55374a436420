#pragma once
// The list of the product's reports: one report object per report file in the report folder,
// ordered by date (oldest first) and kept to a limit, the oldest deleted first, files included.
//
// Report files are named "CalvionReport_<type>_<MMDDYYYY>_<HHMMSS><extension>" (local time); the
// list reads the type and the date back from the name. The report objects come from creator
// functions registered per type; a file whose type has no creator is left alone, on disk and out
// of the list.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/bus/program_config.h"
#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"
#include "foundation/time/date_time.h"

namespace sdk {
namespace reporting {

// "CalvionReport_%s_%s%s": type, date stamp, extension with its dot.
extern const wchar_t kReportFileNameFormat[];
// "%02d%02d%04d_%02d%02d%02d": month, day, year, hour, minute, second of the local time.
extern const wchar_t kReportDateFormat[];

// One report as the list sees it: where its file is, when it was made, how it reads itself and
// how it deletes its file. The report classes derive from it.
class IReport : public utils::templ::IPolymorphic {
 public:
  IReport() = default;
  ~IReport() override;

  // Reads the report from its file (the path is set before); the list calls it with 0 when
  // reports are loaded whole. It must set the report's date, which the list then does not take
  // from the file name.
  virtual bool Read(int32_t mode) = 0;
  // Deletes the report's file (a plain file delete of its path by default).
  virtual bool RemoveFile();

  const std::wstring& GetPath() const { return path_; }
  void SetPath(const std::wstring& path) { path_ = path; }
  const utils::DateTime& GetDate() const { return date_; }
  void SetDate(const utils::DateTime& date) { date_ = date; }

 protected:
  std::wstring path_;
  utils::DateTime date_;
};

using ReportPointer = std::shared_ptr<IReport>;
using ReportList = std::vector<ReportPointer>;
// Makes a new, empty report of one type.
using ReportCreator = std::function<ReportPointer()>;

class ReportEngine {
 public:
  // The core passes the "reports" folder of its data directory, its program description, its
  // bus, the report limit and the load mode of the program description. A limit beyond the
  // 32-bit range is held at the nearest 32-bit value. Runs SetPath on the folder.
  ReportEngine(const std::wstring& path, const core::ProgramConfig* program,
               const std::shared_ptr<core::EventSubscriptions>& bus, int64_t report_limit, bool load_whole);
  ~ReportEngine();
  ReportEngine(const ReportEngine&) = delete;
  ReportEngine& operator=(const ReportEngine&) = delete;

  // Creates the folder when needed, resets the access lists of the folder and its files, stores
  // the path and reloads the list from it. False (old path and list kept) when a file stands at
  // the path or the folder cannot be created.
  bool SetPath(const std::wstring& path);
  // Rebuilds the list from the folder's files, sorts it and applies the limit. Always true.
  bool Unserialize();
  // Deletes the oldest reports (files included) until the list holds no more than the limit. A
  // negative limit is not a limit anyone can mean: nothing is deleted then.
  void ApplyLimit();
  // Removes the first report with that date count from the list and deletes its file; false
  // when no report has that date.
  bool DeleteReport(uint64_t date);
  // Releases every report (their files stay).
  void Clear();

  // Registers the creator of a report type (the type text of the file name, compared exactly).
  // False when the type is empty, the creator is empty or the type has one already. The list is
  // not reloaded: SetPath or Unserialize does that.
  bool RegisterCreator(const std::wstring& type, const ReportCreator& creator);
  // The creator of the type, or an empty function.
  ReportCreator FindCreator(const std::wstring& type) const;

  // The sort order: a's date before b's; an empty reference before any report.
  static bool CompareByDate(const ReportPointer& a, const ReportPointer& b);

  // Copies, taken under the lock.
  ReportList GetReports() const;
  std::wstring GetPath() const;
  int32_t GetReportLimit() const { return report_limit_; }
  bool LoadsWhole() const { return load_whole_; }
  const core::ProgramConfig* Program() const { return program_; }

 private:
  std::map<std::wstring, ReportCreator> creators_;
  const core::ProgramConfig* program_;
  std::shared_ptr<core::EventSubscriptions> bus_;
  std::shared_ptr<core::EventSubscriptions> report_bus_;  // the same bus, as the reports see it
  ReportList reports_;
  std::wstring path_;
  mutable utils::system::Synchronization lock_;
  int32_t report_limit_;
  bool load_whole_;
  std::unique_ptr<utils::templ::IPolymorphic> auxiliary_;  // nothing sets it here
};

// The type in a report file name: the part (of the name before its last ".", split at "_") just
// before the first part of exactly 8 digits. Empty when the name has no ".", no such part, or
// the first part is one.
std::wstring ReportTypeFromFileName(const std::wstring& file_name);
// The date in a report file name: the last part of exactly 8 digits and the last of exactly 6;
// the zero DateTime when either is missing or they are not a calendar time.
utils::DateTime ReportDateFromFileName(const std::wstring& file_name);
// "MMDDYYYY_HHMMSS" as local time.
utils::DateTime ParseReportDate(const std::wstring& text);
// The file name of a report of the type made at the date (its local time), with the extension.
std::wstring MakeReportFileName(const std::wstring& type, const utils::DateTime& date, const std::wstring& extension);

}  // namespace reporting
}  // namespace sdk
