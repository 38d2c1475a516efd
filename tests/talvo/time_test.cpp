/*
 * Checks how timestamps are parsed, printed and counted, and what the platform clock reports. Text
 * prints a timestamp and Date builds one from three numbers, so that expectations read as strings
 * and as differences between days. Comparing two dates leaves the starting point of the count
 * open. The clock test reads real time, so it checks ranges and shapes, after setting up the
 * timing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>

#include "talvo/Time.h"

namespace {

std::string Text(const FTimestampDateTime& T) { return (*T).data(); }
FTimestampDateTime Date(unsigned Y, unsigned M, unsigned D) {
    FTimestampDateTime T;
    T.Year = Y, T.Month = M, T.Day = D;
    return T;
}

}  // namespace

TEST(Timestamp, ParseTheIsoForms) {
    // Without a whole date the result is all zeros. A time part counts when its separator or the
    // end of the text follows: "14x07" loses the hour and "09Z" the seconds, while
    // "09.123456789+01:00" keeps 09 and drops fraction and offset.
    struct Case {
        const char* Text;
        const char* Printed;
    } Cases[] = {
        {"2024-03-05T14:07:09.000Z", "2024-03-05T14:07:09.000Z"},
        {"2024-03-05", "2024-03-05T00:00:00.000Z"},
        {"2024-03-05T14", "2024-03-05T14:00:00.000Z"},
        {"2024-03-05T", "2024-03-05T00:00:00.000Z"},
        {"2024-03-05T14:07", "2024-03-05T14:07:00.000Z"},
        {"2024-03-05T14:07:09", "2024-03-05T14:07:09.000Z"},
        {"2024-03-05T14x07", "2024-03-05T00:00:00.000Z"},
        {"2024-03-05T14:07:09Z", "2024-03-05T14:07:00.000Z"},
        {"2024-03-05T14:07:09.123456789+01:00 and more", "2024-03-05T14:07:09.000Z"},
        {"2024/03/05", "0000-00-00T00:00:00.000Z"},
        {"2024-3-5", "0000-00-00T00:00:00.000Z"},
        {"2024-03-05 14:07", "0000-00-00T00:00:00.000Z"},
        {"2024-03", "0000-00-00T00:00:00.000Z"},
        {nullptr, "0000-00-00T00:00:00.000Z"},
    };
    for (const Case& C : Cases) EXPECT_EQ(Text(FTimestampDateTime::Parse(C.Text)), C.Printed) << (C.Text ? C.Text : "null");
}

TEST(Timestamp, CalendarRules) {
    EXPECT_TRUE(FTimestampDateTime::LeapYear(2000));
    EXPECT_TRUE(FTimestampDateTime::LeapYear(2024));
    EXPECT_FALSE(FTimestampDateTime::LeapYear(1900));
    EXPECT_FALSE(FTimestampDateTime::LeapYear(2023));
    struct Case {
        unsigned Month, Year, Days;
    } Cases[] = {{1, 2023, 31}, {2, 2023, 28}, {2, 2024, 29}, {4, 2023, 30}, {12, 2023, 31}, {0, 2023, 0}, {13, 2023, 0}};
    for (const Case& C : Cases) EXPECT_EQ(FTimestampDateTime::DaysPerMonth(C.Month, C.Year), C.Days);
}

TEST(Timestamp, DayAndSecondCountsOrderDates) {
    EXPECT_EQ(Date(2023, 3, 1).Days() - Date(2023, 1, 1).Days(), 59u);
    EXPECT_EQ(Date(2024, 3, 1).Days() - Date(2024, 1, 1).Days(), 60u);
    // 30 * 365 = 10950, plus the 7 leap days from 1972 to 1996; that of 2000 falls after January
    // 1.
    EXPECT_EQ(Date(2000, 1, 1).Days() - Date(1970, 1, 1).Days(), 10957u) << "the days of 30 years";
    EXPECT_EQ(Date(2024, 1, 1).Days() - Date(2023, 12, 31).Days(), 1u);
    EXPECT_EQ(Date(2023, 0, 5).Days(), Date(2023, 1, 5).Days()) << "month 0 counts as January";
    EXPECT_EQ(Date(2023, 5, 0).Days(), 0u);
    FTimestampDateTime T = FTimestampDateTime::Parse("2024-03-05T14:07:09");
    // The day count is widened before the product, because 32 bits hold the seconds of about
    // 49,710 days at most.
    EXPECT_EQ(T.Seconds(), uint64_t(T.Days()) * 86400 + 14 * 3600 + 7 * 60 + 9);
    FTimestampDateTime NoDate;
    NoDate.Hour = 2, NoDate.Minute = 3, NoDate.Second = 4;
    EXPECT_EQ(NoDate.Seconds(), 2u * 3600 + 3 * 60 + 4);
    // 17 is 10001 in binary, and its low four bits leave 1.
    EXPECT_EQ(FTimestampDateTime::Parse("2024-17-05").Month, 1u) << "values are cut to the field's width";
    EXPECT_EQ(FTimestampDateTime::Parse("2024-05-05T29").Hour, 29u) << "but no range is enforced";
}

TEST(PlatformTime, ClockAndStamps) {
    // Another test may have set up the timing already, so both states pass. The second is the
    // float nearest to 1e-6 widened to double, which explains the digits expected below.
    EXPECT_EQ(TalvoTime_SecondsPerCycle == 0 || TalvoTime_SecondsPerCycle == double(1e-6f), true);
    const double Now = FPlatformTime::InitTiming();
    EXPECT_EQ(TalvoTime_SecondsPerCycle, 9.999999974752427e-07);
    EXPECT_NEAR(Now, double(std::time(nullptr)), 2.0);
    EXPECT_NE(Now, std::floor(Now)) << "microseconds survive (almost always)";

    int Y, M, W, D, H, Mi, S, Ms;
    FPlatformTime::UtcTime(Y, M, W, D, H, Mi, S, Ms);
    EXPECT_GE(Y, 2024);
    EXPECT_TRUE(M >= 1 && M <= 12 && W >= 0 && W <= 6 && D >= 1 && D <= 31 && Ms >= 0 && Ms <= 999);
    const FTimestampDateTime Current{FTimestampDateTime::ENow{}};
    EXPECT_EQ(unsigned(Current.Year), unsigned(Y));
    EXPECT_TRUE(std::regex_match(FPlatformTime::StrTimestamp(), std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)")));
    EXPECT_EQ(FPlatformTime::PrettyTime(12.5)[0], '\0');
}
