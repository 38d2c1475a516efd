// Point, radius and encroachment checks.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "HashFixture.h"

using PointTest = HashTest;
using RadiusTest = HashTest;
using EncroachmentTest = HashTest;

TEST_F(PointTest, APointScansTheGlobalListAndItsOneCell) {
    AActor& Near = Pawn(V(300, 300, 300));
    AActor& Global = Box(V(2048, 2048, 2048), V(3000, 3000, 3000));
    AActor& Elsewhere = Pawn(V(900, 300, 300));
    Record();
    FCheckResult* R = Point(V(310, 300, 300));
    EXPECT_EQ(Tested(), (std::vector<AActor*>{&Global, &Near}));
    EXPECT_EQ(Actors(R), (std::vector<AActor*>{&Near, &Global}));
    (void)Elsewhere;
}

TEST_F(PointTest, OutsideTheRegionTheBorderCellsAreScanned) {
    AActor& Border = Box(V(4000, 100, 100), V(200, 20, 20));  // sticks out past x = 4096
    Record();
    EXPECT_EQ(Actors(Point(V(4150, 100, 100))), std::vector<AActor*>{&Border});
}

TEST_F(PointTest, BrushesMustOverlapTheQueryBoxOthersAlwaysReachTheirPrimitive) {
    AActor& Brush1 = Brush(V(300, 300, 300), V(50, 50, 50));  // stored box [248, 352]
    AActor& Pawn1 = Pawn(V(100, 100, 100), 5, 5);
    Record();
    Point(V(353 + 10, 300, 300), V(10, 1, 1));  // query box starts at 353: one unit short
    EXPECT_EQ(Tested(), std::vector<AActor*>{&Pawn1});
    FStandInPrimitiveCalls::Calls().clear();
    Point(V(352 + 10, 300, 300), V(10, 1, 1));  // faces touch
    EXPECT_EQ(Sorted(Tested()), Sorted({&Pawn1, &Brush1}));
}

TEST_F(PointTest, ANegativeExtentScansNoCellsButTheGlobalList) {
    AActor& Global = Box(V(2048, 2048, 2048), V(3000, 3000, 3000));
    Pawn(V(1300, 1300, 1300));
    Record();
    Point(V(1300, 1300, 1300), V(-600, 10, 10));
    EXPECT_EQ(Tested(), std::vector<AActor*>{&Global});
}

// A hash of its own over a grid Side units wide and Depth cells deep, with a pawn in the
// middle of each cell of a 4 x 4 x 4 block from layer FirstLayer up but every fourth. Expected
// gives the block's pawns in the cells a box covers, x outermost and z innermost.
struct FPawnBlock {
    FStandInLevel Level;
    std::unique_ptr<FVoxtrel> Hash;
    int Last[3], Bottom;
    AActor* In[4][4][4] = {};

    FPawnBlock(float Side, int Depth, int FirstLayer)
        : Level{{V(0, 0, 0), V(Side, Side, 512.f * Depth)}},
          Hash(static_cast<FVoxtrel*>(GNewCollisionHash(Level.Level()))),
          Last{int(Side / 512) - 1, int(Side / 512) - 1, Depth - 1},
          Bottom(FirstLayer) {
        const auto Middle = [](int C) { return 256.f + 512.f * C; };
        for (int X = 0; X < 4; ++X)
            for (int Y = 0; Y < 4; ++Y)
                for (int Z = 0; Z < 4; ++Z)
                    if ((X + 2 * Y + 3 * Z) % 4 != 1) {
                        In[X][Y][Z] = &Level.SpawnPawn(V(Middle(X), Middle(Y), Middle(Bottom + Z)), 20, 40);
                        Hash->AddActor(In[X][Y][Z]);
                    }
    }

