#include "core/reports/report_engine.h"

#include <algorithm>
#include <climits>

#include "foundation/files/directory_walk.h"
#include "foundation/files/file_functions.h"
#include "foundation/logging/debug.h"
#include "foundation/path/path_functions.h"
#include "foundation/text/wide_text.h"

namespace sdk {
namespace reporting {

const wchar_t kReportFileNameFormat[] = L"CalvionReport_%s_%s%s";
const wchar_t kReportDateFormat[] = L"%02d%02d%04d_%02d%02d%02d";

namespace {

using utils::debug::Debug;

constexpr size_t kDateDigits = 8;
constexpr size_t kTimeDigits = 6;

bool IsDigitPart(const std::wstring& part, size_t digits) {
  return part.size() == digits && utils::IsNumeric(part);
}

// The part of the name between the last "." and the one before it (or the start); false when
// the name has no ".".
bool NameStem(const std::wstring& file_name, std::wstring* stem) {
  const size_t last = file_name.rfind(L'.');
  if (last == std::wstring::npos) return false;
  const size_t previous = last == 0 ? std::wstring::npos : file_name.rfind(L'.', last - 1);
  const size_t start = previous == std::wstring::npos ? 0 : previous + 1;
  *stem = file_name.substr(start, last - start);
  return true;
}

// Every part between "_" separators, empty ones kept as empty texts.
utils::StringList SplitParts(const std::wstring& text) {
  utils::StringList parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(L'_', start);
    if (at == std::wstring::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::wstring JoinEntry(const std::wstring& directory, const std::wstring& name) {
  const wchar_t last = directory.empty() ? L'\0' : directory.back();
  if (last == L'\\' || last == L'/') return directory + name;
  return directory + L"\\" + name;
}

// The walk reports the folder's sub-directories as plain leaves: only files are reports.
int CollectFile(const std::wstring& entry_path, const std::wstring& entry_name, bool is_directory, void* context) {
  if (is_directory || utils::filesystem::DirectoryExists(entry_path)) return utils::filesystem::kWalkSkip;
  static_cast<utils::StringList*>(context)->push_back(entry_name);
  return utils::filesystem::kWalkContinue;
}

int32_t ClampLimit(int64_t limit) {
  if (limit > INT32_MAX) return INT32_MAX;
  if (limit < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(limit);
}

}  // namespace

IReport::~IReport() {}

bool IReport::RemoveFile() { return utils::filesystem::DeleteFilePath(path_); }

ReportEngine::ReportEngine(const std::wstring& path, const core::ProgramConfig* program,
                           const std::shared_ptr<core::EventSubscriptions>& bus, int64_t report_limit,
                           bool load_whole)
    : program_(program),
      bus_(bus),
      report_bus_(bus),
      report_limit_(ClampLimit(report_limit)),
      load_whole_(load_whole) {
  SetPath(path);
}

ReportEngine::~ReportEngine() {
  auxiliary_.reset();
  Clear();
}

bool ReportEngine::SetPath(const std::wstring& path) {
  if (utils::filesystem::FileExists(path)) {
    Debug::Instance().Log(utils::debug::kLogCritical,
                          L"[ReportEngine::SetPath] Unable to create directory tree (%ls), a file with the same name "
                          L"exists",
                          path.c_str());
    return false;
  }
  if (!utils::filesystem::DirectoryExists(path)) {
    DWORD error = 0;
    if (!utils::filesystem::CreateDirectoryTree(path, &error)) {
      Debug::Instance().Log(utils::debug::kLogCritical, L"[ReportEngine::SetPath] Unable to create directory tree (%ls), %lu",
                            path.c_str(), error);
      return false;
    }
  }
  utils::filesystem::ResetDaclTree(path, false, 0);
  {
    utils::system::ScopedLock lock(lock_);
    path_ = path;
    Debug::Instance().Log(utils::debug::kLogDebug, L"[ReportEngine::SetPath] Path set (%ls)", path.c_str());
  }
  Unserialize();
  return true;
}

bool ReportEngine::Unserialize() {
  utils::system::ScopedLock lock(lock_);
  utils::StringList names;
  try {
    utils::filesystem::EnumerateDirectory(path_, false, 0, false, true, nullptr, CollectFile, &names);
  } catch (...) {
    names.clear();
  }
  Debug::Instance().Log(utils::debug::kLogDebug, L"[ReportEngine::Unserialize] Unserializing, found %d reports.",
                        static_cast<int>(names.size()));
  reports_.clear();
  for (const std::wstring& name : names) {
    try {
      ReportCreator creator = FindCreator(ReportTypeFromFileName(name));
      if (!creator) continue;
      ReportPointer report = creator();
      // A creator that made nothing gives nothing to list.
      if (!report) continue;
      // The path first: a report reads itself from its file.
      report->SetPath(utils::filesystem::PathHelpers::GetFullPath(JoinEntry(path_, name)));
      if (load_whole_) {
        report->Read(0);
      } else {
        report->SetDate(ReportDateFromFileName(name));
      }
      reports_.push_back(report);
    } catch (...) {
      // A report that cannot be made or read is left out, its file left alone.
    }
  }
  std::stable_sort(reports_.begin(), reports_.end(), CompareByDate);
  ApplyLimit();
  return true;
}

void ReportEngine::ApplyLimit() {
  utils::system::ScopedLock lock(lock_);
  if (report_limit_ < 0 || reports_.size() <= static_cast<size_t>(report_limit_)) return;
  const size_t excess = reports_.size() - static_cast<size_t>(report_limit_);
  Debug::Instance().Log(utils::debug::kLogDebug, L"[ReportEngine::ApplyLimit] Will remove %d reports.",
                        static_cast<int>(excess));
  for (size_t i = 0; i < excess && !reports_.empty(); ++i) {
    ReportPointer oldest = reports_.front();
    if (!oldest || !DeleteReport(oldest->GetDate().Value())) reports_.erase(reports_.begin());
  }
}

bool ReportEngine::DeleteReport(uint64_t date) {
  utils::system::ScopedLock lock(lock_);
  auto found = std::find_if(reports_.begin(), reports_.end(),
                            [date](const ReportPointer& report) { return report && report->GetDate().Value() == date; });
  if (found == reports_.end()) return false;
  ReportPointer report = *found;
  reports_.erase(found);
  Debug::Instance().Log(utils::debug::kLogDebug, L"[ReportEngine::DeleteReport] Removed report (%lld).",
                        static_cast<long long>(date));
  try {
    report->RemoveFile();
  } catch (...) {
    // The report is out of the list either way.
  }
  return true;
}

void ReportEngine::Clear() {
  utils::system::ScopedLock lock(lock_);
  Debug::Instance().Log(utils::debug::kLogDebug, L"[ReportEngine::Clear] Removing all reports (%d)",
                        static_cast<int>(reports_.size()));
  reports_.clear();
}

bool ReportEngine::RegisterCreator(const std::wstring& type, const ReportCreator& creator) {
  if (type.empty() || !creator) return false;
  utils::system::ScopedLock lock(lock_);
  try {
    return creators_.emplace(type, creator).second;
  } catch (...) {
    return false;
  }
}

ReportCreator ReportEngine::FindCreator(const std::wstring& type) const {
  utils::system::ScopedLock lock(lock_);
  auto found = creators_.find(type);
  return found == creators_.end() ? ReportCreator() : found->second;
}

bool ReportEngine::CompareByDate(const ReportPointer& a, const ReportPointer& b) {
  if (a && b) return a->GetDate().Value() < b->GetDate().Value();
  return !a && b;
}

ReportList ReportEngine::GetReports() const {
  utils::system::ScopedLock lock(lock_);
  return reports_;
}

std::wstring ReportEngine::GetPath() const {
  utils::system::ScopedLock lock(lock_);
  return path_;
}

std::wstring ReportTypeFromFileName(const std::wstring& file_name) {
  try {
    std::wstring stem;
    if (!NameStem(file_name, &stem)) return std::wstring();
    const utils::StringList parts = SplitParts(stem);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (IsDigitPart(parts[i], kDateDigits)) return i == 0 ? std::wstring() : parts[i - 1];
    }
  } catch (...) {
  }
  return std::wstring();
}

utils::DateTime ReportDateFromFileName(const std::wstring& file_name) {
  try {
    std::wstring stem;
    if (!NameStem(file_name, &stem)) return utils::DateTime();
    const utils::StringList parts = SplitParts(stem);
    const std::wstring* date = nullptr;
    const std::wstring* time = nullptr;
    for (const std::wstring& part : parts) {
      if (IsDigitPart(part, kDateDigits)) date = &part;
      if (IsDigitPart(part, kTimeDigits)) time = &part;
    }
    if (date && time) return ParseReportDate(*date + L"_" + *time);
  } catch (...) {
  }
  return utils::DateTime();
}

utils::DateTime ParseReportDate(const std::wstring& text) {
  return utils::DateTime::Parse(text, kReportDateFormat, false);
}

std::wstring MakeReportFileName(const std::wstring& type, const utils::DateTime& date, const std::wstring& extension) {
  const SYSTEMTIME& local = date.Local();
  const std::wstring stamp = utils::FormatString(kReportDateFormat, local.wMonth, local.wDay, local.wYear, local.wHour,
                                                 local.wMinute, local.wSecond);
  return utils::FormatString(kReportFileNameFormat, type.c_str(), stamp.c_str(), extension.c_str());
}

}  // namespace reporting
}  // namespace sdk
