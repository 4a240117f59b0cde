// Gregorian and Persian (solar hijri) calendars for the date screens.
//
// Persian day numbers count from 1 Farvardin 1372 (= 21 March 1993), which is day 1. The
// conversions serve the dates the station can hold, 2000 to 2099.
#pragma once

// Calendar record of the two conversions. `wday` is not used by them.
struct CALENDAR_T {
  int wday;
  int day;
  int month;
  int year;
};

// Gregorian leap year: divisible by 400, or by 4 and not by 100.
int Gregorian_IsLeap(int y);
// Days of month m (1-12); a month outside 1-12 gives 31.
int Gregorian_MonthDays(int y, int m);
// 0 = Sunday .. 6 = Saturday.
int Gregorian_Weekday(int y, int m, int d);

// Persian leap year (30 days in Esfand), as the official calendar has it.
int Persian_IsLeap(int y);
// Months 1-6: 31 days, 7-11: 30, 12: 29 or 30 in leap years; 0 outside 1-12.
int Persian_MonthDays(int y, int m);
// Sum of the days of the months before m.
int Persian_DaysBeforeMonth(int y, int m);
// Days from 1372-01-01 (day 1); -1 before 1372.
int Persian_DayNumber(int y, int m, int d);
// 0 = Saturday .. 6 = Friday.
int Persian_Weekday(int y, int m, int d);

// Gregorian y/m/d of the record to Persian, in place: 1, or -1 (record unchanged) for dates
// before 1 Farvardin 1372 (21 March 1993).
int Gregorian_To_Persian(CALENDAR_T* record);
// Persian y/m/d of the record to Gregorian, in place: 1, or -1 before 1372.
int Persian_To_Gregorian(CALENDAR_T* record);

// Keeps a Persian date of the date screens inside 2000-01-01 .. 2099-12-31 (Gregorian):
// a date before becomes the Persian 2000-01-01, one in 2100 or later the Persian 2099-12-31.
// 1 when the date was moved, else 0.
int Persian_Date_Clamp(CALENDAR_T* persian);

// Month-grid cell of a day (text columns and rows of the date screens).
// Gregorian: Sunday in the first column, left to right.
void Gregorian_DayCell(int y, int m, int d, int* column, int* row);
// Persian: Saturday in the first column, right to left.
void Persian_DayCell(int y, int m, int d, int* column, int* row);
