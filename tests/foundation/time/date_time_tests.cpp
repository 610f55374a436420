/*
 * Checks DateTime, its duration arithmetic and its text conversions against the Windows calendar
 * functions. A DateTime is examined through three faces that must agree: a count of 100-nanosecond
 * ticks since 1601, a UTC view and a local view. Small helpers build SYSTEMTIME readings and turn
 * them back into tick counts so that views can be subtracted. Most checks hold in whatever zone
 * the process runs; the last test needs TZ to name a zone from its table and skips itself
 * otherwise.
 */
#include "foundation/time/date_time.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using utils::CompareFileTimes;
using utils::DateTime;
using utils::Duration;
using utils::DurationFromDays;
using utils::FileTimeDifference;

namespace {

// Milliseconds and day of week stay 0. The narrowing casts do no range check, so a test can build
// month 13 or hour 25 on purpose.
SYSTEMTIME MakeTime(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME time = {};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = static_cast<WORD>(hour);
  time.wMinute = static_cast<WORD>(minute);
  time.wSecond = static_cast<WORD>(second);
  return time;
}

::testing::AssertionResult SameClock(const SYSTEMTIME& actual, int year, int month, int day, int hour, int minute,
                                     int second) {
  if (actual.wYear == year && actual.wMonth == month && actual.wDay == day && actual.wHour == hour &&
      actual.wMinute == minute && actual.wSecond == second) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << actual.wYear << "-" << actual.wMonth << "-" << actual.wDay << " "
                                       << actual.wHour << ":" << actual.wMinute << ":" << actual.wSecond;
}

// SYSTEMTIME is eight WORDs with no padding, so comparing bytes also covers the day of week and
// the milliseconds, which SameClock ignores.
bool IsZeroTime(const SYSTEMTIME& time) {
  SYSTEMTIME zero = {};
  return memcmp(&time, &zero, sizeof(zero)) == 0;
}

// Clock readings taken as if they were UTC, so that two views can be subtracted.
int64_t Naive(const SYSTEMTIME& time) {
  // A reading with no FILETIME form gives 0, the same number as 1601-01-01 00:00:00.
  FILETIME file_time;
  if (!SystemTimeToFileTime(&time, &file_time)) return 0;
  return static_cast<int64_t>(utils::FileTimeToUInt64(file_time.dwLowDateTime, file_time.dwHighDateTime));
}

// On success the call returns the length without the terminator; when the buffer is too small it
// returns the size needed, which is 128 or more here. Unset, empty and overlong values therefore
// all come back as an empty string.
std::wstring ProcessTz() {
  wchar_t value[128] = L"";
  DWORD length = GetEnvironmentVariableW(L"TZ", value, 128);
  return length > 0 && length < 128 ? std::wstring(value) : std::wstring();
}

// One day in ticks: 86,400 seconds times 10,000,000.
const uint64_t kDay = 864000000000ULL;

}  // namespace

TEST(DateTime, ZeroAndEpoch) {
  DateTime zero;
  EXPECT_EQ(zero.Value(), 0u);
  EXPECT_TRUE(zero.IsZero());
  EXPECT_TRUE(IsZeroTime(zero.Utc()));
  EXPECT_TRUE(IsZeroTime(zero.Local()));
  // The date formatter rejects year 0 while the time formatter accepts the zero time.
  EXPECT_EQ(zero.ToString(true), L" 00:00:00");
  EXPECT_EQ(zero.ToString(false), L" 00:00:00");

  // The same value 0, but passed in explicitly, is a real instant with calendar views; the
  // default-constructed object above has blank ones.
  DateTime epoch(0);
  EXPECT_TRUE(SameClock(epoch.Utc(), 1601, 1, 1, 0, 0, 0));
  EXPECT_EQ(epoch.ToString(true), L"1601/01/01 00:00:00");

  // Starts from a filled object, so that Clear has a value and two views to wipe.
  DateTime cleared = DateTime::FromUtcSystemTime(MakeTime(2021, 12, 31, 23, 59, 7));
  cleared.Clear();
  EXPECT_EQ(cleared.Value(), 0u);
  EXPECT_TRUE(IsZeroTime(cleared.Utc()));
  EXPECT_TRUE(IsZeroTime(cleared.Local()));

  // A value the system cannot convert keeps the value but has no calendar views.
  DateTime beyond(0x8000000000000000ULL);
  // FileTimeToSystemTime accepts only values below 0x8000000000000000, so this is the first one it
  // refuses.
  EXPECT_TRUE(IsZeroTime(beyond.Utc()));
  EXPECT_TRUE(IsZeroTime(beyond.Local()));
}

