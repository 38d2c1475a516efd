// A level of 8 × 8 × 8 cells over [0, 4096] with its collision hash, made by the
// plug-in's factory as the engine makes it.
#pragma once

#include <algorithm>
#include <limits>

#include "Fixtures.h"

// Gives each test a fresh level and hash, helpers that spawn an actor and file it in the hash in
// one step, and shorthands for the line and point checks. Tests call Record, run a query, then
// compare Tested, the primitives tried in call order, with Actors, the results in list order.
// Cells are 512 units wide.
class HashTest : public EngineTest {
protected:
    FStandInLevel Level{{V(0, 0, 0), V(4096, 4096, 4096)}};
    FVoxtrel* Hash = nullptr;
    FStandInMemStack Mem{4096};

    void SetUp() override {
        EngineTest::SetUp();
        Hash = static_cast<FVoxtrel*>(GNewCollisionHash(Level.Level()));
        // Drops whatever making the hash left in the logs and other records, so a test sees only
        // its own.
        Clear();
    }
    void TearDown() override {
        FStandInPrimitiveCalls::Enable(false);
        FStandInPrimitiveCalls::Calls().clear();
        // The hash goes before Level, which as a member outlives TearDown.
        delete Hash;
        EngineTest::TearDown();
    }

    AActor& Pawn(FVector At, float Radius = 20, float Height = 40, uint32_t Flags = 1) {
        AActor& A = Level.SpawnPawn(At, Radius, Height, Flags);
        Hash->AddActor(&A);
        return A;
    }
    AActor& Box(FVector At, FVector Half, uint32_t Flags = 1) {
        AActor& A = Level.SpawnBox(At, Half, Flags);
        Hash->AddActor(&A);
        return A;
    }
    AActor& Brush(FVector At, FVector Half, UClass* Class = &ABrush::PrivateStaticClass) {
        AActor& A = Level.SpawnBrush(At, {V(-Half.X, -Half.Y, -Half.Z), Half}, Class);
        Hash->AddActor(&A);
        return A;
    }

    ActorInfo* EntryOf(AActor& A) { return FActorPool::Lookup(Hash->AIH, A.HashSlot); }
    // Counts listings in the grid's cells only, repeats within a cell included: an entry filed
    // across one cell face gives 2, one that is in no cell gives 0.
    int CellsListing(const ActorInfo* Entry) {
        int Count = 0;
        Grid& G = *Hash->Grid;
        for (int X = 0; X < G.Size.X; ++X)
            for (int Y = 0; Y < G.Size.Y; ++Y)
                for (int Z = 0; Z < G.Size.Z; ++Z) {
                    auto& L = G.Node(X, Y, Z).Actors;
                    Count += int(std::count(L.begin(), L.end(), Entry));
                }
        return Count;
    }

    static std::vector<AActor*> Actors(const FCheckResult* R) {
        std::vector<AActor*> Out;
        for (; R; R = R->Next) Out.push_back(R->Actor);
        return Out;
    }
    // Orders by address, which means nothing in itself but lets two lists be compared when order
    // does not matter.
    static std::vector<AActor*> Sorted(std::vector<AActor*> A) {
        std::sort(A.begin(), A.end());
        return A;
    }
    // Owners of the primitive tests made since recording began, in call order.
    static std::vector<AActor*> Tested() {
        std::vector<AActor*> Out;
        for (const FPrimitiveCall& Call : FStandInPrimitiveCalls::Calls()) Out.push_back(Call.Owner);
        return Out;
    }
    static void Record() {
        // Cleared first, so calls from an earlier recording are not counted; recording then stays
        // on until it is disabled, at the latest in TearDown.
        FStandInPrimitiveCalls::Calls().clear();
        FStandInPrimitiveCalls::Enable(true);
    }

    // End comes before Start, in the order ActorLineCheck takes them.
    FCheckResult* Line(FVector End, FVector Start, FVector Extent = {}, uint32_t Mask = ~0u, uint8_t Node = 0) {
        return Hash->ActorLineCheck(Mem, End, Start, Extent, Mask, Node);
    }
    FCheckResult* Point(FVector At, FVector Extent = {}, uint32_t Mask = ~0u, uint32_t Node = 0) {
        return Hash->ActorPointCheck(Mem, At, Extent, Mask, Node);
    }
};
