// The demo host: stands for the engine in a game loop. It loads the collision plug-in by
// name, builds a level, runs frames of moves and queries (or replays a recorded
// workload), and reports what they cost beside a brute-force scan.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>

#include "BspMap.h"
#include "HashView.h"
#include "Picture.h"
#include "Reference.h"
#include "Scene.h"
#include "Workload.h"

namespace {

using Clock = std::chrono::steady_clock;
using FactoryFunc = FCollisionHashBase* (*)(ULevel*);

// The values are promised in the usage text. A file that could not be written outranks a differing
// answer, so 3 means the outputs were written.
enum ExitCode { Ok = 0, Failure = 1, UsageError = 2, AnswersDiffer = 3 };

// An empty string means the option was not given. The Given flags exist because a value equal to
// its default, such as --actors 2000, could not otherwise be told from an absent option.
struct Options {
    std::string Plugin = VOXTREL_PLUGIN, SceneFile, Map, Svg, Json, Record, Replay;
    bool Random = false, ActorsGiven = false, FramesGiven = false, Verify = false, Quiet = false;
    bool Brushes = false, ScaleGiven = false;
    float Scale = FBspOptions{}.Scale;
    bool Help = false, Version = false;
    uint32_t Seed = 1;
    int Actors = 2000, Frames = 200;
    // -1 stands for no single layer. It also passes the layer check in main, since it is below any
    // layer count.
    int SvgLayer = -1;
};

// The ranges and defaults are typed out here, so they have to follow Options and the limits in
// ParseOptions by hand.
const char* Usage =
    "usage: voxtrel-demo [LEVEL] [--frames N] [--verify] [--quiet] [--plugin PATH]\n"
    "                    [--svg FILE [--svg-layer Z]] [--json FILE] [--record FILE]\n"
    "       voxtrel-demo --replay FILE [--verify] [--quiet] [--plugin PATH] [--svg FILE] [--json FILE]\n"
    "\n"
    "Loads the collision plug-in, builds a level on the stand-in engine, runs frames in which\n"
    "movers and pawns move and traces, point, radius and encroachment checks are fired, and\n"
    "prints what each kind of query cost.\n"
    "\n"
    "LEVEL is one of (default: the built-in arena of 1,593 actors):\n"
    "  --scene FILE      a level from a scene file (see host/scenes/courtyard.scene)\n"
    "  --random SEED     a random level from SEED (0 to 4294967295)\n"
    "    --actors N      its number of actors, 0 to 2000000 (default 2000; only with --random)\n"
    "  --map FILE.bsp    a compiled arena map (IBSP version 46): player starts become\n"
    "                    pawns, items small boxes, doors and platforms movers, triggers\n"
    "                    brushes\n"
    "  --map FILE.pk3:NAME  the map NAME from a .pk3 archive (FILE.pk3 alone lists them)\n"
    "    --brushes       the world's solid brushes become static boxes too\n"
    "    --scale F       scales the whole map, 0.01 to 100 (default 2.5: the map's player\n"
    "                    comes out about as large as this host's pawn)\n"
    "\n"
    "  --frames N        frames to run, 0 to 1000000 (default 200)\n"
    "  --verify          check every answer against a brute-force scan of every hashed actor,\n"
    "                    and time that scan beside the plug-in\n"
    "  --quiet           leave out the engine's log lines\n"
    "  --plugin PATH     the plug-in to load (default: the one built with this demo)\n"
    "  --svg FILE        write a top-down picture of the level, its grid and a few traces\n"
    "  --svg-layer Z     show the cells of horizontal layer Z only (0 is the lowest), not the\n"
    "                    column sums\n"
    "  --json FILE       write the level, the build and the timing table as JSON\n"
    "  --record FILE     write the level and every call made on the collision hash, with its\n"
    "                    answer, as a workload file\n"
    "  --replay FILE     make the calls of a workload file instead of running frames, and\n"
    "                    report every answer that differs from the recorded one\n"
    "  -h, --help        this text\n"
    "  --version         the version of the demo and the plug-in it was built with\n"
    "\n"
    "A value may also follow its flag after '=' (--frames=10).\n"
    "\n"
    "Exit status: 0 done; 1 a file or the plug-in could not be read or written; 2 a usage\n"
    "error; 3 an answer differed from the brute-force scan or from the recording.\n";

int UsageFailure(const std::string& Why) {
    std::fprintf(stderr, "voxtrel-demo: %s\n(voxtrel-demo --help shows the usage)\n", Why.c_str());
    return UsageError;
}

// A whole decimal number within [Lo, Hi], or a message saying what is wrong with it.
bool ParseNumber(const std::string& Flag, const char* Text, long long Lo, long long Hi, long long& Value,
                 std::string& Error) {
    const char* End = Text + std::strlen(Text);
    // from_chars takes a leading minus but no plus or blanks, and leaves Value alone on failure.
    // "12.5" gives 12 and stops at the point, which the test of Stop reports as not whole. An
    // overflowing number still moves Stop past its digits, so it gets through to the range
    // message.
    const auto [Stop, Code] = std::from_chars(Text, End, Value);
    if (Code == std::errc::invalid_argument || Text == End) {
        Error = Flag + ": not a number: " + Text;
        return false;
    }
    if (Stop != End) {
        Error = Flag + ": not a whole number: " + Text;
        return false;
    }
    if (Code == std::errc::result_out_of_range || Value < Lo || Value > Hi) {
        Error = Flag + ": out of range (" + std::to_string(Lo) + " to " + std::to_string(Hi) + "): " + Text;
        return false;
    }
    return true;
}

// A finite scale within the range the maps make sense at.
bool ParseScale(const std::string& Flag, const char* Text, float& Value, std::string& Error) {
    const char* End = Text + std::strlen(Text);
    const auto [Stop, Code] = std::from_chars(Text, End, Value);
    if (Code == std::errc::invalid_argument || Stop != End || Text == End) {
        Error = Flag + ": not a number: " + Text;
        return false;
    }
    // from_chars also reads "nan" and "inf". Comparisons with a NaN are false, so the negated form
    // refuses it, where Value < 0.01f || Value > 100 would let it through.
    if (Code == std::errc::result_out_of_range || !(Value >= 0.01f && Value <= 100)) {
        Error = Flag + ": out of range (0.01 to 100): " + Text;
        return false;
    }
    return true;
}

// Fills O from the arguments; a usage error as text otherwise.
bool ParseOptions(int argc, char** argv, Options& O, std::string& Error) {
    for (int I = 1; I < argc; ++I) {
        // "--flag=value" is "--flag value".
        const std::string Word = argv[I];
        // The word is split at its first '=', so --map=a=b names the file "a=b". Words with a
        // single dash are left whole, which makes "-h=1" an unknown option.
        const size_t Equals = Word.rfind("--", 0) == 0 ? Word.find('=') : std::string::npos;
        const std::string A = Word.substr(0, Equals);
        const bool Joined = Equals != std::string::npos;
        const bool Flag = A == "-h" || A == "--help" || A == "--version" || A == "--verify" || A == "--quiet" || A == "--brushes";
        if (Flag && Joined) {
            Error = A + " takes no value";
            return false;
        }
        if (A == "-h" || A == "--help") O.Help = true;
        else if (A == "--version") O.Version = true;
        else if (A == "--verify") O.Verify = true;
        else if (A == "--quiet") O.Quiet = true;
        else if (A == "--brushes") O.Brushes = true;
        else {
            const char* Valued[] = {"--scene", "--random", "--actors", "--map", "--scale", "--frames", "--svg",
                                    "--svg-layer", "--json", "--record", "--replay", "--plugin"};
            // Tested before the value is fetched, so a mistyped last option is reported as unknown
            // and not as lacking a value.
            if (std::find_if(std::begin(Valued), std::end(Valued), [&](const char* F) { return A == F; }) == std::end(Valued)) {
                Error = "unknown option " + A;
                return false;
            }
            if (!Joined && I + 1 >= argc) {
                Error = A + " needs a value";
                return false;
            }
            // The next word is taken as it stands, even if it begins with a dash: "--random -1"
            // reaches ParseNumber and fails there on its range. Both forms point into argv, so
            // nothing has to be kept alive.
            const char* Value = Joined ? argv[I] + Equals + 1 : argv[++I];
            long long N = 0;
            if (A == "--scene") O.SceneFile = Value;
            else if (A == "--map") O.Map = Value;
            else if (A == "--scale") {
                if (!ParseScale(A, Value, O.Scale, Error)) return false;
                O.ScaleGiven = true;
            }
            else if (A == "--svg") O.Svg = Value;
            else if (A == "--json") O.Json = Value;
            else if (A == "--record") O.Record = Value;
            else if (A == "--replay") O.Replay = Value;
            else if (A == "--plugin") O.Plugin = Value;
            else if (A == "--random") {
                if (!ParseNumber(A, Value, 0, 4294967295LL, N, Error)) return false;
                O.Random = true, O.Seed = uint32_t(N);
            } else if (A == "--actors") {
                if (!ParseNumber(A, Value, 0, 2000000, N, Error)) return false;
                O.ActorsGiven = true, O.Actors = int(N);
            } else if (A == "--frames") {
                if (!ParseNumber(A, Value, 0, 1000000, N, Error)) return false;
                O.FramesGiven = true, O.Frames = int(N);
            } else {
                // What is left here is --svg-layer. An option added to Valued without a branch of
                // its own would land here too. The real number of layers is known only once the
                // grid exists, so main checks that.
                if (!ParseNumber(A, Value, 0, 127, N, Error)) return false;
                O.SvgLayer = int(N);
            }
        }
    }
    // Conflicts are judged after the loop, so the order of the options does not matter. The first
    // one found is reported, and main looks at --help after this, so a conflict wins over the help
    // text.
    std::vector<std::string> Levels;
    if (!O.SceneFile.empty()) Levels.push_back("--scene");
    if (O.Random) Levels.push_back("--random");
    if (!O.Map.empty()) Levels.push_back("--map");
    if (O.ActorsGiven && !O.Random) Error = "--actors needs --random";
    else if ((O.Brushes || O.ScaleGiven) && O.Map.empty()) Error = std::string(O.Brushes ? "--brushes" : "--scale") + " needs --map";
    else if (!O.Replay.empty() && !Levels.empty()) Error = "--replay brings its own level; it takes no " + Levels[0];
    else if (Levels.size() > 1) Error = Levels[0] + " and " + Levels[1] + " name two levels; give one";
    else if (!O.Replay.empty() && O.FramesGiven) Error = "--replay makes the recorded calls; it takes no --frames";
    else if (!O.Replay.empty() && !O.Record.empty()) Error = "--replay and --record cannot be used together";
    else if (O.SvgLayer >= 0 && O.Svg.empty()) Error = "--svg-layer needs --svg";
    return Error.empty();
}

double Nanoseconds(Clock::duration D) { return std::chrono::duration<double, std::nano>(D).count(); }

// What one kind of call cost over the run.
struct Tally {
    // One entry per call, so the size of Times is the row's count. ScanTimes stays empty without
    // --verify.
    std::vector<double> Times, ScanTimes;
    // Tests and Hits are summed over all the row's queries, Candidates over the counted ones, so
    // their averages have different divisors.
    unsigned long long Candidates = 0, Tests = 0, Hits = 0;
    unsigned long long Counted = 0;  // queries whose candidates were counted
    bool IsQuery = false, HasTests = true;
};

// The rows of the table, in the order they are printed.
const char* const Rows[] = {"trace", "swept trace", "point check", "radius check", "encroachment", "add actor", "remove actor"};

// Makes calls on the collision hash for the engine: times each, counts its work, checks
// its answer against the brute-force scan when asked to, and writes it to the recording.
class Host {
public:
    // Number gives each actor its place in the description, the number that recordings and
    // messages use. The hash, the scene and the writer are borrowed and must outlive the host.
    Host(FCollisionHashBase* Hash, FScene& Scene, bool Verify, FWorkloadWriter* Recording)
        : Hash(Hash), View(Hash), Scene(Scene), Verify(Verify), Recording(Recording) {
        Mem.AllocateNewChunk(64);  // the engine's stack always has a chunk in use
        for (size_t I = 0; I < Scene.Actors.size(); ++I) Number[Scene.Actors[I]] = int(I);
    }

