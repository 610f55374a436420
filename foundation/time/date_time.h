#pragma once
// Points in time and spans of time on the Windows file-time scale: 100-ns units since
// 1601-01-01 00:00 UTC. A DateTime keeps that count together with its calendar view in UTC and
// in the machine's current time zone; every operation that sets one of the three sets the others.
// Nothing here throws or logs: a failed system conversion leaves its output zeroed.

#include <windows.h>

#include <cstdint>
#include <string>

namespace utils {

constexpr int64_t kTicksPerSecond = 10000000LL;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kTicksPerHour = 60 * kTicksPerMinute;
constexpr int64_t kTicksPerDay = 24 * kTicksPerHour;

// A signed span of time in 100-ns units.
class Duration {
 public:
  constexpr Duration() : value_(0) {}
  constexpr explicit Duration(int64_t value) : value_(value) {}

  constexpr int64_t Value() const { return value_; }

  constexpr bool operator==(const Duration& other) const { return value_ == other.value_; }
  constexpr bool operator!=(const Duration& other) const { return value_ != other.value_; }
  constexpr bool operator<(const Duration& other) const { return value_ < other.value_; }
  constexpr bool operator>(const Duration& other) const { return value_ > other.value_; }
  constexpr bool operator<=(const Duration& other) const { return value_ <= other.value_; }
  constexpr bool operator>=(const Duration& other) const { return value_ >= other.value_; }

 private:
  int64_t value_;
};

// Whole days, hours, minutes or seconds. A count whose span does not fit in 64 bits saturates
// at the largest (or smallest) span instead of wrapping into a meaningless one.
Duration DurationFromDays(int64_t days);
Duration DurationFromHours(int64_t hours);
Duration DurationFromMinutes(int64_t minutes);
Duration DurationFromSeconds(int64_t seconds);

class DateTime {
 public:
  // The zero point: value 0 and both views zeroed (not 1601-01-01, whose views are not zero).
  DateTime();
  explicit DateTime(uint64_t value);

  static DateTime Now();
  static DateTime FromUtcSystemTime(const SYSTEMTIME& utc);
  static DateTime FromLocalSystemTime(const SYSTEMTIME& local);
  // Scans six integers in the order month, day, year, hour, minute, second; fewer than six
  // conversions (or a number that cannot be a calendar field) give the zero DateTime.
  static DateTime Parse(const std::wstring& text, const std::wstring& format, bool text_is_utc);
  // As Parse, with the integers in the order year, month, day, hour, minute, second.
  static DateTime ParseYearFirst(const std::wstring& text, const std::wstring& format, bool text_is_utc);

  // "yyyy/MM/dd HH:mm:ss" of the UTC view when utc is set, of the local view otherwise.
  std::wstring ToString(bool utc) const;
  // A new DateTime at value + duration, held within the file-time range.
  DateTime Add(const Duration& duration) const;
  void Clear();

  uint64_t Value() const { return value_; }
  const SYSTEMTIME& Utc() const { return utc_; }
  const SYSTEMTIME& Local() const { return local_; }
  bool IsZero() const { return value_ == 0; }

  bool operator==(const DateTime& other) const { return value_ == other.value_; }
  bool operator!=(const DateTime& other) const { return value_ != other.value_; }
  bool operator<(const DateTime& other) const { return value_ < other.value_; }
  bool operator>(const DateTime& other) const { return value_ > other.value_; }
  bool operator<=(const DateTime& other) const { return value_ <= other.value_; }
  bool operator>=(const DateTime& other) const { return value_ >= other.value_; }

 private:
  static DateTime FromScan(const int (&fields)[6], bool text_is_utc);

  uint64_t value_;
  SYSTEMTIME utc_;
  SYSTEMTIME local_;
};

// a's value minus b's value (negative when b is later).
Duration FileTimeDifference(const DateTime& a, const DateTime& b);
// -1 when a is earlier, 0 when equal, 1 when a is later.
int CompareFileTimes(uint64_t a, uint64_t b);
uint64_t FileTimeToUInt64(uint32_t low, uint32_t high);

// GetDateFormatW / GetTimeFormatW into a zeroed buffer of 2048 code units; an empty picture is
// passed as null (the locale's own format). "" when the system rejects the time.
std::wstring FormatDate(const SYSTEMTIME& time, const std::wstring& picture, LCID locale, DWORD flags);
std::wstring FormatTime(const SYSTEMTIME& time, const std::wstring& picture, LCID locale, DWORD flags);
// Date text, separator, time text.
std::wstring FormatDateTime(const SYSTEMTIME& time, const std::wstring& date_picture,
                            const std::wstring& time_picture, const std::wstring& separator, LCID locale,
                            DWORD date_flags, DWORD time_flags);

}  // namespace utils
