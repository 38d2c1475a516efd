/*
 * Exercises the stack guards that turn a fault into a jump back to a saved point. Guards of one
 * thread form a chain through Prev and share one entry in the Controller table, whose Top is the
 * innermost guard. The first tests check that bookkeeping and the error reports in process; the
 * fault tests run in a child and judge it by its exit status and log. Several of them fault while
 * a lock is held, so the code after the jump has to release the logging lock before it logs again
 * or joins a thread. The table and LastCriticalError are shared by the tests, which rely on
 * finding or putting them in a known state.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "CapturedLog.h"
#include "ChildProcess.h"
#include "StackUnwinder.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GTEST_SKIP returns from the enclosing function, so this belongs at the top of a test body,
// before a child is started.
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "deliberate faults run in the normal build: the sanitizer owns SIGSEGV"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

// Searches without taking the table lock, so no other thread may be adding or removing guards
// meanwhile. Null means that this thread has no guard alive.
EnvEntry* EntryOfThisThread() {
    for (unsigned I = 0; I < Controller.NumEnvs; ++I)
        if (Controller.Envs[I].ThreadId == gettid()) return &Controller.Envs[I];
    return nullptr;
}

void Fault() {
    // The volatile target keeps the compiler from dropping the store.
    volatile int* Nowhere = nullptr;
    *Nowhere = 1;
}

TEST(Unwinder, NestedGuardsShareOneEntry) {
    const unsigned Before = Controller.NumEnvs;
    {
        CUnwinder Outer;
        {
            CUnwinder Inner;
            ASSERT_EQ(Controller.NumEnvs, Before + 1);
            // The inner guard joins the existing entry: it links back to the outer one and takes
            // over Top, which its destructor hands back.
            EXPECT_EQ(Inner.Prev, &Outer);
            EXPECT_EQ(Inner.EnvId, Outer.EnvId);
            EXPECT_EQ(EntryOfThisThread()->Top, &Inner);
        }
        EXPECT_EQ(EntryOfThisThread()->Top, &Outer);
        EXPECT_EQ(Outer.Prev, nullptr);
    }
    EXPECT_EQ(EntryOfThisThread(), nullptr);
    EXPECT_EQ(Controller.NumEnvs, Before);
}

// Guards on threads A, B, C; when A's last guard goes, C's entry moves into A's place
// and all of C's guards learn the new index.
TEST(Unwinder, RemovedEntryIsFilledByTheLastOne) {
    // The indexes expected below, 0 for A to 2 for C, hold only if the table starts empty.
    ASSERT_EQ(Controller.NumEnvs, 0u);
    // Steps under a mutex, so that the race detector sees the order of the table's reads.
    std::mutex Lock;
    std::condition_variable Changed;
    int Step = 0;
    auto Set = [&](int S) {
        std::lock_guard<std::mutex> Held(Lock);
        Step = S;
        Changed.notify_all();
    };
    // Waits for step S or a later one, so a thread that wakes late does not miss its turn. After
    // two seconds it goes on regardless, and a lost step shows up as failed checks instead of a
    // hang.
    auto WaitFor = [&](int S) {
        std::unique_lock<std::mutex> Held(Lock);
        Changed.wait_for(Held, std::chrono::seconds(2), [&] { return Step >= S; });
    };
    // These point into the stack of C and stay valid until step 5 lets that thread end.
    CUnwinder* CGuards[2] = {};
    std::thread A([&] {
        CUnwinder Guard;
        Set(1);
        WaitFor(4);
    });
    WaitFor(1);
    std::thread B([&] {
        CUnwinder Guard;
        Set(2);
        WaitFor(5);
    });
    WaitFor(2);
    std::thread C([&] {
        CUnwinder Outer;
        CUnwinder Inner;
        CGuards[0] = &Outer;
        CGuards[1] = &Inner;
        Set(3);
        WaitFor(5);
    });
    WaitFor(3);
    EXPECT_EQ(Controller.NumEnvs, 3u);
    EXPECT_EQ(CGuards[0]->EnvId, 2u);
    // Releases A alone, as B and C wait for step 5. Joining A ensures that its entry is gone
    // before the table is read.
    Set(4);
    A.join();
    EXPECT_EQ(Controller.NumEnvs, 2u);
    EXPECT_EQ(CGuards[0]->EnvId, 0u);
    EXPECT_EQ(CGuards[1]->EnvId, 0u);
    // The move changes the index, not the chain: the inner guard of C is still on top.
    EXPECT_EQ(Controller.Envs[0].Top, CGuards[1]);
    Set(5);
    B.join();
    C.join();
    EXPECT_EQ(Controller.NumEnvs, 0u);
}

TEST(Unwinder, DetachErrorsLeaveTheTableAlone) {
    CapturedLog Log{EDbg_Unwinder, true};
    CUnwinder Outer;
    // Raw storage lets the test call the destructor by hand, with no further call when the scope
    // ends.
    alignas(CUnwinder) unsigned char Storage[sizeof(CUnwinder)];
    auto* Inner = new (Storage) CUnwinder;
    Inner->~CUnwinder();
    Inner->~CUnwinder();  // twice: Top is Outer now, not Inner
    EXPECT_EQ(EntryOfThisThread()->Top, &Outer);
    const unsigned Id = Outer.EnvId;
    Outer.EnvId = 999;
    Outer.~CUnwinder();
    // The real index has to be back before the scope ends, or the regular destructor would fail in
    // the same way and leave the entry in the table.
    Outer.EnvId = Id;
    ASSERT_EQ(Log.Lines.size(), 2u);
    EXPECT_EQ(Log.Lines[0],
              "Stack unwinder Detach error (Inconsistance in chain), check that out-of-scope unwinder destruction is "
              "occuring (and only once per unwinder).@65552");
    EXPECT_EQ(Log.Lines[1], "Stack unwinder Detach error (Bad EnvId), check for stack corruption.@65552");
    EXPECT_EQ(EntryOfThisThread()->Top, &Outer);
}

// Stands in for 1024 other threads with guards.
struct FullTable {
    // Negative ids cannot equal a real thread id, so the calling thread finds no entry of its own
    // and needs a new one.
    FullTable() {
        for (unsigned I = 0; I < UnwinderController::MaxEnvs; ++I) Controller.Envs[I] = {nullptr, -1 - int(I)};
        Controller.NumEnvs = UnwinderController::MaxEnvs;
    }
    // Lowering the count is enough to empty the table, since lookups stop at NumEnvs.
    ~FullTable() { Controller.NumEnvs = 0; }
};

TEST(Unwinder, GuardBeyondTheLimitIsInert) {
    CapturedLog Log{EDbg_Unwinder, true};
    {
        FullTable Full;
        // Destroyed before Full, so its destructor meets a table that is still full. It must leave
        // the table alone and add no second message.
        CUnwinder Guard;
        EXPECT_EQ(Guard.Inert, 1);
        EXPECT_EQ(Controller.NumEnvs, UnwinderController::MaxEnvs);
    }
    ASSERT_EQ(Log.Lines.size(), 1u);
    EXPECT_EQ(Log.Lines[0], "Created more than 1024 stack unwinder units!@65552");
}

TEST(Unwinder, CriticalErrorHeaderOncePerThread) {
    CapturedLog Log{EDbg_Core, true};
    // Matches no thread, so a report made earlier on this thread cannot suppress the header.
    LastCriticalError = -1;
    const std::string Header = "\r\n=== Critical Error in thread " + std::to_string(gettid()) + " ===@4";
    CUnwindf("one");
    CUnwindf("two");
    CUnwindf("three");
    CFailAssert("x > 0", "a.cpp", 12);  // same thread: nothing
    std::thread([] { CUnwindf("other"); }).join();
    CCriticalError(nullptr);
    // Header, history and three texts make five lines, the other thread adds three, and the null
    // message two. The failed assertion adds none.
    ASSERT_EQ(Log.Lines.size(), 10u);
    EXPECT_EQ(Log.Lines[0], Header);
    EXPECT_EQ(Log.Lines[1], "== History:@65540");
    EXPECT_EQ(Log.Lines[2], "one@4");
    EXPECT_EQ(Log.Lines[4], "three@4");
    EXPECT_NE(Log.Lines[5], Header);
    EXPECT_EQ(Log.Lines[7], "other@4");
    EXPECT_EQ(Log.Lines[8], Header);  // null message: header and history only
    EXPECT_EQ(Log.Lines[9], "== History:@65540");
}

TEST(Unwinder, FailAssertReportsOnceAndCuts) {
    CapturedLog Log{EDbg_Core, false};
    LastCriticalError = -1;
    CFailAssert("p != nullptr", "src/x.cpp", 77);
    CFailAssert("second", "src/x.cpp", 78);
    ASSERT_EQ(Log.Lines.size(), 3u);
    EXPECT_EQ(Log.Lines[1], "Assertion failed: [p != nullptr] at src/x.cpp line 77");
    // Lets the same thread report again; otherwise the long assertion would be dropped like
    // "second" above.
    LastCriticalError = -1;
    Log.Lines.clear();
    const std::string Long(600, 'e');
    CFailAssert(Long.c_str(), "f", 1);
    ASSERT_EQ(Log.Lines.size(), 3u);
    // The line is cut at 511 characters: 19 for the text up to the bracket and 492 of the 600 that
    // follow. The file and line number are lost.
    EXPECT_EQ(Log.Lines[1], "Assertion failed: [" + Long.substr(0, 511 - 19));
}

TEST(UnwinderFault, NestedGuardsResumeInnerThenOuter) {
    SKIP_UNDER_SANITIZER();
    ChildResult R = RunInChild([] {
        CUnwinder Outer;
        // Locals changed between sigsetjmp and the jump keep a defined value only if they are
        // volatile.
        volatile int Path = 0;
        // The second argument saves the signal mask, so that the jump can unblock SIGSEGV again. A
        // fault raised while it is blocked would end the process.
        if (sigsetjmp(Outer.Env, 1) == 0) {
            {
                CUnwinder Inner;
                if (sigsetjmp(Inner.Env, 1) == 0) Fault();
                else Path = Path + 1;
            }
            Fault();
        } else {
            Path = Path + 10;
        }
        // The inner recovery adds 1 and the outer one 10, so 11 proves that each ran once.
        _exit(Path == 11 ? 0 : 1);
    });
    EXPECT_TRUE(R.Exited(0)) << R.Status;
    EXPECT_EQ(R.Log, "Segmentation fault (SIGSEGV)\nSegmentation fault (SIGSEGV)\n");
}

TEST(UnwinderFault, ThreeFaultsInARowAreRecovered) {
    SKIP_UNDER_SANITIZER();
    ChildResult R = RunInChild([] {
        volatile int Recovered = 0;
        CUnwinder Guard;
        // Each round saves the jump point anew and uses the same guard, so a recovery must leave
        // the guard and the signal handling ready for the next fault.
        for (int I = 0; I < 3; ++I)
            if (sigsetjmp(Guard.Env, 1) == 0) Fault();
            else Recovered = Recovered + 1;
        _exit(Recovered == 3 ? 0 : 1);
    });
    EXPECT_TRUE(R.Exited(0)) << R.Status;
}

TEST(UnwinderFault, FaultWithoutGuardEndsBySigsegv) {
    SKIP_UNDER_SANITIZER();
    ChildResult R = RunInChild([] {
        { CUnwinder Installs; }
        // The handlers stay in place after the last guard has gone, but this new thread has no
        // entry and so nowhere to jump to. The fault must be reported and then end the process,
        // not repeat forever.
        std::thread([] { Fault(); }).join();
    });
    EXPECT_TRUE(R.KilledBy(SIGSEGV)) << R.Status << (R.TimedOut ? " (timed out)" : "");
    EXPECT_EQ(R.Log,
              "Segmentation fault (SIGSEGV)\nStack unwinder Long Jump error (No Entry), SegFault occured outside of "
              "first guarded block!.\n");
}

// Unlike a fault, an abort is not recovered even with a guard alive. The single log line shows
// that the handler does not run again while the process ends.
TEST(UnwinderFault, AbortIsReportedOnceAndFails) {
    SKIP_UNDER_SANITIZER();
    ChildResult R = RunInChild([] {
        CUnwinder Guard;
        std::abort();
    });
    EXPECT_TRUE(R.KilledBy(SIGABRT)) << R.Status;
    EXPECT_EQ(R.Log, "Abort process (IOT)\n");
}

// Recurses until the stack runs out; the depth bound only keeps the compiler from
// calling it endless.
int Deeper(int N) {
    volatile char Frame[1024];
    Frame[0] = char(N);
    // The addition after the call keeps it from becoming a loop through tail-call elimination, and
    // the volatile array makes each level use at least 1 KiB.
    return N < (1 << 30) ? Deeper(N + 1) + Frame[0] : 0;
}

TEST(UnwinderFault, StackOverflowInsideAGuardIsRecovered) {
    SKIP_UNDER_SANITIZER();
    ChildResult R = RunInChild([] {
        pthread_attr_t Attributes;
        pthread_attr_init(&Attributes);
        // A small stack runs out after fewer than 256 levels. The handler then needs a stack of
        // its own, as none is left on the thread.
        pthread_attr_setstacksize(&Attributes, 256 * 1024);
        pthread_t Thread;
        // Static because a lambda passed as a plain function pointer cannot capture it.
        static volatile int Recovered = 0;
        pthread_create(&Thread, &Attributes, [](void*) -> void* {
            CUnwinder Guard;
            if (sigsetjmp(Guard.Env, 1) == 0) Deeper(0);
            else Recovered = 1;
            return nullptr;
        }, nullptr);
        pthread_join(Thread, nullptr);
        _exit(Recovered ? 0 : 1);
    });
    EXPECT_TRUE(R.Exited(0)) << R.Status;
    EXPECT_EQ(R.Log, "Segmentation fault (SIGSEGV)\n");
}

void FaultingCallback(const char*, int) { Fault(); }

// The callback faults while its thread holds the logging lock: the handler must not wait
// for it, and the host frees it after the jump.
TEST(UnwinderFault, FaultInsideALogCallbackIsRecovered) {
    SKIP_UNDER_SANITIZER();
    ChildResult R = RunInChild([] {
        CUnwinder Guard;
        if (sigsetjmp(Guard.Env, 1) == 0) {
            CDbg_RegisterCallback(&FaultingCallback, EDbg_Core, 0);
            CUnwindf("boom");
            _exit(1);
        }
        // The jump skipped the code that would have released the lock. This must come before the
        // next calls, which would otherwise wait for it in vain.
        CDbg_UnlockCallback();
        CDbg_UnregisterCallback(&FaultingCallback);
        // With the callback gone this line goes through, and the child then ends normally with
        // status 0.
        CUnwindf("after");
    });
    EXPECT_TRUE(R.Exited(0)) << R.Status << (R.TimedOut ? " (timed out)" : "");
    EXPECT_NE(R.Log.find("after\n"), std::string::npos);
}

// The callback faults inside the report that the constructor makes under the table lock.
TEST(UnwinderFault, FaultUnderTheTableLockDoesNotHang) {
    SKIP_UNDER_SANITIZER();
    ChildResult R = RunInChild([] {
        { CUnwinder Installs; }
        FullTable Full;
        CDbg_RegisterCallback(&FaultingCallback, EDbg_Unwinder, 0);
        // The table is full of other ids, so this thread has no entry when the report faults, and
        // the child must end by the signal.
        CUnwinder Guard;
    });
    EXPECT_TRUE(R.KilledBy(SIGSEGV)) << R.Status << (R.TimedOut ? " (timed out)" : "");
}

std::atomic<int> InCallback{0};

// Holds the logging lock while the other thread makes its unit-error report, then
// faults: the handler needs the table lock, which a report made under it would keep.
void FaultWhileTheOtherReports(const char* Msg, int) {
    if (std::strcmp(Msg, "cross") != 0) return;
    InCallback = 1;
    for (int I = 0; I < 200 && Controller.EnvLock.load() == 0; ++I) usleep(1000);
    usleep(20000);
    Fault();
}

// One thread faults inside a log callback while another reports a unit error: both
// must finish (a deadlock ends in the child's time limit).
TEST(UnwinderFault, FaultInACallbackCrossingAUnitErrorReport) {
    SKIP_UNDER_SANITIZER();
    // The flag is set in the child, so the second round starts with it at 0 again.
    for (const bool TableFull : {false, true}) {
        ChildResult R = RunInChild(
            [TableFull] {
                static volatile int Recovered = 0;
                CDbg_RegisterCallback(&FaultWhileTheOtherReports, EDbg_Core, 0);
                CUnwinder Guard;
                if (TableFull) {
                    // Starts at 1 because entry 0 belongs to Guard, which the handler must still
                    // find in order to recover.
                    for (unsigned I = 1; I < UnwinderController::MaxEnvs; ++I) Controller.Envs[I] = {nullptr, -1 - int(I)};
                    Controller.NumEnvs = UnwinderController::MaxEnvs;
                }
                std::thread Reporter([TableFull] {
                    while (InCallback.load() == 0) usleep(100);
                    if (TableFull) {
                        CUnwinder Beyond;  // "more than 1024"
                    } else {
                        CUnwinder Damaged;
                        // The destructor makes the report when it finds this index out of range.
                        Damaged.EnvId = 5000;  // "Bad EnvId"
                    }
                });
                if (sigsetjmp(Guard.Env, 1) == 0) DebugCallback("cross", EDbg_Core);
                else Recovered = 1;
                // Must precede the join: the reporter may be waiting for the logging lock that the
                // abandoned callback still holds.
                CDbg_UnlockCallback();
                Reporter.join();
                _exit(Recovered ? 0 : 1);
            },
            10);
        EXPECT_TRUE(R.Exited(0)) << R.Status << (R.TimedOut ? " (timed out: deadlock)" : "");
        EXPECT_NE(R.Log.find(TableFull ? "more than 1024" : "Bad EnvId"), std::string::npos) << R.Log;
    }
}

// A callback in the fault report that needs 96 KiB of stack, as a formatting one may.
void StackHungryCallback(const char* Msg, int) {
    if (std::strcmp(Msg, "Segmentation fault (SIGSEGV)") != 0) return;
    volatile char Work[96 * 1024];
    // Writing down from the highest byte touches the whole array, so the stack space is really
    // used and not just reserved.
    for (size_t I = sizeof Work; I-- > 0;) Work[I] = 1;
}

TEST(UnwinderFault, TheSignalStackHoldsACallbackThatFormatsText) {
    SKIP_UNDER_SANITIZER();
    ChildResult R = RunInChild([] {
        CDbg_RegisterCallback(&StackHungryCallback, EDbg_Unwinder, 0);
        CUnwinder Guard;
        if (sigsetjmp(Guard.Env, 1) == 0) Fault();
        // Reached with or without a jump, so what is tested is that the callback does not overrun
        // the signal stack.
        _exit(0);
    });
    EXPECT_TRUE(R.Exited(0)) << R.Status << (R.TimedOut ? " (timed out)" : "");
}

void EndlessCallback(const char* Msg, int) {
    if (std::strcmp(Msg, "Segmentation fault (SIGSEGV)") == 0) Deeper(0);
}

// A callback that overruns the signal stack meets an inaccessible page below it, where
// nothing else can be mapped: the process ends by SIGSEGV, and nothing below the stack
// is written.
TEST(UnwinderFault, ACallbackThatOverrunsTheSignalStackEndsBySigsegv) {
    SKIP_UNDER_SANITIZER();
    ChildResult R = RunInChild([] {
        CUnwinder Guard;
        stack_t Stack;
        // Asked after the guard exists, so that it describes the stack on which the coming fault
        // will be handled.
        sigaltstack(nullptr, &Stack);
        const long Page = sysconf(_SC_PAGESIZE);
        char* Below = static_cast<char*>(Stack.ss_sp) - Page;
        void* Other = mmap(Below, size_t(Page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (Other == Below) _exit(3);  // free space below: a mapping there would be overwritten
        if (Other != MAP_FAILED) munmap(Other, size_t(Page));  // the flag taken as a mere hint
        int Pipe[2];
        if (pipe(Pipe) != 0) _exit(2);
        // The kernel reads the byte for the pipe and answers an inaccessible address with EFAULT
        // instead of a signal, so the page can be probed without ending the child. The differing
        // exit codes tell which check failed.
        if (write(Pipe[1], Below + Page - 1, 1) != -1 || errno != EFAULT) _exit(4);  // not even readable
        CDbg_RegisterCallback(&EndlessCallback, EDbg_Unwinder, 0);
        if (sigsetjmp(Guard.Env, 1) == 0) Fault();
        _exit(1);
    });
    EXPECT_TRUE(R.KilledBy(SIGSEGV)) << R.Status << (R.TimedOut ? " (timed out)" : "");
}

}  // namespace