    // Makes the call; its answer replaces Call.Hits.
    void Make(FCall& Call);
    void PrintTable() const;
    void WriteJson(std::FILE* File) const;
    int Disagreements() const { return Mismatches; }
    unsigned long long Verified() const { return Checked; }
    FScene& Level() { return Scene; }

private:
    FCollisionHashBase* Hash;
    FHashView View;
    // Has to stay declared before CandidateStride, whose initializer reads it: members are
    // initialized in the order of their declaration.
    FScene& Scene;
    bool Verify;
    FWorkloadWriter* Recording;
    FStandInMemStack Mem{1 << 18};
    std::unordered_map<const AActor*, int> Number;
    // Make holds a reference to an entry while Expected looks the same one up; references into a
    // std::map stay valid when others are inserted.
    std::map<std::string, Tally> Tallies;
    // Counting a query's candidates walks every entry of the pool, so on large levels
    // only one query in so many of each kind is counted.
    const size_t CandidateStride = std::max<size_t>(1, Scene.Actors.size() / 4096);
    int Mismatches = 0;
    unsigned long long Checked = 0;

    FCheckResult* Query(const FCall& C);
    std::set<AActor*> Expected(const FCall& C);
    std::vector<int> Numbers(const std::set<AActor*>& Actors) const;
    FReference Reference() const;
};

// The result list is allocated in Mem, so it is gone once Make pops its mark. Callers must have
// tested IsQuery, because any kind not named here is run as an encroachment check.
FCheckResult* Host::Query(const FCall& C) {
    switch (C.Kind) {
        // The end goes before the start, here and in the reference scan alike. The flags are
        // narrowed to their low 8 bits.
        case FCall::EKind::Line: return Hash->ActorLineCheck(Mem, C.End, C.At, C.Extent, C.Mask, uint8_t(C.Flags));
        case FCall::EKind::Point: return Hash->ActorPointCheck(Mem, C.At, C.Extent, C.Mask, C.Flags);
        case FCall::EKind::Radius: return Hash->ActorRadiusCheck(Mem, C.At, C.Radius, C.Mask, int(C.Flags));
        default: return Hash->ActorEncroachmentCheck(Mem, Scene.Actors[C.Actor], C.At, C.Rotation, C.Mask, 0);
    }
}

// The stand-in's actors all answer every mask, so the reference ignores it.
std::set<AActor*> Host::Expected(const FCall& C) {
    // The list of hashed actors is gathered before the clock starts, so the scan time covers the
    // search and the building of its result set but not this preparation.
    const FReference R = Reference();
    Tally& T = Tallies[KindName(C)];
    const auto Start = Clock::now();
    std::set<AActor*> Found;
    switch (C.Kind) {
        case FCall::EKind::Line: Found = R.Line(C.End, C.At, C.Extent); break;
        case FCall::EKind::Point: Found = R.Point(C.At, C.Extent); break;
        case FCall::EKind::Radius: Found = R.Radius(C.At, C.Radius, C.Flags != 0); break;
        default: Found = R.Encroachment(*Scene.Actors[C.Actor], C.At, C.Rotation);
    }
    T.ScanTimes.push_back(Nanoseconds(Clock::now() - Start));
    return Found;
}

std::vector<int> Host::Numbers(const std::set<AActor*>& Actors) const {
    std::vector<int> N;
    for (AActor* A : Actors) {
        const auto It = Number.find(A);
        // An actor that is not in the scene becomes -1. No recording can match that, since
        // ReadHits refuses negative numbers.
        N.push_back(It == Number.end() ? -1 : It->second);
    }
    // The set is ordered by address, which changes from run to run; sorted numbers can be compared
    // and recorded.
    std::sort(N.begin(), N.end());
    return N;
}

// Built afresh for each verified query, because a nonzero HashSlot marks the actors in the hash at
// this moment, and adds and removes change that between queries.
FReference Host::Reference() const {
    FReference R;
    for (AActor* A : Scene.Actors)
        if (A->HashSlot != 0) R.Hashed.push_back(A);
    return R;
}

// Each call of the run, live or replayed, passes through here. Frame marks are only recorded. Adds
// and removes are timed and recorded. Queries are also counted, have their answer turned into
// actor numbers, and are compared with the scan when Verify is set.
void Host::Make(FCall& C) {
    // Returns before the tally is looked up, as operator[] would create an entry with no times in
    // it.
    if (C.Kind == FCall::EKind::Frame) {
        if (Recording) Recording->Write(C);
        return;
    }
    Tally& T = Tallies[KindName(C)];
    if (!IsQuery(C)) {
        AActor* A = Scene.Actors[C.Actor];
        const auto Start = Clock::now();
        if (C.Kind == FCall::EKind::Hash) {
            // AddActor gets nothing but the actor, so the new place must be stored first.
            // Game::Move removes the actor before this, so RemoveActor still sees the location it
            // was added at.
            A->Location = C.At;
            Hash->AddActor(A);
        } else {
            Hash->RemoveActor(A);
        }
        T.Times.push_back(Nanoseconds(Clock::now() - Start));
        if (Recording) Recording->Write(C);
        return;
    }
    T.IsQuery = true;
    T.HasTests = C.Kind != FCall::EKind::Radius;  // the radius check measures distances itself
    // The counter runs on over the whole program, so the difference is what this query used. It is
    // taken before Expected runs, so calls made by the scan do not count.
    const unsigned long long TestsBefore = FStandInPrimitiveCalls::Total();
    const uint32_t QueryBefore = View.QueryNumber();
    // Query's results lie above this mark. They are turned into numbers before the Pop, which also
    // keeps the stack from growing over a long run.
    const FStandInMemStack::FMark Mark = Mem.Mark();
    const auto Start = Clock::now();
    FCheckResult* Results = Query(C);
    T.Times.push_back(Nanoseconds(Clock::now() - Start));
    T.Tests += FStandInPrimitiveCalls::Total() - TestsBefore;
    // Times already holds this query, so the first of each kind is counted and Counted is at least
    // 1 when the tables divide by it. With 20,000 actors the stride is 20000 / 4096 = 4, and
    // queries 1, 5, 9 and so on are counted. The walk comes after the clock has stopped.
    if ((T.Times.size() - 1) % CandidateStride == 0) {
        ++T.Counted;
        // An unchanged number means the last query the view knows is an earlier one. Its
        // candidates are not added again, and this query enters the average as 0.
        if (View.QueryNumber() != QueryBefore) T.Candidates += View.CandidatesOfLastQuery();
    }
    C.Hits = Numbers(ActorsOf(Results));
    Mem.Pop(Mark);
    T.Hits += C.Hits.size();
    // Recorded before the check, so the file holds the plug-in's answer even where the scan
    // disagrees.
    if (Recording) Recording->Write(C);
    if (!Verify) return;
    ++Checked;
    // The increment is reached only by a differing answer. All of them are counted, but just the
    // first ten are printed.
    if (C.Hits != Numbers(Expected(C)) && ++Mismatches <= 10)
        std::printf("verify: %s differs from a brute-force scan\n", Describe(C).c_str());
}

double Mean(const std::vector<double>& V) {
    double Sum = 0;
    for (double X : V) Sum += X;
    return V.empty() ? 0 : Sum / double(V.size());
}

// The smallest value that at least Fraction of them do not exceed.
double Percentile(std::vector<double> V, double Fraction) {
    // V is a copy, so sorting leaves the caller's times in call order. Five values at 0.5 give
    // ceil(2.5) = 3, the third smallest; ten at 0.99 give ceil(9.9) = 10, the largest. The clamp
    // keeps a fraction of 0 from indexing before the first.
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    const size_t Rank = size_t(std::ceil(Fraction * double(V.size())));
    return V[std::clamp<size_t>(Rank, 1, V.size()) - 1];
}

std::string Fixed(double Value, int Decimals) {
    char B[32];
    std::snprintf(B, sizeof B, "%.*f", Decimals, Value);
    return B;
}

void Host::PrintTable() const {
    std::printf("\n%-13s %8s %9s %9s %9s %9s %8s %10s %11s %8s\n", "", "", "mean", "p50", "p99", "scan", "", "candidates",
                "exact tests", "hits");
    std::printf("%-13s %8s %9s %9s %9s %9s %8s %10s %11s %8s\n", "call", "count", "ns", "ns", "ns", "mean ns", "speed-up",
                "per query", "per query", "per query");
    // Goes by Rows because the map is sorted by name. Kinds that were not called have no tally and
    // are left out.
    for (const char* Row : Rows) {
        const auto It = Tallies.find(Row);
        if (It == Tallies.end()) continue;
        const Tally& T = It->second;
        // Not zero: Make adds a time to each tally it creates, so the divisions by N below hold.
        const double N = double(T.Times.size()), Time = Mean(T.Times);
        const bool Scanned = !T.ScanTimes.empty();
        const std::string Scan = Scanned ? Fixed(Mean(T.ScanTimes), 0) : "-";
        // A mean of 0 can come from a clock too coarse for the call, and then no ratio is shown.
        const std::string Speedup = Scanned && Time > 0 ? Fixed(Mean(T.ScanTimes) / Time, 1) + "x" : "-";
        const std::string Candidates = T.IsQuery ? Fixed(double(T.Candidates) / double(T.Counted), 1) : "-";
        const std::string Tests = T.IsQuery && T.HasTests ? Fixed(double(T.Tests) / N, 1) : "-";
        const std::string Hits = T.IsQuery ? Fixed(double(T.Hits) / N, 2) : "-";
        std::printf("%-13s %8.0f %9.0f %9.0f %9.0f %9s %8s %10s %11s %8s\n", Row, N, Time, Percentile(T.Times, 0.5),
                    Percentile(T.Times, 0.99), Scan.c_str(), Speedup.c_str(), Candidates.c_str(), Tests.c_str(), Hits.c_str());
    }
    std::printf("\nTimes are per call. %s\n"
                "candidates: entries the plug-in examined per query, each at most once; exact tests:\n"
                "calls of the actors' own collision primitives per query, made for the candidates that\n"
                "pass the cheap box tests. The radius check compares distances itself and makes no\n"
                "exact test (\"-\").\n",
                Verify ? "scan: a brute-force scan of every hashed actor for the same queries,\n"
                         "made between the plug-in's (which then find less of their data in the caches);\n"
                         "speed-up: its mean time over the plug-in's."
                       : "With --verify a brute-force scan of every hashed actor for the same\n"
                         "queries is timed too (scan), and the plug-in's speed-up over it shown.");
    if (CandidateStride > 1)
        std::printf("Candidates were counted on one query in %zu of each kind: counting walks every entry.\n", CandidateStride);
}

std::string JsonText(const std::string& S) {
    std::string Out = "\"";
    for (unsigned char C : S) {
        if (C == '"' || C == '\\') Out += '\\', Out += char(C);
        else if (C < 0x20) {
            char B[8];
            std::snprintf(B, sizeof B, "\\u%04x", C);
            Out += B;
        } else Out += char(C);
    }
    return Out + "\"";
}

// Writes members into an object that the caller has opened and will close. Figures that were not
// measured are left out and not written as zero, so a reader must allow for missing keys.
void Host::WriteJson(std::FILE* F) const {
    std::fprintf(F, "  \"candidates_counted_every\": %zu,\n  \"calls\": [", CandidateStride);
    // Goes before a row and not after it, because JSON allows no trailing comma and it is not
    // known in advance which row comes last.
    const char* Separator = "\n";
    for (const char* Row : Rows) {
        const auto It = Tallies.find(Row);
        if (It == Tallies.end()) continue;
        const Tally& T = It->second;
        const double N = double(T.Times.size()), Time = Mean(T.Times);
        std::fprintf(F, "%s    {\"kind\": \"%s\", \"count\": %.0f, \"mean_ns\": %.1f, \"p50_ns\": %.1f, \"p99_ns\": %.1f", Separator,
                     Row, N, Time, Percentile(T.Times, 0.5), Percentile(T.Times, 0.99));
        if (!T.ScanTimes.empty())
            std::fprintf(F, ", \"scan_mean_ns\": %.1f, \"speedup\": %.3f", Mean(T.ScanTimes), Time > 0 ? Mean(T.ScanTimes) / Time : 0);
        if (T.IsQuery) {
            std::fprintf(F, ", \"candidates_per_query\": %.3f, \"hits_per_query\": %.3f", double(T.Candidates) / double(T.Counted),
                         double(T.Hits) / N);
            if (T.HasTests) std::fprintf(F, ", \"exact_tests_per_query\": %.3f", double(T.Tests) / N);
        }
        std::fputc('}', F);
        Separator = ",\n";
    }
    std::fprintf(F, "\n  ]");
}

// Progress on standard error for long runs: in place on a terminal, a line every ten
// seconds otherwise.
class Progress {
public:
    // On a terminal the line is overwritten in place; into a file or pipe whole lines are written,
    // since a carriage return does not erase there.
    Progress(long long Total, const char* Unit) : Total(Total), Unit(Unit), Live(isatty(STDERR_FILENO)) {}
    void Done(long long Count) {
        const auto Now = Clock::now();
        // Last starts at construction, so a run shorter than the interval prints nothing at all.
        if (Now - Last < (Live ? std::chrono::milliseconds(250) : std::chrono::milliseconds(10000))) return;
        Last = Now;
        const double Seconds = std::chrono::duration<double>(Now - Begin).count();
        // The rate is the average since the start, not the latest speed. 50 of 200 frames after 10
        // s make 5 per second, and the 150 left are put at 30 s.
        const double Rate = Seconds > 0 ? double(Count) / Seconds : 0;
        const double Left = Rate > 0 ? double(Total - Count) / Rate : 0;
        // The three blanks at the end cover digits left over from a longer line before it.
        std::fprintf(stderr, "%s%lld of %lld %s, %.1f per second, %.0f s left%s", Live ? "\r" : "", Count, Total, Unit, Rate,
                     Left, Live ? "   " : "\n");
        Shown = true;
    }
    ~Progress() {
        if (Live && Shown) std::fprintf(stderr, "\r%60s\r", "");
    }

private:
    long long Total;
    const char* Unit;
    bool Live, Shown = false;
    Clock::time_point Begin = Clock::now(), Last = Clock::now();
};

// The frames of a game: movers swing and ask first what they would push, pawns sweep
// their cylinders before they step, and traces, point and radius checks are fired from
// the actors' places.
class Game {
public:
    explicit Game(Host& H) : H(H), Scene(H.Level()) {}
    void HashEverything();
    void RunFrame(int Frame);

private:
    Host& H;
    FScene& Scene;
    // A fixed seed makes the same level and frame count give the same calls with the same standard
    // library. The distributions may differ between libraries. One draw added or dropped shifts
    // all the later ones.
    std::mt19937 Random{99};