    std::vector<AActor*> Expected(const FVector& At, const FVector& Extent) const {
        const auto CellOf = [&](float F, int Axis) { return std::clamp(int(F / 512), 0, Last[Axis]); };
        std::vector<AActor*> Pawns;
        for (int X = CellOf(At.X - Extent.X, 0); X <= CellOf(At.X + Extent.X, 0); ++X)
            for (int Y = CellOf(At.Y - Extent.Y, 1); Y <= CellOf(At.Y + Extent.Y, 1); ++Y)
                for (int Z = CellOf(At.Z - Extent.Z, 2); Z <= CellOf(At.Z + Extent.Z, 2); ++Z)
                    if (X < 4 && Y < 4 && Z >= Bottom && Z < Bottom + 4 && In[X][Y][Z - Bottom])
                        Pawns.push_back(In[X][Y][Z - Bottom]);
        return Pawns;
    }
};

// Boxes over one to four cells per axis, some with empty cells among them, in a grid that
// keeps cell bits and in one too deep for them (40 cells).
TEST_F(PointTest, BoxesScanTheirCellsInOrderAndPassOverEmptyOnes) {
    for (const int Depth : {8, 40}) {
        const FPawnBlock Block(4096, Depth, 0);
        ASSERT_EQ(Block.Hash->Grid->Size.Z, Depth);
        struct Case {
            FVector At, Extent;
        };
        const Case Cases[] = {
            {V(1024, 1024, 1024), V(300, 300, 300)},  // two cells per axis
            {V(1024, 1100, 1024), V(300, 10, 300)},   // one cell along Y
            {V(1024, 1100, 1100), V(300, 10, 10)},    // two along X only
            {V(1100, 1100, 1024), V(10, 10, 300)},    // two along Z only
            {V(1100, 1100, 1100), V(10, 10, 10)},     // one cell
            {V(1100, 1100, 1100 + 512), V(10, 10, 10)},  // one empty cell
            {V(1024, 1100, 1024), V(300, 600, 10)},   // three along Y
            {V(1024, 1024, 1024), V(1000, 1000, 1000)},
            {V(1074, 1024, 1024), V(-100, 300, 300)},  // X from cell 2 to cell 1: nothing
        };
        for (const Case& C : Cases) {
            const std::vector<AActor*> Expected = Block.Expected(C.At, C.Extent);
            Record();
            Block.Hash->ActorPointCheck(Mem, C.At, C.Extent, ~0u, 0);
            EXPECT_EQ(Tested(), Expected) << Depth << ": " << C.At.X << " " << C.At.Z << " " << C.Extent.X << " "
                                          << C.Extent.Y << " " << C.Extent.Z;
        }
    }
}

// Boxes over the top four layers of cells of a grid 32 cells deep, whose cells with
// entries come from the grid's cell bits (the highest bits of a row's word), and of one 40
// deep, which keeps no cell bits: the same cells in the same order either way.
TEST_F(PointTest, BoxesAtTheTopOfDeepGridsScanTheirCellsInOrder) {
    for (const int Depth : {32, 40}) {
        const int Top = Depth - 4;
        const FPawnBlock Block(2048, Depth, Top);
        const float Z0 = Top * 512.f;
        const FVector Boxes[][2] = {
            {V(1024, 1024, Z0 + 1024), V(300, 300, 300)},  // two cells per axis
            {V(1100, 1100, Z0 + 1024), V(10, 10, 300)},    // two along Z only
            {V(1024, 1024, Z0 + 1536), V(300, 300, 300)},  // the grid's last two layers
            {V(1024, 1100, Z0 + 1950), V(300, 10, 300)},   // the last layer and beyond
            {V(1024, 1100, Z0 + 1100), V(300, 10, 10)},    // two along X only
        };
        for (const auto& [At, Extent] : Boxes) {
            const std::vector<AActor*> Expected = Block.Expected(At, Extent);
            Record();
            Block.Hash->ActorPointCheck(Mem, At, Extent, ~0u, 0);
            EXPECT_EQ(Tested(), Expected) << Depth << " deep, box at " << At.Z << " +- " << Extent.Z;
        }
        FStandInPrimitiveCalls::Enable(false);
    }
}

TEST_F(PointTest, EveryCallTakesOneNumberAndPassesItsArguments) {
    AActor& A = Pawn(V(300, 300, 300));
    Record();
    Point(V(300, 300, 300), V(1, 2, 3), ~0u, 0xABCD);
    Point(V(3000, 3000, 3000));
    EXPECT_EQ(Hash->QueryCounter, 2u);
    const auto& Calls = FStandInPrimitiveCalls::Calls();
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Owner, &A);
    EXPECT_EQ(Calls[0].NodeFlags, 0xABCDu);
    EXPECT_EQ(Calls[0].Extent.Z, 3.f);
}

