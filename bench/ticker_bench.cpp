// Frame pacing: how late each frame of a fixed-rate loop wakes, and what the waiting
// costs in CPU time, for the ticker, a plain usleep loop and clock_nanosleep to an
// absolute deadline; idle, and with a busy thread on every core.
//
//   ticker_bench [--frames N] [--rates 60,120] [--loads idle,busy]
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "talvo/Ticker.h"

namespace {

// For each load, rate and waiter, main calls Run, which waits for a series of evenly spaced
// deadlines and records how far past each one the loop woke. Deadlines are absolute seconds on the
// realtime clock, the one WallNow reads, so targets and wake times can be subtracted directly. The
// waiters sit in a table of function pointers, and the ticker's engine is a global that its
// Prepare function replaces before each run.
double WallNow() {
    timespec Now;
    clock_gettime(CLOCK_REALTIME, &Now);
    return double(Now.tv_sec) + double(Now.tv_nsec) / 1e9;
}

// Counts the calling thread only, so time asleep and the work of the busy threads are not charged
// to the waiter.
double CpuNow() {
    timespec Now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return double(Now.tv_sec) + double(Now.tv_nsec) / 1e9;
}

struct Waiter {
    const char* Name;
    void (*Prepare)();
    void (*WaitUntil)(double Target);
};

CTickerEngine* Ticker = nullptr;

void TickerPrepare() {
    // Each run gets a new engine, so no state carries over from the last; on the first call the
    // pointer is null and delete does nothing.
    delete Ticker;
    Ticker = new CTickerEngine;
}
void TickerWait(double Target) { Ticker->TickAbsolute(Target); }

void NoPrepare() {}
void UsleepWait(double Target) {
    const double Left = Target - WallNow();
    // The sleep is relative: a delay between reading the clock and going to sleep adds to the
    // lateness. A target already past returns at once.
    if (Left > 0) usleep(useconds_t(Left * 1e6));
}
void NanosleepWait(double Target) {
    timespec At;
    // Splits the seconds: 100.25 becomes 100 s and 250,000,000 ns.
    At.tv_sec = time_t(Target);
    At.tv_nsec = long((Target - double(At.tv_sec)) * 1e9);
    // A signal can end the sleep early; as the deadline is absolute, the same At serves again
    // without drift.
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &At, nullptr) != 0) {
    }
}

const Waiter Waiters[] = {
    {"ticker", &TickerPrepare, &TickerWait},
    {"usleep", &NoPrepare, &UsleepWait},
    {"clock_nanosleep", &NoPrepare, &NanosleepWait},
};

struct Result {
    double Min, Median, P99, Max, CpuPerFrame;
};

// Nearest rank in an ascending, non-empty list: for 600 values and Q = 0.99, 0.99 * 599 + 0.5 =
// 593.51 picks index 593.
double Quantile(std::vector<double>& Sorted, double Q) {
    return Sorted[std::min(Sorted.size() - 1, size_t(Q * double(Sorted.size() - 1) + 0.5))];
}

Result Run(const Waiter& W, int Frames, double Rate) {
    W.Prepare();
    std::vector<double> Late;
    // Reserved up front so that push_back does not reallocate inside the measured loop.
    Late.reserve(size_t(Frames));
    const double Start = WallNow() + 0.05;
    const double CpuStart = CpuNow();
    for (int Frame = 1; Frame <= Frames; ++Frame) {
        // Counted from Start, not from the last wake, so one late frame does not shift those after
        // it. At 60 Hz, frame 3 is due at Start + 0.05 s.
        const double Target = Start + Frame / Rate;
        W.WaitUntil(Target);
        Late.push_back(WallNow() - Target);
    }
    // Read before the sort, which would otherwise count as waiting cost.
    const double Cpu = CpuNow() - CpuStart;
    std::sort(Late.begin(), Late.end());
    return {Late.front(), Quantile(Late, 0.5), Quantile(Late, 0.99), Late.back(), Cpu / Frames};
}

// A busy thread per core, at normal priority, for the loaded runs.
struct Load {
    explicit Load(bool On) {
        if (!On) return;
        // hardware_concurrency may return 0 when the count is unknown; one thread is started then.
        const unsigned Cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned I = 0; I < Cores; ++I)
            Threads.emplace_back([this] {
                volatile unsigned long Spin = 0;
                while (!Stop.load(std::memory_order_relaxed)) Spin = Spin + 1;
            });
    }
    ~Load() {
        // Must come before the joins, which would otherwise wait forever on the spinning threads.
        Stop = true;
        for (std::thread& T : Threads) T.join();
    }
    std::atomic<bool> Stop{false};
    std::vector<std::thread> Threads;
};

std::vector<std::string> Split(const char* Text) {
    std::vector<std::string> Parts;
    std::string Part;
    for (const char* P = Text;; ++P) {
        // The terminator ends a part as a comma does, and empty parts are dropped: "60,,120,"
        // gives "60" and "120".
        if (*P == ',' || !*P) {
            if (!Part.empty()) Parts.push_back(Part);
            Part.clear();
            if (!*P) break;
        } else {
            Part += *P;
        }
    }
    return Parts;
}

}  // namespace

int main(int Argc, char** Argv) {
    int Frames = 600;
    std::vector<std::string> Rates = {"60", "120"}, Loads = {"idle", "busy"};
    for (int I = 1; I + 1 < Argc; I += 2) {
        if (!std::strcmp(Argv[I], "--frames"))
            Frames = std::atoi(Argv[I + 1]);
        else if (!std::strcmp(Argv[I], "--rates"))
            Rates = Split(Argv[I + 1]);
        else if (!std::strcmp(Argv[I], "--loads"))
            Loads = Split(Argv[I + 1]);
        else {
            std::fprintf(stderr, "usage: %s [--frames N] [--rates 60,120] [--loads idle,busy]\n", Argv[0]);
            return 2;
        }
    }
    // atoi gives 0 for text that is not a number, which stops here too; Run needs at least one
    // sample for its minimum and quantiles.
    if (Frames < 1) {
        std::fprintf(stderr, "--frames must be at least 1\n");
        return 2;
    }
    std::printf("lateness in microseconds over %d frames; CPU time per frame in microseconds and as a share of the frame\n\n",
                Frames);
    std::printf("%-6s %-5s %-16s %9s %9s %9s %9s %10s %6s\n", "load", "Hz", "waiter", "min", "median", "p99", "max",
                "cpu/frame", "cpu%");
    for (const std::string& LoadName : Loads) {
        // Lives through all the rates of this load; its destructor joins the threads before the
        // next load begins.
        Load Busy(LoadName == "busy");
        for (const std::string& RateText : Rates) {
            const double Rate = std::atof(RateText.c_str());
            for (const Waiter& W : Waiters) {
                const Result R = Run(W, Frames, Rate);
                // CPU seconds per frame times frames per second gives the share: 50 microseconds
                // at 60 Hz is 0.3%.
                std::printf("%-6s %-5s %-16s %9.1f %9.1f %9.1f %9.1f %10.1f %5.1f%%\n", LoadName.c_str(), RateText.c_str(),
                            W.Name, R.Min * 1e6, R.Median * 1e6, R.P99 * 1e6, R.Max * 1e6, R.CpuPerFrame * 1e6,
                            100 * R.CpuPerFrame * Rate);
                std::fflush(stdout);
            }
        }
    }
    delete Ticker;
    return 0;
}