    float Uniform(float Lo, float Hi) { return std::uniform_real_distribution<float>(Lo, Hi)(Random); }
    // An actor's place, or a place within the level when it has no actors.
    FVector AnyPlace();
    // Items in braces are evaluated from left to right, so X, Y and Z are drawn in that order. The
    // height varies by a quarter: R = 400 gives up to 400 sideways and 100 up or down.
    FVector Around(const FVector& P, float R) { return {P.X + Uniform(-R, R), P.Y + Uniform(-R, R), P.Z + Uniform(-R / 4, R / 4), 0}; }
    // Mask keeps its default of all bits set, and Flags is 0 except for radius checks.
    void Call(FCall::EKind Kind, int Actor, const FVector& At, const FVector& End = {}, const FVector& Extent = {},
              float Radius = 0, const FRotator& Rotation = {}) {
        FCall C;
        C.Kind = Kind, C.Actor = Actor, C.At = At, C.End = End, C.Extent = Extent, C.Radius = Radius, C.Rotation = Rotation;
        C.Flags = Kind == FCall::EKind::Radius;  // radius checks add each actor's own radius, as the engine's do
        H.Make(C);
    }
    void Move(size_t Index, const FVector& To);
    void MoveMover(size_t Index, int Frame);
    void WalkPawn(size_t Index);
};

FVector Game::AnyPlace() {
    // The distribution includes its upper bound, hence the - 1, which would wrap around for an
    // empty list. The location is the current one, so queries follow actors that have moved.
    if (!Scene.Actors.empty()) return Scene.Actors[std::uniform_int_distribution<size_t>(0, Scene.Actors.size() - 1)(Random)]->Location;
    const FSceneDescription& D = Scene.Description;
    return {Uniform(D.Min.X, D.Max.X), Uniform(D.Min.Y, D.Max.Y), Uniform(D.Min.Z, D.Max.Z), 0};
}

// Has to run before the first frame, because Move begins by removing the actor. The adds go
// through the host like other calls, so a recording contains them and a replay needs no such step.
void Game::HashEverything() {
    for (size_t I = 0; I < Scene.Actors.size(); ++I) Call(FCall::EKind::Hash, int(I), Scene.Home[I]);
}

void Game::Move(size_t Index, const FVector& To) {
    Call(FCall::EKind::Unhash, int(Index), {});
    Call(FCall::EKind::Hash, int(Index), To);
}

// The place is computed from Home and not from the last position, so rounding does not add up over
// the frames. The sine stays within -1 and 1, which keeps the mover within Swing of home; frame 0
// with index 0 gives a phase of 0, its home itself. The index shifts the phase so that movers do
// not swing in step.
void Game::MoveMover(size_t Index, int Frame) {
    const FSceneItem& Item = Scene.Description.Items[Index];
    const float Phase = std::sin(0.05f * float(Frame) + float(Index));
    const FVector& Home = Scene.Home[Index];
    const FVector To = {Home.X + Item.Swing.X * Phase, Home.Y + Item.Swing.Y * Phase, Home.Z + Item.Swing.Z * Phase, 0};
    // Asked while the mover is still hashed at its old place. The answer is recorded and checked
    // but does not hold up the move. The turn belongs to the query alone, and the actor's own
    // rotation is not set.
    Call(FCall::EKind::Encroach, int(Index), To, {}, {}, 0, {0, Frame * 91, 0});
    Move(Index, To);
}

void Game::WalkPawn(size_t Index) {
    const AActor& A = *Scene.Actors[Index];
    // A copy, since Move changes the actor's location.
    const FVector From = A.Location;
    FVector To = Around(From, 120);
    // Keeps the pawn at its height. Around has still drawn a number for Z, which is part of the
    // random sequence.
    To.Z = From.Z;
    const FVector Extent = {A.CollisionRadius, A.CollisionRadius, A.CollisionHeight, 0};
    // A nonzero extent makes this count as "swept trace". The pawn then steps to To whatever the
    // sweep reports.
    Call(FCall::EKind::Line, -1, From, To, Extent);
    Move(Index, To);
}

void Game::RunFrame(int Frame) {
    // The frame's number travels in the Actor field.
    Call(FCall::EKind::Frame, Frame, {});
    // Movers move on each frame; a pawn draws a number and walks on about one frame in four. The
    // indices serve both Actors and Items, which are in the same order.
    for (size_t I : Scene.Moving) {
        if (Scene.Description.Items[I].Kind == FSceneItem::EKind::Mover) MoveMover(I, Frame);
        else if (Random() % 4 == 0) WalkPawn(I);
    }
    // The part of a frame that does not depend on the level: 48 traces, 24 point checks and 8
    // radius checks, 80 queries in all. The default 200 frames therefore fire 16,000 of them,
    // besides those of movers and pawns.
    for (int I = 0; I < 48; ++I) {
        const FVector Eye = AnyPlace();
        const float Length = Uniform(256, 4096), Yaw = Uniform(0, 6.2832f), Pitch = Uniform(-0.4f, 0.4f);
        // The direction comes from two angles in radians. With both at 0 and a length of 1000 the
        // end lies 1000 further along X; a pitch of 0.4 is about 23 degrees upward.
        const FVector End = {Eye.X + Length * std::cos(Yaw) * std::cos(Pitch), Eye.Y + Length * std::sin(Yaw) * std::cos(Pitch),
                             Eye.Z + Length * std::sin(Pitch), 0};
        Call(FCall::EKind::Line, -1, Eye, End);
    }
    for (int I = 0; I < 24; ++I) Call(FCall::EKind::Point, -1, Around(AnyPlace(), 400), {}, {34, 34, 78, 0});
    for (int I = 0; I < 8; ++I) {
        const FVector At = AnyPlace();
        Call(FCall::EKind::Radius, -1, At, {}, {}, Uniform(256, 1024));
    }
}

void PrintGrid(const FGridStats& G) {
    std::printf("grid: %d x %d x %d cells of 512 units over (%.0f,%.0f,%.0f)-(%.0f,%.0f,%.0f)\n", G.Size[0], G.Size[1],
                G.Size[2], G.Min.X, G.Min.Y, G.Min.Z, G.Max.X, G.Max.Y, G.Max.Z);
    // The average is over occupied cells and is guarded for a grid that has none. With 1000 cells,
    // 900 of them empty, and 250 listings it prints 2.50 and 90%. The percentage is rounded down,
    // so 999 empty of 1000 show as 99%.
    std::printf("      %d entries in the global list; %lld listings in cells, %.2f per occupied cell, busiest %d; %d%% of cells empty\n",
                G.Global, G.Listings, G.Cells > G.Empty ? double(G.Listings) / double(G.Cells - G.Empty) : 0.0, G.Busiest,
                G.Cells ? int(100 * G.Empty / G.Cells) : 0);
}

struct FCounts {
    // Indexed by the value of EKind: 0 box, 1 pawn, 2 brush, 3 mover. A new kind needs a larger
    // array, and both PrintLevel and WriteJson rely on this order.
    int Of[4] = {};
    explicit FCounts(const FSceneDescription& D) {
        for (const FSceneItem& Item : D.Items) ++Of[int(Item.Kind)];
    }
};

void PrintLevel(const FSceneDescription& D, const std::string& Name) {
    const FCounts C(D);
    std::printf("level: %s, %zu actors (%d boxes, %d pawns, %d brushes, %d movers) within (%.0f,%.0f,%.0f)-(%.0f,%.0f,%.0f)\n",
                Name.c_str(), D.Items.size(), C.Of[0], C.Of[1], C.Of[2], C.Of[3], D.Min.X, D.Min.Y, D.Min.Z, D.Max.X,
                D.Max.Y, D.Max.Z);
}

// Each section ends in a comma, optional ones included, which is valid because the host's members
// are written last. Paths and names go through JsonText, as they may hold quotes or backslashes.
void WriteJson(std::FILE* F, const Options& O, const std::string& Name, const FSceneDescription& D, const FGridStats& G,
               const Host& H, int Frames, int ReplayDiffers) {
    const FCounts C(D);
    std::fprintf(F, "{\n  \"build\": {\"version\": \"%s\", \"compiler\": %s, \"build_type\": \"%s\", \"sanitized\": %s, \"plugin\": %s},\n",
                 VOXTREL_VERSION, JsonText(__VERSION__).c_str(), VOXTREL_BUILD_TYPE, VOXTREL_SANITIZED ? "true" : "false",
                 JsonText(O.Plugin).c_str());
    std::fprintf(F, "  \"scene\": {\"name\": %s, \"actors\": %zu, \"boxes\": %d, \"pawns\": %d, \"brushes\": %d, \"movers\": %d,\n",
                 JsonText(Name).c_str(), D.Items.size(), C.Of[0], C.Of[1], C.Of[2], C.Of[3]);
    std::fprintf(F, "            \"min\": [%.9g, %.9g, %.9g], \"max\": [%.9g, %.9g, %.9g], \"frames\": %d},\n", D.Min.X, D.Min.Y,
                 D.Min.Z, D.Max.X, D.Max.Y, D.Max.Z, Frames);
    std::fprintf(F, "  \"grid\": {\"size\": [%d, %d, %d], \"global\": %d, \"listings\": %lld, \"busiest\": %d, \"empty_cells\": %lld},\n",
                 G.Size[0], G.Size[1], G.Size[2], G.Global, G.Listings, G.Busiest, G.Empty);
    if (!O.Map.empty())
        std::fprintf(F, "  \"map\": {\"file\": %s, \"brushes\": %s, \"scale\": %.9g},\n", JsonText(O.Map).c_str(),
                     O.Brushes ? "true" : "false", O.Scale);
    if (O.Verify) std::fprintf(F, "  \"verify\": {\"checked\": %llu, \"differ\": %d},\n", H.Verified(), H.Disagreements());
    if (!O.Replay.empty()) std::fprintf(F, "  \"replay\": {\"file\": %s, \"differ\": %d},\n", JsonText(O.Replay).c_str(), ReplayDiffers);
    H.WriteJson(F);
    std::fprintf(F, "\n}\n");
}

// The output files, opened before the run so that a path that cannot be written fails
// at once rather than after the work.
struct FOutputs {
    // Null when the file was not asked for or has been closed, which is how main decides what to
    // write.
    std::FILE* Svg = nullptr;
    std::FILE* Json = nullptr;
    FWorkloadWriter Recording;

