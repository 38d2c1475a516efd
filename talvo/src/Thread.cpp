#include "talvo/Thread.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "DebugCallback.h"
#include "RaceAnnotations.h"
#include "TickerClock.h"
#include "WallClock.h"
#include "talvo/Time.h"

int COpenThreads = 0;

namespace {

// Polls, spending a budget of 5000 polls before it starts to yield at each one.
void TakeSpinThenYield(std::atomic<int>& Word) {
    int Budget = 5000;
    for (;;) {
        if (Word.load() == 0) {
            int Expected = 0;
            if (Word.compare_exchange_strong(Expected, 1)) {
                TALVO_SYNCED_AFTER(&Word);
                return;
            }
            continue;
        }
        if (Budget > 0)
            --Budget;
        else
            usleep(0);
    }
}

void Release(std::atomic<int>& Word) {
    TALVO_SYNCED_BEFORE(&Word);
    Word.store(0);
}

struct RunLockHeld {
    explicit RunLockHeld(CThread* Thread) : Word(Thread->RunLock) { TakeSpinThenYield(Word); }
    ~RunLockHeld() { Release(Word); }
    RunLockHeld(const RunLockHeld&) = delete;
    RunLockHeld& operator=(const RunLockHeld&) = delete;
    std::atomic<int>& Word;
};

// Lowered also when an exception ends the body.
struct OpenThread {
    OpenThread() { __atomic_add_fetch(&COpenThreads, 1, __ATOMIC_SEQ_CST); }
    ~OpenThread() {
        TALVO_SYNCED_BEFORE(&COpenThreads);
        __atomic_sub_fetch(&COpenThreads, 1, __ATOMIC_SEQ_CST);
    }
    OpenThread(const OpenThread&) = delete;
    OpenThread& operator=(const OpenThread&) = delete;
};

// A thread that finds the handle cleared, or the count of bodies lowered, sees all that
// the clearing thread did before.
void ClearHandle(std::atomic<pthread_t>& Handle) {
    TALVO_SYNCED_BEFORE(&Handle);
    Handle.store(0);
}

bool HandleClear(const std::atomic<pthread_t>& Handle) {
    if (Handle.load() != 0) return false;
    TALVO_SYNCED_AFTER(&Handle);
    return true;
}

void LowerBodies(std::atomic<int>& Bodies) {
    TALVO_SYNCED_BEFORE(&Bodies);
    Bodies.fetch_sub(1);
}

// RunLock, Attached and Handle lead the object and Bodies ends it; they are only ever
// accessed atomically.
void MarkAtomicWords(CThread* T, bool Untracked) {
    static_assert(offsetof(CThread, Attached) == sizeof(std::atomic<int>));
    static_assert(offsetof(CThread, Handle) == 2 * sizeof(std::atomic<int>));
    const size_t Leading = offsetof(CThread, Handle) + sizeof T->Handle;
    if (Untracked) {
        TALVO_UNTRACKED(T, Leading);
        TALVO_UNTRACKED(&T->Bodies, sizeof T->Bodies);
    } else {
        TALVO_TRACKED(T, Leading);
        TALVO_TRACKED(&T->Bodies, sizeof T->Bodies);
    }
}

// One call of the entry function; an exception is reported and counts as THREAD_Cycle.
// The forced unwind of a cancelled thread is not a C++ object, so the sanitizer's check
// of the reference that catches it is off here.
__attribute__((no_sanitize("undefined"))) unsigned CallReported(CThread::EntryFunc Func, void* Arg, CThread* Thread) {
    try {
        return Func(Arg, Thread);
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must run to its end
    } catch (...) {
        char Text[64];
        std::snprintf(Text, sizeof Text, "Exception caught on thread %i.", int(pthread_self()));
        DebugCallback(Text, EDbg_Core);
        return THREAD_Cycle;
    }
}

CThread* ClearSelf(CThread** Ref) { return std::atomic_ref<CThread*>(*Ref).exchange(nullptr); }

// What one body runs, copied when it is started: a later Run on the same object (after a
// Detach) stores new values in the object and must not change what this body runs.
struct StartRecord {
    CThread* Object;
    CThread::EntryFunc Func;
    void* Arg;
    unsigned Interval;
    unsigned Flags;
};

}  // namespace

CThread::CThread(EntryFunc Func, void* Arg, unsigned Flags)
    : RunLock(0), Attached(0), Handle(0), SelfRef(nullptr), Interval(0), Arg(Arg), Func(Func), Flags(Flags),
      Bodies(0) {
    MarkAtomicWords(this, true);
    FPlatformTime::InitTiming();
    if (Func) Run();
}

CThread::~CThread() {
    WaitFinish(0);
    while (Bodies.load() != 0) usleep(0);
    TALVO_SYNCED_AFTER(&Bodies);
    // Both words are taken so that the last stores of a Detach or of a body letting go
    // have finished before the object goes.
    TakeSpinThenYield(Attached);
    TakeSpinThenYield(RunLock);
    Attached.store(0);
    RunLock.store(0);
    MarkAtomicWords(this, false);
}

