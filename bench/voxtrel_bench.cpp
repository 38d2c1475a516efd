// The same scenes and queries through Voxtrel, Bullet's dynamic AABB tree, Boost's
// R-trees (quadratic and R*) and a brute-force scan. Every peer runs the same exact test
// (the actor's box primitive) on its candidates, and before a row is timed its answers
// are checked against the brute-force scan's.
#include <benchmark/benchmark.h>

#include <BulletCollision/BroadphaseCollision/btDbvt.h>

#include <boost/function_output_iterator.hpp>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "Scene.h"
#include "Voxtrel.h"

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
};

// What a peer reports for one query: the actors hit and the work done.
struct FAnswer {
    std::set<AActor*>* Hits = nullptr;  // collected only when checking
    unsigned Candidates = 0, Tests = 0, Found = 0;
};

FBox BoxOf(AActor* A) { return A->GetPrimitive()->GetCollisionBoundingBox(A); }

// The exact tests every peer shares.
void TestPoint(AActor* A, const FQuery& Q, FAnswer& Out) {
    FCheckResult R{};
    ++Out.Candidates, ++Out.Tests;
    if (A->GetPrimitive()->PointCheck(R, A, Q.A, Q.Extent, 0) == 0) {
        ++Out.Found;
        if (Out.Hits) Out.Hits->insert(A);
    }
}
void TestLine(AActor* A, const FQuery& Q, FAnswer& Out) {
    FCheckResult R{};
    ++Out.Candidates, ++Out.Tests;
    if (A->GetPrimitive()->LineCheck(R, A, Q.B, Q.A, Q.Extent, 0) == 0) {
        ++Out.Found;
        if (Out.Hits) Out.Hits->insert(A);
    }
}
void TestRadius(AActor* A, const FQuery& Q, FAnswer& Out) {
    ++Out.Candidates;
    const float DX = A->Location.X - Q.A.X, DY = A->Location.Y - Q.A.Y, DZ = A->Location.Z - Q.A.Z;
    if (Q.Radius * Q.Radius >= DX * DX + DY * DY + DZ * DZ) {
        ++Out.Found;
        if (Out.Hits) Out.Hits->insert(A);
    }
}
// Q.Actor placed at Q.A asks which others its primitive overlaps.
void TestEncroach(AActor* C, const FQuery& Q, FAnswer& Out) {
    if (C == Q.Actor) return;
    ++Out.Candidates, ++Out.Tests;
    FCheckResult R{};
    const FVector Extent{C->CollisionRadius, C->CollisionRadius, C->CollisionHeight, 0};
    if (Q.Actor->GetPrimitive()->PointCheck(R, Q.Actor, C->Location, Extent, 0) == 0) {
        ++Out.Found;
        if (Out.Hits) Out.Hits->insert(C);
    }
}

FVector Add(const FVector& A, const FVector& B) { return {A.X + B.X, A.Y + B.Y, A.Z + B.Z, 0}; }
FVector Sub(const FVector& A, const FVector& B) { return {A.X - B.X, A.Y - B.Y, A.Z - B.Z, 0}; }

// Moves the actor there for the length of a scope.
struct Placed {
    Placed(AActor* A, const FVector& At) : Actor(A), Saved(A->Location) { A->Location = At; }
    ~Placed() { Actor->Location = Saved; }
    AActor* Actor;
    FVector Saved;
};

