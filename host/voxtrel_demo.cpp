// The demo host: stands for the engine in a game loop. It loads the collision plug-in by
// name, builds a level, runs frames of moves and queries, and reports what they cost.
//
//   voxtrel-demo [--scene FILE | --random SEED [--actors N]] [--frames N] [--verify]
//                [--svg FILE] [--plugin PATH]
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "Reference.h"
#include "Scene.h"
#include "Voxtrel.h"

namespace {

using Clock = std::chrono::steady_clock;
using FactoryFunc = FCollisionHashBase* (*)(ULevel*);
// What the demo shows of a hash, looked up in the plug-in like the factory.
decltype(&GVoxtrelView) VoxtrelView = nullptr;

struct Options {
    std::string Plugin = VOXTREL_PLUGIN, SceneFile, Svg;
    bool Random = false, Verify = false;
    uint32_t Seed = 1;
    int Actors = 2000, Frames = 200;
};

const char* Usage =
    "usage: voxtrel-demo [--scene FILE | --random SEED [--actors N]] [--frames N] [--verify]\n"
    "                    [--svg FILE] [--plugin PATH]\n";

bool ParseOptions(int argc, char** argv, Options& O) {
    for (int I = 1; I < argc; ++I) {
        const std::string A = argv[I];
        const bool HasValue = I + 1 < argc;
        if (A == "--verify") O.Verify = true;
        else if (A == "--scene" && HasValue) O.SceneFile = argv[++I];
        else if (A == "--random" && HasValue) O.Random = true, O.Seed = uint32_t(std::stoul(argv[++I]));
        else if (A == "--actors" && HasValue) O.Actors = std::max(1, std::stoi(argv[++I]));
        else if (A == "--frames" && HasValue) O.Frames = std::max(0, std::stoi(argv[++I]));
        else if (A == "--svg" && HasValue) O.Svg = argv[++I];
        else if (A == "--plugin" && HasValue) O.Plugin = argv[++I];
        else return false;
    }
    return true;
}

// What one kind of query cost over the run.
struct Tally {
    std::vector<double> Nanoseconds;
    unsigned long long Candidates = 0, Tests = 0, Hits = 0;
    bool HasTests = true;
};

class Host {
public:
    Host(FCollisionHashBase* Hash, FScene& Scene, bool Verify)
        : Hash(Hash), Vox(VoxtrelView(Hash)), Scene(Scene), Verify(Verify) {
        Mem.AllocateNewChunk(64);  // the engine's stack always has a chunk in use
    }

    void HashEverything() {
        for (AActor* A : Scene.Actors) Hash->AddActor(A);
    }
    void RunFrame(int Frame);
    void PrintSummary() const;
    int Disagreements() const { return Mismatches; }
    unsigned long long Verified() const { return Checked; }

private:
    FCollisionHashBase* Hash;
    FVoxtrelView Vox;
    FScene& Scene;
    bool Verify;
    FStandInMemStack Mem{1 << 18};

    std::mt19937 Random{99};
    std::map<std::string, Tally> Tallies;
    int Mismatches = 0;
    unsigned long long Checked = 0;

    float Uniform(float Lo, float Hi) { return std::uniform_real_distribution<float>(Lo, Hi)(Random); }
    AActor& AnyActor() { return *Scene.Actors[std::uniform_int_distribution<size_t>(0, Scene.Actors.size() - 1)(Random)]; }
    FVector Around(const FVector& P, float R) { return {P.X + Uniform(-R, R), P.Y + Uniform(-R, R), P.Z + Uniform(-R / 4, R / 4), 0}; }

    // Entries this query examined: the pool stamps each one with the query's number.
    unsigned CandidatesOfLastQuery() const {
        unsigned Count = 0;
        for (const FActorPool* Block = Vox.AIH; Block; Block = Block->Next)
            for (const ActorInfo& E : Block->Elements) Count += (E.Flags & ActorInfo::InUse) && E.LastQuery == *Vox.QueryCounter;
        return Count;
    }

    FReference Reference() const {
        FReference R;
        for (AActor* A : Scene.Actors)
            if (A->HashSlot != 0) R.Hashed.push_back(A);
        return R;
    }

