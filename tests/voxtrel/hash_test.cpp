#include <cmath>
#include <cwchar>
#include <functional>
#include <vector>

#include "HashFixture.h"

namespace {
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();
}  // namespace

TEST_F(EngineTest, ConstructionLogsItsStepsAndKeepsEntryZero) {
    FStandInLevel Level({V(0, 0, 0), V(1024, 1024, 1024)});
    auto* Hash = static_cast<FVoxtrel*>(GNewCollisionHash(Level.Level()));
    // The lines are compared character by character, spelling included, so a change to the logged
    // text must be made here too.
    EXPECT_EQ(LogLines(), (std::vector<std::wstring>{L"[VX] Grid allocated [2,2,2]",
                                                     L"[VX] Allocated element holder for ActorInfo with 1500 entries",
                                                     L"[VX] Element holders succesfully spawned."}));
    EXPECT_EQ(FStandInMalloc::CountTagged(L"FVoxtrel"), 1u);
    EXPECT_EQ(FStandInMalloc::CountTagged(L"new"), 2u);
    EXPECT_EQ(FStandInMalloc::CountTagged(L"GridNodes"), 1u);
    // HashSlot 0 means not hashed, so entry 0 must never be handed out. The first actor therefore
    // gets number 1.
    EXPECT_FALSE(FActorPool::Lookup(Hash->AIH, 0)->CanAcquire());
    EXPECT_EQ(Hash->QueryCounter, 0u);
    AActor& First = Level.SpawnPawn(V(10, 10, 10), 5, 5);
    Hash->AddActor(&First);
    EXPECT_EQ(First.HashSlot, 1);
    delete static_cast<FCollisionHashBase*>(Hash);
}

TEST_F(HashTest, AddingRecordsTheSlotAndTheHashedLocation) {
    AActor& A = Pawn(V(300, 300, 300));
    EXPECT_EQ(A.HashSlot, 1);
    EXPECT_EQ(A.HashedLocation.X, 300.f);
    ActorInfo* Entry = EntryOf(A);
    EXPECT_EQ(Entry->Actor, &A);
    EXPECT_EQ(CellsListing(Entry), 1);
}

TEST_F(HashTest, AddingTwiceKeepsOneEntryUnderTheSameNumber) {
    AActor& A = Pawn(V(300, 300, 300));
    // This pawn takes the next number. If adding again took a fresh entry instead of reusing the
    // old one, the slot of A would change and the test would notice.
    Pawn(V(900, 900, 900));
    const int Slot = A.HashSlot;
    // The move takes A from cell 0 to cell 2 on X (1300 / 512), so the second add must also unlist
    // it from the old cell.
    A.Location = V(1300, 300, 300);
    Hash->AddActor(&A);
    EXPECT_EQ(A.HashSlot, Slot);
    EXPECT_EQ(CellsListing(EntryOf(A)), 1);
    EXPECT_TRUE(Hash->Grid->Node(2, 0, 0).Actors.Num() == 1);
    EXPECT_TRUE(Hash->Grid->Node(0, 0, 0).Actors.Num() == 0);
}

// Entries freed in any block, in any order, are handed out again earliest block first,
// the block's last freed slot first.
TEST_F(HashTest, FreedNumbersComeBackEarliestBlockFirst) {
    std::vector<AActor*> Actors;
    // A block holds 1500 entries, and number 0 is used up, so 1600 actors reach into a second
    // block that starts at number 1500.
    for (int I = 1; I <= 1600; ++I) Actors.push_back(&Pawn(V(float(I % 40) * 100, float(I / 40) * 100, 300)));
    // The calls below depend on this: the actor at index N - 1 must hold number N.
    ASSERT_EQ(Actors.back()->HashSlot, 1600);
    const auto Slots = [&](std::initializer_list<int> Removed, int Added) {
        for (int Number : Removed) Hash->RemoveActor(Actors[Number - 1]);
        std::vector<int> Given;
        for (int I = 0; I < Added; ++I) Given.push_back(Pawn(V(50, 50, 50)).HashSlot);
        return Given;
    };
    // 7 lies in the first block and is given out before 1550, although both are free. With no
    // freed entry left, the third pawn gets the unused number 1601.
    EXPECT_EQ(Slots({1550, 7}, 3), (std::vector<int>{7, 1550, 1601}));
    // In the first block 12 was freed after 9 and so comes first; in the second 1510 was freed
    // after 1520. These numbers avoid 7 and 1550, which now belong to other pawns.
    EXPECT_EQ(Slots({9, 1520, 1510, 12}, 4), (std::vector<int>{12, 9, 1510, 1520}));
}

