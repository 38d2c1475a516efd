// The wall clock: the library's clock unit, calendar fields, short stamps, and an 8-byte
// date and time to the second with its ISO 8601 forms.
#pragma once

#include <array>
#include <cstdint>

#include "talvo/TalvoApi.h"

// Seconds per cycle of the library's cycle counter (the wall clock's microseconds); 0
// until FPlatformTime::InitTiming.
extern "C" TALVO_API double TalvoTime_SecondsPerCycle;

class TALVO_API FPlatformTime {
public:
    // Sets TalvoTime_SecondsPerCycle and returns the current time in seconds.
    static double InitTiming();
    // The current local time; Month 1-12, DayOfWeek 0 (Sunday) to 6, Millisecond 0-999.
    static void SystemTime(int& Year, int& Month, int& DayOfWeek, int& Day, int& Hour, int& Min, int& Sec, int& MSec);
    // The same in UTC.
    static void UtcTime(int& Year, int& Month, int& DayOfWeek, int& Day, int& Hour, int& Min, int& Sec, int& MSec);
    // "DD/MM/YY HH:MM:SS" of the local time, in scratch.
    static const char* StrTimestamp();
    // An empty text.
    static std::array<char, 32> PrettyTime(double Seconds);
};

class TALVO_API FTimestampDateTime {
public:
    struct ENow {};

    FTimestampDateTime() : Year(0), Month(0), Day(0), Hour(0), Minute(0), Second(0), Unused(0) {}
    // The current time in UTC, as the text form's trailing Z says.
    explicit FTimestampDateTime(ENow);

    // "YYYY-MM-DDTHH:MM:SS.000Z".
    std::array<char, 32> operator*() const;
    // YYYY-MM-DD, optionally with THH, :MM, :SS and .fffZ; zero when the date is malformed.
    static FTimestampDateTime Parse(const char* Text);
    static bool LeapYear(unsigned Year);
    static unsigned DaysPerMonth(unsigned Month, unsigned Year);
    // Days since 1 January of year 0 (proleptic Gregorian); 0 when there is no date.
    unsigned Days() const;
    uint64_t Seconds() const;

    // Values are cut to the field widths; Day 0 means no date.
    uint64_t Year : 14;
    uint64_t Month : 4;
    uint64_t Day : 5;
    uint64_t Hour : 5;
    uint64_t Minute : 6;
    uint64_t Second : 6;
    uint64_t Unused : 24;
};
static_assert(sizeof(FTimestampDateTime) == 8);