TEST(DateTime, ViewsValueAndTextAgree) {
  DateTime stamp = DateTime::FromUtcSystemTime(MakeTime(2021, 12, 31, 23, 59, 7));
  // 13,285,468,747 seconds lie between 1601-01-01 and this moment; times 10,000,000 that is the
  // expected count.
  EXPECT_EQ(stamp.Value(), 132854687470000000ULL);
  EXPECT_EQ(stamp.ToString(true), L"2021/12/31 23:59:07");

  DateTime again(stamp.Value());
  EXPECT_TRUE(SameClock(again.Utc(), 2021, 12, 31, 23, 59, 7));
  EXPECT_EQ(Naive(again.Local()), Naive(stamp.Local()));

  // Going back from local time has one answer only where the local reading occurs once. A reading
  // inside the hour repeated at an autumn change would fit two instants.
  DateTime from_local = DateTime::FromLocalSystemTime(stamp.Local());
  EXPECT_EQ(from_local.Value(), stamp.Value());
  EXPECT_TRUE(SameClock(from_local.Utc(), 2021, 12, 31, 23, 59, 7));

  DateTime now = DateTime::Now();
  // Holds as long as the machine's clock is set later than 2021.
  EXPECT_GT(now.Value(), stamp.Value());
  // Both texts come from the one stored value, so a second ticking over between the calls cannot
  // make them differ.
  EXPECT_EQ(DateTime(now.Value()).ToString(true), now.ToString(true));
}

TEST(DateTime, ArithmeticAndComparison) {
  DateTime base = DateTime::FromUtcSystemTime(MakeTime(2021, 12, 31, 23, 59, 7));
  DateTime next = base.Add(DurationFromDays(1));
  EXPECT_EQ(next.Value() - base.Value(), kDay);
  EXPECT_TRUE(SameClock(next.Utc(), 2022, 1, 1, 23, 59, 7));
  // The local view moves by one calendar day, give or take a daylight-saving change.
  int64_t local_step = Naive(next.Local()) - Naive(base.Local());
  // Allows a step of 23 to 25 hours, because the zone of the test machine is unknown.
  EXPECT_GE(local_step, static_cast<int64_t>(kDay) - utils::kTicksPerHour);
  EXPECT_LE(local_step, static_cast<int64_t>(kDay) + utils::kTicksPerHour);

  // The result is the first argument minus the second, and signed: earlier minus later gives minus
  // one day.
  EXPECT_EQ(FileTimeDifference(base, next).Value(), -864000000000LL);
  EXPECT_EQ(FileTimeDifference(next, base).Value(), 864000000000LL);
  EXPECT_EQ(FileTimeDifference(base, base).Value(), 0);

  // The results are exactly -1, 0 and 1, not just negative or positive.
  EXPECT_EQ(CompareFileTimes(base.Value(), base.Value()), 0);
  EXPECT_EQ(CompareFileTimes(base.Value(), next.Value()), -1);
  EXPECT_EQ(CompareFileTimes(next.Value(), base.Value()), 1);
  EXPECT_TRUE(base < next);
  // The low half comes first in the argument list, as in FILETIME; the high half lands in the
  // upper 32 bits.
  EXPECT_EQ(utils::FileTimeToUInt64(0x89ABCDEFu, 0x01234567u), 0x0123456789ABCDEFULL);

  EXPECT_EQ(utils::DurationFromHours(2).Value(), 72000000000LL);
  EXPECT_EQ(utils::DurationFromMinutes(3).Value(), 1800000000LL);
  EXPECT_EQ(utils::DurationFromSeconds(-4).Value(), -40000000LL);
  // Duration takes raw ticks, so this moves back by 500 nanoseconds.
  EXPECT_EQ(base.Add(Duration(-5)).Value(), base.Value() - 5);
}

TEST(DateTime, OutOfRangeArithmeticSaturates) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // A scheduler count of 2^32 - 1 months of days must not wrap into a date in the past.
  EXPECT_EQ(DurationFromDays(4294967295LL * 30).Value(), max);
  // About 1.3e11 days times 8.64e11 ticks is near 1.1e23, far past the 9.2e18 an int64_t holds, so
  // the result sticks at the nearer limit.
  EXPECT_EQ(DurationFromDays(-4294967295LL * 30).Value(), min);
  EXPECT_EQ(utils::DurationFromSeconds(max).Value(), max);

  DateTime base = DateTime::FromUtcSystemTime(MakeTime(2021, 6, 1, 0, 0, 0));
  // The sum stops at the int64_t maximum although the unsigned value could hold more; anything
  // above it would have no calendar views.
  DateTime latest = base.Add(Duration(max));
  EXPECT_EQ(latest.Value(), static_cast<uint64_t>(max));
  EXPECT_GT(latest, base);
  // Below zero the sum stops at 0, and that result still reads as 1601-01-01 instead of having
  // blank views.
  DateTime early = base.Add(Duration(min));
  EXPECT_EQ(early.Value(), 0u);
  EXPECT_TRUE(SameClock(early.Utc(), 1601, 1, 1, 0, 0, 0));
}

