// Everything the engine can see of the queries and moves, folded into one digest per
// scene and kind of call: the primitive tests made, in order, with every argument and
// the record handed over; the result records, in order, with every field; the entries
// stamped; the query counter; the allocations with their tags and sizes; the log lines;
// the hash slots and hashed locations written; and, at the end, every list of the grid in
// its order. Work on the query code that keeps these digests changes nothing the engine
// sees. A mismatch prints the digest found, to be committed only for a change that is
// meant to change answers.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>

#include "Fixtures.h"

namespace {

// FNV-1a, 64 bits, a 32-bit word at a time: every value folded in is whole words.
class FDigest {
public:
    void Bytes(const void* Data, size_t Size) {
        uint32_t W;
        for (size_t I = 0; I < Size; I += 4) {
            std::memcpy(&W, static_cast<const uint8_t*>(Data) + I, 4);
            Word(W);
        }
    }
    void Word(uint32_t W) { Value = (Value ^ W) * 0x100000001B3ull; }
    void Vector(const FVector& V) { Bytes(&V, sizeof(V)); }
    void Text(const std::wstring& T) {
        Word(uint32_t(T.size()));
        for (wchar_t C : T) Word(uint32_t(C));
    }
    uint64_t Value = 0xCBF29CE484222325ull;
};

// Deterministic on every build: the engine of the draws is fixed by the language, and
// the floats are made from its words here rather than by a library's distribution.
class FDraw {
public:
    explicit FDraw(uint32_t Seed) : Engine(Seed) {}
    float Uniform(float Lo, float Hi) { return Lo + (Hi - Lo) * float(Engine() >> 8) * (1.f / 16777216.f); }
    int Below(int N) { return int(Engine() % uint32_t(N)); }
    bool Chance(float P) { return Uniform(0, 1) < P; }
    // One draw per lane, Z first: the order the recorded digests were taken in. Every
    // draw is sequenced, so that no compiler's order of evaluating arguments changes the
    // scenes.
    FVector Uniform3(const FVector& Lo, const FVector& Hi) {
        const float Z = Uniform(Lo.Z, Hi.Z), Y = Uniform(Lo.Y, Hi.Y);
        return V(Uniform(Lo.X, Hi.X), Y, Z);
    }
    // Two draws in X and Y, Y first; Z stays 0.
    FVector Uniform2(float Lo, float Hi) {
        const float Y = Uniform(Lo, Hi);
        return V(Uniform(Lo, Hi), Y, 0);
    }
    // Roughly normal, from the sum of four uniform draws.
    float Spread(float Sigma) {
        float Sum = 0;
        for (int I = 0; I < 4; ++I) Sum += Uniform(-1, 1);
        return Sum * Sigma * 0.866f;
    }
    FVector UnitDirection() {
        for (;;) {
            const FVector D = Uniform3(V(-1, -1, -0.4f), V(1, 1, 0.4f));
            const float L = std::sqrt(D.X * D.X + D.Y * D.Y + D.Z * D.Z);
            if (L > 0.1f && L <= 1) return V(D.X / L, D.Y / L, D.Z / L);
        }
    }

private:
    std::mt19937 Engine;
};

enum class EKind { Point, Box, Radius, Trace512, Trace4096, Trace16384, Swept, FaceTrace, Encroach, Move, Lists };
const char* KindName(EKind K) {
    const char* Names[] = {"point", "box", "radius", "trace512", "trace4096", "trace16384",
                           "swept", "facetrace", "encroach", "move", "lists"};
    return Names[int(K)];
}
constexpr EKind QueryKinds[] = {EKind::Point,      EKind::Box,   EKind::Radius,    EKind::Trace512, EKind::Trace4096,
                                EKind::Trace16384, EKind::Swept, EKind::FaceTrace, EKind::Encroach};

struct FSceneKind {
    const char* Name;
    FVector Min, Max;
    bool Clustered, Mixed;
};

class FRecordedScene {
public:
    FRecordedScene(const FSceneKind& Kind, uint32_t Seed)
        : Kind(Kind), Draw(Seed), Level({Kind.Min, Kind.Max, V(0, 0, 0)}) {
        Hash = static_cast<FVoxtrel*>(GNewCollisionHash(Level.Level()));
        for (int I = 0; I < 8; ++I) Centres.push_back(Anywhere());
        for (int I = 0; I < 2000; ++I) Spawn();
    }
    ~FRecordedScene() { delete Hash; }
    FRecordedScene(const FRecordedScene&) = delete;
    FRecordedScene& operator=(const FRecordedScene&) = delete;

