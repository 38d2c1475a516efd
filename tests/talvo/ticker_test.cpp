#include "talvo/Ticker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TickerClock.h"
#include "talvo/Time.h"

namespace {

// A clock that moves only when it is read or slept on, in whole microseconds.
struct FakeClock {
    static inline uint64_t Micros = 1'000'000'000;
    static inline uint64_t SecondsStep = 1;  // advance per wall-clock read
    static inline uint64_t MicrosStep = 1;   // advance per microsecond read
    static inline int Stuck = 0;             // microsecond reads that return the same value
    static inline int MicrosReads = 0;
    static inline double SleepScale = 1.0;   // how long a native sleep really lasts
    static inline uint64_t Oversleep = 80;
    static inline uint64_t YieldCost = 5;
    static inline std::vector<uint64_t> Sleeps;  // non-zero sleeps asked for

    static double Seconds() {
        const double Now = double(Micros / 1000000) + double(Micros % 1000000) / 1e6;
        Micros += SecondsStep;
        return Now;
    }
    static uint32_t Read32() {
        ++MicrosReads;
        const uint32_t Now = uint32_t(Micros);
        if (Stuck > 0)
            --Stuck;
        else
            Micros += MicrosStep;
        return Now;
    }
    static void Sleep(uint64_t Length) {
        if (Length == 0) {
            Micros += YieldCost;
            return;
        }
        Sleeps.push_back(Length);
        Micros += uint64_t(double(Length) * SleepScale) + Oversleep;
    }
    static void Work(double Seconds) { Micros += uint64_t(Seconds * 1e6); }
};

class Ticker : public ::testing::Test {
protected:
    void SetUp() override {
        FPlatformTime::InitTiming();
        Saved = TickerClockUsed;
        TickerClockUsed = {&FakeClock::Seconds, &FakeClock::Read32, &FakeClock::Sleep};
        FakeClock::SecondsStep = FakeClock::MicrosStep = 1;
        FakeClock::Stuck = FakeClock::MicrosReads = 0;
        FakeClock::SleepScale = 1.0;
        FakeClock::Sleeps.clear();
    }
    void TearDown() override { TickerClockUsed = Saved; }
    static double Now() { return double(FakeClock::Micros) / 1e6; }
    TickerClock Saved;
};

TEST_F(Ticker, ConstructionMeasuresTheClockAndTheSleep) {
    CTickerEngine T;
    EXPECT_EQ(T.TimerResolution, double(float(1e-6f)));
    EXPECT_NEAR(T.SleepResolution, 0.00108, 0.000005);
    EXPECT_EQ(T.TickCount, 0u);
    EXPECT_NE(T.SleepGrid, 0);
    EXPECT_EQ(FakeClock::Sleeps, (std::vector<uint64_t>{1000, 1000}));
}

TEST_F(Ticker, ShortSleepsAreScaledToAtLeastOneMillisecond) {
    FakeClock::SleepScale = 0.4;
    CTickerEngine Scaled;
    // 400 us of sleep, 80 of oversleep and 2 of reads measured, less the 1 us step, times 3.
    EXPECT_NEAR(Scaled.SleepResolution, 3 * 0.000481, 0.000002);

    // A sleep no longer than a clock step cannot be scaled: it counts as 1 ms.
    FakeClock::SecondsStep = 0;
    FakeClock::SleepScale = 0;
    FakeClock::Oversleep = 0;
    CTickerEngine Flat;
    FakeClock::Oversleep = 80;
    EXPECT_EQ(Flat.SleepResolution, 0.001);
}

TEST_F(Ticker, AStuckClockIsReadUntilItSteps) {
    FakeClock::Stuck = 50;
    CTickerEngine T;
    EXPECT_GT(FakeClock::MicrosReads, 52);
    EXPECT_EQ(T.TimerResolution, double(float(1e-6f)));
}

TEST_F(Ticker, PastAndFarTargetsTickAtOnce) {
    CTickerEngine T;
    FakeClock::Sleeps.clear();
    const double Last = T.LastTickTime;
    FakeClock::Work(0.002);
    EXPECT_NEAR(T.TickAbsolute(Now() - 1), 0.002, 0.00001);
    EXPECT_NE(T.SleepGrid, 0);
    EXPECT_GT(T.LastTickTime, Last);
    EXPECT_NEAR(T.TickAbsolute(Now() + 30000), 0, 0.00001);
    EXPECT_EQ(T.SleepGrid, 0);  // dropped
    EXPECT_TRUE(FakeClock::Sleeps.empty());
    EXPECT_EQ(T.TickCount, 2u);
}

// The owner may ask for any length: each becomes at least one microsecond and at most
// what 64 bits hold, with no conversion out of range.
TEST_F(Ticker, NativeSleepLengthsAreCutToWhatTheSleepTakes) {
    CTickerEngine T;
    FakeClock::SleepScale = 0;  // the clock must not try to advance by the largest sleep
    FakeClock::Sleeps.clear();
    for (double Seconds : {0.0025, 0.0, -1.0, double(NAN), 1e-9, 1e30, double(INFINITY)}) T.NativeSleep(Seconds);
    const uint64_t Most = ~uint64_t(0);
    EXPECT_EQ(FakeClock::Sleeps, (std::vector<uint64_t>{2500, 1, 1, 1, 1, Most, Most}));
}

TEST_F(Ticker, ShortWaitsYieldAndSpinWithoutSleeping) {
    CTickerEngine T;
    FakeClock::Sleeps.clear();
    const double Target = Now() + 0.0015;
    T.TickAbsolute(Target);
    EXPECT_TRUE(FakeClock::Sleeps.empty());
    EXPECT_GE(T.LastTickTime, Target - T.TimerResolution / 2);
    EXPECT_LT(T.LastTickTime, Target + 0.00001);
}

TEST_F(Ticker, LongWaitsSleepOnceShortOfTheTarget) {
    CTickerEngine T;
    FakeClock::Sleeps.clear();
    const double Target = Now() + 0.016;
    T.TickAbsolute(Target);
    ASSERT_EQ(FakeClock::Sleeps.size(), 1u);
    EXPECT_GT(FakeClock::Sleeps[0], 12000u);
    EXPECT_LT(FakeClock::Sleeps[0], 15000u);
    EXPECT_GE(T.LastTickTime, Target - T.TimerResolution / 2);
    EXPECT_LT(T.LastTickTime, Target + 0.00001);
}

TEST_F(Ticker, IntervalsPaceTheLoopAndLateTicksReturnAtOnce) {
    CTickerEngine T;
    T.TickNow();
    for (int Frame = 0; Frame < 20; ++Frame) {
        FakeClock::Work(0.005);
        EXPECT_NEAR(T.TickInterval(0.016, 0, 0.001), 0.016, 0.00002) << Frame;
    }
    FakeClock::Sleeps.clear();
    FakeClock::Work(0.040);
    EXPECT_NEAR(T.TickInterval(0.016, 0, 0.001), 0.040, 0.00002);
    EXPECT_TRUE(FakeClock::Sleeps.empty());
    EXPECT_NE(T.SleepGrid, 0);
    FakeClock::Work(0.040);
    EXPECT_NEAR(T.TickInterval(0.016, 0.03, 0.001), 0.040, 0.00002);
    EXPECT_EQ(T.SleepGrid, 0);
    EXPECT_EQ(T.TickCount, 23u);
}

TEST(TickerRealClock, NeverTicksBeforeTheTarget) {
    CTickerEngine T;
    for (int Frame = 0; Frame < 5; ++Frame) {
        const double Target = T.LastTickTime + 0.004;
        T.TickAbsolute(Target);
        EXPECT_GE(T.LastTickTime, Target - T.TimerResolution / 2);
    }
}

}  // namespace
