#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "Fixtures.h"
#include "Grid.h"

namespace {

// A grid over [0, 4096] on every axis: 8 × 8 × 8 cells.
std::vector<FVector> Box8x8x8() { return {V(0, 0, 0), V(4096, 4096, 4096)}; }

// Members are destroyed in reverse order, so the Grid goes before the Level it was built from.
// Keep Level declared first.
class GridTest : public EngineTest {
protected:
    FStandInLevel Level{Box8x8x8()};
    std::unique_ptr<Grid> G;
    std::vector<std::unique_ptr<ActorInfo>> Entries;

    void SetUp() override {
        EngineTest::SetUp();
        G = std::make_unique<Grid>(Level.Level());
        // Building the grid logs a line of its own. Clearing the log afterwards lets the tests
        // expect exact log contents without it.
        StandInLog().Clear();
    }

    // InUse is set by hand because no pool hands out the entry here, and IsValid refuses an entry
    // without it. Init must come before the insertion, which reads the box that Init stores.
    ActorInfo* Hash(AActor& Actor) {
        // The lists keep bare pointers to entries. Holding each entry in its own allocation keeps
        // its address fixed when the vector grows.
        Entries.push_back(std::make_unique<ActorInfo>());
        ActorInfo* Entry = Entries.back().get();
        Entry->Flags = ActorInfo::InUse;
        Entry->Init(&Actor);
        EXPECT_TRUE(G->InsertActorInfo(Entry));
        return Entry;
    }
    // True only for exactly one listing. An entry listed twice in a cell counts as not listed, so
    // CellsListing comes out too low and the duplicate shows up as a failure.
    bool Listed(int X, int Y, int Z, const ActorInfo* Entry) {
        ActorLinkContainer& L = G->Node(X, Y, Z).Actors;
        return std::count(L.begin(), L.end(), Entry) == 1;
    }
    int CellsListing(const ActorInfo* Entry) {
        int Count = 0;
        for (int X = 0; X < G->Size.X; ++X)
            for (int Y = 0; Y < G->Size.Y; ++Y)
                for (int Z = 0; Z < G->Size.Z; ++Z) Count += Listed(X, Y, Z, Entry);
        return Count;
    }
    bool InGlobal(const ActorInfo* Entry) {
        return std::count(G->Global.begin(), G->Global.end(), Entry) == 1;
    }
    // The leading :: is needed: without it the name would find this member, which takes no
    // argument, and the call would not compile.
    std::string FillBitsAgainstLists() { return ::FillBitsAgainstLists(*G); }
};

}  // namespace

TEST_F(EngineTest, DefaultGridCoversTheWholeRegionAndLogsItsSize) {
    // The points alone would give a single cell. With the second argument true the grid spans
    // -32768 to 32768 instead, which is 65536 / 512 = 128 cells per axis.
    FStandInLevel Level({V(0, 0, 0), V(10, 10, 10)}, true);
    Grid G(Level.Level());
    EXPECT_EQ(G.Size.X, 128);
    EXPECT_EQ(G.Size.Z, 128);
    EXPECT_EQ(G.Min.Y, -32768.f);
    EXPECT_EQ(G.Max.Z, 32768.f);
    EXPECT_EQ(LogLines(), std::vector<std::wstring>{L"[VX] Grid allocated [128,128,128]"});
    const auto Cells = FStandInMalloc::Allocations();
    ASSERT_EQ(Cells.size(), 1u);
    EXPECT_EQ(std::wstring(Cells[0].Tag), L"GridNodes");
    // All 2,097,152 cells come from a single allocation.
    EXPECT_EQ(Cells[0].Size, 128u * 128 * 128 * sizeof(GridElement));
    // Three different indices are used so that a mix-up of the axes in the cell layout would show
    // in the stored coordinates.
    EXPECT_EQ(G.Node(127, 5, 9).X, 127);
    EXPECT_EQ(G.Node(127, 5, 9).Z, 9);
}

