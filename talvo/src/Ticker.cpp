#include "talvo/Ticker.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>

#include "TickerClock.h"
#include "WallClock.h"
#include "talvo/Time.h"

namespace {

uint32_t WallMicros() {
    timeval Now;
    gettimeofday(&Now, nullptr);
    return uint32_t(Now.tv_sec) * 1000000u + uint32_t(Now.tv_usec);
}

// usleep's microsecond count is 32 bits; a sleep towards a target hours ahead is longer.
void SleepMicros(uint64_t Microseconds) {
    const uint64_t Seconds = Microseconds / 1000000;
    const uint64_t Longest = uint64_t(std::numeric_limits<time_t>::max());
    timespec Length = {time_t(Seconds < Longest ? Seconds : Longest), long(Microseconds % 1000000) * 1000};
    nanosleep(&Length, nullptr);
}

constexpr double FurthestAhead = 20000;
constexpr double GridMaxAge = 0.5;
constexpr double MinSleep = 0.001;
constexpr double WorthSleeping = 0.00101;
constexpr double YieldSteps = 3;
constexpr int MaxMultiplier = 999;

double Now() { return TickerClockUsed.Seconds(); }

double SinglePrecision(double Value) { return double(float(Value)); }

// A reading of the microsecond clock that differs from Previous.
uint32_t NextStep(uint32_t Previous) {
    uint32_t Reading;
    do Reading = TickerClockUsed.Micros();
    while (Reading == Previous);
    return Reading;
}

}  // namespace

TickerClock TickerClockUsed = {&WallClockSeconds, &WallMicros, &SleepMicros};

CTickerEngine::CTickerEngine() : SleepGrid(0), SleepResolution(0), TimerResolution(0), TickCount(0) {
    FPlatformTime::InitTiming();  // sets the cycle once; reading it first would race
    UpdateTimerResolution();
    LastTickTime = Now();
    LastInterval = 0;
    UsedInterval = 0;
}

// At least a microsecond; a length that is not a number or beyond 64 bits is cut, never
// converted out of range.
void CTickerEngine::NativeSleep(double Seconds) {
    const double Micro = std::floor(Seconds * 1e6);
    const uint64_t Microseconds = !(Micro >= 1)   ? 1
                                  : Micro < 0x1p64 ? uint64_t(Micro)
                                                   : std::numeric_limits<uint64_t>::max();
    TickerClockUsed.Sleep(Microseconds);
    SleepGrid = Now();
}

void CTickerEngine::NativeYield() { TickerClockUsed.Sleep(0); }

void CTickerEngine::ResetState() { SleepGrid = 0; }

void CTickerEngine::FixState(double& Target, double At) {
    if (Target - FurthestAhead > At) {
        Target = At;
        ResetState();
    }
}

void CTickerEngine::UpdateTimerResolution() {
    const uint32_t T1 = NextStep(TickerClockUsed.Micros());
    const uint32_t T2 = NextStep(T1);
    TimerResolution = SinglePrecision((T2 - T1) * TalvoTime_SecondsPerCycle);
    if (SleepResolution <= 0) {
        NativeSleep(MinSleep);
        const uint32_t A = TickerClockUsed.Micros();
        NativeSleep(MinSleep);
        const uint32_t B = TickerClockUsed.Micros();
        SleepResolution = SinglePrecision((B - A) * TalvoTime_SecondsPerCycle);
    }
    if (SleepResolution < MinSleep) {
        const double Step = SleepResolution - TimerResolution;
        // A sleep no longer than a clock step gives no usable step to scale: the sleep
        // then counts as the shortest one planned, never as zero or negative.
        if (Step <= 0) {
            SleepResolution = MinSleep;
            return;
        }
        int I = 2;
        while (I < MaxMultiplier && I * Step < MinSleep) ++I;
        SleepResolution = I * Step;
    }
}

double CTickerEngine::Tick(double At) {
    const double Elapsed = At - LastTickTime;
    LastTickTime = At;
    ++TickCount;
    return Elapsed;
}

double CTickerEngine::TickNow() { return Tick(Now()); }

double CTickerEngine::TickAbsolute(double Target) {
    double At = Now();
    FixState(Target, At);
    const double Aim = Target - TimerResolution / 2;
    if (!(Aim > At)) return Tick(At);
    if (At - SleepGrid > GridMaxAge) ResetState();
    const double Margin = MinSleep + TimerResolution;

    double Base = At;
    if (SleepGrid != 0) {
        // Whole steps in double: a grid far ahead of a clock that went back has more than
        // an int holds.
        const double K = std::trunc((At - SleepGrid) / SleepResolution);
        if (K >= 0) SleepGrid += (K + 1) * SleepResolution;
        Base = SleepGrid;
    }
    const double Wait = (Aim - Base) - Margin;
    if (Wait > WorthSleeping && Wait > SleepResolution) {
        NativeSleep(Wait);
        At = Now();
    }

    if (Aim - At > YieldSteps * TimerResolution) {
        double Prev;
        do {
            Prev = At;
            NativeYield();
            At = Now();
        } while (Aim - At > ((At - Prev) / TimerResolution + 0.5) * TimerResolution);
    }
    while (At < Aim) At = Now();
    return Tick(At);
}

double CTickerEngine::TickInterval(double Interval, double MaxDelay, double Tolerance) {
    const double At = Now();
    double Use = Interval;
    if (Interval != LastInterval) {  // also when either is not a number
        LastInterval = Interval;
    } else if (UsedInterval >= Interval - Tolerance && UsedInterval <= Interval + Tolerance) {
        Use = 2 * Interval - UsedInterval;
    }
    UsedInterval = Use;
    const double Target = LastTickTime + Use;
    if (!(At > Target)) return TickAbsolute(Target);
    if (MaxDelay > 0 && At - LastTickTime > MaxDelay) ResetState();
    return TickNow();
}