TEST_F(RadiusTest, DistancesAreThreeDimensionalAndInclusive) {
    AActor& At = Pawn(V(1000, 1000, 1000), 50);
    AActor& Tenth = Pawn(V(1000.1f, 1000, 1000), 50);
    AActor& Edge = Pawn(V(1100, 1000, 1000), 50);
    AActor& Above = Pawn(V(1000, 1000, 1100), 50);
    AActor& Far = Pawn(V(1120, 1000, 1000), 50);
    struct Case {
        float Radius;
        int Add;
        std::vector<AActor*> Found;
    } Cases[] = {
        {0, 0, {&At}},
        {100, 0, {&At, &Tenth, &Edge, &Above}},
        {99, 0, {&At, &Tenth}},
        {100, 1, {&At, &Tenth, &Edge, &Above, &Far}},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(Sorted(Actors(Hash->ActorRadiusCheck(Mem, V(1000, 1000, 1000), C.Radius, ~0u, C.Add))),
                  Sorted(C.Found))
            << C.Radius << " " << C.Add;
}

TEST_F(RadiusTest, BadRadiiFindNothingAndTakeNoNumber) {
    Pawn(V(1000, 1000, 1000));
    EXPECT_EQ(Hash->ActorRadiusCheck(Mem, V(1000, 1000, 1000), -1, ~0u, 0), nullptr);
    EXPECT_EQ(Hash->ActorRadiusCheck(Mem, V(1000, 1000, 1000), NAN, ~0u, 0), nullptr);
    EXPECT_EQ(Hash->QueryCounter, 0u);
}

TEST_F(RadiusTest, RecordsCarryTheActorAndDefaultsAndBrushesAreMeasuredByLocation) {
    AActor& B = Brush(V(1000, 1000, 1000), V(400, 400, 400));
    FCheckResult* R = Hash->ActorRadiusCheck(Mem, V(1000, 1000, 1390), 300, ~0u, 0);
    EXPECT_EQ(R, nullptr) << "its box is near, its location is not";
    R = Hash->ActorRadiusCheck(Mem, V(1000, 1000, 1200), 300, ~0u, 0);
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(R->Actor, &B);
    EXPECT_EQ(R->Primitive, nullptr);
    EXPECT_EQ(R->Time, 1.f);
    EXPECT_EQ(R->Item, -1);
    EXPECT_EQ(R->Location.X + R->Normal.Z, 0.f);
}

namespace {

// A moving actor whose point test records the owner it was handed and hits everything.
struct HitAll : UBoxPrimitive {
    HitAll() : UBoxPrimitive({100, 100, 100, 0}) {}
    int PointCheck(FCheckResult& Result, AActor* Owner, const FVector& Location, const FVector& Extent,
                   uint32_t Flags) override {
        FStandInPrimitiveCalls::Record({FPrimitiveCall::EKind::Point, this, Owner, Location, {}, Extent, Flags, Result});
        Result.Primitive = this;
        Result.Actor = Owner;
        return 0;
    }
};

// Hits as HitAll does, then writes over every byte of the record it is handed.
struct Scribbler : HitAll {
    int PointCheck(FCheckResult& Result, AActor* Owner, const FVector& Location, const FVector& Extent,
                   uint32_t Flags) override {
        HitAll::PointCheck(Result, Owner, Location, Extent, Flags);
        std::memset(static_cast<void*>(&Result), 0xA5, sizeof(Result));
        Result.Actor = Owner;
        return 0;
    }
};

}  // namespace

TEST_F(PointTest, EveryTestIsHandedThePreparedValuesWhateverTheOneBeforeWrote) {
    Scribbler Primitive;
    for (float X : {300.f, 320.f}) {
        AActor& A = Level.SpawnBox(V(X, 300, 300), V(50, 50, 50));
        A.CollisionPrimitive = &Primitive;
        Hash->AddActor(&A);
    }
    Record();
    const FCheckResult* R = Point(V(310, 300, 300));
    const auto& Calls = FStandInPrimitiveCalls::Calls();
    ASSERT_EQ(Calls.size(), 2u);
    ASSERT_EQ(Actors(R).size(), 2u);
    const FCheckResult& Handed = Calls[1].ResultOnEntry;
    EXPECT_EQ(Handed.Next, R->Next) << "the head of the list so far: the first record found";
    EXPECT_EQ(Handed.Actor, nullptr);
    const FVector Zero{};
    EXPECT_EQ(std::memcmp(&Handed.Location, &Zero, sizeof(FVector)), 0);
    EXPECT_EQ(std::memcmp(&Handed.Normal, &Zero, sizeof(FVector)), 0);
    EXPECT_EQ(Handed.Primitive, nullptr);
    EXPECT_EQ(Handed.Time, 1.f);
    EXPECT_EQ(Handed.Item, -1);
    EXPECT_EQ(R->Next->Next, nullptr);
}

TEST_F(EncroachmentTest, TheMoverIsPlacedForTheCheckAndPutBackBitForBit) {
    HitAll Primitive;
    AActor& Mover = Level.SpawnBox(V(3000, 3000, 3000), V(100, 100, 100));
    Mover.CollisionPrimitive = &Primitive;
    Hash->AddActor(&Mover);
    Mover.Location = V(3000, 3000, 3000);
    Mover.Location.W = -0.0f;
    Mover.Rotation = {100, -200, 300};
    AActor& Candidate = Pawn(V(500, 500, 500), 30, 60);
    const FVector Before = Mover.Location;
    Record();

    FCheckResult* R = Hash->ActorEncroachmentCheck(Mem, &Mover, V(520, 500, 500), {1, 2, 3}, ~0u, 12345);
    EXPECT_EQ(std::memcmp(&Mover.Location, &Before, sizeof(FVector)), 0);
    EXPECT_EQ(Mover.Rotation.Pitch, 100);
    EXPECT_EQ(Mover.Rotation.Roll, 300);
    EXPECT_EQ(Actors(R), std::vector<AActor*>{&Candidate}) << "never itself, though hashed in the cells scanned";
    EXPECT_EQ(R->Primitive, nullptr);
    const auto& Calls = FStandInPrimitiveCalls::Calls();
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Owner, &Mover);
    EXPECT_EQ(Calls[0].A.X, 500.f);
    EXPECT_EQ(Calls[0].Extent.X, 30.f);
    EXPECT_EQ(Calls[0].Extent.Y, 30.f);
    EXPECT_EQ(Calls[0].Extent.Z, 60.f);
    EXPECT_EQ(Calls[0].NodeFlags, 0u);
    EXPECT_EQ(Hash->QueryCounter, 1u);

    EXPECT_EQ(Actors(Hash->ActorEncroachmentCheck(Mem, &Mover, V(520, 500, 500), {1, 2, 3}, ~0u, 0)),
              std::vector<AActor*>{&Candidate})
        << "the last argument plays no part";
}