TEST_F(EngineTest, BoundsComeFromThePointsClampedToTheRegion) {
    // The extremes of the axes come from different points. Y runs from -50000 to 40000 and is cut
    // to -32768 to 32768, giving 65536 / 512 = 128 cells.
    FStandInLevel Level({V(500, 0, 3), V(0, -50000, 2), V(1000, 40000, 1)});
    Grid G(Level.Level());
    EXPECT_EQ(G.Size.X, 2);  // 1000 / 512 + 0.99 truncates to 2
    EXPECT_EQ(G.Size.Y, 128);
    EXPECT_EQ(G.Min.X, 0.f);
    EXPECT_EQ(G.Min.Y, -32768.f);
    EXPECT_EQ(G.Max.Y, 32768.f);
    EXPECT_EQ(G.Min.W, 0.f);
    EXPECT_EQ(G.Max.W, 0.f);
}

// Flat or out-of-region geometry, and a model without points, still give at least one
// cell on every axis, placed as near the geometry as the region allows.
TEST_F(EngineTest, DegenerateBoundsStillGiveOneCellPerAxis) {
    // A flat axis has extent 0, and 0 / 512 + 0.99 truncates to 0, so the count must be raised to
    // 1. Above the region both ends clamp to 32768, and the single cell has to start at 32768 -
    // 512 = 32256 to fit inside. Below it the cell starts at -32768 and extends upwards.
    struct Case {
        std::vector<FVector> Points;
        int X, Y, Z;
        float MinZ;
    } Cases[] = {
        {{V(0, 0, 100), V(4096, 2048, 100)}, 8, 4, 1, 100},                    // a plane
        {{V(0, 0, 40000), V(1024, 1024, 50000)}, 2, 2, 1, 32768 - 512},        // beyond +32768
        {{V(0, 0, -50000), V(1024, 1024, -40000)}, 2, 2, 1, -32768},           // beyond -32768
        {{V(7, 7, 7)}, 1, 1, 1, 7},                                            // one point
        {{}, 128, 128, 128, -32768},                                           // no points at all
    };
    for (const Case& C : Cases) {
        FStandInLevel Level(C.Points);
        Grid G(Level.Level());
        EXPECT_EQ(G.Size.X, C.X);
        EXPECT_EQ(G.Size.Y, C.Y);
        EXPECT_EQ(G.Size.Z, C.Z);
        EXPECT_EQ(G.Min.Z, C.MinZ);
        // The maximum follows from the cell count and not from the points: the plane at 100 gets a
        // top of 100 + 512 = 612.
        EXPECT_EQ(G.Max.Z, G.Min.Z + 512 * G.Size.Z);
    }
}

TEST_F(EngineTest, CellBoxesAreAlignedOnTheMinimumCorner) {
    FStandInLevel Level({V(-1000, 0, 0), V(1000, 1000, 1000)});
    Grid G(Level.Level());
    // X starts at -1000, so cell 2 runs from -1000 + 2 * 512 = 24 to 536. Cells are counted from
    // the minimum corner and need not start at multiples of 512.
    const vx::Box B = G.GetNodeBoundingBox({2, 1, 0, 0});
    EXPECT_EQ(B.Min.X, 24.f);
    EXPECT_EQ(B.Max.X, 536.f);
    EXPECT_EQ(B.Min.Y, 512.f);
    EXPECT_EQ(B.Max.Z, 512.f);
}