    // Times one query, counts its work, and checks its answer when asked to.
    void Measure(const std::string& Kind, const std::function<FCheckResult*()>& Query,
                 const std::function<std::set<AActor*>(const FReference&)>& Expected, const std::string& What) {
        Tally& T = Tallies[Kind];
        const unsigned long long TestsBefore = FStandInPrimitiveCalls::Total();
        const uint32_t Number = *Vox.QueryCounter;
        const FStandInMemStack::FMark Mark = Mem.Mark();
        const auto Start = Clock::now();
        FCheckResult* Results = Query();
        const auto End = Clock::now();
        T.Nanoseconds.push_back(std::chrono::duration<double, std::nano>(End - Start).count());
        T.Tests += FStandInPrimitiveCalls::Total() - TestsBefore;
        if (*Vox.QueryCounter != Number) T.Candidates += CandidatesOfLastQuery();
        const std::set<AActor*> Found = ActorsOf(Results);
        T.Hits += Found.size();
        if (Verify) {
            ++Checked;
            if (Found != Expected(Reference()) && ++Mismatches <= 10)
                std::printf("verify: %s: %s differs from a brute-force scan\n", Kind.c_str(), What.c_str());
        }
        Mem.Pop(Mark);
    }

    static std::string Text(const FVector& V) {
        char B[96];
        std::snprintf(B, sizeof B, "(%.1f,%.1f,%.1f)", V.X, V.Y, V.Z);
        return B;
    }

    void Trace(const FVector& Start, const FVector& End, const FVector& Extent, const char* Kind) {
        Measure(Kind, [&] { return Hash->ActorLineCheck(Mem, End, Start, Extent, ~0u, 0); },
                [&](const FReference& R) { return R.Line(End, Start, Extent); }, Text(Start) + " to " + Text(End));
    }

    void MoveActor(AActor& A, const FVector& To) {
        Tally& T = Tallies["move (remove, add)"];
        T.HasTests = false;
        const auto Start = Clock::now();
        Hash->RemoveActor(&A);
        A.Location = To;
        Hash->AddActor(&A);
        T.Nanoseconds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - Start).count());
    }

    void MoveMover(size_t Index, int Frame);
    void WalkPawn(size_t Index);
};

// A mover swings about its home; before each step the engine asks what it would push.
void Host::MoveMover(size_t Index, int Frame) {
    AActor& A = *Scene.Actors[Index];
    const FSceneItem& Item = Scene.Description.Items[Index];
    const float Phase = std::sin(0.05f * float(Frame) + float(Index));
    const FVector& H = Scene.Home[Index];
    const FVector To = {H.X + Item.Swing.X * Phase, H.Y + Item.Swing.Y * Phase, H.Z + Item.Swing.Z * Phase, 0};
    const FRotator Turn = {0, Frame * 91, 0};
    Measure("encroachment", [&] { return Hash->ActorEncroachmentCheck(Mem, &A, To, Turn, ~0u, 0); },
            [&](const FReference& R) { return R.Encroachment(A, To, Turn); }, "mover " + std::to_string(A.Index) + " to " + Text(To));
    MoveActor(A, To);
}

// A pawn sweeps its cylinder along its step before taking it, as an engine moves pawns.
void Host::WalkPawn(size_t Index) {
    AActor& A = *Scene.Actors[Index];
    const FVector From = A.Location;
    FVector To = Around(From, 120);
    To.Z = From.Z;
    const FVector Extent = {A.CollisionRadius, A.CollisionRadius, A.CollisionHeight, 0};
    Trace(From, To, Extent, "swept trace");
    MoveActor(A, To);
}