    bool Open(const Options& O, const FSceneDescription& Level) {
        std::string Error;
        // Opening with "w" empties an existing file. If a later file cannot be opened, the
        // destructor closes the earlier ones.
        if (!Opened(O.Svg, Svg) || !Opened(O.Json, Json)) return false;
        if (!O.Record.empty() && !Recording.Open(O.Record, Level, Error)) {
            std::fprintf(stderr, "voxtrel-demo: %s\n", Error.c_str());
            return false;
        }
        return true;
    }
    // Closes File and says whether all of it was written, on standard output or error.
    static bool Close(std::FILE*& File, const std::string& Path) {
        const bool Failed = std::ferror(File) != 0;
        const bool Closed = std::fclose(File) == 0;
        // File is a reference, so this clears the member and the destructor does not close the
        // stream a second time.
        File = nullptr;
        if (Failed || !Closed)
            std::fprintf(stderr, "voxtrel-demo: cannot write %s: %s\n", Path.c_str(), Failed ? "write error" : std::strerror(errno));
        else std::printf("wrote %s\n", Path.c_str());
        return !Failed && Closed;
    }
    ~FOutputs() {
        if (Svg) std::fclose(Svg);
        if (Json) std::fclose(Json);
    }

private:
    static bool Opened(const std::string& Path, std::FILE*& File) {
        // An output that was not asked for counts as success and leaves File null.
        if (Path.empty()) return true;
        File = std::fopen(Path.c_str(), "w");
        if (!File) std::fprintf(stderr, "voxtrel-demo: cannot write %s: %s\n", Path.c_str(), std::strerror(errno));
        return File != nullptr;
    }
};

// The loaded plug-in, unloaded last.
struct FPlugin {
    void* Module = nullptr;
    FactoryFunc Factory = nullptr;
    bool Load(const std::string& Path) {
        // RTLD_NOW resolves all symbols here, so a plug-in with a missing one fails at once and
        // not in the middle of a run. A name without a slash is looked up on the loader's search
        // path, not in the current directory.
        Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!Module) {
            std::fprintf(stderr, "voxtrel-demo: cannot load %s: %s\n", Path.c_str(), dlerror());
            return false;
        }
        Factory = reinterpret_cast<FactoryFunc>(dlsym(Module, "GNewCollisionHash"));
        if (!Factory) std::fprintf(stderr, "voxtrel-demo: %s has no GNewCollisionHash\n", Path.c_str());
        // Optional: a plug-in without it still runs, with no grid figures to show.
        UseVoxtrelView(reinterpret_cast<FVoxtrelViewFunc>(dlsym(Module, "GVoxtrelView")));
        return Factory != nullptr;
    }
    ~FPlugin() {
        // The code of the hash lies in this module, destructor included, so the hash must be
        // destroyed before this runs.
        if (Module) dlclose(Module);
    }
};