TEST_F(EncroachmentTest, MovingBrushesReportOnlyEncroachableActorsAndNeverEachOther) {
    AActor& Door = Brush(V(1000, 1000, 1000), V(200, 200, 200), &AMover::PrivateStaticClass);
    AActor& OtherDoor = Brush(V(1100, 1000, 1000), V(200, 200, 200), &AMover::PrivateStaticClass);
    AActor& Plain = Pawn(V(1000, 1000, 1000), 40, 20);
    AActor& Wall = Brush(V(1000, 1000, 1010), V(50, 50, 50));
    Wall.PlacementFlags |= AActor::StaysInPlace;
    Hash->AddActor(&Wall);
    AActor& Crushable = Pawn(V(1050, 1000, 1000), 20, 20);
    Crushable.CollisionFlags |= AActor::Encroachable;
    EXPECT_EQ(Actors(Hash->ActorEncroachmentCheck(Mem, &Door, Door.Location, {}, ~0u, 0)),
              std::vector<AActor*>{&Crushable}) << "neither the other door, nor actors it may not push";

    // A brush that stays in place is still a moving brush when it proposes a move.
    Door.PlacementFlags |= AActor::StaysInPlace;
    EXPECT_EQ(Actors(Hash->ActorEncroachmentCheck(Mem, &Door, Door.Location, {}, ~0u, 0)),
              std::vector<AActor*>{&Crushable});

    // Any other mover reports whatever its point test hits, but never a moving brush.
    EXPECT_EQ(Sorted(Actors(Hash->ActorEncroachmentCheck(Mem, &Plain, Plain.Location, {}, ~0u, 0))),
              Sorted({&Crushable, &Wall}));
    (void)OtherDoor;
}

