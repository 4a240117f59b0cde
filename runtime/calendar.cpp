// Gregorian and Persian calendars.
//
// The Persian (solar hijri) year begins at the spring equinox as observed in Tehran, so its
// leap years do not follow a fixed arithmetic cycle: the simple 2820-year rule is off by one
// year around several Nowruz dates of this century (it calls 1403 common and 1404 leap, while
// Esfand 1403 had 30 days and 1404 began on 21 March 2025). The leap years here follow the
// 33-year sub-cycles between the published break years of the astronomical calendar, which
// give the official Nowruz dates for the whole range the station uses.
#include "runtime/calendar.h"

#include <array>
#include <cstddef>

namespace {

constexpr int kBaseYear = 1372;          // Persian year of day number 1
constexpr int kBaseGregorianYear = 1993; // 1 Farvardin 1372 = 21 March 1993
constexpr int kBaseOffset = 79;          // days of 1993 before 21 March

// Years at which the 33-year sub-cycles of the Persian calendar break.
constexpr std::array<int, 20> kBreaks = {-61,  9,    38,   199,  426,  686,  756,
                                         818,  1111, 1181, 1210, 1635, 2060, 2097,
                                         2192, 2262, 2324, 2394, 2456, 3178};

// Years since the last leap year (0 = y is a leap year), within the break table's range.
int years_since_leap(int y) {
  int jp = kBreaks[0];
  int jump = 0;
  for (size_t i = 1; i < kBreaks.size(); ++i) {
    int jm = kBreaks[i];
    jump = jm - jp;
    if (y < jm) break;
    jp = jm;
  }
  int n = y - jp;
  if (jump - n < 6) n = n - jump + (jump + 4) / 33 * 33;
  int leap = ((n + 1) % 33 - 1) % 4;
  return leap == -1 ? 4 : leap;
}

// The arithmetic 2820-year cycle, used only outside the break table.
int arithmetic_leap(int y) {
  long e = y > 0 ? y - 474 : y - 473;
  long m = ((e % 2820) + 2820) % 2820;
  return (m + 474 + 38) * 682 % 2816 < 682 ? 1 : 0;
}

constexpr std::array<int, 12> kPersianCum = {0, 31, 62, 93, 124, 155, 186, 216, 246, 276, 306, 336};
constexpr std::array<int, 12> kGregorianCum = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int gregorian_year_days(int y) { return Gregorian_IsLeap(y) ? 366 : 365; }
int persian_year_days(int y) { return Persian_IsLeap(y) ? 366 : 365; }

bool valid_gregorian(int y, int m, int d) {
  return m >= 1 && m <= 12 && d >= 1 && d <= Gregorian_MonthDays(y, m);
}

}  // namespace

int Gregorian_IsLeap(int y) { return (y % 400 == 0) || (y % 4 == 0 && y % 100 != 0) ? 1 : 0; }

int Gregorian_MonthDays(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 31;
  return m == 2 && Gregorian_IsLeap(y) ? 29 : kDays[m - 1];
}

int Gregorian_Weekday(int y, int m, int d) {
  // Zeller's congruence; January and February count as months 13 and 14 of the year before.
  if (m < 3) {
    m += 12;
    y -= 1;
  }
  int K = ((y % 100) + 100) % 100;
  int J = y / 100;
  int h = (d + 13 * (m + 1) / 5 + K + K / 4 + J / 4 + 5 * J) % 7;  // 0 = Saturday
  return (h + 6) % 7;
}

int Persian_IsLeap(int y) {
  if (y < kBreaks.front() || y >= kBreaks.back()) return arithmetic_leap(y);
  return years_since_leap(y) == 0 ? 1 : 0;
}

int Persian_MonthDays(int y, int m) {
  if (m < 1 || m > 12) return 0;
  if (m <= 6) return 31;
  if (m <= 11) return 30;
  return Persian_IsLeap(y) ? 30 : 29;
}

int Persian_DaysBeforeMonth(int y, int m) {
  int sum = 0;
  for (int i = 1; i < m && i <= 12; ++i) sum += Persian_MonthDays(y, i);
  return sum;
}

int Persian_DayNumber(int y, int m, int d) {
  if (y < kBaseYear) return -1;
  int leaps = 0;
  for (int i = kBaseYear; i < y; ++i) leaps += Persian_IsLeap(i);
  return (y - kBaseYear) * 365 + leaps + Persian_DaysBeforeMonth(y, m) + d;
}

int Persian_Weekday(int y, int m, int d) {
  int n = Persian_DayNumber(y, m, d);
  return n < 0 ? -1 : n % 7;
}

int Gregorian_To_Persian(CALENDAR_T* r) {
  if (r->year < kBaseGregorianYear || !valid_gregorian(r->year, r->month, r->day)) return -1;
  // Days since 1 January 1993 (0-based), then since 1 Farvardin 1372.
  long days = 0;
  for (int y = kBaseGregorianYear; y < r->year; ++y) days += gregorian_year_days(y);
  days += kGregorianCum[r->month - 1] + (r->month > 2 && Gregorian_IsLeap(r->year) ? 1 : 0);
  days += r->day - 1;
  days -= kBaseOffset;
  if (days < 0) return -1;
  int py = kBaseYear;
  while (days >= persian_year_days(py)) {
    days -= persian_year_days(py);
    ++py;
  }
  int pm = 12;
  while (pm > 1 && days < kPersianCum[pm - 1]) --pm;
  r->year = py;
  r->month = pm;
  r->day = static_cast<int>(days - kPersianCum[pm - 1]) + 1;
  return 1;
}

int Persian_To_Gregorian(CALENDAR_T* r) {
  if (r->year < kBaseYear || r->month < 1 || r->month > 12 || r->day < 1 ||
      r->day > Persian_MonthDays(r->year, r->month))
    return -1;
  // 1-based day of the Gregorian year 1993 onwards.
  long n = Persian_DayNumber(r->year, r->month, r->day) + kBaseOffset;
  int gy = kBaseGregorianYear;
  while (n > gregorian_year_days(gy)) {
    n -= gregorian_year_days(gy);
    ++gy;
  }
  int leap = Gregorian_IsLeap(gy);
  int gm = 12;
  while (gm > 1 && n <= kGregorianCum[gm - 1] + (gm > 2 ? leap : 0)) --gm;
  r->year = gy;
  r->month = gm;
  r->day = static_cast<int>(n - kGregorianCum[gm - 1] - (gm > 2 ? leap : 0));
  return 1;
}

int Persian_Date_Clamp(CALENDAR_T* p) {
  CALENDAR_T g = *p;
  int ok = Persian_To_Gregorian(&g);
  CALENDAR_T edge{p->wday, 0, 0, 0};
  if (ok != 1 || g.year < 2000) {
    edge.year = 2000, edge.month = 1, edge.day = 1;
  } else if (g.year >= 2100) {
    edge.year = 2099, edge.month = 12, edge.day = 31;
  } else {
    return 0;
  }
  Gregorian_To_Persian(&edge);
  *p = edge;
  return 1;
}

void Gregorian_DayCell(int y, int m, int d, int* column, int* row) {
  int p = Gregorian_Weekday(y, m, 1) - 1 + d;
  *column = p % 7 * 5 + 10;
  *row = p / 7 * 2 + 10;
}

void Persian_DayCell(int y, int m, int d, int* column, int* row) {
  int p = d - 1 + Persian_Weekday(y, m, 1);
  *column = 40 - p % 7 * 5;
  *row = p / 7 * 2 + 10;
}