// A map from a .bsp, or a named one from a .pk3; a .pk3 alone lists its maps.
bool LoadMap(const Options& O, FSceneDescription& D, std::string& Name, std::string& Error) {
    // Split at the last colon: "arena.pk3:duel" gives the path arena.pk3 and the map duel.
    // "arena.pk3:" leaves the map empty and lists the archive's maps just as the bare path does.
    const size_t Colon = O.Map.rfind(':');
    const bool Named = Colon != std::string::npos && Colon > 0;
    const std::string Path = Named ? O.Map.substr(0, Colon) : O.Map, Map = Named ? O.Map.substr(Colon + 1) : "";
    const bool Archive = Path.size() > 4 && Path.compare(Path.size() - 4, 4, ".pk3") == 0;
    if (Archive && Map.empty()) {
        std::vector<std::string> Names;
        if (!ListBspMaps(Path, Names, Error)) return false;
        // The list is returned as an error, so asking for it ends the program with status 1 and
        // the names on standard error.
        Error = "name one of the " + std::to_string(Names.size()) + " maps in " + Path + " as " + Path + ":NAME:";
        for (const std::string& N : Names) Error += " " + N;
        return false;
    }
    // Outside an archive the split is undone, so a .bsp file with a colon in its name can still be
    // opened.
    const std::string File = Archive ? Path : O.Map;
    Name = (Archive ? Map : File) + (O.Brushes ? " with its brushes" : "");
    return LoadBspScene(File, Archive ? Map : "", {O.Brushes, O.Scale}, D, Error);
}

