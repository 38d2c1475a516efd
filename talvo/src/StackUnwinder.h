// Library-internal: the table of guarded threads behind CUnwinder and the handler.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "talvo/StackUnwinder.h"

struct EnvEntry {
    CUnwinder* Top;  // the thread's innermost live guard
    int ThreadId;    // kernel thread id
};

// Entries 0 to NumEnvs-1 are valid and dense; a thread has one exactly while it has a
// live guard.
class UnwinderController {
public:
    static constexpr unsigned MaxEnvs = 1024;

    constexpr UnwinderController() = default;
    ~UnwinderController();

    std::atomic<int> EnvLock{0};
    unsigned NumEnvs = 0;
    EnvEntry Envs[MaxEnvs] = {};
    // The thread holding EnvLock, so that a fault while it holds the lock does not wait
    // on itself; meaningful only while EnvLock is 1.
    std::atomic<pthread_t> EnvOwner{0};
};

extern UnwinderController Controller;
// The kernel id of the thread that wrote the last critical-error header; -1 for none.
extern std::atomic<int> LastCriticalError;

void InstallSignalHandlers();
void SignalHandlerLinux(int Sig, siginfo_t* Info, void* Context);