TEST_F(HashTest, ActorsThatMustNotBeHashedAreLeftAlone) {
    AActor& A = Pawn(V(300, 300, 300));
    const int Slot = A.HashSlot;
    // AddActor must give up before it touches the old entry. The actor keeps its slot and the
    // hashed location of 300 although it now stands at 3000.
    A.CollisionFlags = 0;
    A.Location = V(3000, 3000, 3000);
    Hash->AddActor(&A);
    EXPECT_EQ(A.HashSlot, Slot) << "the existing entry stays";
    EXPECT_EQ(A.HashedLocation.X, 300.f);

    AActor& B = Level.SpawnPawn(V(300, 300, 300), 5, 5);
    B.PlacementFlags = AActor::NoHash;
    Hash->AddActor(&B);
    EXPECT_EQ(B.HashSlot, 0);
}

TEST_F(HashTest, ActorsAtNoRealPlaceAreHashedWhereTheyWereLastHashed) {
    // One infinite or NaN coordinate is enough to reject the location and fall back on
    // HashedLocation. If that is not finite either, there is no place to hash the actor and its
    // slot stays 0.
    struct Case {
        FVector Location, Hashed;
        bool Hashes;
    } Cases[] = {
        {V(Inf, 0, 0), V(700, 700, 700), true},
        {V(10, 10, NaN), V(700, 700, 700), true},
        {V(Inf, 0, 0), V(700, NaN, 700), false},
    };
    for (const Case& C : Cases) {
        AActor& A = Level.SpawnPawn(C.Location, 5, 5);
        A.HashedLocation = C.Hashed;
        Hash->AddActor(&A);
        EXPECT_EQ(A.HashSlot != 0, C.Hashes);
        if (C.Hashes) {
            // The fallback is also written into the actor itself, so the location matches the
            // place where its entry is listed.
            EXPECT_EQ(std::memcmp(&A.Location, &C.Hashed, sizeof(FVector)), 0);
            EXPECT_EQ(CellsListing(EntryOf(A)), 1);
        }
    }
}

TEST_F(HashTest, RemovingFindsTheEntryWhereverTheActorWentAndOnlyItsOwn) {
    AActor& A = Box(V(300, 300, 300), V(100, 100, 100));
    ActorInfo* Entry = EntryOf(A);
    // The actor moves ten cells away. Its entry is still found, through the number in HashSlot and
    // the box stored in the entry, not through the location.
    A.Location = V(300 + 10 * 512, 300, 300);
    Hash->RemoveActor(&A);
    EXPECT_EQ(A.HashSlot, 0);
    EXPECT_EQ(CellsListing(Entry), 0);
    EXPECT_TRUE(Entry->CanAcquire());

    AActor& Owner = Pawn(V(900, 900, 900));
    AActor& Impostor = Level.SpawnPawn(V(900, 900, 900), 5, 5);
    // The number leads to a live entry whose Actor is somebody else. Removing must clear the slot
    // of the caller but leave that entry listed and in use.
    Impostor.HashSlot = Owner.HashSlot;
    Hash->RemoveActor(&Impostor);
    EXPECT_EQ(Impostor.HashSlot, 0);
    EXPECT_EQ(CellsListing(EntryOf(Owner)), 1);

    Impostor.HashSlot = 99999;  // names no entry at all
    Hash->RemoveActor(&Impostor);
    EXPECT_EQ(Impostor.HashSlot, 0);
}

TEST_F(HashTest, AnInvertedBoxIsRefusedAndItsEntryReturned) {
    // Negative half sizes put the minimum at 2600 and the maximum at 1400, more than one cell
    // apart, so the grid refuses the box. The entry was already acquired by then and must go back
    // to the pool, or each refusal would lose one.
    AActor& A = Box(V(2000, 2000, 2000), V(-600, -600, -600));
    EXPECT_EQ(A.HashSlot, 0);
    EXPECT_TRUE(FActorPool::Lookup(Hash->AIH, 1)->CanAcquire());
    EXPECT_EQ(Hash->Grid->Global.Num(), 0);
}