TEST_F(GridTest, InsertionPlacesBoxesInTheCellsTheyTouch) {
    // The third box spans 1 to 2559 on each axis, cells 0 to 4. The fourth spans 1 to 2047 twice
    // and 1 to 4095 once. 125 cells are still listed one by one, while 128 send the entry to the
    // global list. The last box spans 3996 to 4196 on X, and its cell range is cut to the last
    // cell, 7.
    struct Case {
        FVector Center, Half;
        int Cells;
        bool Global;
        vx::Integers Probe;  // one cell that must list the entry, when placed in cells
    } Cases[] = {
        {V(256, 256, 256), V(50, 50, 50), 1, false, {0, 0, 0, 0}},
        {V(462, 256, 256), V(50, 50, 50), 2, false, {1, 0, 0, 0}},            // touches the face x = 512
        {V(1280, 1280, 1280), V(1279, 1279, 1279), 125, false, {4, 4, 4, 0}},  // 5 × 5 × 5
        {V(1024, 1024, 2048), V(1023, 1023, 2047), 0, true, {}},              // 4 × 4 × 8 = 128
        {V(9000, 9000, 9000), V(10, 10, 10), 0, true, {}},                    // wholly outside
        {V(4096, 256, 256), V(100, 10, 10), 1, false, {7, 0, 0, 0}},          // partly outside
    };
    for (const Case& C : Cases) {
        AActor& Actor = Level.SpawnBox(C.Center, C.Half);
        ActorInfo* Entry = Hash(Actor);
        EXPECT_EQ(InGlobal(Entry), C.Global) << C.Center.X;
        EXPECT_EQ(bool(Entry->Flags & ActorInfo::InGlobal), C.Global);
        EXPECT_EQ(CellsListing(Entry), C.Cells) << C.Center.X;
        // The global cases leave Probe at zero, which names a real cell, so it must not be looked
        // up for them.
        if (!C.Global) {
            EXPECT_TRUE(Listed(C.Probe.X, C.Probe.Y, C.Probe.Z, Entry));
        }
    }
}

TEST_F(GridTest, InvertedBoxesAreRefusedUnlessWithinOneCell) {
    ActorInfo Entry{};
    Entry.Flags = ActorInfo::InUse;
    // On X the minimum falls in cell 2 (1500 / 512) and the maximum in cell 0 (100 / 512). The
    // cell range runs backwards, so the entry is refused and ends up in no list at all.
    Entry.BoxMin = {1500, 10, 10, 0};
    Entry.BoxMax = {100, 20, 20, 0};
    EXPECT_FALSE(G->InsertActorInfo(&Entry));
    EXPECT_EQ(G->Global.Num(), 0);
    EXPECT_EQ(CellsListing(&Entry), 0);

    Entry.BoxMin = {200, 10, 10, 0};  // inverted, but one cell on every axis
    EXPECT_TRUE(G->InsertActorInfo(&Entry));
    EXPECT_EQ(CellsListing(&Entry), 1);
}

TEST_F(GridTest, BrushEntriesAreWidenedAndMarked) {
    // BrushBox is expected in all four cases, since each actor has a model. MovingBrush needs a
    // brush class, AMover included, and an actor not marked StaysInPlace.
    struct Case {
        UClass* Class;
        bool StaysInPlace;
        bool Moving;
    } Cases[] = {
        {&ABrush::PrivateStaticClass, false, true},
        {&AMover::PrivateStaticClass, false, true},
        {&ABrush::PrivateStaticClass, true, false},
        {&AActor::PrivateStaticClass, false, false},  // a model, but not a brush class
    };
    for (const Case& C : Cases) {
        AActor& Brush = Level.SpawnBrush(V(1000, 1000, 1000), {V(-100, -50, -10), V(100, 50, 10)}, C.Class);
        if (C.StaysInPlace) Brush.PlacementFlags |= AActor::StaysInPlace;
        ActorInfo* Entry = Hash(Brush);
        // The model spans 900 to 1100 on X, and a margin of 2 on each side gives 898. Likewise Y
        // ends at 1050 + 2 = 1052 and Z starts at 990 - 2 = 988.
        EXPECT_EQ(Entry->BoxMin.X, 898.f);
        EXPECT_EQ(Entry->BoxMax.Y, 1052.f);
        EXPECT_EQ(Entry->BoxMin.Z, 988.f);
        EXPECT_EQ(Entry->BoxMax.W, 0.f);
        EXPECT_TRUE(Entry->Flags & ActorInfo::BrushBox);
        EXPECT_EQ(bool(Entry->Flags & ActorInfo::MovingBrush), C.Moving);
        EXPECT_EQ(Entry->Primitive, reinterpret_cast<UPrimitive*>(Brush.Brush));
    }
}