// One scene with every peer's structure built over it.
struct FWorld {
    explicit FWorld(const FSceneDescription& D) : Scene(D) {
        Hash = static_cast<FVoxtrel*>(GNewCollisionHash(Scene.Level.Level()));
        Mem.AllocateNewChunk(64);  // the engine's stack always has a chunk in use
        for (AActor* A : Scene.Actors) {
            Hash->AddActor(A);
            const FBox B = BoxOf(A);
            Leaves[A] = Dbvt.insert(btDbvtVolume::FromMM(btVector3(B.Min.X, B.Min.Y, B.Min.Z), btVector3(B.Max.X, B.Max.Y, B.Max.Z)), A);
            Quadratic.insert(ValueOf(A));
            RStar.insert(ValueOf(A));
        }
    }
    ~FWorld() { delete Hash; }
    static Value ValueOf(AActor* A) {
        const FBox B = BoxOf(A);
        return {B3(P3(B.Min.X, B.Min.Y, B.Min.Z), P3(B.Max.X, B.Max.Y, B.Max.Z)), A};
    }

    FScene Scene;
    FVoxtrel* Hash;
    FStandInMemStack Mem{1 << 20};
    btDbvt Dbvt;
    std::map<AActor*, btDbvtNode*> Leaves;
    btAlignedObjectArray<const btDbvtNode*> Stack;
    bgi::rtree<Value, bgi::quadratic<16>> Quadratic;
    bgi::rtree<Value, bgi::rstar<16>> RStar;
    std::map<EOp, std::vector<FQuery>> Queries;
};

// ---- the peers ----------------------------------------------------------------------