TEST(DateTime, ParseReportNamesAndFailures) {
  // Parse takes its fields as month, day, year, hour, minute, second. The last argument says
  // whether the text is UTC (true) or local time (false).
  DateTime parsed = DateTime::Parse(L"12312021_235907", L"%02d%02d%04d_%02d%02d%02d", false);
  EXPECT_TRUE(SameClock(parsed.Local(), 2021, 12, 31, 23, 59, 7));
  EXPECT_NE(parsed.Value(), 0u);
  EXPECT_EQ(parsed.ToString(false), L"2021/12/31 23:59:07");

  DateTime utc = DateTime::Parse(L"12312021_235907", L"%02d%02d%04d_%02d%02d%02d", true);
  EXPECT_EQ(utc.Value(), 132854687470000000ULL);
  // Same instant, but the first three fields are read as year, month, day.
  DateTime year_first = DateTime::ParseYearFirst(L"2021-12-31 23:59:07", L"%d-%d-%d %d:%d:%d", true);
  EXPECT_EQ(year_first.Value(), utc.Value());

  // These texts fill two fields, none and none: a partial match must not leave half a date behind.
  for (const wchar_t* text : {L"1231", L"", L"ab312021_235907"}) {
    DateTime short_text = DateTime::Parse(text, L"%02d%02d%04d_%02d%02d%02d", false);
    EXPECT_EQ(short_text.Value(), 0u) << text;
    EXPECT_TRUE(IsZeroTime(short_text.Local())) << text;
    EXPECT_TRUE(IsZeroTime(short_text.Utc())) << text;
  }

  // A date that does not exist: no value, the given view keeps the numbers.
  DateTime impossible = DateTime::Parse(L"13322021_000000", L"%02d%02d%04d_%02d%02d%02d", false);
  EXPECT_EQ(impossible.Value(), 0u);
  EXPECT_EQ(impossible.Local().wMonth, 13);
  EXPECT_EQ(impossible.Local().wDay, 32);
  EXPECT_TRUE(IsZeroTime(impossible.Utc()));
  // 30 February, this time given as UTC, so the UTC view keeps the numbers and the local view is
  // blank.
  DateTime impossible_utc = DateTime::Parse(L"02302021_000000", L"%02d%02d%04d_%02d%02d%02d", true);
  EXPECT_EQ(impossible_utc.Value(), 0u);
  EXPECT_EQ(impossible_utc.Utc().wDay, 30);
  EXPECT_TRUE(IsZeroTime(impossible_utc.Local()));
}

TEST(DateTime, Formatting) {
  SYSTEMTIME time = MakeTime(2021, 3, 4, 5, 6, 7);
  EXPECT_EQ(utils::FormatDate(time, L"yyyy/MM/dd", LOCALE_USER_DEFAULT, 0), L"2021/03/04");
  EXPECT_EQ(utils::FormatTime(time, L"HH:mm:ss", LOCALE_USER_DEFAULT, 0), L"05:06:07");
  EXPECT_EQ(utils::FormatDateTime(time, L"dd.MM.yyyy", L"HH-mm", L" | ", LOCALE_USER_DEFAULT, 0, 0),
            L"04.03.2021 | 05-06");
  // An empty picture means the locale's own format.
  EXPECT_FALSE(utils::FormatDate(time, L"", LOCALE_USER_DEFAULT, 0).empty());
  EXPECT_FALSE(utils::FormatTime(time, L"", LOCALE_USER_DEFAULT, 0).empty());
  // Month 13, then hour 25 below: a time that cannot be formatted gives empty text.
  SYSTEMTIME bad = MakeTime(2021, 13, 4, 5, 6, 7);
  EXPECT_EQ(utils::FormatDate(bad, L"yyyy/MM/dd", LOCALE_USER_DEFAULT, 0), L"");
  bad = MakeTime(2021, 3, 4, 25, 6, 7);
  EXPECT_EQ(utils::FormatTime(bad, L"HH:mm:ss", LOCALE_USER_DEFAULT, 0), L"");
}