// Actors are measured by their location but filed by their box: the cells searched must
// reach every box whose actor the test can find.
TEST_F(RadiusTest, ActorsWhoseLocationOrRadiusLiesBeyondTheirBoxAreFound) {
    // A flat pawn straight above the location: 140 units up, radius 100, height 10, so
    // its box lies in the cell above the one that 50 units reach.
    AActor& Flat = Pawn(V(1000, 1000, 900 + 140), 100, 10);
    // A brush whose model lies 1500 units away from its pivot.
    AActor& Offset = Level.SpawnBrush(V(2600, 2600, 2600), {V(-1600, -1600, -1600), V(-1500, -1500, -1500)},
                                      &ABrush::PrivateStaticClass);
    Hash->AddActor(&Offset);
    EXPECT_EQ(Actors(Hash->ActorRadiusCheck(Mem, V(1000, 1000, 900), 50, ~0u, 1)), std::vector<AActor*>{&Flat});
    EXPECT_EQ(Actors(Hash->ActorRadiusCheck(Mem, V(2600, 2600, 2650), 60, ~0u, 0)), std::vector<AActor*>{&Offset});
}

// A candidate is put to the mover's test as the (radius, radius, height) box around its
// location, which may reach past the box it is filed under: whether it is found must not
// depend on where the grid's lines fall.
TEST_F(EncroachmentTest, CandidatesWhoseCylinderOutgrowsTheirBoxAreFoundWhereverTheGridLies) {
    for (const float Shift : {0.f, -300.f}) {
        AActor& Candidate = Level.SpawnBox(V(1000 + Shift, 1000, 1000), V(10, 10, 10));
        Candidate.CollisionRadius = Candidate.CollisionHeight = 300;
        Hash->AddActor(&Candidate);
        AActor& Mover = Box(V(3000, 3000, 3000), V(150, 50, 50));
        EXPECT_EQ(Actors(Hash->ActorEncroachmentCheck(Mem, &Mover, V(1400 + Shift, 1000, 1000), {}, ~0u, 0)),
                  std::vector<AActor*>{&Candidate})
            << "shifted by " << Shift;
        Hash->RemoveActor(&Candidate);
        Hash->RemoveActor(&Mover);
    }
}