    std::map<std::string, uint64_t> Run() {
        for (int Round = 0; Round < 10; ++Round) {
            if (Kind.Mixed && Round == 6) Hash->QueryCounter = 0xFFFFFFFFu - 250;
            Churn();
            for (EKind K : QueryKinds)
                for (int I = 0; I < 100; ++I) Query(K);
        }
        RecordLists();
        std::map<std::string, uint64_t> Out;
        for (auto& [K, D] : Digests) Out[std::string(Kind.Name) + "/" + KindName(K)] = D.Value;
        return Out;
    }

private:
    FSceneKind Kind;
    FDraw Draw;
    FStandInLevel Level;
    FVoxtrel* Hash = nullptr;
    FStandInMemStack Mem{4096};
    std::vector<FVector> Centres;
    std::vector<AActor*> Actors;
    std::map<EKind, FDigest> Digests;
    std::unordered_map<const void*, uint32_t> PrimitiveIds;

    // Up to 300 units away in X and Y.
    FVector Nudge(const FVector& L) {
        const FVector D = Draw.Uniform2(-300, 300);
        return V(L.X + D.X, L.Y + D.Y, L.Z);
    }
    FVector Anywhere() {
        return Draw.Uniform3(Kind.Min, Kind.Max);
    }
    FVector Place() {
        if (Kind.Clustered) {
            const FVector& C = Centres[size_t(Draw.Below(int(Centres.size())))];
            const float Sigma = (Kind.Max.X - Kind.Min.X) / 40;
            const float DZ = Draw.Spread(Sigma / 4), DY = Draw.Spread(Sigma);
            return V(C.X + Draw.Spread(Sigma), C.Y + DY, C.Z + DZ);
        }
        if (Kind.Mixed && Draw.Chance(0.1f)) {
            // Beyond the region's faces.
            const FVector P = Anywhere();
            return V(P.X * 1.4f, P.Y, P.Z * 1.3f);
        }
        return Anywhere();
    }
    uint32_t QueryFlags() {
        if (!Kind.Mixed) return 1u;
        const uint32_t Channel = 1u << Draw.Below(3);
        return Channel | (Draw.Chance(0.3f) ? 8u : 0);
    }

    void Spawn() {
        const FVector At = Place();
        AActor* A;
        const int Choice = Kind.Mixed ? Draw.Below(10) : 0;
        if (Choice < 4) {
            const uint32_t Flags = QueryFlags();
            A = &Level.SpawnBox(At, Draw.Uniform3(V(16, 16, 16), V(256, 256, 256)), Flags);
        } else if (Choice == 4) {
            // Too large for the cells: the global list.
            const uint32_t Flags = QueryFlags();
            A = &Level.SpawnBox(At, Draw.Uniform3(V(1200, 1200, 700), V(3000, 3000, 1500)), Flags);
        } else if (Choice < 7) {
            const uint32_t Flags = QueryFlags();
            const float Height = Draw.Uniform(20, 150);
            A = &Level.SpawnPawn(At, Draw.Uniform(10, 120), Height, Flags);
        } else {
            UClass* Classes[] = {&ABrush::PrivateStaticClass, &AMover::PrivateStaticClass, &AActor::PrivateStaticClass};
            const FVector H = Draw.Uniform3(V(20, 20, 20), V(900, 900, 400));
            // Some brushes have their pivot far from their model.
            const FVector O = Draw.Chance(0.2f) ? Draw.Uniform2(-3000, 3000) : V(0, 0, 0);
            const uint32_t Flags = QueryFlags();
            UClass* Class = Classes[Draw.Below(3)];
            A = &Level.SpawnBrush(At, {V(O.X - H.X, O.Y - H.Y, -H.Z), V(O.X + H.X, O.Y + H.Y, H.Z)}, Class, Flags);
            if (Draw.Chance(0.4f)) A->PlacementFlags |= AActor::StaysInPlace;
        }
        if (Kind.Mixed && Draw.Chance(0.3f)) A->CollisionFlags |= AActor::Encroachable;
        if (Kind.Mixed && Draw.Chance(0.15f))
            A->CollisionRadius = Draw.Uniform(100, 600), A->CollisionHeight = Draw.Uniform(100, 600);
        Actors.push_back(A);
        // A primitive is named by the first actor that has it (pawns share the engine's).
        PrimitiveIds.emplace(A->GetPrimitive(), uint32_t(A->Index));
        Hash->AddActor(A);
    }