void Host::RunFrame(int Frame) {
    for (size_t I : Scene.Moving) {
        const FSceneItem::EKind Kind = Scene.Description.Items[I].Kind;
        if (Kind == FSceneItem::EKind::Mover) MoveMover(I, Frame);
        else if (Random() % 4 == 0) WalkPawn(I);
    }
    for (int I = 0; I < 48; ++I) {
        const FVector Eye = AnyActor().Location;
        const float Length = Uniform(256, 4096), Yaw = Uniform(0, 6.2832f), Pitch = Uniform(-0.4f, 0.4f);
        const FVector End = {Eye.X + Length * std::cos(Yaw) * std::cos(Pitch), Eye.Y + Length * std::sin(Yaw) * std::cos(Pitch),
                             Eye.Z + Length * std::sin(Pitch), 0};
        Trace(Eye, End, {}, "trace");
    }
    for (int I = 0; I < 24; ++I) {
        const FVector At = Around(AnyActor().Location, 400), Extent = {34, 34, 78, 0};
        Measure("point check", [&] { return Hash->ActorPointCheck(Mem, At, Extent, ~0u, 0); },
                [&](const FReference& R) { return R.Point(At, Extent); }, Text(At));
    }
    for (int I = 0; I < 8; ++I) {
        const FVector At = AnyActor().Location;
        const float R = Uniform(256, 1024);
        Tallies["radius check"].HasTests = false;
        Measure("radius check", [&] { return Hash->ActorRadiusCheck(Mem, At, R, ~0u, 1); },
                [&](const FReference& Ref) { return Ref.Radius(At, R, true); }, Text(At) + " radius " + std::to_string(R));
    }
}

double Median(std::vector<double> V) {
    if (V.empty()) return 0;
    std::nth_element(V.begin(), V.begin() + V.size() / 2, V.end());
    return V[V.size() / 2];
}

void Host::PrintSummary() const {
    std::printf("\n%-20s %9s %10s %10s %11s %11s %10s\n", "query", "count", "mean ns", "median ns", "candidates",
                "exact tests", "hits");
    std::printf("%-20s %9s %10s %10s %11s %11s %10s\n", "", "", "", "", "per query", "per query", "per query");
    for (const auto& [Kind, T] : Tallies) {
        const double N = double(T.Nanoseconds.size());
        double Sum = 0;
        for (double Ns : T.Nanoseconds) Sum += Ns;
        const bool Move = Kind.rfind("move", 0) == 0;
        char Candidates[16] = "-", Tests[16] = "-", Hits[16] = "-";
        if (!Move) {
            std::snprintf(Candidates, sizeof Candidates, "%.1f", double(T.Candidates) / N);
            std::snprintf(Hits, sizeof Hits, "%.2f", double(T.Hits) / N);
            if (T.HasTests) std::snprintf(Tests, sizeof Tests, "%.1f", double(T.Tests) / N);
        }
        std::printf("%-20s %9.0f %10.0f %10.0f %11s %11s %10s\n", Kind.c_str(), N, Sum / N, Median(T.Nanoseconds),
                    Candidates, Tests, Hits);
    }
}

void PrintGrid(const FVoxtrelView& Vox) {
    Grid& G = *Vox.Grid;
    int Listed = 0, Busiest = 0, Empty = 0;
    const int Cells = G.Size.X * G.Size.Y * G.Size.Z;
    for (int I = 0; I < Cells; ++I) {
        const int N = G.Nodes[I].Actors.Num();
        Listed += N;
        Busiest = std::max(Busiest, N);
        Empty += N == 0;
    }
    std::printf("grid: %d x %d x %d cells of 512 units over (%.0f,%.0f,%.0f)-(%.0f,%.0f,%.0f)\n", G.Size.X, G.Size.Y,
                G.Size.Z, G.Min.X, G.Min.Y, G.Min.Z, G.Max.X, G.Max.Y, G.Max.Z);
    std::printf("      %d entries in the global list; %d listings in cells, %.2f per occupied cell, busiest %d; %d%% of cells empty\n",
                G.Global.Num(), Listed, Cells > Empty ? double(Listed) / (Cells - Empty) : 0.0, Busiest,
                Cells ? 100 * Empty / Cells : 0);
}

void PrintLevel(const FScene& Scene, const std::string& Name) {
    int Count[4] = {};
    for (const FSceneItem& Item : Scene.Description.Items) ++Count[int(Item.Kind)];
    const FSceneDescription& D = Scene.Description;
    std::printf("level: %s, %zu actors (%d boxes, %d pawns, %d brushes, %d movers) within (%.0f,%.0f,%.0f)-(%.0f,%.0f,%.0f)\n",
                Name.c_str(), D.Items.size(), Count[0], Count[1], Count[2], Count[3], D.Min.X, D.Min.Y, D.Min.Z,
                D.Max.X, D.Max.Y, D.Max.Z);
}