// The level the options name, or false with a message.
bool ChooseLevel(const Options& O, FSceneDescription& D, std::string& Name, std::vector<FCall>& Calls, std::string& Error) {
    // ParseOptions allows one source of a level at most, so the order of these tests decides
    // nothing. Calls is filled by a replay alone.
    if (!O.Replay.empty()) {
        Name = "workload " + O.Replay;
        return ReadWorkload(O.Replay, D, Calls, Error);
    }
    if (!O.SceneFile.empty()) {
        Name = O.SceneFile;
        return LoadSceneFile(O.SceneFile, D, Error);
    }
    if (!O.Map.empty()) return LoadMap(O, D, Name, Error);
    if (O.Random) {
        D = RandomScene(O.Seed, O.Actors);
        Name = "random scene " + std::to_string(O.Seed);
        return true;
    }
    D = DefaultArena();
    Name = "default arena";
    return true;
}

// Runs the game's frames on the level.
void RunGame(Host& H, int Frames) {
    Game G(H);
    G.HashEverything();
    // Created after the actors are added, so the shown rate measures frames and not the set-up.
    Progress Shown(Frames, "frames");
    for (int Frame = 0; Frame < Frames; ++Frame) {
        G.RunFrame(Frame);
        Shown.Done(Frame + 1);
    }
    std::printf("ran %d frames\n", Frames);
}

