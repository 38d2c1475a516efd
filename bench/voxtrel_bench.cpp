// The same scenes and queries through Voxtrel, Bullet's dynamic AABB tree, Boost's
// R-trees (quadratic and R*) and a brute-force scan. Every peer runs the same exact test
// (the actor's box primitive) on its candidates, and before a row is timed its answers
// are checked against the brute-force scan's. The timed loop does the same work for every
// peer: the query, a walk over its hits, and one return of the engine's memory stack per
// 16 queries (only Voxtrel puts results there, but every peer pays for the return).
// Each row runs warm (the query alone, over and over) and cold (the caches evicted
// before every query, which is timed alone), the way a game frame runs its queries
// after other work.
// Built with VOXTREL_COUNT (as voxtrel_count, which bench/count.sh runs under callgrind)
// nothing is timed: each row counts its first --queries=N queries (256), warm and then
// cold, and dumps the counts under its name. The timing build holds none of that code,
// so its timed paths are compiled and laid out as they would be without it.
#include <benchmark/benchmark.h>

#include <BulletCollision/BroadphaseCollision/btDbvt.h>

#include <boost/iterator/function_output_iterator.hpp>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sys/resource.h>
#ifdef VOXTREL_COUNT
#include <valgrind/callgrind.h>
#endif

#include "BspMap.h"
#include "Scene.h"
#include "Voxtrel.h"

#ifndef BULLET_BUILD
#define BULLET_BUILD "Debian's library"
#endif