// Top-down picture: cell occupancy as a heat map, the global list's actors outlined,
// and a few traces with the cells each one visited.
void WriteSvg(const std::string& Path, const FVoxtrelView& Vox, FScene& Scene, FactoryFunc Factory) {
    Grid& G = *Vox.Grid;
    const float Scale = 900.f / std::max(G.Size.X, G.Size.Y) / 512.f;
    const auto X = [&](float W) { return (W - G.Min.X) * Scale; };
    const auto Y = [&](float W) { return (W - G.Min.Y) * Scale; };
    const float Cell = 512 * Scale;
    std::ofstream Out(Path);
    Out << "<svg xmlns='http://www.w3.org/2000/svg' width='" << G.Size.X * Cell + 20 << "' height='" << G.Size.Y * Cell + 60
        << "'>\n<rect width='100%' height='100%' fill='white'/>\n<g transform='translate(10,10)'>\n";
    int Busiest = 1;
    std::vector<int> Column(G.Size.X * G.Size.Y);
    for (int CX = 0; CX < G.Size.X; ++CX)
        for (int CY = 0; CY < G.Size.Y; ++CY) {
            for (int CZ = 0; CZ < G.Size.Z; ++CZ) Column[CX * G.Size.Y + CY] += G.Node(CX, CY, CZ).Actors.Num();
            Busiest = std::max(Busiest, Column[CX * G.Size.Y + CY]);
        }
    for (int CX = 0; CX < G.Size.X; ++CX)
        for (int CY = 0; CY < G.Size.Y; ++CY) {
            const int Shade = 255 - 255 * Column[CX * G.Size.Y + CY] / Busiest;
            Out << "<rect x='" << CX * Cell << "' y='" << CY * Cell << "' width='" << Cell << "' height='" << Cell
                << "' fill='rgb(255," << Shade << "," << Shade << ")' stroke='#ddd' stroke-width='0.5'/>\n";
        }
    for (ActorInfo* E : G.Global)
        Out << "<rect x='" << X(E->BoxMin.X) << "' y='" << Y(E->BoxMin.Y) << "' width='" << (E->BoxMax.X - E->BoxMin.X) * Scale
            << "' height='" << (E->BoxMax.Y - E->BoxMin.Y) * Scale
            << "' fill='none' stroke='#1f5fbf' stroke-width='1.5' stroke-dasharray='6,3'/>\n";

    // Which cells a trace visits shows through a second hash of the same level that
    // holds one small probe in every cell: the probes tested are the cells scanned.
    FCollisionHashBase* Probes = Factory(Scene.Level.Level());
    std::map<AActor*, std::pair<int, int>> CellOfProbe;
    for (int CX = 0; CX < G.Size.X; ++CX)
        for (int CY = 0; CY < G.Size.Y; ++CY)
            for (int CZ = 0; CZ < G.Size.Z; ++CZ) {
                AActor& P = Scene.Level.SpawnBox({G.Min.X + CX * 512 + 256, G.Min.Y + CY * 512 + 256, G.Min.Z + CZ * 512 + 256, 0}, {1, 1, 1, 0});
                Probes->AddActor(&P);
                CellOfProbe[&P] = {CX, CY};
            }
    const char* Colours[] = {"#2a9d8f", "#e76f51", "#8e44ad", "#f4a261"};
    std::mt19937 Random(3);
    FStandInMemStack Mem;
    for (int T = 0; T < 4; ++T) {
        const FVector A = Scene.Actors[Random() % Scene.Actors.size()]->Location;
        const float Yaw = float(T) * 1.3f + 0.4f, Length = 3000.f + 1500.f * float(T);
        const FVector B = {A.X + Length * std::cos(Yaw), A.Y + Length * std::sin(Yaw), A.Z + 200, 0};
        const FVector Extent = T % 2 ? FVector{120, 120, 60, 0} : FVector{};
        FStandInPrimitiveCalls::Calls().clear();
        FStandInPrimitiveCalls::Enable(true);
        Probes->ActorLineCheck(Mem, B, A, Extent, ~0u, 0);
        FStandInPrimitiveCalls::Enable(false);
        std::set<std::pair<int, int>> Visited;
        for (const FPrimitiveCall& Call : FStandInPrimitiveCalls::Calls())
            if (CellOfProbe.count(Call.Owner)) Visited.insert(CellOfProbe[Call.Owner]);
        for (auto [CX, CY] : Visited)
            Out << "<rect x='" << CX * Cell << "' y='" << CY * Cell << "' width='" << Cell << "' height='" << Cell
                << "' fill='" << Colours[T] << "' fill-opacity='0.3'/>\n";
        Out << "<line x1='" << X(A.X) << "' y1='" << Y(A.Y) << "' x2='" << X(B.X) << "' y2='" << Y(B.Y) << "' stroke='"
            << Colours[T] << "' stroke-width='" << (T % 2 ? 3 : 1.5) << "'/>\n";
    }
    FStandInPrimitiveCalls::Calls().clear();
    delete Probes;
    Out << "</g>\n<text x='10' y='" << G.Size.Y * Cell + 40
        << "' font-family='sans-serif' font-size='14'>cells by entries (white: none, red: most); dashed: global list; "
           "lines: traces, shaded: the cells each visited (thick: with extent)</text>\n</svg>\n";
}

}  // namespace