    AActor* AnyActor() { return Actors[size_t(Draw.Below(int(Actors.size())))]; }
    bool Alive(const AActor* A) const { return UObject::GetIndexedObject(A->Index) == A; }

    // Moves as a game's frames make them; in the mixed scene also removals, additions,
    // new actors and actors the engine destroys without removing them.
    void Churn() {
        FDigest& D = Digests[EKind::Move];
        for (int I = 0; I < 100; ++I) {
            AActor* A = AnyActor();
            Begin();
            const int Choice = Kind.Mixed ? Draw.Below(8) : 0;
            if (Choice < 4) {
                if (!Alive(A)) continue;
                Hash->RemoveActor(A);
                A->Location = Draw.Chance(0.7f) ? Nudge(A->Location) : Place();
                Hash->AddActor(A);
            } else if (Choice == 4) {
                Hash->RemoveActor(A);
            } else if (Choice == 5) {
                Hash->AddActor(A);
            } else if (Choice == 6) {
                Spawn();
                A = Actors.back();
            } else if (Alive(A) && Draw.Chance(0.3f)) {
                Level.Destroy(*A);
            }
            D.Word(uint32_t(Choice));
            D.Word(uint32_t(A->Index));
            D.Word(uint32_t(A->HashSlot));
            D.Vector(A->HashedLocation);
            D.Vector(A->Location);
            End(D);
        }
    }

    void Begin() {
        FStandInMalloc::Reset();
        StandInLog().Clear();
        StandInError().Clear();
        FStandInPrimitiveCalls::Calls().clear();
        FStandInPrimitiveCalls::Enable(true);
    }
    // What every call shares: allocations, log lines, the counter and the stamps.
    void End(FDigest& D) {
        FStandInPrimitiveCalls::Enable(false);
        for (const FAllocationRecord& R : FStandInMalloc::Allocations()) {
            D.Word(R.Size);
            D.Text(R.Tag);
        }
        for (const std::wstring& Line : StandInLog().Lines()) D.Text(Line);
        for (const std::wstring& Line : StandInError().Lines()) D.Text(Line);
        D.Word(Hash->QueryCounter);
        int32_t Base = 0;
        for (const FActorPool* Block = Hash->AIH; Block; Block = Block->Next, Base += 1500)
            for (int32_t Slot = 0; Slot < 1500; ++Slot)
                if (Block->Elements[Slot].LastQuery == Hash->QueryCounter) D.Word(uint32_t(Base + Slot));
    }

    uint32_t PrimitiveId(const void* P) const {
        const auto Known = PrimitiveIds.find(P);
        return !P ? 0 : Known == PrimitiveIds.end() ? 0xFFFFFFFEu : Known->second;
    }
    static uint32_t ActorId(const AActor* A) { return A ? uint32_t(A->Index) : 0xFFFFFFFFu; }

    // A record with its pointers named: the next record by its place in the list (the
    // first one found is 1), actors by index, primitives by the first actor they belong to.
    void RecordResult(FDigest& D, const FCheckResult& R, const std::unordered_map<const void*, uint32_t>& Place) {
        FCheckResult Copy = R;
        const auto Next = Place.find(R.Next);
        const uint32_t Names[3] = {R.Next ? (Next == Place.end() ? 0xEEEEEEEEu : Next->second) : 0, ActorId(R.Actor),
                                   PrimitiveId(R.Primitive)};
        Copy.Next = nullptr;
        Copy.Actor = nullptr;
        Copy.Primitive = nullptr;
        D.Bytes(Names, sizeof(Names));
        D.Bytes(&Copy, sizeof(Copy));
    }

