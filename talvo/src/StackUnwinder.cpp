#include "StackUnwinder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "DebugCallback.h"
#include "OwnedLock.h"

UnwinderController Controller;
std::atomic<int> LastCriticalError{-1};

UnwinderController::~UnwinderController() { EnvLock.store(0); }

namespace {

// A pure spin lock: the table work under it is a few stores.
void TakeEnvLock() { TakeOwnedLock(Controller.EnvLock, Controller.EnvOwner, false); }

void ReleaseEnvLock() { ReleaseOwnedLock(Controller.EnvLock, Controller.EnvOwner); }

bool EnvLockHeldHere() { return OwnedLockHeldHere(Controller.EnvLock, Controller.EnvOwner); }

// Released on every way out, a callback's exception included.
struct EnvLockHeld {
    EnvLockHeld() { TakeEnvLock(); }
    ~EnvLockHeld() { ReleaseEnvLock(); }
    EnvLockHeld(const EnvLockHeld&) = delete;
    EnvLockHeld& operator=(const EnvLockHeld&) = delete;
};

EnvEntry* FindEntry(int ThreadId) {
    for (unsigned I = 0; I < Controller.NumEnvs; ++I)
        if (Controller.Envs[I].ThreadId == ThreadId) return &Controller.Envs[I];
    return nullptr;
}

// The signal stack of a guarded thread: faults are handled on it, so that a fault that
// exhausted the thread's own stack can still be handled. Whatever stack the thread had
// before (a sanitizer's, say) is given back when its last guard goes.
struct SignalStack {
    void* Memory = nullptr;
    size_t Size = 0;
    stack_t Previous = {};
};
thread_local SignalStack ThreadSignalStack;

void GiveSignalStack() {
    SignalStack& S = ThreadSignalStack;
    if (S.Memory) return;
    long Wanted = sysconf(_SC_SIGSTKSZ);
    S.Size = size_t(Wanted > 65536 ? Wanted : 65536);
    void* Memory = mmap(nullptr, S.Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (Memory == MAP_FAILED) return;
    stack_t Stack = {};
    Stack.ss_sp = Memory;
    Stack.ss_size = S.Size;
    if (sigaltstack(&Stack, &S.Previous) != 0) {
        munmap(Memory, S.Size);
        return;
    }
    S.Memory = Memory;
}

void TakeSignalStack() {
    SignalStack& S = ThreadSignalStack;
    if (!S.Memory) return;
    // Fails while the thread runs on the stack (only inside a handler): then it stays.
    if (sigaltstack(&S.Previous, nullptr) != 0) return;
    munmap(S.Memory, S.Size);
    S.Memory = nullptr;
}

// The handler's own reports skip a logging lock that the faulting thread itself holds:
// waiting for it would never end.
void HandlerReport(const char* Msg, int Flags) {
    if (!DebugLockHeldHere()) DebugCallback(Msg, Flags);
}

// Lets Sig end the process as if nobody handled it, so the parent sees the signal.
[[noreturn]] void EndBySignal(int Sig) {
    struct sigaction Default = {};
    Default.sa_handler = SIG_DFL;
    sigemptyset(&Default.sa_mask);
    sigaction(Sig, &Default, nullptr);
    sigset_t Unblock;
    sigemptyset(&Unblock);
    sigaddset(&Unblock, Sig);
    pthread_sigmask(SIG_UNBLOCK, &Unblock, nullptr);
    raise(Sig);
    _exit(128 + Sig);
}

// The faulting thread's innermost guard, or null. A lock that this thread holds itself
// (it faulted inside the table work or a report made under the lock) is not waited for;
// it is released, since the code that held it is left for good.
CUnwinder* FaultTarget(int ThreadId) {
    const bool OwnLock = EnvLockHeldHere();
    if (!OwnLock) TakeEnvLock();
    CUnwinder* Top = nullptr;
    for (unsigned I = 0; I < Controller.NumEnvs && !Top; ++I)
        if (Controller.Envs[I].ThreadId == ThreadId) Top = Controller.Envs[I].Top;
    ReleaseEnvLock();
    return Top;
}

void ReportInDestructor(const char* Msg) {
    try {
        DebugCallback(Msg, EDbg_Unwinder | EDbg_Error);
    } catch (...) {
        ReleaseEnvLock();
        std::terminate();
    }
}

}  // namespace

void InstallSignalHandlers() {
    static int Installed = 0;
    if (Installed++ != 0) return;
    struct sigaction Action = {};
    Action.sa_sigaction = &SignalHandlerLinux;
    Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGSEGV, &Action, nullptr);
    sigaction(SIGABRT, &Action, nullptr);
}

