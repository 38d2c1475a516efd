// Library-internal: a spin lock word (0 free, 1 held) with a note of the thread holding
// it beside it, so that code that must never wait on its own thread (the crash guard's
// signal handler) can tell its own hold from another thread's.
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "RaceAnnotations.h"

// SleepWhileWaiting: usleep(0) between polls; otherwise a pure spin.
inline void TakeOwnedLock(std::atomic<int>& Word, std::atomic<pthread_t>& Owner, bool SleepWhileWaiting) {
    for (;;) {
        while (Word.load(std::memory_order_relaxed) != 0)
            if (SleepWhileWaiting) usleep(0);
        int Expected = 0;
        if (Word.compare_exchange_weak(Expected, 1, std::memory_order_acquire)) break;
    }
    TALVO_SYNCED_AFTER(&Word);
    Owner.store(pthread_self(), std::memory_order_relaxed);
}

inline void ReleaseOwnedLock(std::atomic<int>& Word, std::atomic<pthread_t>& Owner) {
    Owner.store(0, std::memory_order_relaxed);
    TALVO_SYNCED_BEFORE(&Word);
    Word.store(0, std::memory_order_seq_cst);
}

inline bool OwnedLockHeldHere(const std::atomic<int>& Word, const std::atomic<pthread_t>& Owner) {
    return Word.load(std::memory_order_acquire) != 0 && pthread_equal(Owner.load(std::memory_order_relaxed), pthread_self());
}