TEST_F(HashTest, NullActorsAreReportedAndNothingElseHappens) {
    Hash->AddActor(nullptr);
    Hash->RemoveActor(nullptr);
    EXPECT_EQ(Hash->ActorEncroachmentCheck(Mem, nullptr, V(0, 0, 0), {}, ~0u, 0), nullptr);
    // A failed assertion is only recorded here and execution goes on, so each operation also has
    // to leave by itself on null. The line numbers, expression and file name are fixed
    // expectations.
    ASSERT_EQ(FStandInAsserts::Failed().size(), 3u);
    EXPECT_EQ(FStandInAsserts::Failed()[0].Line, 49);
    EXPECT_EQ(FStandInAsserts::Failed()[1].Line, 81);
    EXPECT_EQ(FStandInAsserts::Failed()[2].Line, 136);
    EXPECT_EQ(FStandInAsserts::Failed()[2].Expr, "Actor");
    EXPECT_EQ(FStandInAsserts::Failed()[2].File, "Voxtrel");
}

TEST_F(HashTest, WithoutAPoolActorsStayUnhashed) {
    AActor& A = Pawn(V(300, 300, 300));
    FActorPool* Pool = Hash->AIH;
    // The pool is detached, not destroyed, and is put back at the end of the test so that the hash
    // has it again for its teardown.
    Hash->AIH = nullptr;
    AActor& B = Pawn(V(900, 900, 900));
    EXPECT_EQ(B.HashSlot, 0);
    EXPECT_EQ(ErrorLines(), std::vector<std::wstring>{L"ElementHolder::GrabElement error."});
    // Without a pool the entry cannot be looked up, yet the slot must still be cleared so that the
    // actor does not keep a number it no longer owns.
    Hash->RemoveActor(&A);
    EXPECT_EQ(A.HashSlot, 0);
    Hash->AIH = Pool;
}

TEST_F(HashTest, InvalidEntriesLeaveTheListsTheyAreMetInButStayInUse) {
    AActor& Big = Box(V(1024, 1024, 1100), V(400, 400, 50));  // 2 × 2 × 1 cells
    ActorInfo* Entry = EntryOf(Big);
    AActor& Other = Pawn(V(700, 700, 1100));
    ASSERT_EQ(CellsListing(Entry), 4);
    Level.Destroy(Big);
    EXPECT_EQ(Actors(Point(V(700, 700, 1100))), std::vector<AActor*>{&Other});
    // The query met the entry in one of its four cells and dropped it there. The other three lists
    // still point to it, so it must stay in use: handed out again now, it would appear there as a
    // different actor.
    EXPECT_EQ(CellsListing(Entry), 3);
    EXPECT_FALSE(Entry->CanAcquire());
    EXPECT_EQ(LogLines(), std::vector<std::wstring>{L"[VX] ActorInfo::IsValid -> Using invalid object"});
    // The removal has to cope with a cell that no longer lists the entry, and only then may the
    // entry be acquired again.
    Hash->RemoveActor(&Big);
    EXPECT_EQ(CellsListing(Entry), 0);
    EXPECT_TRUE(Entry->CanAcquire());
}

TEST_F(HashTest, ResultRecordsArePreparedThenCopiedNewestFirst) {
    AActor& A = Pawn(V(300, 300, 300));
    AActor& B = Pawn(V(310, 300, 300));
    Record();
    FCheckResult* R = Point(V(305, 300, 300), V(1, 1, 1));
    ASSERT_EQ(Actors(R).size(), 2u);
    const auto& Calls = FStandInPrimitiveCalls::Calls();
    ASSERT_EQ(Calls.size(), 2u);
    // New records go to the front of the chain, so the actor tested last comes first. Which of the
    // two pawns that is does not matter here, hence the sorted comparison below.
    EXPECT_EQ(Actors(R), (std::vector<AActor*>{Calls[1].Owner, Calls[0].Owner}));
    EXPECT_EQ(Sorted(Actors(R)), Sorted({&A, &B}));
    for (const FPrimitiveCall& Call : Calls) {
        // This is the record as the primitive received it, before it wrote anything. Values left
        // over from an earlier hit would show up here.
        const FCheckResult& In = Call.ResultOnEntry;
        EXPECT_EQ(In.Actor, nullptr);
        EXPECT_EQ(In.Primitive, nullptr);
        EXPECT_EQ(In.Time, 1.f);
        EXPECT_EQ(In.Item, -1);
        EXPECT_EQ(In.Location.X + In.Location.Y + In.Location.Z + In.Normal.X + In.Normal.Y + In.Normal.Z, 0.f);
    }
    EXPECT_EQ(Calls[0].ResultOnEntry.Next, nullptr);
    // On the second call Next already points to the first record. A primitive that fills in the
    // result and leaves Next alone therefore keeps the chain whole.
    EXPECT_EQ(Calls[1].ResultOnEntry.Next, R->Next) << "the list head so far";
    for (FCheckResult* Each = R; Each; Each = Each->Next)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Each) % 16, 0u);
    EXPECT_EQ(R->Primitive, A.GetPrimitive());
}