CUnwinder::CUnwinder() : Prev(nullptr), EnvId(0), Inert(0) {
    const int ThreadId = gettid();
    {
        EnvLockHeld Held;
        if (EnvEntry* Entry = FindEntry(ThreadId)) {
            EnvId = unsigned(Entry - Controller.Envs);
            Prev = Entry->Top;
            Entry->Top = this;
            return;
        }
        if (Controller.NumEnvs == UnwinderController::MaxEnvs) {
            // Out of the table, the guard has nowhere to be found by the handler.
            Inert = 1;
            EnvId = UnwinderController::MaxEnvs;
            DebugCallback("Created more than 1024 stack unwinder units!", EDbg_Unwinder | EDbg_Error);
            return;
        }
        EnvId = Controller.NumEnvs;
        Controller.Envs[EnvId] = {this, ThreadId};
        ++Controller.NumEnvs;
    }
    GiveSignalStack();
    InstallSignalHandlers();
}

CUnwinder::~CUnwinder() {
    if (Inert) return;
    {
        EnvLockHeld Held;
        if (EnvId >= Controller.NumEnvs) {
            ReportInDestructor("Stack unwinder Detach error (Bad EnvId), check for stack corruption.");
            return;
        }
        EnvEntry& Entry = Controller.Envs[EnvId];
        if (Entry.Top != this) {
            ReportInDestructor(
                "Stack unwinder Detach error (Inconsistance in chain), check that out-of-scope unwinder destruction is "
                "occuring (and only once per unwinder).");
            return;
        }
        if (Prev) {
            Entry.Top = Prev;
            return;
        }
        const unsigned Last = Controller.NumEnvs - 1;
        if (EnvId != Last) {
            Entry = Controller.Envs[Last];
            for (CUnwinder* Guard = Entry.Top; Guard; Guard = Guard->Prev) Guard->EnvId = EnvId;
        }
        --Controller.NumEnvs;
    }
    TakeSignalStack();
}

void SignalHandlerLinux(int Sig, siginfo_t*, void*) {
    if (Sig == SIGABRT) {
        static int Aborted = 0;
        if (Aborted++ == 0) HandlerReport("Abort process (IOT)", EDbg_Unwinder);
        EndBySignal(SIGABRT);
    }
    if (Sig != SIGSEGV) return;
    HandlerReport("Segmentation fault (SIGSEGV)", EDbg_Unwinder);
    if (CUnwinder* Top = FaultTarget(gettid())) longjmp(Top->Env, 1);
    HandlerReport("Stack unwinder Long Jump error (No Entry), SegFault occured outside of first guarded block!.",
                  EDbg_Unwinder | EDbg_Error);
    EndBySignal(SIGSEGV);
}

void CCriticalError(const char* Msg) {
    const int ThreadId = gettid();
    if (LastCriticalError.exchange(ThreadId) == ThreadId) return;
    char Header[512];
    std::snprintf(Header, sizeof Header, "\r\n=== Critical Error in thread %i ===", ThreadId);
    DebugCallback(Header, EDbg_Core);
    if (Msg) DebugCallback(Msg, EDbg_Core);
    DebugCallback("== History:", EDbg_Core | EDbg_Error);
}

void CUnwindf(const char* Msg) {
    CCriticalError(nullptr);
    DebugCallback(Msg, EDbg_Core);
}

void CFailAssert(const char* Expr, const char* File, int Line) {
    char Text[512];
    std::snprintf(Text, sizeof Text, "Assertion failed: [%s] at %s line %i", Expr, File, Line);
    CCriticalError(Text);
}