// Voxtrel answers through the engine's interface; its exact tests are the primitive calls.
struct VoxtrelPeer {
    static void Run(FWorld& W, EOp Op, const FQuery& Q, FAnswer& Out) {
        FVoxtrel& H = *W.Hash;
        const FStandInMemStack::FMark Mark = W.Mem.Mark();
        const unsigned long long Before = FStandInPrimitiveCalls::Total();
        FCheckResult* R = nullptr;
        switch (Op) {
            case EOp::Point:
            case EOp::Box: R = H.ActorPointCheck(W.Mem, Q.A, Q.Extent, ~0u, 0); break;
            case EOp::Radius: R = H.ActorRadiusCheck(W.Mem, Q.A, Q.Radius, ~0u, 0); break;
            case EOp::Encroach: R = H.ActorEncroachmentCheck(W.Mem, Q.Actor, Q.A, {}, ~0u, 0); break;
            case EOp::Move: return Move(W, Q);
            default: R = H.ActorLineCheck(W.Mem, Q.B, Q.A, Q.Extent, ~0u, 0);
        }
        Out.Tests += unsigned(FStandInPrimitiveCalls::Total() - Before);
        for (; R; R = R->Next) {
            ++Out.Found;
            if (Out.Hits) Out.Hits->insert(R->Actor);
        }
        if (Out.Hits) Out.Candidates += Examined(H);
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
        W.Dbvt.collideTV(W.Dbvt.m_root, btDbvtVolume::FromMM(btVector3(B.Min.X, B.Min.Y, B.Min.Z), btVector3(B.Max.X, B.Max.Y, B.Max.Z)), C);
    }
    static void Move(FWorld& W, const FQuery& Q) {
        btDbvtNode* Leaf = W.Leaves[Q.Actor];
        const FVector Home = Q.Actor->Location;
        for (const FVector& At : {Q.A, Home}) {
            Q.Actor->Location = At;
            const FBox B = BoxOf(Q.Actor);
            btDbvtVolume V = btDbvtVolume::FromMM(btVector3(B.Min.X, B.Min.Y, B.Min.Z), btVector3(B.Max.X, B.Max.Y, B.Max.Z));
            W.Dbvt.update(Leaf, V);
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

std::vector<FQuery> MakeQueries(FWorld& W, EOp Op, uint32_t Seed) {
    std::mt19937 R(Seed);
    const FVector& Lo = W.Scene.Description.Min;
    const FVector& Hi = W.Scene.Description.Max;
    std::uniform_real_distribution<float> X(Lo.X, Hi.X), Y(Lo.Y, Hi.Y), Z(Lo.Z, Hi.Z), Angle(0, 6.2832f), Tilt(-0.3f, 0.3f),
        Step(-200, 200);
    std::vector<FQuery> Out;
    for (int I = 0; I < 1024; ++I) {
        FQuery Q{{X(R), Y(R), Z(R), 0}, {}, {}, 0, W.Scene.Actors[R() % W.Scene.Actors.size()]};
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

std::map<std::string, std::unique_ptr<FWorld>>& Worlds() {
    static std::map<std::string, std::unique_ptr<FWorld>> W;
    return W;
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

FWorld& World(const std::string& Name) {
    auto& W = Worlds()[Name];
    if (!W) {
        FSceneDescription D;
        if (Name == "map") D = BoxScene({-16384, -16384, -2048, 0}, {16384, 16384, 2048, 0}, 2000, 1, false);
        else if (Name == "dense") D = BoxScene({-4096, -4096, -1024, 0}, {4096, 4096, 1024, 0}, 2000, 2, false);
        else if (Name == "clustered") D = BoxScene({-16384, -16384, -2048, 0}, {16384, 16384, 2048, 0}, 2000, 3, true);
        else D = Scaled(std::stoi(Name.substr(5)));
        W = std::make_unique<FWorld>(D);
    }
    return *W;
}

const std::vector<FQuery>& QueriesOf(FWorld& W, EOp Op) {
    auto& Q = W.Queries[Op];
    if (Q.empty()) Q = MakeQueries(W, Op, 1000 + unsigned(Op));
    return Q;
}

// Checks a peer's answers against the brute-force scan, then times it.
void RunRow(benchmark::State& State, const std::string& Scene, EOp Op, size_t PeerIndex) {
    FWorld& W = World(Scene);
    const auto& Queries = QueriesOf(W, Op);
    const RunFunc Run = Peers[PeerIndex].second;
    FAnswer Work;
    if (Op != EOp::Move) {
        for (const FQuery& Q : Queries) {
            std::set<AActor*> Mine, Truth;
            FAnswer A, B;
            A.Hits = &Mine, B.Hits = &Truth;
            Run(W, Op, Q, A);
            BrutePeer::Run(W, Op, Q, B);
            if (Mine != Truth) {
                State.SkipWithError("answers differ from the brute-force scan");
                return;
            }
            Work.Candidates += A.Candidates, Work.Tests += A.Tests, Work.Found += A.Found;
        }
    }
    size_t I = 0;
    for (auto _ : State) {
        FAnswer A;
        Run(W, Op, Queries[I++ & 1023], A);
        benchmark::DoNotOptimize(A.Found);
    }
    const double N = double(Queries.size());
    State.counters["candidates"] = double(Work.Candidates) / N;
    State.counters["tests"] = double(Work.Tests) / N;
    State.counters["hits"] = double(Work.Found) / N;
    if (Op == EOp::Move) State.SetItemsProcessed(int64_t(State.iterations()) * 2);  // two moves per round
}

void RegisterAll() {
    const EOp All[] = {EOp::Point, EOp::Box, EOp::Radius, EOp::Trace512, EOp::Trace4096, EOp::Trace16384, EOp::Swept, EOp::Encroach, EOp::Move};
    const EOp Scaling[] = {EOp::Point, EOp::Box, EOp::Trace4096, EOp::Move};
    auto Register = [](const std::string& Scene, EOp Op) {
        for (size_t P = 0; P < std::size(Peers); ++P) {
            if (Op == EOp::Move && std::string(Peers[P].first) == "brute-force") continue;
            const std::string Name = Scene + "/" + OpName(Op) + "/" + Peers[P].first;
            benchmark::RegisterBenchmark(Name.c_str(), [=](benchmark::State& S) { RunRow(S, Scene, Op, P); });
        }
    };
    for (const char* Scene : {"map", "dense", "clustered"})
        for (EOp Op : All) Register(Scene, Op);
    for (const char* Scene : {"scale500", "scale2000", "scale8000", "scale32000"})
        for (EOp Op : Scaling) Register(Scene, Op);
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Worlds().clear();
    return 0;
}