int main(int argc, char** argv) {
    Options O;
    if (!ParseOptions(argc, argv, O)) {
        std::fputs(Usage, stderr);
        return 2;
    }
    void* Module = dlopen(O.Plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Module) {
        std::fprintf(stderr, "cannot load %s: %s\n", O.Plugin.c_str(), dlerror());
        return 1;
    }
    auto Factory = reinterpret_cast<FactoryFunc>(dlsym(Module, "GNewCollisionHash"));
    if (!Factory) {
        std::fprintf(stderr, "%s has no GNewCollisionHash\n", O.Plugin.c_str());
        return 1;
    }
    VoxtrelView = reinterpret_cast<decltype(VoxtrelView)>(dlsym(Module, "GVoxtrelView"));
    if (!VoxtrelView) {
        std::fprintf(stderr, "%s has no GVoxtrelView\n", O.Plugin.c_str());
        return 1;
    }

    FSceneDescription Description;
    std::string Name = "default arena";
    if (!O.SceneFile.empty()) {
        std::string Error;
        if (!LoadSceneFile(O.SceneFile, Description, Error)) {
            std::fprintf(stderr, "%s\n", Error.c_str());
            return 1;
        }
        Name = O.SceneFile;
    } else if (O.Random) {
        Description = RandomScene(O.Seed, O.Actors);
        Name = "random scene " + std::to_string(O.Seed);
    } else {
        Description = DefaultArena();
    }

    std::printf("Voxtrel demo host, plug-in %s\n", O.Plugin.c_str());
    FScene Scene(Description);
    PrintLevel(Scene, Name);
    StandInLog().EchoTo(stdout, "  engine log: ");
    StandInError().EchoTo(stdout, "  engine error: ");
    FCollisionHashBase* Hash = Factory(Scene.Level.Level());
    {
        Host H(Hash, Scene, O.Verify);
        H.HashEverything();
        PrintGrid(VoxtrelView(Hash));

        const bool Live = isatty(STDERR_FILENO);
        auto LastProgress = Clock::now();
        for (int Frame = 0; Frame < O.Frames; ++Frame) {
            H.RunFrame(Frame);
            if (Live && Clock::now() - LastProgress > std::chrono::milliseconds(250)) {
                std::fprintf(stderr, "\rframe %d of %d", Frame + 1, O.Frames);
                LastProgress = Clock::now();
            }
        }
        if (Live) std::fprintf(stderr, "\r%*s\r", 30, "");
        std::printf("ran %d frames\n", O.Frames);
        H.PrintSummary();
        if (O.Verify)
            std::printf("\nverify: %llu answers checked against a brute-force scan: %s\n", H.Verified(),
                        H.Disagreements() ? (std::to_string(H.Disagreements()) + " differ").c_str() : "all agree");
        if (!O.Svg.empty()) {
            StandInLog().EchoTo(nullptr);  // the probe hash's own lines are not the level's
            WriteSvg(O.Svg, VoxtrelView(Hash), Scene, Factory);
            std::printf("wrote %s\n", O.Svg.c_str());
        }
        delete Hash;
        StandInLog().EchoTo(nullptr);
        dlclose(Module);
        return H.Disagreements() ? 3 : 0;
    }
}