// The cells a radius check scans are widened for actors whose location lies far from
// their box; once such an actor leaves, the widening goes with it.
TEST_F(RadiusTest, AfterAFarPivotLeavesTheCheckScansOnlyWhatTheRemainingActorsNeed) {
    auto Examined = [&] {
        int Count = 0;
        for (const ActorInfo& Entry : Hash->AIH->Elements) Count += Entry.LastQuery == Hash->QueryCounter;
        return Count;
    };
    for (int X = 256; X < 4096; X += 512)
        for (int Y = 256; Y < 4096; Y += 512)
            for (int Z = 256; Z < 4096; Z += 512) Box(V(float(X), float(Y), float(Z)), V(10, 10, 10));
    AActor& Near = Box(V(2000, 2000, 2000), V(10, 10, 10));
    for (const int AddActorRadius : {0, 1}) {
        const auto Check = [&] { return Actors(Hash->ActorRadiusCheck(Mem, V(2000, 2000, 2030), 50, ~0u, AddActorRadius)); };
        const std::vector<AActor*> Alone = Check();
        const int Needed = Examined();
        ASSERT_EQ(Alone, std::vector<AActor*>{&Near});
        // Its pivot beside the location, its model in the level's far corner.
        AActor& Far = Level.SpawnBrush(V(2000, 2000, 2040), {V(1900, 1900, 1900), V(2000, 2000, 2000)},
                                       &ABrush::PrivateStaticClass);
        Hash->AddActor(&Far);
        EXPECT_EQ(Sorted(Check()), Sorted({&Near, &Far})) << AddActorRadius;
        EXPECT_EQ(Examined(), 8 * 8 * 8 + 2) << AddActorRadius;
        // Moved, it is still found where its pivot went.
        Hash->RemoveActor(&Far);
        Far.Location = V(2010, 2000, 2040);
        Hash->AddActor(&Far);
        EXPECT_EQ(Sorted(Check()), Sorted({&Near, &Far})) << AddActorRadius;
        Hash->RemoveActor(&Far);
        EXPECT_EQ(Check(), Alone) << AddActorRadius;
        EXPECT_EQ(Examined(), Needed) << AddActorRadius;

        // One whose pivot lies beyond the level, 5,000 units from its model, is tested on
        // its own, not through cells.
        const auto CheckThere = [&] { return Actors(Hash->ActorRadiusCheck(Mem, V(9000, 2000, 2030), 50, ~0u, AddActorRadius)); };
        const std::vector<AActor*> Nobody = CheckThere();
        const int NeededThere = Examined();
        AActor& Farther = Level.SpawnBrush(V(9000, 2000, 2040), {V(-5100, -100, -140), V(-5000, 0, -40)},
                                           &ABrush::PrivateStaticClass);
        Hash->AddActor(&Farther);
        EXPECT_EQ(CheckThere(), std::vector<AActor*>{&Farther}) << AddActorRadius;
        EXPECT_EQ(Examined(), NeededThere + 1) << AddActorRadius;
        EXPECT_EQ(Sorted(Check()), Sorted({&Near})) << AddActorRadius;
        EXPECT_EQ(Examined(), Needed + 1) << AddActorRadius;
        Hash->RemoveActor(&Farther);
        EXPECT_EQ(CheckThere(), Nobody) << AddActorRadius;
    }
}

// Past the far list's room, far entries widen the cells scanned again, and are found.
TEST_F(RadiusTest, FarEntriesBeyondTheFarListAreFoundThroughTheCells) {
    std::vector<AActor*> Far;
    for (int I = 0; I < FVoxtrel::FFarReach::Capacity + 2; ++I) {
        Far.push_back(&Level.SpawnBrush(V(9000, 2000, float(2000 + I)), {V(-5100, -100, -100), V(-5000, 0, 0)},
                                        &ABrush::PrivateStaticClass));
        Hash->AddActor(Far.back());
    }
    EXPECT_EQ(Sorted(Actors(Hash->ActorRadiusCheck(Mem, V(9000, 2000, 2000), 20, ~0u, 0))), Sorted(Far));
    for (AActor* A : Far) Hash->RemoveActor(A);
    EXPECT_EQ(Actors(Hash->ActorRadiusCheck(Mem, V(9000, 2000, 2000), 20, ~0u, 0)), std::vector<AActor*>{});
    EXPECT_EQ(Hash->FarReach.Count, 0);
}

// A level 40 rows deep (4 × 40 × 4 cells, or as tall as asked) with its hash: a layer's
// row bits take two words, and a few actors leave most rows empty.
class DeepSparseGridTest : public EngineTest {
protected:
    explicit DeepSparseGridTest(float Height = 2048) : Level({V(0, 0, 0), V(2048, 40 * 512, Height)}) {}
    FStandInLevel Level;
    FVoxtrel* Hash = nullptr;
    FStandInMemStack Mem{1 << 16};

    void SetUp() override {
        EngineTest::SetUp();
        Hash = static_cast<FVoxtrel*>(GNewCollisionHash(Level.Level()));
    }
    void TearDown() override {
        delete Hash;
        EngineTest::TearDown();
    }
    // The cell of Coordinate along Axis, clamped into the grid as cell conversion does.
    int Cell(float Coordinate, int Axis) const {
        return std::clamp(int(std::floor(Coordinate / 512)), 0, vx::Lane(Hash->Grid->Size, Axis) - 1);
    }