    void Query(EKind K) {
        FDigest& D = Digests[K];
        const uint32_t Mask = Kind.Mixed && Draw.Chance(0.5f) ? QueryFlags() : ~0u;
        const FVector A = Place();
        FCheckResult* R = nullptr;
        Begin();
        switch (K) {
            case EKind::Point: R = Hash->ActorPointCheck(Mem, A, V(0, 0, 0), Mask, 0); break;
            case EKind::Box: {
                const FVector E = Draw.Uniform3(V(10, 10, 10), V(300, 300, 200));
                R = Hash->ActorPointCheck(Mem, A, E, Mask, 3);
                break;
            }
            case EKind::Radius: {
                const int AddActorRadius = Draw.Below(2);
                R = Hash->ActorRadiusCheck(Mem, A, Draw.Uniform(0, 1200), Mask, AddActorRadius);
                break;
            }
            case EKind::Trace512:
            case EKind::Trace4096:
            case EKind::Trace16384:
            case EKind::Swept: {
                const float Length = K == EKind::Trace512 ? 512 : K == EKind::Trace4096 ? 4096 : K == EKind::Trace16384 ? 16384 : 1500;
                const FVector U = Draw.UnitDirection();
                const FVector B = V(A.X + Length * U.X, A.Y + Length * U.Y, A.Z + Length * U.Z);
                const FVector E = K == EKind::Swept ? Draw.Uniform3(V(5, 5, 5), V(200, 200, 150)) : V(0, 0, 0);
                R = Hash->ActorLineCheck(Mem, B, A, E, Mask, 0x80);
                break;
            }
            case EKind::FaceTrace: R = FaceTrace(A, Mask); break;
            default: {
                AActor* Mover = AnyActor();
                if (!Alive(Mover)) break;
                const FVector& L = Mover->Location;
                const FVector Step = Draw.Uniform3(V(-300, -300, -80), V(300, 300, 80));
                const FVector To = V(L.X + Step.X, L.Y + Step.Y, L.Z + Step.Z);
                const FRotator Turn = {Draw.Below(65536), Draw.Below(65536), 0};
                R = Hash->ActorEncroachmentCheck(Mem, Mover, To, Turn, Mask, 0);
            }
        }
        std::vector<const FCheckResult*> List;
        for (const FCheckResult* P = R; P; P = P->Next) List.push_back(P);
        std::unordered_map<const void*, uint32_t> PlaceOf;
        for (size_t I = 0; I < List.size(); ++I) PlaceOf[List[I]] = uint32_t(List.size() - I);
        for (const FPrimitiveCall& Call : FStandInPrimitiveCalls::Calls()) {
            const uint32_t Head[4] = {uint32_t(Call.Kind), PrimitiveId(Call.Primitive), ActorId(Call.Owner), Call.NodeFlags};
            D.Bytes(Head, sizeof(Head));
            D.Vector(Call.A);
            D.Vector(Call.B);
            D.Vector(Call.Extent);
            RecordResult(D, Call.ResultOnEntry, PlaceOf);
        }
        D.Word(uint32_t(List.size()));
        for (const FCheckResult* P : List) RecordResult(D, *P, PlaceOf);
        End(D);
        Mem.Release();
    }

    // A trace lying in a cell face, or with its swept box's face in one, on an axis it
    // does not move along.
    FCheckResult* FaceTrace(FVector A, uint32_t Mask) {
        const FVector E = Draw.Chance(0.5f) ? V(0, 0, 0) : Draw.Uniform3(V(5, 5, 5), V(100, 100, 100));
        FVector B = Place();
        const Grid& G = *Hash->Grid;
        const int Axis = Draw.Below(3);
        const int Cells = Axis == 0 ? G.Size.X : Axis == 1 ? G.Size.Y : G.Size.Z;
        const float Min = Axis == 0 ? G.Min.X : Axis == 1 ? G.Min.Y : G.Min.Z;
        const float Grow = Axis == 0 ? E.X : Axis == 1 ? E.Y : E.Z;
        const float Cell = 512.f * float(Draw.Below(Cells + 1));
        const float Face = Min + Cell + Grow * float(Draw.Below(3) - 1);
        float& LaneA = Axis == 0 ? A.X : Axis == 1 ? A.Y : A.Z;
        float& LaneB = Axis == 0 ? B.X : Axis == 1 ? B.Y : B.Z;
        LaneA = LaneB = Face;
        return Hash->ActorLineCheck(Mem, B, A, E, Mask, 0);
    }

