// Gregorian and Persian calendars against published dates.
#include <gtest/gtest.h>

#include <string>

#include "runtime/calendar.h"

namespace {

// One day in both calendars: the Gregorian year, month and day, then the Persian date of the same
// day.
struct DatePair {
  int gy, gm, gd;
  int py, pm, pd;
};

// Official dates (Nowruz of each year and a few holidays) of the Iranian calendar.
const DatePair kKnownDates[] = {
    {1993, 3, 21, 1372, 1, 1},   {1996, 3, 20, 1375, 1, 1},  {2000, 1, 1, 1378, 10, 11},
    {2000, 3, 20, 1379, 1, 1},   {2015, 3, 21, 1394, 1, 1},  {2016, 1, 1, 1394, 10, 11},
    {2016, 3, 20, 1395, 1, 1},   {2017, 3, 21, 1396, 1, 1},  {2020, 3, 20, 1399, 1, 1},
    {2021, 3, 20, 1399, 12, 30}, {2021, 3, 21, 1400, 1, 1},  {2022, 3, 21, 1401, 1, 1},
    {2023, 3, 20, 1401, 12, 29}, {2023, 3, 21, 1402, 1, 1},  {2023, 11, 4, 1402, 8, 13},
    {2023, 12, 22, 1402, 10, 1}, {2024, 2, 11, 1402, 11, 22}, {2024, 3, 19, 1402, 12, 29},
    {2024, 3, 20, 1403, 1, 1},   {2024, 9, 22, 1403, 7, 1},  {2025, 3, 20, 1403, 12, 30},
    {2025, 3, 21, 1404, 1, 1},   {2026, 3, 21, 1405, 1, 1},
};

class KnownDates : public testing::TestWithParam<DatePair> {};

TEST_P(KnownDates, BothWays) {
  const DatePair& d = GetParam();
  // The record's fields run wday, day, month, year; conversion rewrites the date in place, and -7
  // marks wday so the test can check it is left alone.
  CALENDAR_T r{-7, d.gd, d.gm, d.gy};
  ASSERT_EQ(Gregorian_To_Persian(&r), 1);
  EXPECT_EQ(r.year, d.py);
  EXPECT_EQ(r.month, d.pm);
  EXPECT_EQ(r.day, d.pd);
  EXPECT_EQ(r.wday, -7) << "the unused field stays";
  // The Persian date must convert back to the same Gregorian day.
  CALENDAR_T p{0, d.pd, d.pm, d.py};
  ASSERT_EQ(Persian_To_Gregorian(&p), 1);
  EXPECT_EQ(p.year, d.gy);
  EXPECT_EQ(p.month, d.gm);
  EXPECT_EQ(p.day, d.gd);
}

// Each row is named by its Gregorian date as the number YYYYMMDD, e.g. 20240320.
INSTANTIATE_TEST_SUITE_P(Official, KnownDates, testing::ValuesIn(kKnownDates),
                         [](const auto& info) {
                           const DatePair& d = info.param;
                           return std::to_string(d.gy * 10000 + d.gm * 100 + d.gd);
                         });

TEST(Persian, LeapYearsOfTheOfficialCalendar) {
  // Esfand has 30 days in these years (the arithmetic 2820-year rule would give 1404, not 1403).
  for (int y : {1375, 1379, 1383, 1387, 1391, 1395, 1399, 1403, 1408})
    EXPECT_EQ(Persian_IsLeap(y), 1) << y;
  for (int y : {1394, 1396, 1397, 1398, 1400, 1401, 1402, 1404, 1405, 1406, 1407})
    EXPECT_EQ(Persian_IsLeap(y), 0) << y;
  // Months 1-6 have 31 days, months 7-11 have 30, and Esfand has 30 or 29 by the leap rule; months
  // outside 1-12 give 0.
  EXPECT_EQ(Persian_MonthDays(1403, 12), 30);
  EXPECT_EQ(Persian_MonthDays(1404, 12), 29);
  EXPECT_EQ(Persian_MonthDays(1404, 1), 31);
  EXPECT_EQ(Persian_MonthDays(1404, 7), 30);
  EXPECT_EQ(Persian_MonthDays(1404, 0), 0);
  EXPECT_EQ(Persian_MonthDays(1404, 13), 0);
  EXPECT_EQ(Persian_DaysBeforeMonth(1404, 1), 0);
  // Days before a month: 6 × 31 = 186 before month 7, and 186 + 5 × 30 = 336 before month 12.
  EXPECT_EQ(Persian_DaysBeforeMonth(1404, 7), 186);
  EXPECT_EQ(Persian_DaysBeforeMonth(1404, 12), 336);
}

TEST(Persian, DayNumbersAndWeekdays) {
  // Day numbers count from 1372-01-01 as 1; 1372 has 365 days, so 1373-01-01 is 366, and the day
  // before the start is -1.
  EXPECT_EQ(Persian_DayNumber(1372, 1, 1), 1);
  EXPECT_EQ(Persian_DayNumber(1373, 1, 1), 366);
  EXPECT_EQ(Persian_DayNumber(1371, 12, 29), -1);
  EXPECT_EQ(Persian_Weekday(1372, 1, 1), 1);  // Sunday 21 March 1993 (0 = Saturday)
  EXPECT_EQ(Persian_Weekday(1403, 1, 1), 4);  // Wednesday 20 March 2024
  EXPECT_EQ(Persian_Weekday(1404, 1, 1), 6);  // Friday 21 March 2025
  // Dates before 1372-01-01 (21 March 1993) fail both ways with -1, and a failed conversion leaves
  // the record as it was.
  CALENDAR_T before{0, 1, 1, 1371};
  EXPECT_EQ(Persian_To_Gregorian(&before), -1);
  CALENDAR_T early{0, 20, 3, 1993};
  EXPECT_EQ(Gregorian_To_Persian(&early), -1);
  CALENDAR_T older{0, 1, 1, 1992};
  EXPECT_EQ(Gregorian_To_Persian(&older), -1);
  EXPECT_EQ(older.year, 1992) << "record unchanged";
}

// Gregorian weekdays count from 0 on Sunday, so Friday is 5.
TEST(Gregorian, Rules) {
  EXPECT_EQ(Gregorian_IsLeap(2000), 1);
  EXPECT_EQ(Gregorian_IsLeap(1900), 0);
  EXPECT_EQ(Gregorian_IsLeap(2016), 1);
  EXPECT_EQ(Gregorian_IsLeap(2017), 0);
  EXPECT_EQ(Gregorian_MonthDays(2016, 2), 29);
  EXPECT_EQ(Gregorian_MonthDays(2100, 2), 28);
  EXPECT_EQ(Gregorian_MonthDays(2016, 4), 30);
  EXPECT_EQ(Gregorian_MonthDays(2016, 13), 31);
  EXPECT_EQ(Gregorian_Weekday(2016, 1, 1), 5);   // Friday
  EXPECT_EQ(Gregorian_Weekday(2024, 3, 20), 3);  // Wednesday
  EXPECT_EQ(Gregorian_Weekday(2000, 2, 29), 2);  // Tuesday
  EXPECT_EQ(Gregorian_Weekday(2099, 12, 31), 4); // Thursday
}

// Every day of the range the station holds converts there and back, and consecutive days stay
// consecutive in the Persian calendar.
TEST(Calendars, EveryDayFrom2000To2099) {
  // prev holds the Persian date of the previous Gregorian day; first skips the comparison on
  // 2000-01-01.
  CALENDAR_T prev{};
  bool first = true;
  for (int y = 2000; y <= 2099; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= Gregorian_MonthDays(y, m); ++d) {
        CALENDAR_T p{0, d, m, y};
        ASSERT_EQ(Gregorian_To_Persian(&p), 1);
        if (!first) {
          // The next Gregorian day must give the next Persian day, the first of the next month
          // after a month's last day, or Farvardin 1 after the last day of Esfand.
          bool next_day = p.year == prev.year && p.month == prev.month && p.day == prev.day + 1;
          bool next_month = p.year == prev.year && p.month == prev.month + 1 && p.day == 1 &&
                            prev.day == Persian_MonthDays(prev.year, prev.month);
          bool next_year = p.year == prev.year + 1 && p.month == 1 && p.day == 1 &&
                           prev.month == 12 && prev.day == Persian_MonthDays(prev.year, 12);
          ASSERT_TRUE(next_day || next_month || next_year) << y << "-" << m << "-" << d;
        }
        // Persian weekdays count from Saturday and Gregorian ones from Sunday, so each Persian
        // weekday is the Gregorian one plus one, modulo 7.
        EXPECT_EQ(Persian_Weekday(p.year, p.month, p.day), (Gregorian_Weekday(y, m, d) + 1) % 7);
        CALENDAR_T g = p;
        ASSERT_EQ(Persian_To_Gregorian(&g), 1);
        // Dates are compared as YYYYMMDD numbers, so a mismatch prints as one readable number.
        ASSERT_EQ(g.year * 10000 + g.month * 100 + g.day, y * 10000 + m * 100 + d);
        prev = p;
        first = false;
      }
}

// A Persian date before 1378-10-11 or after the Persian date of 2099-12-31 moves onto that bound
// and returns 1; a date inside the range is left alone and returns 0.
TEST(Calendars, ClampToTheScreensRange) {
  CALENDAR_T early{0, 1, 1, 1370};
  EXPECT_EQ(Persian_Date_Clamp(&early), 1);
  EXPECT_EQ(early.year * 10000 + early.month * 100 + early.day, 13781011);  // 2000-01-01
  CALENDAR_T late{0, 1, 1, 1480};
  EXPECT_EQ(Persian_Date_Clamp(&late), 1);
  CALENDAR_T g = late;
  ASSERT_EQ(Persian_To_Gregorian(&g), 1);
  EXPECT_EQ(g.year * 10000 + g.month * 100 + g.day, 20991231);
  CALENDAR_T inside{0, 1, 1, 1400};
  EXPECT_EQ(Persian_Date_Clamp(&inside), 0);
  EXPECT_EQ(inside.year * 10000 + inside.month * 100 + inside.day, 14000101);
}

// Gregorian cells run across from Sunday at 10 + 5 × weekday, so Friday is 35, and each week moves
// down 2 rows; Persian cells run from Saturday at 40 - 5 × weekday, so Wednesday (4) is 20.
TEST(Calendars, MonthGridCells) {
  int col = 0, row = 0;
  Gregorian_DayCell(2016, 1, 1, &col, &row);  // Friday
  EXPECT_EQ(col, 35);
  EXPECT_EQ(row, 10);
  Gregorian_DayCell(2016, 1, 3, &col, &row);  // Sunday of the next week
  EXPECT_EQ(col, 10);
  EXPECT_EQ(row, 12);
  Persian_DayCell(1403, 1, 1, &col, &row);    // Wednesday, right to left from Saturday
  EXPECT_EQ(col, 20);
  EXPECT_EQ(row, 10);
  Persian_DayCell(1403, 1, 4, &col, &row);    // Saturday
  EXPECT_EQ(col, 40);
  EXPECT_EQ(row, 12);
}

}  // namespace
