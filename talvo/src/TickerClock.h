// Library-internal: the clock and sleep that the ticker uses, replaceable by tests.
#pragma once

#include <cstdint>

struct TickerClock {
    double (*Seconds)();  // wall clock, tv_sec + tv_usec / 1e6
    uint32_t (*Micros)();  // wall clock in microseconds, 32-bit
    void (*Sleep)(uint64_t Microseconds);
};

extern TickerClock TickerClockUsed;
