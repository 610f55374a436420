#include "foundation/time/date_time.h"

#include <cstdio>
#include <cwchar>
#include <limits>
#include <vector>

#include "foundation/text/wide_text.h"

namespace utils {
namespace {

constexpr int kFormatBufferUnits = 2048;
// File times at or above 2^63 are rejected by the system conversions.
constexpr uint64_t kMaxFileTime = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

SYSTEMTIME ZeroSystemTime() {
  SYSTEMTIME time;
  ZeroMemory(&time, sizeof(time));
  return time;
}

FILETIME ToFileTime(uint64_t value) {
  FILETIME file_time;
  file_time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
  file_time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return file_time;
}

SYSTEMTIME UtcViewOf(uint64_t value) {
  FILETIME file_time = ToFileTime(value);
  SYSTEMTIME utc;
  if (!FileTimeToSystemTime(&file_time, &utc)) return ZeroSystemTime();
  return utc;
}

SYSTEMTIME LocalViewOf(const SYSTEMTIME& utc) {
  SYSTEMTIME local;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return ZeroSystemTime();
  return local;
}

SYSTEMTIME UtcViewOfLocal(const SYSTEMTIME& local) {
  SYSTEMTIME utc;
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) return ZeroSystemTime();
  return utc;
}

uint64_t ValueOf(const SYSTEMTIME& utc) {
  FILETIME file_time;
  if (!SystemTimeToFileTime(&utc, &file_time)) return 0;
  return FileTimeToUInt64(file_time.dwLowDateTime, file_time.dwHighDateTime);
}

Duration Scale(int64_t count, int64_t unit) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (count > kMax / unit) return Duration(kMax);
  if (count < kMin / unit) return Duration(kMin);
  return Duration(count * unit);
}

std::wstring FormatWith(bool date, const SYSTEMTIME& time, const std::wstring& picture, LCID locale,
                        DWORD flags) {
  try {
    std::vector<wchar_t> buffer(kFormatBufferUnits, L'\0');
    const wchar_t* format = picture.empty() ? nullptr : picture.c_str();
    int written = date ? GetDateFormatW(locale, flags, &time, format, buffer.data(), kFormatBufferUnits)
                       : GetTimeFormatW(locale, flags, &time, format, buffer.data(), kFormatBufferUnits);
    if (written < 1) return std::wstring();
    return std::wstring(buffer.data());
  } catch (...) {
    return std::wstring();
  }
}

}  // namespace

Duration DurationFromDays(int64_t days) { return Scale(days, kTicksPerDay); }
Duration DurationFromHours(int64_t hours) { return Scale(hours, kTicksPerHour); }
Duration DurationFromMinutes(int64_t minutes) { return Scale(minutes, kTicksPerMinute); }
Duration DurationFromSeconds(int64_t seconds) { return Scale(seconds, kTicksPerSecond); }

DateTime::DateTime() : value_(0), utc_(ZeroSystemTime()), local_(ZeroSystemTime()) {}

DateTime::DateTime(uint64_t value) : value_(value), utc_(UtcViewOf(value)), local_(LocalViewOf(utc_)) {}

DateTime DateTime::Now() {
  DateTime now;
  GetSystemTime(&now.utc_);
  now.local_ = LocalViewOf(now.utc_);
  now.value_ = ValueOf(now.utc_);
  return now;
}

DateTime DateTime::FromUtcSystemTime(const SYSTEMTIME& utc) {
  DateTime result;
  result.utc_ = utc;
  result.value_ = ValueOf(utc);
  result.local_ = LocalViewOf(utc);
  return result;
}

DateTime DateTime::FromLocalSystemTime(const SYSTEMTIME& local) {
  DateTime result;
  result.local_ = local;
  result.utc_ = UtcViewOfLocal(local);
  result.value_ = ValueOf(result.utc_);
  return result;
}