int CThread::Run() {
    if (Handle.load() != 0) return 0;
    RunLockHeld Held(this);
    if (Handle.load() != 0) return 0;  // another Run got in first
    pthread_attr_t Attributes;
    pthread_attr_init(&Attributes);
    pthread_attr_setdetachstate(&Attributes, PTHREAD_CREATE_DETACHED);
    auto* Record = static_cast<StartRecord*>(std::malloc(sizeof(StartRecord)));
    if (Record) *Record = {this, Func, Arg, Interval, Flags};
    pthread_t Started;
    const bool Created = Record && pthread_create(&Started, &Attributes, &CThreadEntryContainer, Record) == 0;
    pthread_attr_destroy(&Attributes);
    if (!Created) {
        std::free(Record);
        Handle.store(0);
        return 0;
    }
    Bodies.fetch_add(1);
    Handle.store(Started);
    Attached.store(1);
    return 1;
}

int CThread::Run(EntryFunc NewFunc, void* NewArg) {
    if (Handle.load() != 0) return 0;
    Func = NewFunc;
    Arg = NewArg;
    return Run();
}

void CThread::Detach() {
    RunLockHeld Held(this);
    if (Handle.load() != 0) {
        if (SelfRef) {
            // A body that has not begun to let go is cut off here and counts no more.
            if (ClearSelf(SelfRef)) LowerBodies(Bodies);
            SelfRef = nullptr;
        }
        ClearHandle(Handle);
    }
    Attached.store(0);
}

bool CThread::WaitFinish(float Seconds) {
    if (HandleClear(Handle)) return true;
    const double Start = WallClockSeconds();
    if (Seconds == 0) {
        while (!HandleClear(Handle)) usleep(1000);
        return true;
    }
    for (;;) {
        if (HandleClear(Handle)) return true;
        usleep(1000);
        double Elapsed = WallClockSeconds() - Start;
        if (Elapsed < Seconds) continue;
        Elapsed = WallClockSeconds() - Start;
        if (!(Elapsed < Seconds) || Elapsed < 0) break;  // a limit that is not a number is no time
    }
    return HandleClear(Handle);
}

// At the body's start, under RunLock: Run has stored the handle by now, so a handle that
// is not this thread's means the owner detached before the body began. Such a body is
// cut off at once: it keeps no reference and never calls Detach. An auto-detaching body
// detaches here too, while the lock still keeps the owner from destroying the object.
bool CThread::StillOwner(CThread** Ref, unsigned StartFlags) {
    if (!pthread_equal(Handle.load(), pthread_self())) {
        LowerBodies(Bodies);
        return false;
    }
    if (StartFlags & THREAD_AutoDetach) {
        ClearHandle(Handle);
        Attached.store(0);
        LowerBodies(Bodies);
        return false;
    }
    SelfRef = Ref;
    return true;
}

// The body's own detach at its end, after it took its reference back from SelfRef. A
// Detach by the owner in between found the reference gone and left the count to us.
void CThread::LetGo(CThread** Ref) {
    RunLockHeld Held(this);
    if (SelfRef == Ref) {
        SelfRef = nullptr;
        ClearHandle(Handle);
        Attached.store(0);
    }
    LowerBodies(Bodies);
}

void* CThread::CThreadEntryContainer(void* Start) {
    OpenThread Counted;
    const StartRecord Record = *static_cast<StartRecord*>(Start);
    std::free(Start);
    CThread* const Address = Record.Object;
    // The body's reference to its object, let go on every way out: at the end, after an
    // exception, and on the forced unwind of a cancelled thread, so that the owner's
    // WaitFinish and destructor see the thread gone.
    struct BodyReference {
        CThread* Self;
        // A cancellation while letting go would leave the lock or the count behind.
        ~BodyReference() {
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
            if (CThread* Owner = ClearSelf(&Self)) Owner->LetGo(&Self);
        }
    } Reference{Address};
    int CancelState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &CancelState);
    {
        RunLockHeld Held(Address);
        if (!Address->StillOwner(&Reference.Self, Record.Flags)) Reference.Self = nullptr;
    }
    pthread_setcancelstate(CancelState, nullptr);
    for (;;) {
        const unsigned Result = CallReported(Record.Func, Record.Arg, Address);
        if (Result == THREAD_Again) continue;
        if (Result == THREAD_Sleep) {
            // In 64 bits: a pause of more than 71 minutes has more microseconds than 32 hold.
            TickerClockUsed.Sleep(uint64_t(Record.Interval) * 1000);
            continue;
        }
        if (Result == THREAD_Cycle && (Record.Flags & THREAD_Repeat)) continue;
        break;
    }
    return nullptr;
}