namespace {

namespace bg = boost::geometry;
namespace bgi = bg::index;
using P3 = bg::model::point<float, 3, bg::cs::cartesian>;
using B3 = bg::model::box<P3>;
using S3 = bg::model::segment<P3>;
using Value = std::pair<B3, AActor*>;

enum class EOp { Point, Box, Radius, Trace512, Trace4096, Trace16384, Swept, Encroach, Move };
const char* OpName(EOp Op) {
    const char* Names[] = {"point", "box", "radius", "trace512", "trace4096", "trace16384", "swept", "encroach", "move"};
    return Names[int(Op)];
}

struct FQuery {
    FVector A, B, Extent;
    float Radius;
    AActor* Actor;
    btDbvtNode* Leaf;  // the actor's leaf in Bullet's tree, kept as a Bullet user keeps it
};

// What a peer reports for one query: the hits, and when checking, the actors hit and the
// work done (counted only then, so that the timed loops count nothing but hits).
struct FAnswer {
    std::set<AActor*>* Hits = nullptr;  // set only when checking
    unsigned Candidates = 0, Tests = 0, Found = 0;
};

FBox BoxOf(AActor* A) { return A->GetPrimitive()->GetCollisionBoundingBox(A); }

FVector Add(const FVector& A, const FVector& B) { return {A.X + B.X, A.Y + B.Y, A.Z + B.Z, 0}; }
FVector Sub(const FVector& A, const FVector& B) { return {A.X - B.X, A.Y - B.Y, A.Z - B.Z, 0}; }

// What the trees file: the actor's box, grown to hold its location, which the radius
// check measures (a brush's pivot may lie far from its box).
FBox IndexBox(AActor* A) {
    FBox B = BoxOf(A);
    const FVector& L = A->Location;
    B.Min = {std::min(B.Min.X, L.X), std::min(B.Min.Y, L.Y), std::min(B.Min.Z, L.Z), 0};
    B.Max = {std::max(B.Max.X, L.X), std::max(B.Max.Y, L.Y), std::max(B.Max.Z, L.Z), 0};
    return B;
}

void Hit(AActor* A, FAnswer& Out) {
    ++Out.Found;
    if (Out.Hits) Out.Hits->insert(A);
}
void Tested(FAnswer& Out) {
    if (Out.Hits) ++Out.Candidates, ++Out.Tests;
}

// The exact tests every peer shares.
void TestPoint(AActor* A, const FQuery& Q, FAnswer& Out) {
    FCheckResult R{};
    Tested(Out);
    if (A->GetPrimitive()->PointCheck(R, A, Q.A, Q.Extent, 0) == 0) Hit(A, Out);
}
void TestLine(AActor* A, const FQuery& Q, FAnswer& Out) {
    FCheckResult R{};
    Tested(Out);
    if (A->GetPrimitive()->LineCheck(R, A, Q.B, Q.A, Q.Extent, 0) == 0) Hit(A, Out);
}
void TestRadius(AActor* A, const FQuery& Q, FAnswer& Out) {
    if (Out.Hits) ++Out.Candidates;
    const float DX = A->Location.X - Q.A.X, DY = A->Location.Y - Q.A.Y, DZ = A->Location.Z - Q.A.Z;
    if (Q.Radius * Q.Radius >= DX * DX + DY * DY + DZ * DZ) Hit(A, Out);
}
bool IsBrush(const AActor* A) { return A->Brush && A->Class->IsChildOf(&ABrush::PrivateStaticClass); }

bool Overlap(const FBox& A, const FBox& B) {
    return A.Min.X <= B.Max.X && B.Min.X <= A.Max.X && A.Min.Y <= B.Max.Y && B.Min.Y <= A.Max.Y &&
           A.Min.Z <= B.Max.Z && B.Min.Z <= A.Max.Z;
}

// Q.Actor placed at Q.A asks which others its primitive overlaps, by the engine's rules:
// moving brushes never meet, a moving brush pushes only what may be pushed, and a brush
// is met through its box (2 units wider, as the hash files it), which may lie far from
// the pivot the test is put to.
void TestEncroach(AActor* C, const FQuery& Q, FAnswer& Out) {
    if (C == Q.Actor || (IsBrush(C) && !(C->PlacementFlags & AActor::StaysInPlace))) return;
    if (IsBrush(Q.Actor) && !(C->CollisionFlags & AActor::Encroachable)) return;
    if (IsBrush(C)) {
        FBox B = BoxOf(C);
        B.Min = Sub(B.Min, {2, 2, 2, 0}), B.Max = Add(B.Max, {2, 2, 2, 0});
        if (!Overlap(B, BoxOf(Q.Actor))) return;
    }
    Tested(Out);
    FCheckResult R{};
    const FVector Extent{C->CollisionRadius, C->CollisionRadius, C->CollisionHeight, 0};
    if (Q.Actor->GetPrimitive()->PointCheck(R, Q.Actor, C->Location, Extent, 0) == 0) Hit(C, Out);
}

// Moves the actor there for the length of a scope.
struct Placed {
    Placed(AActor* A, const FVector& At) : Actor(A), Saved(A->Location) { A->Location = At; }
    ~Placed() { Actor->Location = Saved; }
    AActor* Actor;
    FVector Saved;
};

btDbvtVolume VolumeOf(const FBox& B) {
    return btDbvtVolume::FromMM(btVector3(B.Min.X, B.Min.Y, B.Min.Z), btVector3(B.Max.X, B.Max.Y, B.Max.Z));
}

// One scene with every peer's structure built over it, each the way its users build a
// level they load whole: Bullet's tree rebuilt top-down after the bulk insertion, Boost's
// trees packed from the whole set.
struct FWorld {
    explicit FWorld(const FSceneDescription& D, bool FarPivot) : Scene(D) {
        if (FarPivot) AddFarPivotBrush();
        Hash = static_cast<FVoxtrel*>(GNewCollisionHash(Scene.Level.Level()));
        Mem.AllocateNewChunk(64);  // the engine's stack always has a chunk in use
        std::vector<Value> Values;
        for (AActor* A : Scene.Actors) {
            Hash->AddActor(A);
            Leaves.push_back(Dbvt.insert(VolumeOf(IndexBox(A)), A));
            Values.push_back(ValueOf(A));
        }
        Dbvt.optimizeTopDown();
        Quadratic = decltype(Quadratic)(Values.begin(), Values.end());
        RStar = decltype(RStar)(Values.begin(), Values.end());
    }
    ~FWorld() { delete Hash; }
    static Value ValueOf(AActor* A) {
        const FBox B = IndexBox(A);
        return {B3(P3(B.Min.X, B.Min.Y, B.Min.Z), P3(B.Max.X, B.Max.Y, B.Max.Z)), A};
    }
    // A brush whose pivot lies 20,000 units from its 256-unit box, as a level's stray
    // brush does.
    void AddFarPivotBrush() {
        std::vector<FVector> Points;
        for (float X : {19872.f, 20128.f})
            for (float YZ : {-128.f, 128.f}) Points.push_back({X, YZ, YZ, 0}), Points.push_back({X, -YZ, YZ, 0});
        AActor& A = Scene.Level.SpawnBrush({-10000, 0, 0, 0}, Points, &ABrush::PrivateStaticClass);
        A.PlacementFlags |= AActor::StaysInPlace;
        Scene.Actors.push_back(&A);
        Scene.Home.push_back(A.Location);
    }