// Whatever the process's time zone: the local view is the current zone's reading of the
// instant, and the UTC and local texts differ by that zone's offset.
TEST(DateTimeZone, LocalViewUsesTheCurrentZone) {
  // January and July fall on opposite sides of the clock change in zones that have one, in either
  // hemisphere.
  for (int month : {1, 7}) {
    SYSTEMTIME utc_time = MakeTime(2021, month, 15, 12, 0, 0);
    DateTime stamp = DateTime::FromUtcSystemTime(utc_time);

    TIME_ZONE_INFORMATION zone;
    // A null zone pointer means the current zone. The expected reading is thus worked out by
    // Windows, without DateTime.
    ASSERT_TRUE(GetTimeZoneInformationForYear(2021, nullptr, &zone));
    SYSTEMTIME expected;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone, &utc_time, &expected));
    EXPECT_EQ(Naive(stamp.Local()), Naive(expected)) << month;

    // Both texts are parsed as UTC, so the difference of their values is the zone's offset.
    DateTime utc_text = DateTime::ParseYearFirst(stamp.ToString(true), L"%d/%d/%d %d:%d:%d", true);
    DateTime local_text = DateTime::ParseYearFirst(stamp.ToString(false), L"%d/%d/%d %d:%d:%d", true);
    // The unsigned subtraction wraps for zones west of UTC and the cast restores the sign: five
    // hours behind gives -180,000,000,000.
    EXPECT_EQ(static_cast<int64_t>(local_text.Value() - utc_text.Value()), Naive(expected) - Naive(utc_time))
        << month;
  }
}

// Exact readings for zones this test knows. Wine takes the zone from TZ when the process
// starts (a child inherits its parent's), so the runner sets TZ for this executable.
TEST(DateTimeZone, KnownZoneReadings) {
  // The local clock expected at 12:00 UTC on 15 January and on 15 July. At UTC+5:30, for instance,
  // both read 17:30.
  struct Zone {
    const wchar_t* tz;
    int winter_hour, winter_minute, summer_hour, summer_minute;
  };
  const Zone zones[] = {
      {L"America/New_York", 7, 0, 8, 0}, {L"Asia/Kolkata", 17, 30, 17, 30}, {L"Europe/Berlin", 13, 0, 14, 0},
      {L"UTC", 12, 0, 12, 0},            {L"Etc/UTC", 12, 0, 12, 0},
  };
  const std::wstring tz = ProcessTz();
  const Zone* zone = nullptr;
  for (const Zone& candidate : zones) {
    if (tz == candidate.tz) zone = &candidate;
  }
  // An empty or unlisted TZ skips the test, since no exact reading can be expected.
  if (!zone) GTEST_SKIP() << "TZ is not one of the zones this test knows";

  DateTime winter = DateTime::FromUtcSystemTime(MakeTime(2021, 1, 15, 12, 0, 0));
  DateTime summer = DateTime::FromUtcSystemTime(MakeTime(2021, 7, 15, 12, 0, 0));
  EXPECT_TRUE(SameClock(winter.Local(), 2021, 1, 15, zone->winter_hour, zone->winter_minute, 0));
  EXPECT_TRUE(SameClock(summer.Local(), 2021, 7, 15, zone->summer_hour, zone->summer_minute, 0));

  // Local text back to the same instant.
  DateTime parsed = DateTime::ParseYearFirst(summer.ToString(false), L"%d/%d/%d %d:%d:%d", false);
  EXPECT_EQ(parsed.Value(), summer.Value());

  if (tz == L"America/New_York") {
    // 2021-03-14 is the spring change: one day later is 23 local hours later.
    DateTime before = DateTime::FromLocalSystemTime(MakeTime(2021, 3, 13, 12, 0, 0));
    // Noon at UTC-5 is 17:00 UTC.
    EXPECT_TRUE(SameClock(before.Utc(), 2021, 3, 13, 17, 0, 0));
    DateTime after = before.Add(DurationFromDays(1));
    // Add counts elapsed time, not calendar days: 24 hours on it is 17:00 UTC again, which at
    // UTC-4 reads 13:00.
    EXPECT_TRUE(SameClock(after.Local(), 2021, 3, 14, 13, 0, 0));
    EXPECT_EQ(before.ToString(true), L"2021/03/13 17:00:00");
    EXPECT_EQ(before.ToString(false), L"2021/03/13 12:00:00");
    // Report names are local time.
    DateTime report = DateTime::Parse(L"07152021_080000", L"%02d%02d%04d_%02d%02d%02d", false);
    // 08:00 on 15 July at UTC-4 is 12:00 UTC, the instant held in summer.
    EXPECT_EQ(report.Value(), summer.Value());
  }
}