TEST_F(GridTest, EntryReusedFromABrushLosesTheBrushBits) {
    AActor& Brush = Level.SpawnBrush(V(1000, 1000, 1000), {V(-10, -10, -10), V(10, 10, 10)}, &ABrush::PrivateStaticClass);
    AActor& Pawn = Level.SpawnPawn(V(300, 300, 300), 20, 40);
    ActorInfo Entry{};
    Entry.Flags = ActorInfo::InUse;
    Entry.Init(&Brush);
    Entry.Init(&Pawn);
    // Init has to clear both brush bits left by the previous actor but keep InUse, which belongs
    // to whoever acquired the entry. The pawn's box is not widened: 300 - 20 = 280 on X and 300 +
    // 40 = 340 on Z.
    EXPECT_EQ(Entry.Flags, ActorInfo::InUse);
    EXPECT_EQ(Entry.BoxMin.X, 280.f);
    EXPECT_EQ(Entry.BoxMax.Z, 340.f);
}

TEST_F(GridTest, EntryRecordsWhoTheActorIsAndHowToTestIt) {
    AActor& Pawn = Level.SpawnPawn(V(300, 300, 300), 20, 40, 0x24);
    ActorInfo* Entry = Hash(Pawn);
    EXPECT_EQ(Entry->ObjectIndex, Pawn.Index);
    EXPECT_EQ(Entry->Actor, &Pawn);
    EXPECT_EQ(Entry->QueryFlags, 0x24u);
    EXPECT_EQ(Entry->Primitive, Pawn.GetPrimitive());
    // Zero stands for never examined, so a new entry cannot be taken for one already seen by a
    // query.
    EXPECT_EQ(Entry->LastQuery, 0u);
}

TEST_F(GridTest, RemovalUsesTheStoredBoxEvenAfterTheActorMoved) {
    AActor& Actor = Level.SpawnBox(V(700, 700, 700), V(300, 300, 300));
    ActorInfo* Entry = Hash(Actor);
    AActor& Neighbour = Level.SpawnBox(V(700, 700, 700), V(10, 10, 10));
    ActorInfo* Other = Hash(Neighbour);
    ASSERT_EQ(CellsListing(Entry), 8);
    // The stored box spans 400 to 1000, two cells per axis and eight in all. A removal that used
    // the new location would search other cells and leave eight pointers behind.
    Actor.Location = V(3500, 3500, 1500);
    G->RemoveActorInfo(Entry);
    EXPECT_EQ(CellsListing(Entry), 0);
    EXPECT_EQ(CellsListing(Other), 1);

    AActor& Far = Level.SpawnBox(V(20000, 0, 0), V(10, 10, 10));
    ActorInfo* Outside = Hash(Far);
    G->RemoveActorInfo(Outside);
    EXPECT_FALSE(InGlobal(Outside));
    G->RemoveActorInfo(Outside);  // no longer listed anywhere: nothing changes
}

TEST_F(GridTest, FillBitsFollowTheListsThroughEveryChange) {
    // The fixed seed repeats the same run each time with a given standard library, so a failing
    // round can be reproduced.
    std::mt19937 Random(7);
    // A box is at most 1400 wide and so touches at most 4 cells per axis, 64 in all. Its centre
    // lies inside the grid, so each entry goes into cells and takes part in the fill bits.
    std::uniform_real_distribution<float> At(0, 4096), Half(10, 700);
    std::vector<ActorInfo*> Hashed;
    for (int Round = 0; Round < 400; ++Round) {
        // Three rounds in five insert and the others remove, so lists keep filling and emptying
        // while the number of entries grows.
        if (Hashed.empty() || Random() % 5 < 3) {
            const FVector Centre = V(At(Random), At(Random), At(Random));
            Hashed.push_back(Hash(Level.SpawnBox(Centre, V(Half(Random), Half(Random), Half(Random)))));
        } else {
            const size_t I = Random() % Hashed.size();
            G->RemoveActorInfo(Hashed[I]);
            Hashed.erase(Hashed.begin() + long(I));
        }
        ASSERT_EQ(FillBitsAgainstLists(), "") << "round " << Round;
    }
    for (ActorInfo* Entry : Hashed) G->RemoveActorInfo(Entry);
    EXPECT_EQ(FillBitsAgainstLists(), "");
    EXPECT_FALSE(G->LayerFilled(0));
}