    // Where most rows are empty a radius check finds its rows from the grid's row bits,
    // 32 rows to a word, and in a grid that keeps a row's cells with entries as bits, the
    // cells from those. Whether its rows lie in one word or two, it must meet the cells,
    // and the entries in their lists, in the order of the cell-by-cell walk: x, then y,
    // then z.
    void ExpectRadiusChecksToMeetTheCellsInTheWalksOrder();
};

// Forty cells tall: too deep for a row's cells to be kept as bits.
class DeepTallSparseGridTest : public DeepSparseGridTest {
protected:
    DeepTallSparseGridTest() : DeepSparseGridTest(40 * 512) {}
};

TEST_F(DeepSparseGridTest, RadiusChecksInASparseGridMeetTheCellsInTheWalksOrder) {
    ASSERT_TRUE(Hash->Grid->CellBitsKept());
    ExpectRadiusChecksToMeetTheCellsInTheWalksOrder();
}

TEST_F(DeepTallSparseGridTest, RadiusChecksInASparseGridMeetTheCellsInTheWalksOrder) {
    ASSERT_FALSE(Hash->Grid->CellBitsKept());
    ExpectRadiusChecksToMeetTheCellsInTheWalksOrder();
}

void DeepSparseGridTest::ExpectRadiusChecksToMeetTheCellsInTheWalksOrder() {
    // Three pawns a cell in rows 27 to 39 of layers 1 and 2, some across cell faces.
    for (const int Row : {27, 29, 31, 32, 34, 35, 38, 39})
        for (const float X : {700.f, 1010.f, 1300.f})
            for (const float Z : {500.f, 530.f, 1100.f}) Hash->AddActor(&Level.SpawnPawn(V(X, Row * 512.f + 30, Z), 40, 40));
    Grid& G = *Hash->Grid;
    ASSERT_TRUE(G.Sparse());
    // The last two take only the upper or the lower cells of the rows they meet.
    struct Case {
        float Y, Radius, Z = 800;
    } Cases[] = {{15000, 700}, {16384, 700}, {17500, 700}, {20400, 700}, {16384, 3000}, {1000, 700}, {17000, 150, 1300}, {17000, 150, 300}};
    for (const Case& C : Cases) {
        const FVector At = V(1024, C.Y, C.Z);
        // The walk the check is to match, with the answers it gives, newest first.
        std::vector<const ActorInfo*> Met;
        std::vector<AActor*> Found;
        for (int X = Cell(At.X - C.Radius, 0); X <= Cell(At.X + C.Radius, 0); ++X)
            for (int Y = Cell(At.Y - C.Radius, 1); Y <= Cell(At.Y + C.Radius, 1); ++Y)
                for (int Z = Cell(At.Z - C.Radius, 2); Z <= Cell(At.Z + C.Radius, 2); ++Z)
                    for (const ActorInfo* Entry : G.Node(X, Y, Z).Actors) {
                        if (std::find(Met.begin(), Met.end(), Entry) != Met.end()) continue;
                        Met.push_back(Entry);
                        const FVector& L = Entry->Actor->Location;
                        const float DX = L.X - At.X, DY = L.Y - At.Y, DZ = L.Z - At.Z;
                        if (DX * DX + DY * DY + DZ * DZ <= C.Radius * C.Radius) Found.insert(Found.begin(), Entry->Actor);
                    }
        std::vector<AActor*> Answers;
        for (const FCheckResult* R = Hash->ActorRadiusCheck(Mem, At, C.Radius, ~0u, 0); R; R = R->Next) Answers.push_back(R->Actor);
        EXPECT_EQ(Answers, Found) << C.Y << " " << C.Radius << " " << C.Z;
        std::vector<const ActorInfo*> Stamped;
        for (const ActorInfo& Entry : Hash->AIH->Elements)
            if (Entry.LastQuery == Hash->QueryCounter) Stamped.push_back(&Entry);
        std::sort(Met.begin(), Met.end());
        EXPECT_EQ(Stamped, Met) << C.Y << " " << C.Radius << " " << C.Z;
    }
}

