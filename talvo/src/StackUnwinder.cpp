#include "StackUnwinder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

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
// exhausted the thread's own stack can still be handled. The handler runs the host's log
// callbacks on it, which may format text: it is large, and an inaccessible page below it
// turns a callback that still overruns it into a fault instead of a write into whatever
// lies below. Whatever stack the thread had before (a sanitizer's, say) is given back
// when its last guard goes.
struct SignalStack {
    void* Mapping = nullptr;  // the guard page, then the stack
    size_t MappingSize = 0;
    stack_t Previous = {};
};
thread_local SignalStack ThreadSignalStack;

constexpr size_t SignalStackBytes = 256 * 1024;

void GiveSignalStack() {
    SignalStack& S = ThreadSignalStack;
    if (S.Mapping) return;
    const size_t Page = size_t(sysconf(_SC_PAGESIZE));
    const long Least = sysconf(_SC_SIGSTKSZ);
    const size_t Stack = Least > long(SignalStackBytes) ? (size_t(Least) + Page - 1) / Page * Page : SignalStackBytes;
    const size_t Size = Page + Stack;
    void* Mapping = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (Mapping == MAP_FAILED) return;
    stack_t New = {};
    New.ss_sp = static_cast<char*>(Mapping) + Page;
    New.ss_size = Stack;
    if (mprotect(Mapping, Page, PROT_NONE) != 0 || sigaltstack(&New, &S.Previous) != 0) {
        munmap(Mapping, Size);
        return;
    }
    S.Mapping = Mapping;
    S.MappingSize = Size;
}

void TakeSignalStack() {
    SignalStack& S = ThreadSignalStack;
    if (!S.Mapping) return;
    // Fails while the thread runs on the stack (only inside a handler): then it stays.
    if (sigaltstack(&S.Previous, nullptr) != 0) return;
    munmap(S.Mapping, S.MappingSize);
    S.Mapping = nullptr;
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

// The unwinder-unit errors are reported after the table lock is released: a thread that
// faults inside a log callback holds the logging lock and waits in the handler for the
// table lock, so a report made under the table lock would wait for it forever.
void ReportUnitError(const char* Msg) { DebugCallback(Msg, EDbg_Unwinder | EDbg_Error); }

enum class DetachResult { Inner, Last, BadEnvId, BrokenChain };

// Unlinks Guard from its thread's chain; the entry goes with the thread's last guard. An
// error leaves the table as it was.
DetachResult DetachFromTable(CUnwinder& Guard) {
    EnvLockHeld Held;
    if (Guard.EnvId >= Controller.NumEnvs) return DetachResult::BadEnvId;
    EnvEntry& Entry = Controller.Envs[Guard.EnvId];
    if (Entry.Top != &Guard) return DetachResult::BrokenChain;
    if (Guard.Prev) {
        Entry.Top = Guard.Prev;
        return DetachResult::Inner;
    }
    const unsigned Last = Controller.NumEnvs - 1;
    if (Guard.EnvId != Last) {
        Entry = Controller.Envs[Last];
        for (CUnwinder* Moved = Entry.Top; Moved; Moved = Moved->Prev) Moved->EnvId = Guard.EnvId;
    }
    --Controller.NumEnvs;
    return DetachResult::Last;
}

}  // namespace

// Once per process; a guard on another thread that comes while the first installs waits
// until the handlers are in place, so no guard is ever live without them.
void InstallSignalHandlers() {
    static std::once_flag Installed;
    std::call_once(Installed, [] {
        struct sigaction Action = {};
        Action.sa_sigaction = &SignalHandlerLinux;
        Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&Action.sa_mask);
        sigaction(SIGSEGV, &Action, nullptr);
        sigaction(SIGABRT, &Action, nullptr);
    });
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
        } else {
            EnvId = Controller.NumEnvs;
            Controller.Envs[EnvId] = {this, ThreadId};
            ++Controller.NumEnvs;
        }
    }
    if (Inert) {
        ReportUnitError("Created more than 1024 stack unwinder units!");
        return;
    }
    GiveSignalStack();
    InstallSignalHandlers();
}

// A report callback's exception ends the process: a destructor lets none out.
CUnwinder::~CUnwinder() {
    if (Inert) return;
    switch (DetachFromTable(*this)) {
    case DetachResult::BadEnvId:
        ReportUnitError("Stack unwinder Detach error (Bad EnvId), check for stack corruption.");
        return;
    case DetachResult::BrokenChain:
        ReportUnitError(
            "Stack unwinder Detach error (Inconsistance in chain), check that out-of-scope unwinder destruction is "
            "occuring (and only once per unwinder).");
        return;
    case DetachResult::Inner:
        return;
    case DetachResult::Last:
        TakeSignalStack();
        return;
    }
}

void SignalHandlerLinux(int Sig, siginfo_t*, void*) {
    if (Sig == SIGABRT) {
        static std::atomic<int> Aborted{0};  // aborts may come on several threads at once
        if (Aborted.fetch_add(1) == 0) HandlerReport("Abort process (IOT)", EDbg_Unwinder);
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
