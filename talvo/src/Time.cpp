#include "talvo/Time.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "talvo/TalvoString.h"

double TalvoTime_SecondsPerCycle = 0;

namespace {

const unsigned char _days_month_[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

void Fields(bool Local, int& Year, int& Month, int& DayOfWeek, int& Day, int& Hour, int& Min, int& Sec, int& MSec) {
    timeval Now{};
    gettimeofday(&Now, nullptr);
    const time_t Seconds = Now.tv_sec;
    tm T{};
    if (Local) localtime_r(&Seconds, &T);
    else gmtime_r(&Seconds, &T);
    Year = T.tm_year + 1900, Month = T.tm_mon + 1, DayOfWeek = T.tm_wday, Day = T.tm_mday;
    Hour = T.tm_hour, Min = T.tm_min, Sec = T.tm_sec, MSec = int(Now.tv_usec / 1000);
}

// The part of Text from First to Last (inclusive) as a number, or its numeric prefix.
unsigned Number(char* Text, int First, int Last) {
    const char Kept = Text[Last + 1];
    Text[Last + 1] = 0;
    const long Value = std::strtol(Text + First, nullptr, 10);
    Text[Last + 1] = Kept;
    return unsigned(Value);
}

}  // namespace

// Time-outs are measured from this value, so the sum is made in double: seconds since
// the epoch need more precision than a float has. The cycle is written once: wait loops
// on any thread call this, and even a write of the same value races with readers.
double FPlatformTime::InitTiming() {
    static const bool CycleSet = [] {
        TalvoTime_SecondsPerCycle = double(1e-6f);
        return true;
    }();
    (void)CycleSet;
    timeval Now{};
    gettimeofday(&Now, nullptr);
    return double(Now.tv_sec) + double(Now.tv_usec) / double(1e6f);
}

void FPlatformTime::SystemTime(int& Y, int& M, int& W, int& D, int& H, int& Mi, int& S, int& Ms) {
    Fields(true, Y, M, W, D, H, Mi, S, Ms);
}

void FPlatformTime::UtcTime(int& Y, int& M, int& W, int& D, int& H, int& Mi, int& S, int& Ms) {
    Fields(false, Y, M, W, D, H, Mi, S, Ms);
}

const char* FPlatformTime::StrTimestamp() {
    int Y, M, W, D, H, Mi, S, Ms;
    SystemTime(Y, M, W, D, H, Mi, S, Ms);
    return CSprintf("%02d/%02d/%02d %02d:%02d:%02d", D, M, Y % 100, H, Mi, S);
}

std::array<char, 32> FPlatformTime::PrettyTime(double) { return {}; }

FTimestampDateTime::FTimestampDateTime(ENow) : FTimestampDateTime() {
    int Y, M, W, D, H, Mi, S, Ms;
    FPlatformTime::UtcTime(Y, M, W, D, H, Mi, S, Ms);
    Year = unsigned(Y), Month = unsigned(M), Day = unsigned(D), Hour = unsigned(H), Minute = unsigned(Mi), Second = unsigned(S);
}

std::array<char, 32> FTimestampDateTime::operator*() const {
    std::array<char, 32> Text{};
    std::snprintf(Text.data(), Text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.000Z", int(Year), int(Month), int(Day),
                  int(Hour), int(Minute), int(Second));
    return Text;
}

FTimestampDateTime FTimestampDateTime::Parse(const char* Text) {
    FTimestampDateTime T;
    char Copy[32];
    CStrcpy8_s(Copy, sizeof Copy, Text ? Text : "");
    const int N = int(CStrlen8(Copy));
    if (N <= 9 || Copy[4] != '-' || Copy[7] != '-' || (Copy[10] != 'T' && Copy[10] != 0)) return T;
    T.Year = Number(Copy, 0, 3), T.Month = Number(Copy, 5, 6), T.Day = Number(Copy, 8, 9);
    if (Copy[10] == 0 || N <= 12 || (Copy[13] != ':' && Copy[13] != 0)) return T;
    T.Hour = Number(Copy, 11, 12);
    if (N <= 15 || (Copy[16] != ':' && Copy[16] != 0)) return T;
    T.Minute = Number(Copy, 14, 15);
    if (N <= 18 || (Copy[19] != '.' && Copy[19] != 0)) return T;
    T.Second = Number(Copy, 17, 18);
    return T;
}

bool FTimestampDateTime::LeapYear(unsigned Y) { return Y % 400 == 0 || (Y % 100 != 0 && Y % 4 == 0); }

unsigned FTimestampDateTime::DaysPerMonth(unsigned M, unsigned Y) {
    if (M < 1 || M > 12) return 0;
    return M == 2 && LeapYear(Y) ? 29 : _days_month_[M - 1];
}

// A real day count, so that Days and Seconds order dates across years: 365 a year plus
// the leap years before this one (year 0 is one), plus the day of the year.
unsigned FTimestampDateTime::Days() const {
    if (Day == 0) return 0;
    const unsigned M = Month == 0 ? 1 : Month > 12 ? 12 : unsigned(Month);
    unsigned DayOfYear = unsigned(Day) - 1;
    for (unsigned Before = 1; Before < M; ++Before) DayOfYear += _days_month_[Before - 1];
    if (M > 2 && LeapYear(unsigned(Year))) ++DayOfYear;
    const unsigned Y = unsigned(Year);
    const unsigned LeapYearsBefore = (Y + 3) / 4 - (Y + 99) / 100 + (Y + 399) / 400;
    return 365 * Y + LeapYearsBefore + DayOfYear;
}

uint64_t FTimestampDateTime::Seconds() const {
    return uint64_t(Days()) * 86400 + uint64_t(Hour) * 3600 + uint64_t(Minute) * 60 + uint64_t(Second);
}