namespace {

// A mover's point test over a box of the given half size that hits everything and runs
// Before, once, ahead of its first test.
struct HitAllOfBox : UBoxPrimitive {
    explicit HitAllOfBox(FVector Half) : UBoxPrimitive(Half) {}
    std::function<void()> Before;
    int PointCheck(FCheckResult& Result, AActor* Owner, const FVector& Location, const FVector& Extent,
                   uint32_t Flags) override {
        if (Before) std::exchange(Before, nullptr)();
        FStandInPrimitiveCalls::Record({FPrimitiveCall::EKind::Point, this, Owner, Location, {}, Extent, Flags, Result});
        return 0;
    }
};

}  // namespace

// Where most rows are empty an encroachment check finds the rows with entries from the
// grid's row bits, 32 rows to a word, and takes each row's bit at the row's turn, as the
// row-by-row walk does. Its candidates reach the mover's test in that walk's order, and
// a row that gains entries during the check before its turn is scanned.
TEST_F(DeepSparseGridTest, EncroachmentInASparseGridMeetsTheCellsInTheWalksOrder) {
    for (const int Row : {24, 27, 29, 31, 32, 34, 35, 39})
        for (const float X : {700.f, 1010.f, 1300.f})
            for (const float Z : {500.f, 1100.f}) Hash->AddActor(&Level.SpawnPawn(V(X, Row * 512.f + 256, Z), 40, 40));
    Grid& G = *Hash->Grid;
    ASSERT_TRUE(G.Sparse());
    // Not hashed itself; its box spans rows 24 to 39 of every layer.
    HitAllOfBox Primitive(V(600, 4000, 400));
    AActor& Mover = Level.SpawnBox(V(1024, 16384, 800), V(1, 1, 1));
    Mover.CollisionPrimitive = &Primitive;
    const FBox Box = Primitive.GetCollisionBoundingBox(&Mover);
    const vx::Vector& Slack = Hash->EncroachSlack;
    const auto Place = [](const FVector& L) { return std::array<float, 3>{L.X, L.Y, L.Z}; };
    std::vector<const ActorInfo*> Met;
    std::vector<std::array<float, 3>> Tested;  // the candidates' locations, in the walk's order
    for (int X = Cell(Box.Min.X - Slack.X, 0); X <= Cell(Box.Max.X + Slack.X, 0); ++X)
        for (int Y = Cell(Box.Min.Y - Slack.Y, 1); Y <= Cell(Box.Max.Y + Slack.Y, 1); ++Y)
            for (int Z = Cell(Box.Min.Z - Slack.Z, 2); Z <= Cell(Box.Max.Z + Slack.Z, 2); ++Z)
                for (const ActorInfo* Entry : G.Node(X, Y, Z).Actors)
                    if (std::find(Met.begin(), Met.end(), Entry) == Met.end()) {
                        Met.push_back(Entry);
                        Tested.push_back(Place(Entry->Actor->Location));
                    }
    ASSERT_EQ(Tested.size(), 8u * 3 * 2);

    FStandInPrimitiveCalls::Calls().clear();
    FStandInPrimitiveCalls::Enable(true);
    Hash->ActorEncroachmentCheck(Mem, &Mover, Mover.Location, {}, ~0u, 0);
    FStandInPrimitiveCalls::Enable(false);
    std::vector<std::array<float, 3>> Calls;
    for (const FPrimitiveCall& Call : FStandInPrimitiveCalls::Calls()) Calls.push_back(Place(Call.A));
    EXPECT_EQ(Calls, Tested);

    // Row 30 of layer 1 gains its first entry from the first test, made in row 24 of that
    // layer: it is met at its turn.
    AActor& Late = Level.SpawnPawn(V(700, 30 * 512.f + 256, 500), 40, 40);
    Primitive.Before = [&] { Hash->AddActor(&Late); };
    bool Found = false;
    for (const FCheckResult* R = Hash->ActorEncroachmentCheck(Mem, &Mover, Mover.Location, {}, ~0u, 0); R; R = R->Next)
        Found |= R->Actor == &Late;
    EXPECT_TRUE(Found);
    FStandInPrimitiveCalls::Calls().clear();
}
