// Scratch text against the heap, and the string primitives against the C library's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "talvo/TalvoString.h"
#include "talvo/URI.h"

namespace {

// Each benchmark loop performs one operation per iteration and hands the result to DoNotOptimize,
// so the compiler has to keep the work. The string rows share the inputs below and run through
// Measure in pairs, the library's function and the C one on the same arguments. The scratch and
// heap rows run on one thread and on four, the rest on one.
const char* const Short = "Content-Length";
const std::string Long(1024, 'x');
// Matches Long for 1023 bytes and differs only at index 1023, so a compare cannot settle early.
// The strncmp limit of 1024 just takes that byte in.
const std::string LongOther = std::string(1023, 'x') + "y";
// 1000 + 6 + 18 = 1024 bytes, with the match at offset 1000, so a search has to cross the whole
// run of 'a' first.
const std::string LongHay = std::string(1000, 'a') + "needle" + std::string(18, 'b');

// A returned string: request a block and copy the text into it.
void ScratchString(benchmark::State& State) {
    for (auto _ : State) {
        char* S = CStringBuffer(32);
        // The text has 30 characters; 31 copies its terminator too and still fits the 32 bytes
        // requested.
        std::memcpy(S, "a returned string of some size", 31);
        benchmark::DoNotOptimize(S);
    }
}
void HeapString(benchmark::State& State) {
    for (auto _ : State) {
        char* S = static_cast<char*>(std::malloc(32));
        std::memcpy(S, "a returned string of some size", 31);
        benchmark::DoNotOptimize(S);
        // Freed in every round, or the heap would grow with the iteration count; the time of the
        // free is part of this row.
        std::free(S);
    }
}

// The inputs pass through an opaque step, so no call is folded at compile time.
const char* Opaque(const char* P) {
    benchmark::DoNotOptimize(P);
    return P;
}

// Run must return a value, since that is what DoNotOptimize holds on to.
template <class F>
void Measure(benchmark::State& State, F&& Run) {
    for (auto _ : State) benchmark::DoNotOptimize(Run());
}

// Text made by the library's own users of the scratch ring.
void UriParseAndPrint(benchmark::State& State) {
    for (auto _ : State) {
        URI U(Opaque("HTTP://user@Gateway.local:5000/rootDesc/./a/../b.xml?x=1#top"));
        benchmark::DoNotOptimize(*U);
    }
}
void UriResolve(benchmark::State& State) {
    // Parsed once, outside the loop, so that only resolving the relative reference is timed.
    const URI Base("http://192.168.1.1:5000/upnp/rootDesc.xml");
    for (auto _ : State) {
        URI U(Base, Opaque("../ctl/IPConn?v=1"));
        benchmark::DoNotOptimize(U.Authority());
    }
}
void Printf(benchmark::State& State) {
    for (auto _ : State) benchmark::DoNotOptimize(CSprintf("%s: %d of %d", "service", 3, 12));
}
void WidePrintf(benchmark::State& State) {
    for (auto _ : State) benchmark::DoNotOptimize(CWSprintf(L"%ls: %d of %d", L"service", 3, 12));
}

}  // namespace

BENCHMARK(ScratchString)->Threads(1)->Threads(4);
BENCHMARK(HeapString)->Threads(1)->Threads(4);

BENCHMARK(UriParseAndPrint);
BENCHMARK(UriResolve);
BENCHMARK(Printf);
BENCHMARK(WidePrintf);

BENCHMARK_CAPTURE(Measure, strlen_short_talvo, [] { return CStrlen8(Opaque(Short)); });
BENCHMARK_CAPTURE(Measure, strlen_short_libc, [] { return std::strlen(Opaque(Short)); });
BENCHMARK_CAPTURE(Measure, strlen_1k_talvo, [] { return CStrlen8(Opaque(Long.c_str())); });
BENCHMARK_CAPTURE(Measure, strlen_1k_libc, [] { return std::strlen(Opaque(Long.c_str())); });
// The two share "Content-" and part at index 8, 'L' against 'T'.
BENCHMARK_CAPTURE(Measure, strcmp_short_talvo, [] { return CStrcmp8(Opaque(Short), Opaque("Content-Type")); });
BENCHMARK_CAPTURE(Measure, strcmp_short_libc, [] { return std::strcmp(Opaque(Short), Opaque("Content-Type")); });
BENCHMARK_CAPTURE(Measure, strcmp_1k_talvo, [] { return CStrcmp8(Opaque(Long.c_str()), Opaque(LongOther.c_str())); });
BENCHMARK_CAPTURE(Measure, strcmp_1k_libc, [] { return std::strcmp(Opaque(Long.c_str()), Opaque(LongOther.c_str())); });
BENCHMARK_CAPTURE(Measure, strncmp_1k_talvo, [] { return CStrncmp8(Opaque(Long.c_str()), Opaque(LongOther.c_str()), 1024); });
BENCHMARK_CAPTURE(Measure, strncmp_1k_libc, [] { return std::strncmp(Opaque(Long.c_str()), Opaque(LongOther.c_str()), 1024); });
BENCHMARK_CAPTURE(Measure, strchr_short_talvo, [] { return CStrchr8(Opaque(Short), 'L'); });
BENCHMARK_CAPTURE(Measure, strchr_short_libc, [] { return std::strchr(Opaque(Short), 'L'); });
// Long holds no 'y', so this times a miss that reads up to the terminator.
BENCHMARK_CAPTURE(Measure, strchr_1k_talvo, [] { return CStrchr8(Opaque(Long.c_str()), 'y'); });
BENCHMARK_CAPTURE(Measure, strchr_1k_libc, [] { return std::strchr(Opaque(Long.c_str()), 'y'); });
BENCHMARK_CAPTURE(Measure, strstr_short_talvo, [] { return CStrstr8(Opaque(Short), Opaque("Length")); });
BENCHMARK_CAPTURE(Measure, strstr_short_libc, [] { return std::strstr(Opaque(Short), Opaque("Length")); });
BENCHMARK_CAPTURE(Measure, strstr_1k_talvo, [] { return CStrstr8(Opaque(LongHay.c_str()), Opaque("needle")); });
BENCHMARK_CAPTURE(Measure, strstr_1k_libc, [] { return std::strstr(Opaque(LongHay.c_str()), Opaque("needle")); });

BENCHMARK_MAIN();