TEST_F(HashTest, RecordsSpillIntoNewChunksOfTheStack) {
    // Item starts at offset 56 in a record and records are aligned to 16 bytes, so 100 bytes
    // cannot hold two of them. Five hits force the stack to add chunks, and the alignment must
    // hold at the start of each.
    FStandInMemStack Small(100);
    for (int I = 0; I < 5; ++I) Pawn(V(300 + I, 300, 300));
    FCheckResult* R = Hash->ActorRadiusCheck(Small, V(300, 300, 300), 50, ~0u, 0);
    EXPECT_EQ(Actors(R).size(), 5u);
    EXPECT_GE(Small.ChunkCount(), 3);
    for (FCheckResult* Each = R; Each; Each = Each->Next) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Each) % 16, 0u);
        EXPECT_NE(Each->Actor, nullptr);
    }
}

TEST_F(HashTest, EngineExceptionsUnwindThroughTheGuardBlocks) {
    AActor& A = Pawn(V(300, 300, 300));
    const int Depth = UnGuardBlockTLS::Data.Depth;

    struct Throwing : UBoxPrimitive {
        Throwing() : UBoxPrimitive({10, 10, 10, 0}) {}
        int PointCheck(FCheckResult&, AActor*, const FVector&, const FVector&, uint32_t) override { throw 42; }
    } Primitive;
    AActor& Mover = Level.SpawnBox(V(1000, 1000, 1000), V(10, 10, 10));
    // The encroachment check tests with the mover's own primitive, so meeting the pawn at 300
    // raises the exception in the middle of the query.
    Mover.CollisionPrimitive = &Primitive;
    Mover.Rotation = {1, 2, 3};
    const FVector Before = Mover.Location;

    // The mover is placed at the new location and rotation for the duration of the check. Both
    // have to be restored on an exception too: the yaw must read 2 again and not 8.
    EXPECT_THROW(Hash->ActorEncroachmentCheck(Mem, &Mover, V(300, 300, 300), {7, 8, 9}, ~0u, 0), int);
    EXPECT_EQ(std::memcmp(&Mover.Location, &Before, sizeof(FVector)), 0) << "placed back on the way out";
    EXPECT_EQ(Mover.Rotation.Yaw, 2);
    // The guard depth has to return to its old value during unwinding, or later blocks would be
    // recorded at the wrong depth.
    EXPECT_EQ(UnGuardBlockTLS::Data.Depth, Depth);
    EXPECT_EQ(StandInUnwindHistory(), std::vector<std::wstring>{L"FVoxtrel::ActorEncroachmentCheck"});
    (void)A;
}

TEST_F(HashTest, TickAndNotReferencedDoNothingVisible) {
    Pawn(V(300, 300, 300));
    Hash->Tick();
    Hash->CheckActorNotReferenced(nullptr);
    EXPECT_TRUE(LogLines().empty());
    // Only queries take a number, so neither of these calls may advance the counter.
    EXPECT_EQ(Hash->QueryCounter, 0u);
}

// After 2^32 queries the counter wraps; no entry may then look already examined, neither
// one never examined (0) nor one last examined by a query numbered 1 long ago.
TEST_F(HashTest, WhenTheQueryCounterWrapsEveryEntryIsExaminedAgain) {
    AActor& Fresh = Box(V(700, 700, 700), V(50, 50, 50));
    AActor& Old = Box(V(760, 700, 700), V(50, 50, 50));
    AActor& Mover = Box(V(3000, 3000, 3000), V(50, 50, 50));
    // All four kinds of query are run, because each one takes a number and must handle the wrap.
    const std::function<FCheckResult*()> Queries[] = {
        [&] { return Point(V(730, 700, 700), V(10, 10, 10)); },
        [&] { return Line(V(900, 700, 700), V(600, 700, 700)); },
        [&] { return Hash->ActorRadiusCheck(Mem, V(730, 700, 700), 100, ~0u, 0); },
        [&] { return Hash->ActorEncroachmentCheck(Mem, &Mover, V(730, 700, 700), {}, ~0u, 0); },
    };
    for (const auto& Query : Queries) {
        EntryOf(Fresh)->LastQuery = 0;
        // The query after the wrap is numbered 1, the same as this old stamp. Without a reset of
        // all stamps the entry would be skipped as already examined.
        EntryOf(Old)->LastQuery = 1;
        EntryOf(Mover)->LastQuery = 12345;
        // One more query overflows the counter to 0. Since 0 means never examined, the number has
        // to move on to 1.
        Hash->QueryCounter = 0xFFFFFFFFu;
        EXPECT_EQ(Sorted(Actors(Query())), Sorted({&Fresh, &Old}));
        EXPECT_EQ(Hash->QueryCounter, 1u);
        EXPECT_EQ(EntryOf(Fresh)->LastQuery, 1u);
        // The mover is tested around 730, but its entry is listed around 3000, so no query meets
        // it. Its stamp changes from 12345 to 0 only through the reset.
        EXPECT_EQ(EntryOf(Mover)->LastQuery, 0u) << "reset, and not met since";
    }
}

