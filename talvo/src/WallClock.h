// Library-internal: the wall clock as seconds with microseconds, the reading that every
// time limit and the ticker measure with.
#pragma once

#include <sys/time.h>

inline double WallClockSeconds() {
    timeval Now{};
    gettimeofday(&Now, nullptr);
    return double(Now.tv_sec) + double(Now.tv_usec) / 1e6;
}