    void RecordLists() {
        FDigest& D = Digests[EKind::Lists];
        Grid& G = *Hash->Grid;
        auto Record = [&](ActorLinkContainer& List) {
            D.Word(uint32_t(List.Num()));
            for (ActorInfo* E : List) D.Word(uint32_t(E->ObjectIndex));
        };
        Record(G.Global);
        for (int I = 0, N = G.Size.X * G.Size.Y * G.Size.Z; I < N; ++I) Record(G.Nodes[I].Actors);
        D.Word(Hash->QueryCounter);
    }
};

const FSceneKind Scenes[] = {
    {"map", V(-16384, -16384, -2048), V(16384, 16384, 2048), false, false},
    {"dense", V(-4096, -4096, -1024), V(4096, 4096, 1024), false, false},
    {"clustered", V(-16384, -16384, -2048), V(16384, 16384, 2048), true, false},
    {"mixed", V(-6000, -6000, -2000), V(6000, 6000, 3000), false, true},
};

const std::map<std::string, uint64_t> Expected = {
    {"clustered/box", 0x8AF335871267F7D9ull},
    {"clustered/encroach", 0xC05C9D2C7618CF92ull},
    {"clustered/facetrace", 0x4765B7FF20F3FB9Full},
    {"clustered/lists", 0x35672D9B4E495872ull},
    {"clustered/move", 0xC3B707FD7A02781Bull},
    {"clustered/point", 0x39158D4D505CCEF2ull},
    {"clustered/radius", 0x38C04C6CED0D1E65ull},
    {"clustered/swept", 0xCBCE52656CDBE421ull},
    {"clustered/trace16384", 0x2E24E72B12D1F08Cull},
    {"clustered/trace4096", 0x8A672601FE9190FDull},
    {"clustered/trace512", 0x5FF84039AF4B8346ull},
    {"dense/box", 0xF0D24F623E223455ull},
    {"dense/encroach", 0xB7A2CACD9205A759ull},
    {"dense/facetrace", 0xA76E70AE88CC7AC8ull},
    {"dense/lists", 0x1810A332BC987ADCull},
    {"dense/move", 0xCF3163D5F2B47AC1ull},
    {"dense/point", 0xC0DBFB455ACB26AFull},
    {"dense/radius", 0x098470A31BEDA7F7ull},
    {"dense/swept", 0x28EA57380B62DFB4ull},
    {"dense/trace16384", 0x140B9EB6FB1198ACull},
    {"dense/trace4096", 0xCCD2E173B12D9337ull},
    {"dense/trace512", 0x4332F51D11DA3D8Eull},
    {"map/box", 0x317829EF1DDBB03Dull},
    {"map/encroach", 0x342A6E2E4DB4414Aull},
    {"map/facetrace", 0x8F6AA3FFCD9D7883ull},
    {"map/lists", 0x6ACC48F5C035D688ull},
    {"map/move", 0x88FEADDE1B2621E1ull},
    {"map/point", 0x7E5AE36D983D71E7ull},
    {"map/radius", 0x8B0E592F7CA59FB8ull},
    {"map/swept", 0x430BBC5B945F5A9Full},
    {"map/trace16384", 0xE1E4A3DEA0411D33ull},
    {"map/trace4096", 0xBBD4399BE8064ECEull},
    {"map/trace512", 0x885249E63DE83F66ull},
    {"mixed/box", 0x1ABA05B771FD4DDCull},
    {"mixed/encroach", 0x4AE59B2EBF7FB687ull},
    {"mixed/facetrace", 0x68BA21187B1110ECull},
    {"mixed/lists", 0x5B5218E5B67C8DE2ull},
    {"mixed/move", 0x068003C85B97A56Dull},
    {"mixed/point", 0xBE27D5705E9E300Bull},
    {"mixed/radius", 0x0011448DA1FBB36Eull},
    {"mixed/swept", 0xF93DA1AB5FD06D6Dull},
    {"mixed/trace16384", 0x99120E40C7A34678ull},
    {"mixed/trace4096", 0xB23929EDFC3B7290ull},
    {"mixed/trace512", 0x4F4415B1E3340BC5ull},
};

}  // namespace

TEST_F(EngineTest, EveryObservableEffectOfTheQueriesKeepsItsDigest) {
    uint32_t Seed = 1;
    for (const FSceneKind& Kind : Scenes) {
        FRecordedScene Scene(Kind, Seed++);
        for (const auto& [Name, Digest] : Scene.Run()) {
            char Line[96];
            std::snprintf(Line, sizeof(Line), "{\"%s\", 0x%016llXull},", Name.c_str(), (unsigned long long)Digest);
            const auto Known = Expected.find(Name);
            EXPECT_TRUE(Known != Expected.end() && Known->second == Digest) << Line;
        }
    }
}
