// Process-wide number and date format settings, and the text forms of
// dates, times and numbers that datasets and the utility build with them.
// The utility fixes them when it starts (decimal separator "," and short
// date format "dd/mm/yyyy"); they are written once at start and read
// afterwards from the one thread of the run.
//
// TDateTime counts days since 1899-12-30, the time of day as the fraction.
#pragma once

#include <cstdint>
#include <string>

namespace ficha {

struct TFormatSettings {
  char DecimalSeparator = '.';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongTimeFormat = "hh:nn:ss";
};

// The settings of this process.
TFormatSettings& FormatSettings();

// The date formatted by a pattern of "dd", "mm" and "yyyy" (other characters
// are copied): FormatDate("dd/mm/yyyy", 2013, 9, 2) is "02/09/2013".
std::string FormatDate(const std::string& pattern, int year, int month, int day);

using TDateTime = double;

// The engine's day number (0001-01-01 is day 1) and TDateTime.
TDateTime DayNumberToDateTime(int32_t day_number);
int32_t DateTimeToDayNumber(TDateTime value);
// 0 (1899-12-30) for a date that does not exist.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int ms = 0);
void DecodeDateTime(TDateTime value, int* year, int* month, int* day, int* hour = nullptr,
                    int* minute = nullptr, int* second = nullptr, int* ms = nullptr);

// value formatted by a pattern of "dd", "mm", "yyyy", "hh", "nn" (minutes)
// and "ss"; other characters are copied.
std::string FormatDateTime(const std::string& pattern, TDateTime value);
// With the process formats: the short date; the long time; both, the time
// left out at midnight.
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);
// 15 significant digits with the process decimal separator.
std::string FloatToStr(double value);

}  // namespace ficha