// Makes every recorded call and reports each answer that differs; the number that did.
int Replay(Host& H, std::vector<FCall>& Calls, const std::string& Path) {
    int Differ = 0;
    Progress Shown(static_cast<long long>(Calls.size()), "calls");
    for (size_t I = 0; I < Calls.size(); ++I) {
        FCall& C = Calls[I];
        // Copied because Make overwrites Hits with the new answer. Both lists are ascending, so a
        // plain comparison is enough.
        const std::vector<int> Recorded = C.Hits;
        H.Make(C);
        // All differences are counted, the first 20 printed. After a difference the replay goes
        // on, since the recorded calls do not depend on earlier answers.
        if (IsQuery(C) && C.Hits != Recorded && ++Differ <= 20) {
            const auto List = [](const std::vector<int>& V) {
                std::string S;
                for (int N : V) S += " " + std::to_string(N);
                return V.empty() ? std::string(" none") : S;
            };
            std::printf("replay: line %d: %s: recorded%s; now%s\n", C.Line, Describe(C).c_str(), List(Recorded).c_str(),
                        List(C.Hits).c_str());
        }
        Shown.Done(static_cast<long long>(I + 1));
    }
    std::printf("replayed %zu calls of %s: %s\n", Calls.size(), Path.c_str(),
                Differ ? (std::to_string(Differ) + " answers differ from the recording").c_str() : "every answer as recorded");
    return Differ;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before anything is written to the stream.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a killed or piped run keeps every line it printed
    Options O;
    std::string Error;
    if (!ParseOptions(argc, argv, O, Error)) return UsageFailure(Error);
    if (O.Help) {
        std::fputs(Usage, stdout);
        return Ok;
    }
    if (O.Version) {
        std::printf("voxtrel-demo %s\n", VOXTREL_VERSION);
        return Ok;
    }

    FSceneDescription Description;
    std::string Name;
    std::vector<FCall> Calls;
    if (!ChooseLevel(O, Description, Name, Calls, Error)) {
        std::fprintf(stderr, "voxtrel-demo: %s\n", Error.c_str());
        return Failure;
    }
    // Declared before the scene and the hash because locals are destroyed in reverse order: the
    // library is unloaded after the hash that needs its code is gone.
    FPlugin Plugin;
    if (!Plugin.Load(O.Plugin)) return Failure;
    std::printf("Voxtrel demo host %s, plug-in %s\n", VOXTREL_VERSION, O.Plugin.c_str());
    FScene Scene(Description);
    PrintLevel(Description, Name);
    // Set up before the hash is created, so that lines logged while it is being built appear too.
    // Errors are echoed even with --quiet.
    if (!O.Quiet) StandInLog().EchoTo(stdout, "  engine log: ");
    StandInError().EchoTo(stdout, "  engine error: ");
    const std::unique_ptr<FCollisionHashBase> Hash(Plugin.Factory(Scene.Level.Level()));
    // The number of layers is known only from the finished grid: with 8 layers, 7 is accepted and
    // 8 refused. The check comes before the outputs are opened, so a wrong layer does not empty
    // existing files.
    if (const int Layers = FHashView(Hash.get()).Stats().Size[2]; O.SvgLayer >= Layers)
        return UsageFailure("--svg-layer: the grid has layers 0 to " + std::to_string(Layers - 1) + ": " + std::to_string(O.SvgLayer));
    FOutputs Out;
    if (!Out.Open(O, Description)) return Failure;

    // A null writer switches recording off.
    Host H(Hash.get(), Scene, O.Verify, Out.Recording.IsOpen() ? &Out.Recording : nullptr);
    const int ReplayDiffers = O.Replay.empty() ? 0 : Replay(H, Calls, O.Replay);
    if (O.Replay.empty()) RunGame(H, O.Frames);
    // Taken after the run, so the figures describe the grid as the last call left it, not the
    // level at the start.
    const FGridStats Stats = FHashView(Hash.get()).Stats();
    PrintGrid(Stats);
    H.PrintTable();
    if (O.Quiet) std::printf("(%zu engine log lines left out)\n", StandInLog().Lines().size());
    if (O.Verify)
        std::printf("\nverify: %llu answers checked against a brute-force scan: %s\n", H.Verified(),
                    H.Disagreements() ? (std::to_string(H.Disagreements()) + " differ").c_str() : "all agree");
    // Collects the failures, so that one file that cannot be written does not keep the others from
    // being finished.
    bool Written = true;
    if (Out.Recording.IsOpen()) {
        if (Out.Recording.Close(Error)) std::printf("recorded %s\n", O.Record.c_str());
        else std::fprintf(stderr, "voxtrel-demo: %s\n", Error.c_str()), Written = false;
    }
    if (Out.Json) {
        WriteJson(Out.Json, O, Name, Description, Stats, H, O.Replay.empty() ? O.Frames : 0, ReplayDiffers);
        // The compound assignment does not short-circuit, so Close runs even when an earlier
        // output has failed.
        Written &= FOutputs::Close(Out.Json, O.Json);
    }
    if (Out.Svg) {
        StandInLog().EchoTo(nullptr);  // the picture's probe hash logs lines that are not the level's
        WritePicture(Out.Svg, {Name, Hash.get(), &Scene, Plugin.Factory, O.SvgLayer});
        Written &= FOutputs::Close(Out.Svg, O.Svg);
    }
    StandInLog().EchoTo(nullptr);
    // Tested first, so a failed write gives status 1 even when answers differed as well.
    if (!Written) return Failure;
    return H.Disagreements() || ReplayDiffers ? AnswersDiffer : Ok;
}
