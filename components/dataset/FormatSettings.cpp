/*
 * Holds the process format settings and builds TDateTime values and their text. Dates convert
 * between the engine's day numbers and TDateTime by a fixed offset. DecodeDateTime rounds to whole
 * milliseconds before splitting a value into date and time, and FormatDateTime uses its fields to
 * fill a simple token pattern. The ToStr functions read FormatSettings() on every call, so a
 * change to the settings applies to all later calls.
 */
#include "components/dataset/FormatSettings.h"

#include <cmath>
#include <cstdio>

#include "lib/literal/DateTimeValue.h"
#include "lib/literal/Literal.h"

namespace ficha {
namespace {

// Milliseconds of a day, as a double so that divisions keep the fraction.
constexpr double kDayMs = 86400000.0;

// Day number of 1899-12-30, TDateTime's day 0.
constexpr int32_t kDateTimeZeroDay = 693594;

void Append(std::string& out, int value, int width) {
  // "%0*d" pads with zeros to the given width but never cuts: (7, 2) gives "07", and year 12345
  // with width 4 stays "12345".
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  out += buf;
}

}  // namespace

TFormatSettings& FormatSettings() {
  // A function-local static, built on first use; every caller shares this one instance.
  static TFormatSettings settings;
  return settings;
}

std::string FormatDate(const std::string& pattern, int year, int month, int day) {
  return FormatDateTime(pattern, EncodeDateTime(year, month, day));
}

TDateTime DayNumberToDateTime(int32_t day_number) {
  // Day 693594 gives 0.0, and day 693595 gives 1.0 (1899-12-31).
  return static_cast<double>(day_number) - kDateTimeZeroDay;
}

int32_t DateTimeToDayNumber(TDateTime value) {
  // floor drops the time and rounds negative values down: -0.5 gives day 693593.
  return static_cast<int32_t>(std::floor(value)) + kDateTimeZeroDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  int32_t day_number = 0;
  int32_t ms_of_day = 0;
  // An invalid date returns 0, while an invalid time only falls back to midnight.
  if (!EncodeDate(year, month, day, &day_number)) return 0;
  if (!EncodeTime(hour, minute, second, ms, &ms_of_day)) ms_of_day = 0;
  return DayNumberToDateTime(day_number) + ms_of_day / kDayMs;
}

void DecodeDateTime(TDateTime value, int* year, int* month, int* day, int* hour, int* minute,
                    int* second, int* ms) {
  // Whole milliseconds, so that 0.9999999 of a day does not read as 23:59:59.999.
  const double total = std::round(value * kDayMs);
  // floor keeps ms_of_day within 0..86399999 for negative values: -0.25 gives a total of
  // -21600000, days -1 and ms_of_day 64800000 (18:00).
  const double days = std::floor(total / kDayMs);
  const auto ms_of_day = static_cast<int32_t>(total - days * kDayMs);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, milli = 0;
  DecodeDate(static_cast<int32_t>(days) + kDateTimeZeroDay, &y, &mo, &d);
  DecodeTime(ms_of_day, &h, &mi, &s, &milli);
  if (year) *year = y;
  if (month) *month = mo;
  if (day) *day = d;
  if (hour) *hour = h;
  if (minute) *minute = mi;
  if (second) *second = s;
  if (ms) *ms = milli;
}

std::string FormatDateTime(const std::string& pattern, TDateTime value) {
  int y, mo, d, h, mi, s;
  DecodeDateTime(value, &y, &mo, &d, &h, &mi, &s);
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    // Tokens are tested in this order at each position; "mm" always means month, and minutes use
    // "nn". Milliseconds are never printed.
    if (pattern.compare(i, 4, "yyyy") == 0) {
      Append(out, y, 4);
      i += 4;
    } else if (pattern.compare(i, 2, "mm") == 0) {
      Append(out, mo, 2);
      i += 2;
    } else if (pattern.compare(i, 2, "dd") == 0) {
      Append(out, d, 2);
      i += 2;
    } else if (pattern.compare(i, 2, "hh") == 0) {
      Append(out, h, 2);
      i += 2;
    } else if (pattern.compare(i, 2, "nn") == 0) {
      Append(out, mi, 2);
      i += 2;
    } else if (pattern.compare(i, 2, "ss") == 0) {
      Append(out, s, 2);
      i += 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

std::string DateToStr(TDateTime value) {
  return FormatDateTime(FormatSettings().ShortDateFormat, value);
}

std::string TimeToStr(TDateTime value) {
  return FormatDateTime(FormatSettings().LongTimeFormat, value);
}

std::string DateTimeToStr(TDateTime value) {
  std::string text = DateToStr(value);
  // The time is appended only when the fraction is nonzero, so midnight prints as the date alone.
  if (value - std::floor(value) != 0) text += " " + TimeToStr(value);
  return text;
}

std::string FloatToStr(double value) {
  std::string text = FormatFloat(value);
  for (char& c : text) {
    // FormatFloat writes '.', which is swapped for the process separator.
    if (c == '.') c = FormatSettings().DecimalSeparator;
  }
  return text;
}

}  // namespace ficha
