#include "talvo/Thread.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "TickerClock.h"
#include "talvo/NetworkSocket.h"
#include "talvo/StackUnwinder.h"
#include "talvo/Ticker.h"
#include "talvo/Time.h"

namespace {

double Seconds() {
    timeval Now;
    gettimeofday(&Now, nullptr);
    return double(Now.tv_sec) + double(Now.tv_usec) / 1e6;
}

// An entry function driven by a script of results; counts its calls.
struct Script {
    std::atomic<int> Calls{0};
    unsigned Results[8] = {};
    int Length = 0;
    bool Throws = false;
    int MaxCalls = 1000;

    static unsigned Entry(void* Arg, CThread*) {
        auto* S = static_cast<Script*>(Arg);
        const int Call = S->Calls++;
        if (Call + 1 >= S->MaxCalls) return 0;
        if (S->Throws) throw std::runtime_error("entry failed");
        return Call < S->Length ? S->Results[Call] : 0;
    }
};

TEST(Thread, NullFunctionStartsNothing) {
    CThread Thread(nullptr, nullptr, 0);
    EXPECT_EQ(Thread.Handle.load(), 0u);
    EXPECT_TRUE(Thread.WaitFinish(0.5f));
}

TEST(Thread, ResultsDecideWhetherTheFunctionRunsAgain) {
    struct Case {
        unsigned Flags;
        std::initializer_list<unsigned> Results;
        int Calls;
    } Cases[] = {
        {0, {THREAD_Again, THREAD_Again, THREAD_Again, THREAD_Again}, 5},
        {0, {THREAD_Sleep, THREAD_Sleep}, 3},  // Interval 0: usleep(0) between calls
        {0, {THREAD_Cycle, THREAD_Again}, 1},
        {THREAD_Repeat, {THREAD_Cycle, THREAD_Cycle, 7}, 3},
        {THREAD_Repeat, {THREAD_Again, THREAD_Sleep, THREAD_Cycle}, 4},
    };
    for (const Case& C : Cases) {
        Script S;
        for (unsigned R : C.Results) S.Results[S.Length++] = R;
        {
            CThread Thread(&Script::Entry, &S, C.Flags);
            EXPECT_TRUE(Thread.WaitFinish(0));
            EXPECT_EQ(Thread.Handle.load(), 0u);
        }
        EXPECT_EQ(S.Calls.load(), C.Calls) << "flags " << C.Flags << ", case of " << C.Results.size();
    }
}

TEST(Thread, ExceptionsAreReportedAndRepeatOnlyWithRepeat) {
    CapturedLog Log{EDbg_Core, true};
    Script Once;
    Once.Throws = true;
    pthread_t Handle;
    {
        CThread Thread(&Script::Entry, &Once, 0);
        Handle = Thread.Handle.load();
        Thread.WaitFinish(0);
    }
    EXPECT_EQ(Once.Calls.load(), 1);
    ASSERT_EQ(Log.Lines.size(), 1u);
    EXPECT_EQ(Log.Lines[0], "Exception caught on thread " + std::to_string(int(Handle)) + ".@4");

    Script Repeated;
    Repeated.Throws = true;
    Repeated.MaxCalls = 4;  // the fourth call returns 0
    {
        CThread Thread(&Script::Entry, &Repeated, THREAD_Repeat);
        Thread.WaitFinish(0);
    }
    EXPECT_EQ(Repeated.Calls.load(), 4);
    EXPECT_EQ(Log.Lines.size(), 4u);
}

std::atomic<bool> Release{false};

int OpenThreads() { return __atomic_load_n(&COpenThreads, __ATOMIC_SEQ_CST); }

// Polls Done every millisecond for at most 10 seconds.
template <class Condition>
bool WaitUntil(Condition Done) {
    for (int I = 0; I < 10000 && !Done(); ++I) usleep(1000);
    return Done();
}

// Bodies that outlive their objects still count; each test waits for its own to end.
bool WaitForOpenThreads(int Count) {
    return WaitUntil([Count] { return OpenThreads() == Count; });
}

unsigned HoldUntilReleased(void* Arg, CThread*) {
    static_cast<std::atomic<int>*>(Arg)->fetch_add(1);
    for (int I = 0; I < 10000 && !Release.load(); ++I) usleep(500);
    return 0;
}

TEST(Thread, AutoDetachLetsTheOwnerGoAtOnce) {
    Release = false;
    std::atomic<int> Started{0};
    const int Open = OpenThreads();
    {
        CThread Thread(&HoldUntilReleased, &Started, THREAD_AutoDetach);
        EXPECT_TRUE(Thread.WaitFinish(2.0f));
        EXPECT_EQ(Thread.Attached.load(), 0);
    }
    WaitUntil([&] { return Started.load() != 0; });
    EXPECT_EQ(OpenThreads(), Open + 1);  // still running
    Release = true;
    EXPECT_TRUE(WaitForOpenThreads(Open));
}

TEST(Thread, WaitFinishGivesUpAtItsLimit) {
    Release = false;
    std::atomic<int> Started{0};
    CThread Thread(&HoldUntilReleased, &Started, 0);
    const double Start = Seconds();
    EXPECT_FALSE(Thread.WaitFinish(0.05f));
    EXPECT_GE(Seconds() - Start, 0.05);
    EXPECT_FALSE(Thread.WaitFinish(NAN)) << "a limit that is not a number must not wait forever";
    // Attached: Run refuses and keeps what it has.
    Script Other;
    EXPECT_EQ(Thread.Run(&Script::Entry, &Other), 0);
    EXPECT_EQ(Thread.Func, &HoldUntilReleased);
    EXPECT_EQ(Thread.Arg, &Started);
    Release = true;
    EXPECT_TRUE(Thread.WaitFinish(0));
    // Idle again: the object can run a new thread.
    Other.Length = 0;
    EXPECT_EQ(Thread.Run(&Script::Entry, &Other), 1);
    EXPECT_TRUE(Thread.WaitFinish(0));
    EXPECT_EQ(Other.Calls.load(), 1);
}

TEST(Thread, DetachedBodyRunsOnWithoutTheObject) {
    Release = false;
    std::atomic<int> Started{0};
    const int Open = OpenThreads();
    auto* Thread = new CThread(&HoldUntilReleased, &Started, 0);
    WaitUntil([&] { return Started.load() != 0; });
    Thread->Detach();
    EXPECT_EQ(Thread->Handle.load(), 0u);
    delete Thread;  // the body still runs; it must not touch the object again
    EXPECT_EQ(OpenThreads(), Open + 1);
    Release = true;
    EXPECT_TRUE(WaitForOpenThreads(Open));
}

unsigned CountCall(void* Arg, CThread*) {
    static_cast<std::atomic<int>*>(Arg)->fetch_add(1);
    return 0;
}

// The owner detaches and destroys the object while the body may not have begun; the
// sanitizer build catches any later touch of the freed object.
TEST(Thread, EarlyDetachCutsTheBodyOff) {
    std::atomic<int> Calls{0};
    const int Open = OpenThreads();
    constexpr int Rounds = 2000;
    for (int I = 0; I < Rounds; ++I) {
        auto* Thread = new CThread(&CountCall, &Calls, I % 2 ? unsigned(THREAD_AutoDetach) : 0u);
        Thread->Detach();
        delete Thread;
    }
    WaitUntil([&] { return Calls.load() == Rounds; });
    EXPECT_EQ(Calls.load(), Rounds);
    EXPECT_TRUE(WaitForOpenThreads(Open));
}

// Each body runs what Run was given, even when a second Run on the detached object has
// stored new values before the first body began.
// The counts are kept under a mutex, so that the race detector sees the order of the
// bodies' calls and the test's reads.
struct LockedCounts {
    std::mutex Lock;
    int Count[2] = {};
    int Read(int I) {
        std::lock_guard<std::mutex> Held(Lock);
        return Count[I];
    }
};
LockedCounts Counts;

unsigned CountCallUnderLock(void* Arg, CThread*) {
    std::lock_guard<std::mutex> Held(Counts.Lock);
    ++Counts.Count[Arg == &Counts.Count[0] ? 0 : 1];
    return 0;
}

TEST(Thread, EachBodyRunsWhatItsRunWasGiven) {
    const int Open = OpenThreads();
    for (int Round = 0; Round < 60; ++Round) {
        {
            std::lock_guard<std::mutex> Held(Counts.Lock);
            Counts.Count[0] = Counts.Count[1] = 0;
        }
        CThread Thread(nullptr, nullptr, 0);
        ASSERT_EQ(Thread.Run(&CountCallUnderLock, &Counts.Count[0]), 1);
        Thread.Detach();
        ASSERT_EQ(Thread.Run(&CountCallUnderLock, &Counts.Count[1]), 1);
        EXPECT_TRUE(Thread.WaitFinish(0));
        WaitUntil([&] { return Counts.Read(0) + Counts.Read(1) == 2; });
        EXPECT_EQ(Counts.Read(0), 1) << "round " << Round;
        EXPECT_EQ(Counts.Read(1), 1) << "round " << Round;
    }
    EXPECT_TRUE(WaitForOpenThreads(Open));
}

std::vector<uint64_t> Slept;
void RecordSleep(uint64_t Microseconds) { Slept.push_back(Microseconds); }

// 5,000,000 ms is 83 minutes: its microseconds do not fit in 32 bits.
TEST(Thread, LongSleepIntervalsKeepTheirLength) {
    const TickerClock Saved = TickerClockUsed;
    TickerClockUsed.Sleep = &RecordSleep;
    Slept.clear();
    Script S;
    S.Results[S.Length++] = THREAD_Sleep;
    {
        CThread Thread(nullptr, nullptr, 0);
        Thread.Interval = 5'000'000;
        Thread.Run(&Script::Entry, &S);
        EXPECT_TRUE(Thread.WaitFinish(0));
    }
    TickerClockUsed = Saved;
    EXPECT_EQ(S.Calls.load(), 2);
    EXPECT_EQ(Slept, std::vector<uint64_t>{5'000'000'000ull});
}

unsigned SleepUntilCancelled(void* Arg, CThread*) {
    static_cast<std::atomic<int>*>(Arg)->fetch_add(1);
    for (;;) usleep(1000);  // a cancellation point
}

// A cancelled body unwinds; the object must see it gone, or WaitFinish(0) and the
// destructor would wait forever.
TEST(Thread, CancelledBodyLetsGoOfTheObject) {
    const int Open = OpenThreads();
    std::atomic<int> Started{0};
    CThread Thread(&SleepUntilCancelled, &Started, 0);
    WaitUntil([&] { return Started.load() != 0; });
    ASSERT_EQ(pthread_cancel(Thread.Handle.load()), 0);
    const bool Gone = Thread.WaitFinish(5.0f);
    if (!Gone) Thread.Detach();  // so that the destructor cannot hang the suite
    EXPECT_TRUE(Gone);
    EXPECT_TRUE(WaitForOpenThreads(Open));
}

// The library's first uses on many threads at once: the cycle, the socket message, the
// crash guard's handlers and a ticker. Meant for the race detector (the helgrind label),
// which sees what the threads share; here it checks that all of them got through.
TEST(Concurrency, FirstUsesOnManyThreads) {
    std::vector<std::thread> Threads;
    std::atomic<int> Done{0};
    for (int I = 0; I < 6; ++I)
        Threads.emplace_back([&Done] {
            FPlatformTime::InitTiming();
            SocketGeneric::Init();
            { CUnwinder Guard; }
            CTickerEngine Ticker;
            ++Done;
        });
    for (std::thread& T : Threads) T.join();
    EXPECT_EQ(Done.load(), 6);
    EXPECT_EQ(TalvoTime_SecondsPerCycle, double(1e-6f));
}

}  // namespace