// A query's scan drops an invalid entry from one list; its removal later meets a row
// that no longer holds it at all.
TEST_F(GridTest, FillBitsStayExactWhenAScanEmptiedOneOfTheEntrysLists) {
    ActorInfo* Entry = Hash(Level.SpawnBox(V(100, 512, 100), V(50, 50, 50)));  // cells (0,0,0) and (0,1,0)
    ActorInfo* Other = Hash(Level.SpawnBox(V(100, 1500, 100), V(50, 50, 50)));  // cell (0,2,0)
    ActorLinkContainer& Dropped = G->Node(0, 0, 0).Actors;
    ASSERT_TRUE(Dropped.RemoveFirst(Entry));
    // The entry was taken straight out of the list, past RemoveActorInfo, so the grid has to be
    // told that the list is now empty before the bits are compared.
    G->NoteListEmptied(&Dropped);
    EXPECT_EQ(FillBitsAgainstLists(), "");
    EXPECT_FALSE(G->RowFilled(0, 0));
    G->RemoveActorInfo(Entry);
    EXPECT_EQ(FillBitsAgainstLists(), "");
    // Row (0,2) still holds Other, so the layer bit must survive the removal of Entry. It may
    // clear only with the last entry of the layer.
    EXPECT_TRUE(G->LayerFilled(0));
    G->RemoveActorInfo(Other);
    EXPECT_EQ(FillBitsAgainstLists(), "");
    EXPECT_FALSE(G->LayerFilled(0));
}

TEST_F(GridTest, ListsGrowByAThirdAndAHalfPlusThirtyTwo) {
    ActorInfo Entry{};
    ActorLinkContainer& L = G->Node(0, 0, 0).Actors;
    L.Add(&Entry);
    EXPECT_EQ(L.ArrayMax, 1 + 0 + 32);
    // The first growth gives 33 slots. These adds bring the count to 34, and the last one no
    // longer fits, which forces a second growth to 78. Add accepts the same pointer repeatedly.
    for (int I = 0; I < 33; ++I) L.Add(&Entry);
    EXPECT_EQ(L.Num(), 34);
    EXPECT_EQ(L.ArrayMax, 34 + 12 + 32);
}

TEST_F(GridTest, ValidityFollowsTheActorAndLogsOnlyForDestroyedActors) {
    AActor& Actor = Level.SpawnPawn(V(100, 100, 100), 10, 10);
    ActorInfo* Entry = Hash(Actor);
    EXPECT_TRUE(Entry->IsValid());

    Actor.CollisionFlags = 0;
    EXPECT_FALSE(Entry->IsValid());
    // Each condition is put back before the next is broken, so each refusal has a single cause.
    // These refusals log nothing.
    Actor.CollisionFlags = AActor::CollideActors;
    Actor.PlacementFlags = AActor::NoHash;
    EXPECT_FALSE(Entry->IsValid());
    Actor.PlacementFlags = 0;
    EXPECT_TRUE(LogLines().empty());

    Level.Destroy(Actor);
    EXPECT_FALSE(Entry->IsValid());
    EXPECT_EQ(LogLines(), std::vector<std::wstring>{L"[VX] ActorInfo::IsValid -> Using invalid object"});

    Entry->Flags &= ~ActorInfo::InUse;
    EXPECT_FALSE(Entry->IsValid());
    EXPECT_EQ(LogLines().size(), 1u) << "a free entry is refused before the table is read";
}

TEST_F(GridTest, TickOpensAndClosesAGuardBlock) {
    const int Depth = UnGuardBlockTLS::Data.Depth;
    G->Tick();
    EXPECT_EQ(UnGuardBlockTLS::Data.Depth, Depth);
    // The name stays in its place after the block closes. That is how the test can see the block
    // was opened, since the depth is already back to its old value.
    EXPECT_EQ(UnGuardBlockTLS::Data.Names[Depth + 1], std::wstring(L"Grid::Tick"));
}
