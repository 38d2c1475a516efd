// Runs a function in a forked child and reports how the child ended and what it logged.
// The child's log goes through a registered callback into a pipe, with write(), so that
// it survives whatever ends the child. The child is killed after the time limit.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "DebugCallback.h"

struct ChildResult {
    bool TimedOut = false;
    int Status = 0;  // as waitpid gives it
    std::string Log;  // every message, each followed by a line break

    bool Exited(int Code) const { return !TimedOut && WIFEXITED(Status) && WEXITSTATUS(Status) == Code; }
    bool KilledBy(int Sig) const { return !TimedOut && WIFSIGNALED(Status) && WTERMSIG(Status) == Sig; }
};

inline int& ChildLogFd() {
    static int Fd = -1;
    return Fd;
}

inline void ChildLogWrite(const char* Msg, int) {
    if (write(ChildLogFd(), Msg, std::strlen(Msg)) < 0 || write(ChildLogFd(), "\n", 1) < 0) _exit(90);
}

// Body runs in the child with every message logged; the child exits 0 when Body returns.
inline ChildResult RunInChild(const std::function<void()>& Body, int LimitSeconds = 20) {
    int Pipe[2];
    ChildResult Result;
    if (pipe(Pipe) != 0) return Result;
    const pid_t Child = fork();
    if (Child == 0) {
        close(Pipe[0]);
        ChildLogFd() = Pipe[1];
        CDbg_RegisterCallback(&ChildLogWrite, ~EDbg_DevChannel, 0);
        Body();
        _exit(0);
    }
    close(Pipe[1]);
    timespec Start;
    clock_gettime(CLOCK_MONOTONIC, &Start);
    for (;;) {
        timespec Now;
        clock_gettime(CLOCK_MONOTONIC, &Now);
        if (Now.tv_sec - Start.tv_sec >= LimitSeconds) {
            Result.TimedOut = true;
            kill(Child, SIGKILL);
            break;
        }
        pollfd Wait = {Pipe[0], POLLIN, 0};
        if (poll(&Wait, 1, 100) <= 0) continue;
        char Buffer[512];
        const ssize_t Got = read(Pipe[0], Buffer, sizeof Buffer);
        if (Got <= 0) break;  // the child is gone
        Result.Log.append(Buffer, size_t(Got));
    }
    close(Pipe[0]);
    waitpid(Child, &Result.Status, 0);
    return Result;
}