namespace {

// The hash object's block 8 bytes past a multiple of 16, as an engine's allocator may
// hand it out: all the hash may count on is a block of the size asked. Every other
// block, the engine's own too, comes from the allocator underneath.
class FEightPastSixteenMalloc final : public FMalloc {
public:
    explicit FEightPastSixteenMalloc(FMalloc* Under) : Under(Under) {}
    void* Malloc(unsigned Size, const wchar_t* Tag) override {
        if (std::wcscmp(Tag, L"FVoxtrel") != 0) return Under->Malloc(Size, Tag);
        // The shift below is at least 8 and at most 8 + 15 = 23 bytes, so 24 extra bytes leave
        // room for the full size that was asked.
        Raw = static_cast<unsigned char*>(Under->Malloc(Size + 24, Tag));
        // If Raw is 4 past a multiple of 16, the shift is 8 + 12 = 20 and Block lies 24 past that
        // multiple, which is 8 modulo 16. If Raw is itself a multiple, the shift is just 8.
        Block = Raw + 8 + (16 - reinterpret_cast<uintptr_t>(Raw) % 16) % 16;
        return Block;
    }
    void* Realloc(void* Old, unsigned Size, const wchar_t* Tag) override { return Under->Realloc(Old, Size, Tag); }
    // The allocator underneath knows only Raw, so the shifted address has to be translated back.
    // Before a hash is allocated both pointers are null, and freeing null passes null on. One
    // block is remembered, so one hash may exist at a time.
    void Free(void* Old) override { Under->Free(Old == Block ? Raw : Old); }

private:
    FMalloc* Under;
    unsigned char* Raw = nullptr;
    unsigned char* Block = nullptr;
};

}  // namespace

TEST_F(EngineTest, TheHashWorksInBlocksAlignedToEightBytesOnly) {
    FEightPastSixteenMalloc Eight(GMalloc);
    // The inner scope ends before the old allocator returns, so the level and the stack are
    // released while the allocator that served them is still in place.
    FMalloc* const Saved = std::exchange(GMalloc, &Eight);
    {
        FStandInLevel Level({V(0, 0, 0), V(4096, 4096, 4096)});
        auto* Hash = static_cast<FVoxtrel*>(GNewCollisionHash(Level.Level()));
        // Checks the set-up itself: with a block that happened to be aligned to 16 the rest would
        // prove nothing.
        ASSERT_EQ(reinterpret_cast<uintptr_t>(Hash) % 16, 8u);
        FStandInMemStack Mem{4096};
        AActor& Wide = Level.SpawnPawn(V(300, 300, 300), 700, 40);  // sets the radius slack
        AActor& Near = Level.SpawnPawn(V(900, 300, 300), 20, 40);
        Hash->AddActor(&Wide);
        Hash->AddActor(&Near);
        // With Wide gone, Near is the only actor left to find, and the loop below expects it
        // exactly once.
        Hash->RemoveActor(&Wide);
        int Found = 0;
        for (const FCheckResult* R = Hash->ActorRadiusCheck(Mem, V(900, 300, 300), 50, ~0u, 1); R; R = R->Next)
            Found += R->Actor == &Near;
        EXPECT_EQ(Found, 1);
        // Destroyed and freed as the engine's delete would, through the allocator that
        // made the block (a sanitizer's own delete would not know it).
        static_cast<FCollisionHashBase*>(Hash)->~FCollisionHashBase();
        // GMalloc still names the shifting allocator here, which is needed to turn the address of
        // the hash back into the start of the block.
        GMalloc->Free(Hash);
    }
    GMalloc = Saved;
}