DateTime DateTime::FromScan(const int (&fields)[6], bool text_is_utc) {
  // fields: year, month, day, hour, minute, second.
  for (int field : fields) {
    if (field < 0 || field > 0xFFFF) return DateTime();
  }
  SYSTEMTIME time = ZeroSystemTime();
  time.wYear = static_cast<WORD>(fields[0]);
  time.wMonth = static_cast<WORD>(fields[1]);
  time.wDay = static_cast<WORD>(fields[2]);
  time.wHour = static_cast<WORD>(fields[3]);
  time.wMinute = static_cast<WORD>(fields[4]);
  time.wSecond = static_cast<WORD>(fields[5]);
  return text_is_utc ? FromUtcSystemTime(time) : FromLocalSystemTime(time);
}

DateTime DateTime::Parse(const std::wstring& text, const std::wstring& format, bool text_is_utc) {
  int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (swscanf_s(text.c_str(), format.c_str(), &month, &day, &year, &hour, &minute, &second) != 6) {
    return DateTime();
  }
  const int fields[6] = {year, month, day, hour, minute, second};
  return FromScan(fields, text_is_utc);
}

DateTime DateTime::ParseYearFirst(const std::wstring& text, const std::wstring& format, bool text_is_utc) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (swscanf_s(text.c_str(), format.c_str(), &year, &month, &day, &hour, &minute, &second) != 6) {
    return DateTime();
  }
  const int fields[6] = {year, month, day, hour, minute, second};
  return FromScan(fields, text_is_utc);
}

std::wstring DateTime::ToString(bool utc) const {
  return FormatDateTime(utc ? utc_ : local_, L"yyyy/MM/dd", L"HH:mm:ss", L" ", LOCALE_USER_DEFAULT, 0, 0);
}

DateTime DateTime::Add(const Duration& duration) const {
  int64_t delta = duration.Value();
  uint64_t value;
  if (delta >= 0) {
    uint64_t room = kMaxFileTime - (value_ < kMaxFileTime ? value_ : kMaxFileTime);
    value = static_cast<uint64_t>(delta) > room ? kMaxFileTime : value_ + static_cast<uint64_t>(delta);
  } else {
    uint64_t back = static_cast<uint64_t>(-(delta + 1)) + 1;  // |delta| without overflow
    value = back > value_ ? 0 : value_ - back;
  }
  return DateTime(value);
}

void DateTime::Clear() {
  value_ = 0;
  utc_ = ZeroSystemTime();
  local_ = ZeroSystemTime();
}

Duration FileTimeDifference(const DateTime& a, const DateTime& b) {
  return Duration(static_cast<int64_t>(a.Value() - b.Value()));
}

int CompareFileTimes(uint64_t a, uint64_t b) {
  FILETIME first = ToFileTime(a);
  FILETIME second = ToFileTime(b);
  return static_cast<int>(CompareFileTime(&first, &second));
}

uint64_t FileTimeToUInt64(uint32_t low, uint32_t high) { return (static_cast<uint64_t>(high) << 32) | low; }

std::wstring FormatDate(const SYSTEMTIME& time, const std::wstring& picture, LCID locale, DWORD flags) {
  return FormatWith(true, time, picture, locale, flags);
}

std::wstring FormatTime(const SYSTEMTIME& time, const std::wstring& picture, LCID locale, DWORD flags) {
  return FormatWith(false, time, picture, locale, flags);
}

std::wstring FormatDateTime(const SYSTEMTIME& time, const std::wstring& date_picture,
                            const std::wstring& time_picture, const std::wstring& separator, LCID locale,
                            DWORD date_flags, DWORD time_flags) {
  std::wstring date = FormatDate(time, date_picture, locale, date_flags);
  std::wstring clock = FormatTime(time, time_picture, locale, time_flags);
  return FormatString(L"%ls%ls%ls", date.c_str(), separator.c_str(), clock.c_str());
}

}  // namespace utils