    FScene Scene;
    FVoxtrel* Hash;
    FStandInMemStack Mem{1 << 20};
    btDbvt Dbvt;
    std::vector<btDbvtNode*> Leaves;  // in actor order
    btAlignedObjectArray<const btDbvtNode*> Stack;
    bgi::rtree<Value, bgi::quadratic<16>> Quadratic;
    bgi::rtree<Value, bgi::rstar<16>> RStar;
    std::map<EOp, std::vector<FQuery>> Queries;
    std::map<EOp, std::vector<std::set<AActor*>>> Truth;  // the brute-force scan's answers
};

// ---- the peers ----------------------------------------------------------------------

// Voxtrel answers through the engine's interface; its exact tests are the primitive calls.
// Only a checked query marks and returns the memory stack and reads the primitives'
// counter: the timed loop pays for none of that, as the other peers do not.
struct VoxtrelPeer {
    static void Run(FWorld& W, EOp Op, const FQuery& Q, FAnswer& Out) {
        if (Out.Hits) return Checked(W, Op, Q, Out);
        for (FCheckResult* R = Query(W, Op, Q); R; R = R->Next) Hit(R->Actor, Out);
    }
    [[gnu::always_inline]] static FCheckResult* Query(FWorld& W, EOp Op, const FQuery& Q) {
        FVoxtrel& H = *W.Hash;
        switch (Op) {
            case EOp::Point:
            case EOp::Box: return H.ActorPointCheck(W.Mem, Q.A, Q.Extent, ~0u, 0);
            case EOp::Radius: return H.ActorRadiusCheck(W.Mem, Q.A, Q.Radius, ~0u, 0);
            case EOp::Encroach: return H.ActorEncroachmentCheck(W.Mem, Q.Actor, Q.A, {}, ~0u, 0);
            case EOp::Move: return Move(W, Q), nullptr;
            default: return H.ActorLineCheck(W.Mem, Q.B, Q.A, Q.Extent, ~0u, 0);
        }
    }
    [[gnu::noinline]] static void Checked(FWorld& W, EOp Op, const FQuery& Q, FAnswer& Out) {
        const FStandInMemStack::FMark Mark = W.Mem.Mark();
        const unsigned long long Before = FStandInPrimitiveCalls::Total();
        for (FCheckResult* R = Query(W, Op, Q); R; R = R->Next) Hit(R->Actor, Out);
        Out.Tests += unsigned(FStandInPrimitiveCalls::Total() - Before);
        Out.Candidates += Examined(*W.Hash);
        W.Mem.Pop(Mark);
    }
    // Entries stamped with the latest query's number.
    static unsigned Examined(const FVoxtrel& H) {
        unsigned N = 0;
        for (const FActorPool* B = H.AIH; B; B = B->Next)
            for (const ActorInfo& E : B->Elements) N += (E.Flags & ActorInfo::InUse) && E.LastQuery == H.QueryCounter;
        return N;
    }
    static void Move(FWorld& W, const FQuery& Q) {
        const FVector Home = Q.Actor->Location;
        W.Hash->RemoveActor(Q.Actor);
        Q.Actor->Location = Q.A;
        W.Hash->AddActor(Q.Actor);
        W.Hash->RemoveActor(Q.Actor);
        Q.Actor->Location = Home;
        W.Hash->AddActor(Q.Actor);
    }
};

void Test(EOp Op, AActor* A, const FQuery& Q, FAnswer& Out) {
    switch (Op) {
        case EOp::Point:
        case EOp::Box: return TestPoint(A, Q, Out);
        case EOp::Radius: return TestRadius(A, Q, Out);
        case EOp::Encroach: return TestEncroach(A, Q, Out);
        default: return TestLine(A, Q, Out);
    }
}

// The box a query's candidates must overlap; an encroaching actor is already placed.
FBox QueryBox(EOp Op, const FQuery& Q) {
    switch (Op) {
        case EOp::Point:
        case EOp::Box: return {Sub(Q.A, Q.Extent), Add(Q.A, Q.Extent)};
        case EOp::Radius: {
            const FVector R{Q.Radius, Q.Radius, Q.Radius, 0};
            return {Sub(Q.A, R), Add(Q.A, R)};
        }
        case EOp::Encroach: return BoxOf(Q.Actor);
        default: {
            const FVector Lo{std::min(Q.A.X, Q.B.X), std::min(Q.A.Y, Q.B.Y), std::min(Q.A.Z, Q.B.Z), 0};
            const FVector Hi{std::max(Q.A.X, Q.B.X), std::max(Q.A.Y, Q.B.Y), std::max(Q.A.Z, Q.B.Z), 0};
            return {Sub(Lo, Q.Extent), Add(Hi, Q.Extent)};
        }
    }
}

// The peers place an encroaching actor themselves, as the collision hash does.
std::optional<Placed> PlaceMover(EOp Op, const FQuery& Q) {
    std::optional<Placed> P;
    if (Op == EOp::Encroach) P.emplace(Q.Actor, Q.A);
    return P;
}

bool IsTrace(EOp Op) { return Op == EOp::Trace512 || Op == EOp::Trace4096 || Op == EOp::Trace16384 || Op == EOp::Swept; }

struct BulletPeer {
    struct Collect : btDbvt::ICollide {
        EOp Op;
        const FQuery* Q;
        FAnswer* Out;
        void Process(const btDbvtNode* Leaf) override { Test(Op, static_cast<AActor*>(Leaf->data), *Q, *Out); }
    };
    static void Run(FWorld& W, EOp Op, const FQuery& Q, FAnswer& Out) {
        if (Op == EOp::Move) return Move(W, Q);
        Collect C;
        C.Op = Op, C.Q = &Q, C.Out = &Out;
        if (IsTrace(Op)) {
            // The broadphase's own ray walk: a segment swept by a box of the extent.
            const btVector3 From(Q.A.X, Q.A.Y, Q.A.Z), To(Q.B.X, Q.B.Y, Q.B.Z);
            btVector3 Dir = To - From;
            const btScalar Length = Dir.length();
            Dir /= Length;
            const btVector3 Inv(Dir[0] == 0 ? BT_LARGE_FLOAT : 1 / Dir[0], Dir[1] == 0 ? BT_LARGE_FLOAT : 1 / Dir[1],
                                Dir[2] == 0 ? BT_LARGE_FLOAT : 1 / Dir[2]);
            unsigned Signs[3] = {Inv[0] < 0, Inv[1] < 0, Inv[2] < 0};
            const btVector3 E(Q.Extent.X, Q.Extent.Y, Q.Extent.Z);
            W.Dbvt.rayTestInternal(W.Dbvt.m_root, From, To, Inv, Signs, Length, -E, E, W.Stack, C);
            return;
        }
        const auto Mover = PlaceMover(Op, Q);
        const FBox B = QueryBox(Op, Q);
        W.Dbvt.collideTV(W.Dbvt.m_root, VolumeOf(B), C);
    }
    static void Move(FWorld& W, const FQuery& Q) {
        const FVector Home = Q.Actor->Location;
        for (const FVector& At : {Q.A, Home}) {
            Q.Actor->Location = At;
            btDbvtVolume V = VolumeOf(IndexBox(Q.Actor));
            W.Dbvt.update(Q.Leaf, V);
        }
    }
};

template <class Tree, Tree FWorld::*Member>
struct BoostPeer {
    static void Run(FWorld& W, EOp Op, const FQuery& Q, FAnswer& Out) {
        Tree& T = W.*Member;
        if (Op == EOp::Move) return Move(T, Q);
        auto Sink = boost::make_function_output_iterator([&](const Value& V) { Test(Op, V.second, Q, Out); });
        if (IsTrace(Op) && Op != EOp::Swept) {
            T.query(bgi::intersects(S3(P3(Q.A.X, Q.A.Y, Q.A.Z), P3(Q.B.X, Q.B.Y, Q.B.Z))), Sink);
            return;
        }
        const auto Mover = PlaceMover(Op, Q);
        const FBox B = QueryBox(Op, Q);
        T.query(bgi::intersects(B3(P3(B.Min.X, B.Min.Y, B.Min.Z), P3(B.Max.X, B.Max.Y, B.Max.Z))), Sink);
    }
    static void Move(Tree& T, const FQuery& Q) {
        const FVector Home = Q.Actor->Location;
        T.remove(FWorld::ValueOf(Q.Actor));
        Q.Actor->Location = Q.A;
        T.insert(FWorld::ValueOf(Q.Actor));
        T.remove(FWorld::ValueOf(Q.Actor));
        Q.Actor->Location = Home;
        T.insert(FWorld::ValueOf(Q.Actor));
    }
};

struct BrutePeer {
    static void Run(FWorld& W, EOp Op, const FQuery& Q, FAnswer& Out) {
        if (Op == EOp::Move) return;
        const auto Mover = PlaceMover(Op, Q);
        for (AActor* A : W.Scene.Actors) Test(Op, A, Q, Out);
    }
};

using RunFunc = void (*)(FWorld&, EOp, const FQuery&, FAnswer&);
const std::pair<const char*, RunFunc> Peers[] = {
    {"voxtrel", &VoxtrelPeer::Run},
    {"bullet-dbvt", &BulletPeer::Run},
    {"boost-quadratic", &BoostPeer<decltype(FWorld::Quadratic), &FWorld::Quadratic>::Run},
    {"boost-rstar", &BoostPeer<decltype(FWorld::RStar), &FWorld::RStar>::Run},
    {"brute-force", &BrutePeer::Run},
};

// ---- scenes and queries ---------------------------------------------------------------

const char* const QueryText =
    "1024 queries of each kind from points uniform over the level: point (no extent); box (half-size 100); "
    "radius 500 (location within the radius); trace512, trace4096, trace16384 (segments of that length, any yaw, "
    "pitch within 0.3 rad); swept (1024 units with a 40 x 40 x 80 box); encroach (a random actor placed up to 200 "
    "units away, which actors it overlaps); move (a random actor there and back: two removes and adds, or two "
    "updates)";

std::vector<FQuery> MakeQueries(FWorld& W, EOp Op, uint32_t Seed) {
    std::mt19937 R(Seed);
    const FVector& Lo = W.Scene.Description.Min;
    const FVector& Hi = W.Scene.Description.Max;
    std::uniform_real_distribution<float> X(Lo.X, Hi.X), Y(Lo.Y, Hi.Y), Z(Lo.Z, Hi.Z), Angle(0, 6.2832f), Tilt(-0.3f, 0.3f),
        Step(-200, 200);
    std::vector<FQuery> Out;
    for (int I = 0; I < 1024; ++I) {
        const size_t Index = R() % W.Scene.Actors.size();
        FQuery Q{{X(R), Y(R), Z(R), 0}, {}, {}, 0, W.Scene.Actors[Index], W.Leaves[Index]};
        const float Length = Op == EOp::Trace512 ? 512 : Op == EOp::Trace4096 ? 4096 : Op == EOp::Trace16384 ? 16384 : 1024;
        const float Yaw = Angle(R), Pitch = Tilt(R);
        Q.B = {Q.A.X + Length * std::cos(Yaw) * std::cos(Pitch), Q.A.Y + Length * std::sin(Yaw) * std::cos(Pitch),
               Q.A.Z + Length * std::sin(Pitch), 0};
        if (Op == EOp::Box) Q.Extent = {100, 100, 100, 0};
        if (Op == EOp::Swept) Q.Extent = {40, 40, 80, 0};
        if (Op == EOp::Radius) Q.Radius = 500;
        if (Op == EOp::Encroach || Op == EOp::Move) Q.A = Add(Q.Actor->Location, {Step(R), Step(R), Step(R) / 4, 0});
        Out.push_back(Q);
    }
    return Out;
}

// Constant density: 2,000 actors over 32k x 32k x 4k, the region growing with the count.
FSceneDescription Scaled(int Actors) {
    const float Ratio = float(Actors) / 2000.f;
    float Side = 32768.f * std::sqrt(Ratio), Height = 4096;
    if (Side > 65536) {
        Height *= (Side / 65536) * (Side / 65536);
        Side = 65536;
    }
    return BoxScene({-Side / 2, -Side / 2, -Height / 2, 0}, {Side / 2, Side / 2, Height / 2, 0}, Actors, 11, false);
}

const char* const InstalledMaps = "/usr/share/games/openarena/baseoa/pak1-maps.pk3";

// Scenes are named "map", "dense", "clustered", "slack", "scaleN", "real:MAP" (a level's
// entities) and "realb:MAP" (its entities and the world's brushes).
FSceneDescription SceneNamed(const std::string& Name) {
    if (Name == "map" || Name == "slack") return BoxScene({-16384, -16384, -2048, 0}, {16384, 16384, 2048, 0}, 2000, 1, false);
    if (Name == "dense") return BoxScene({-4096, -4096, -1024, 0}, {4096, 4096, 1024, 0}, 2000, 2, false);
    if (Name == "clustered") return BoxScene({-16384, -16384, -2048, 0}, {16384, 16384, 2048, 0}, 2000, 3, true);
    if (Name.rfind("scale", 0) == 0) return Scaled(std::stoi(Name.substr(5)));
    FSceneDescription D;
    std::string Error;
    FBspOptions Options;
    Options.Brushes = Name.rfind("realb:", 0) == 0;
    if (!LoadBspScene(InstalledMaps, Name.substr(Name.find(':') + 1), Options, D, Error)) {
        std::fprintf(stderr, "%s\n", Error.c_str());
        std::exit(1);
    }
    return D;
}

std::string Describe(const std::string& Name, const FWorld& W) {
    const FSceneDescription& D = W.Scene.Description;
    size_t Kinds[4] = {};
    for (const FSceneItem& Item : D.Items) ++Kinds[size_t(Item.Kind)];
    char Text[256];
    std::snprintf(Text, sizeof Text, "%.0f x %.0f x %.0f units, %zu actors: %zu boxes, %zu pawns, %zu brushes, %zu movers",
                  D.Max.X - D.Min.X, D.Max.Y - D.Min.Y, D.Max.Z - D.Min.Z, W.Scene.Actors.size(), Kinds[0], Kinds[1],
                  Kinds[2] + (W.Scene.Actors.size() - D.Items.size()), Kinds[3]);
    std::string Out = Text;
    if (Name == "clustered") Out += " in 8 clusters";
    else if (Name == "slack") Out += ", one brush's pivot 20,000 units from its box";
    else if (Name.rfind("real", 0) == 0) {
        std::snprintf(Text, sizeof Text, ", a real level at scale %g", FBspOptions().Scale);
        Out += Text;
    }
    else Out += ", uniform";
    return Out;
}

// One world at a time: the real levels' grids are large, and rows run scene by scene.
std::unique_ptr<FWorld>& CurrentWorld() {
    static std::unique_ptr<FWorld> W;
    return W;
}

FWorld& World(const std::string& Name) {
    static std::string Current;
    std::unique_ptr<FWorld>& W = CurrentWorld();
    if (!W || Current != Name) {
        W.reset();
        W = std::make_unique<FWorld>(SceneNamed(Name), Name == "slack");
        Current = Name;
    }
    return *W;
}

const std::vector<FQuery>& QueriesOf(FWorld& W, EOp Op) {
    auto& Q = W.Queries[Op];
    if (Q.empty()) Q = MakeQueries(W, Op, 1000 + unsigned(Op));
    return Q;
}

const std::vector<std::set<AActor*>>& TruthOf(FWorld& W, EOp Op) {
    auto& T = W.Truth[Op];
    if (T.empty())
        for (const FQuery& Q : QueriesOf(W, Op)) {
            FAnswer A;
            A.Hits = &T.emplace_back();
            BrutePeer::Run(W, Op, Q, A);
        }
    return T;
}

// How the grid files the scene: cells in use, listings per such cell, the fullest cell,
// and the global list.
void CountGrid(benchmark::State& State, const FVoxtrel& H) {
    const Grid& G = *H.Grid;
    double Cells = 0, Listings = 0, Fullest = 0;
    for (int I = 0, N = G.Size.X * G.Size.Y * G.Size.Z; I < N; ++I) {
        const int Here = G.Nodes[I].Actors.Num();
        Cells += Here > 0;
        Listings += Here;
        Fullest = std::max(Fullest, double(Here));
    }
    State.counters["cells"] = Cells;
    State.counters["per_cell"] = Cells ? Listings / Cells : 0;
    State.counters["max_cell"] = Fullest;
    State.counters["global"] = G.Global.Num();
}

// Reads well beyond the per-core caches, so the next query finds its data in memory
// or the shared cache at best.
void EvictCaches() {
    static std::vector<uint8_t> Filler(2 << 20, 1);
    unsigned Sum = 0;
    for (size_t I = 0; I < Filler.size(); I += 64) Sum += Filler[I];
    benchmark::DoNotOptimize(Sum);
}

using Clock = std::chrono::steady_clock;

// What reading the clock twice costs, taken off each cold query's time.
double ClockCost() {
    static const double Cost = [] {
        double Best = 1e9;
        for (int I = 0; I < 10000; ++I) {
            const auto A = Clock::now();
            const auto B = Clock::now();
            Best = std::min(Best, std::chrono::duration<double>(B - A).count());
        }
        return Best;
    }();
    return Cost;
}

long Preemptions() {
    rusage Usage{};
    getrusage(RUSAGE_THREAD, &Usage);
    return Usage.ru_nivcsw;
}

// One query after the caches are evicted, in seconds. The machine is shared: a query
// during which the thread lost its core is timed again (moves and queries may repeat).
double TimeCold(FWorld& W, EOp Op, const FQuery& Q, FAnswer& A, RunFunc Run) {
    double Seconds = 0;
    for (int Try = 0; Try < 10; ++Try) {
        EvictCaches();
        const long Before = Preemptions();
        const auto Start = Clock::now();
        Run(W, Op, Q, A);
        const auto Stop = Clock::now();
        Seconds = std::max(0.0, std::chrono::duration<double>(Stop - Start).count() - ClockCost());
        if (Preemptions() == Before) break;
    }
    return Seconds;
}

// Checks a peer's answers against the brute-force scan, then times it, warm or cold.
void RunRow(benchmark::State& State, const std::string& Scene, EOp Op, size_t PeerIndex, bool Cold) {
    FWorld& W = World(Scene);
    const auto& Queries = QueriesOf(W, Op);
    const RunFunc Run = Peers[PeerIndex].second;
    State.SetLabel(Describe(Scene, W));
    FAnswer Work;
    if (Op != EOp::Move && !Cold) {
        const auto& Truth = TruthOf(W, Op);
        for (size_t I = 0; I < Queries.size(); ++I) {
            std::set<AActor*> Mine;
            FAnswer A;
            A.Hits = &Mine;
            Run(W, Op, Queries[I], A);
            if (Mine != Truth[I]) {
                State.SkipWithError("answers differ from the brute-force scan");
                return;
            }
            Work.Candidates += A.Candidates, Work.Tests += A.Tests, Work.Found += A.Found;
        }
    }
    const FStandInMemStack::FMark Mark = W.Mem.Mark();
    size_t I = 0;
    for (auto _ : State) {
        FAnswer A;
        const FQuery& Q = Queries[I & 1023];
        if (Cold) {
            State.SetIterationTime(TimeCold(W, Op, Q, A, Run));
        } else {
            Run(W, Op, Q, A);
        }
        benchmark::DoNotOptimize(A.Found);
        if ((++I & 15) == 0) W.Mem.Pop(Mark);
    }
    W.Mem.Pop(Mark);
    const double N = double(Queries.size());
    if (!Cold && Op != EOp::Move) {
        State.counters["candidates"] = double(Work.Candidates) / N;
        State.counters["tests"] = double(Work.Tests) / N;
        State.counters["hits"] = double(Work.Found) / N;
    }
    if (PeerIndex == 0) CountGrid(State, *W.Hash);
}

#ifdef VOXTREL_COUNT
size_t CountQueries = 256;  // per row

// A query that does nothing, called the way the peers are.
[[gnu::noinline]] void NoQuery(FWorld&, EOp, const FQuery&, FAnswer&) { asm volatile(""); }

// Outside callgrind the client requests do nothing. Instrumentation is on only while a
// row counts, so building and checking scenes run at the tool's light speed; collection
// is on only around each query. The brute-force scan costs much the same for every
// query, and in large scenes a few of them are enough.
void CountRow(benchmark::State& State, const std::string& Scene, EOp Op, size_t PeerIndex) {
    FWorld& W = World(Scene);
    const auto& Queries = QueriesOf(W, Op);
    const RunFunc Run = Peers[PeerIndex].second;
    size_t N = std::min(Queries.size(), CountQueries);
    if (Run == &BrutePeer::Run) N = std::min(N, std::max<size_t>(16, N * 2000 / W.Scene.Actors.size()));
    State.SetLabel(Describe(Scene, W));
    FAnswer Work;  // the candidates and exact tests of the queries counted
    for (size_t I = 0; I < N && Op != EOp::Move; ++I) {
        std::set<AActor*> Hits;
        FAnswer A;
        A.Hits = &Hits;
        Run(W, Op, Queries[I], A);
        Work.Candidates += A.Candidates, Work.Tests += A.Tests;
    }
    const FStandInMemStack::FMark Mark = W.Mem.Mark();
    const auto Pass = [&](RunFunc Query, bool Cold, bool Collect) {
        for (size_t I = 0; I < N; ++I) {
            FAnswer A;
            if (Cold) EvictCaches();
            if (Collect) CALLGRIND_TOGGLE_COLLECT;
            Query(W, Op, Queries[I], A);
            if (Collect) CALLGRIND_TOGGLE_COLLECT;
            benchmark::DoNotOptimize(A.Found);
            if (((I + 1) & 15) == 0) W.Mem.Pop(Mark);
        }
        W.Mem.Pop(Mark);
    };
    const std::string Name = Scene + "/" + OpName(Op) + "/" + Peers[PeerIndex].first + " " + std::to_string(N);
    const std::string Idle = "idle " + Name, Warm = "warm " + Name, Cold = "cold " + Name;
    CALLGRIND_START_INSTRUMENTATION;
    // What the counting itself costs, taken off the rows' counts.
    Pass(&NoQuery, false, true);
    CALLGRIND_DUMP_STATS_AT(Idle.c_str());
    Pass(Run, false, false);  // fills the simulated caches
    Pass(Run, false, true);
    CALLGRIND_DUMP_STATS_AT(Warm.c_str());
    Pass(Run, true, true);
    CALLGRIND_DUMP_STATS_AT(Cold.c_str());
    CALLGRIND_STOP_INSTRUMENTATION;
    for (auto _ : State) {
    }
    if (Op != EOp::Move) {
        State.counters["candidates"] = double(Work.Candidates) / double(N);
        State.counters["tests"] = double(Work.Tests) / double(N);
    }
    if (PeerIndex == 0) CountGrid(State, *W.Hash);
}

// Takes --queries=N out of the arguments.
void ReadCountFlag(int& argc, char** argv) {
    int Kept = 1;
    for (int I = 1; I < argc; ++I) {
        const std::string Arg = argv[I];
        if (Arg.rfind("--queries=", 0) == 0) CountQueries = std::max(1, std::atoi(Arg.c_str() + 10));
        else argv[Kept++] = argv[I];
    }
    argc = Kept;
}
#endif

std::vector<std::string> RealMaps() {
    std::vector<std::string> Names;
    std::string Error;
    if (!ListBspMaps(InstalledMaps, Names, Error)) benchmark::AddCustomContext("real levels", "absent: " + Error);
    return Names;
}

void RegisterAll() {
    const EOp All[] = {EOp::Point, EOp::Box, EOp::Radius, EOp::Trace512, EOp::Trace4096, EOp::Trace16384, EOp::Swept, EOp::Encroach, EOp::Move};
    // The real levels are many and small: a fixed number of rounds each keeps their part
    // of the run short.
    auto Register = [&](const std::string& Scene, bool Real) {
        for (EOp Op : All)
            for (bool Cold : {false, true})
                for (size_t P = 0; P < std::size(Peers); ++P) {
                    if (Op == EOp::Move && std::string(Peers[P].first) == "brute-force") continue;
                    const std::string Name = Scene + "/" + OpName(Op) + "/" + Peers[P].first + (Cold ? "/cold" : "");
#ifdef VOXTREL_COUNT
                    // A counted row covers its cold side too.
                    if (!Cold)
                        benchmark::RegisterBenchmark(Name.c_str(), [=](benchmark::State& S) { CountRow(S, Scene, Op, P); })->Iterations(1);
                    continue;
#endif
                    auto* B = benchmark::RegisterBenchmark(Name.c_str(), [=](benchmark::State& S) { RunRow(S, Scene, Op, P, Cold); });
                    if (Cold) B->UseManualTime()->Iterations(Real ? 512 : 1024);
                    else if (Real) B->Iterations(2048);
                }
    };
    for (const char* Scene : {"map", "dense", "clustered", "slack"}) Register(Scene, false);
    for (const char* Scene : {"scale500", "scale2000", "scale8000", "scale32000"}) Register(Scene, false);
    for (const std::string& Map : RealMaps()) Register("real:" + Map, true);
    for (const std::string& Map : RealMaps()) Register("realb:" + Map, true);
    benchmark::AddCustomContext("queries", QueryText);
    benchmark::AddCustomContext("bullet-dbvt build", BULLET_BUILD);
    benchmark::AddCustomContext("warm", "the queries over and over; the thread's CPU time per query");
    benchmark::AddCustomContext("cold", "caches evicted before every query by reading 2 MiB; the query timed alone, "
                                        "and again when the thread lost its core meanwhile");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VOXTREL_COUNT
    ReadCountFlag(argc, argv);
#endif
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CurrentWorld().reset();
    return 0;
}
