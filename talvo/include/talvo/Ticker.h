// Paces a loop: each tick returns when the wall clock reaches a target and reports the
// seconds since the previous tick. A target is reached in three stages: one native sleep
// that ends short of it on the sleep grid, yields while another yield fits, and a final
// busy wait on the clock. Times are wall-clock seconds. One object belongs to one thread.
#pragma once

#include <cstdint>

#include "talvo/TalvoApi.h"

class TALVO_API CTickerEngine {
public:
    // Measures the clock step and the real length of a 1 ms sleep (blocks a few ms).
    CTickerEngine();

    double TickNow();
    // Waits until the wall clock reaches Target; a target more than 20000 s ahead counts
    // as now.
    double TickAbsolute(double Target);
    // Waits until Interval after the last tick. A late tick returns at once, and one more
    // than MaxDelay late (when MaxDelay > 0) also drops the sleep grid. While the interval
    // repeats, the one used swings around it to pay back the error of the last one when
    // that lay within Tolerance.
    double TickInterval(double Interval, double MaxDelay, double Tolerance);

    // Building blocks, also for the owner.
    void NativeSleep(double Seconds);
    void NativeYield();
    void ResetState();
    void FixState(double& Target, double Now);
    // Measures TimerResolution, and SleepResolution unless it is already positive.
    void UpdateTimerResolution();

    double SleepGrid;        // when the last native sleep ended, in whole sleep steps; 0 = none
    double SleepResolution;  // the real length of a short native sleep, at least 1 ms
    double TimerResolution;  // the smallest step of the wall clock seen
    double LastTickTime;
    double LastInterval;
    double UsedInterval;
    uint64_t TickCount;

private:
    TALVO_INTERNAL double Tick(double Now);
};
