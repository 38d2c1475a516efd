// The plug-in's engine contract against the stand-in engine's own objects: every record
// offset it reads or writes, and the virtual slots it and the engine call.
#include <cstddef>
#include <cstring>

#include "HashFixture.h"

namespace E = vx::Engine;

namespace {

// Both pointers must lie in the same object. Measuring on a live object also covers types with
// virtual functions, for which offsetof is only conditionally supported.
std::ptrdiff_t OffsetIn(const void* Record, const void* Field) {
    return static_cast<const char*>(Field) - static_cast<const char*>(Record);
}

// The vtable slot a pointer to a virtual member names: the Itanium ABI stores one plus
// the slot's byte offset in the vtable.
template <class Member>
int SlotOf(Member Function) {
    // Under this ABI a pointer to member is two words, the function word and the adjustment of
    // this. On an ABI with another layout the build stops here instead of the slots being misread.
    static_assert(sizeof(Member) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t Parts[2];
    std::memcpy(Parts, &Function, sizeof(Parts));
    // With 4-byte pointers slot 2 is stored as 1 + 2 * 4 = 9, and 9 % 4 is 1, so the slot comes
    // back as (9 - 1) / 4 = 2. A non-virtual member holds a code address instead. The expectation
    // only reports that, and the number then returned means nothing.
    EXPECT_EQ(Parts[0] % sizeof(void*), 1u) << "not a virtual member";
    return int((Parts[0] - 1) / sizeof(void*));
}

// Slot Slot of an object's vtable, as the other module calls it: this goes first.
template <class Signature>
Signature SlotFunction(const void* Object, int Slot) {
    // The first word of a polymorphic object points to its vtable, so Object must be a pointer to
    // the class whose slots are being counted, not to some other base at a different address.
    void* const* Table = *static_cast<void* const* const*>(Object);
    Signature Function;
    // Copying the bytes avoids a cast between an object pointer and a function pointer. Signature
    // must spell out the object as its first parameter, because the result is called as a plain
    // function.
    std::memcpy(&Function, &Table[Slot], sizeof(Function));
    return Function;
}

}  // namespace

TEST_F(HashTest, RecordOffsetsMatchTheStandInObjects) {
    AActor& A = Level.SpawnPawn(V(1, 2, 3), 10, 20);
    UModel& Model = *Level.Model();
    ULevel& L = *Level.Level();
    FNameEntry Name{};
    FStandInMemStack Stack;
    FCheckResult Result{};
    const struct {
        const char* Field;
        int Stated;
        std::ptrdiff_t Actual;
    } Cases[] = {
        {"actor object index", E::ActorOffset::ObjectIndex, OffsetIn(&A, &A.Index)},
        {"actor name", E::ActorOffset::Name, OffsetIn(&A, &A.Name)},
        {"actor class", E::ActorOffset::Class, OffsetIn(&A, &A.Class)},
        {"actor placement flags", E::ActorOffset::PlacementFlags, OffsetIn(&A, &A.PlacementFlags)},
        {"actor level", E::ActorOffset::Level, OffsetIn(&A, &A.Level)},
        {"actor hash slot", E::ActorOffset::HashSlot, OffsetIn(&A, &A.HashSlot)},
        {"actor location", E::ActorOffset::Location, OffsetIn(&A, &A.Location)},
        {"actor rotation", E::ActorOffset::Rotation, OffsetIn(&A, &A.Rotation)},
        {"actor hashed location", E::ActorOffset::HashedLocation, OffsetIn(&A, &A.HashedLocation)},
        {"actor collision primitive", E::ActorOffset::CollisionPrimitive, OffsetIn(&A, &A.CollisionPrimitive)},
        {"actor brush", E::ActorOffset::Brush, OffsetIn(&A, &A.Brush)},
        {"actor collision radius", E::ActorOffset::CollisionRadius, OffsetIn(&A, &A.CollisionRadius)},
        {"actor collision height", E::ActorOffset::CollisionHeight, OffsetIn(&A, &A.CollisionHeight)},
        {"actor collision flags", E::ActorOffset::CollisionFlags, OffsetIn(&A, &A.CollisionFlags)},
        {"class super", E::ClassSuperOffset, OffsetIn(A.Class, &A.Class->SuperClass)},
        {"level model", E::LevelModelOffset, OffsetIn(&L, &L.Model)},
        {"level engine", E::LevelEngineOffset, OffsetIn(&L, &L.Engine)},
        {"engine default primitive", E::EngineDefaultPrimitiveOffset, OffsetIn(L.Engine, &L.Engine->DefaultPrimitive)},
        {"model points", E::ModelPointsOffset, OffsetIn(&Model, &Model.Points)},
        {"model point count", E::ModelNumPointsOffset, OffsetIn(&Model, &Model.NumPoints)},
        {"model default grid", E::ModelDefaultGridOffset, OffsetIn(&Model, &Model.DefaultGrid)},
        {"name entry text", E::NameEntryTextOffset, OffsetIn(&Name, &Name.Text)},
        {"memory stack top", 0, OffsetIn(&Stack, &Stack.Top)},
        {"memory stack end", 4, OffsetIn(&Stack, &Stack.End)},
        {"guard names", 4, OffsetIn(&UnGuardBlockTLS::Data, &UnGuardBlockTLS::Data.Names)},
        {"check result next", 0, OffsetIn(&Result, &Result.Next)},
        {"check result actor", 4, OffsetIn(&Result, &Result.Actor)},
        {"check result location", 16, OffsetIn(&Result, &Result.Location)},
        {"check result normal", 32, OffsetIn(&Result, &Result.Normal)},
        {"check result primitive", 48, OffsetIn(&Result, &Result.Primitive)},
        {"check result time", 52, OffsetIn(&Result, &Result.Time)},
        {"check result item", 56, OffsetIn(&Result, &Result.Item)},
    };
    // A mismatch does not end the loop, so one run reports every wrong offset, each under its
    // Field text.
    for (const auto& C : Cases) EXPECT_EQ(C.Actual, C.Stated) << C.Field;

    // The accessors reach the stand-in's own fields.
    EXPECT_EQ(&E::HashSlot(&A), &A.HashSlot);
    // The accessor yields a pointer to the first coordinate, hence the comparison with the address
    // of X and not of the whole vector.
    EXPECT_EQ(E::Location(&A), &A.Location.X);
    EXPECT_EQ(E::HashedLocation(&A), &A.HashedLocation.X);
    EXPECT_EQ(E::Primitive(&A), A.GetPrimitive());
    EXPECT_FALSE(E::IsBrushClass(&A));
}

// The Itanium ABI gives a virtual destructor two slots, so a class that declares one first has its
// next virtual function at slot 2. Adding, removing or reordering a virtual function in one of
// these classes shifts all the slots after it, and a caller that uses raw slots would then reach
// the wrong function.
TEST(EngineAbi, VirtualSlotsAreInTheEnginesOrder) {
    const struct {
        const char* Function;
        int Expected, Actual;
    } Cases[] = {
        {"FMalloc::Malloc", 0, SlotOf(&FMalloc::Malloc)},
        {"FMalloc::Realloc", 1, SlotOf(&FMalloc::Realloc)},
        {"FMalloc::Free", 2, SlotOf(&FMalloc::Free)},
        {"FOutputDevice::Serialize", 2, SlotOf(&FOutputDevice::Serialize)},
        {"UPrimitive::PointCheck", 2, SlotOf(&UPrimitive::PointCheck)},
        {"UPrimitive::LineCheck", 3, SlotOf(&UPrimitive::LineCheck)},
        {"UPrimitive::GetRenderBoundingBox", 4, SlotOf(&UPrimitive::GetRenderBoundingBox)},
        {"UPrimitive::GetCollisionBoundingBox", 5, SlotOf(&UPrimitive::GetCollisionBoundingBox)},
        {"FCollisionHashBase::Tick", 2, SlotOf(&FCollisionHashBase::Tick)},
        {"FCollisionHashBase::AddActor", 3, SlotOf(&FCollisionHashBase::AddActor)},
        {"FCollisionHashBase::RemoveActor", 4, SlotOf(&FCollisionHashBase::RemoveActor)},
        {"FCollisionHashBase::ActorLineCheck", 5, SlotOf(&FCollisionHashBase::ActorLineCheck)},
        {"FCollisionHashBase::ActorPointCheck", 6, SlotOf(&FCollisionHashBase::ActorPointCheck)},
        {"FCollisionHashBase::ActorRadiusCheck", 7, SlotOf(&FCollisionHashBase::ActorRadiusCheck)},
        {"FCollisionHashBase::ActorEncroachmentCheck", 8, SlotOf(&FCollisionHashBase::ActorEncroachmentCheck)},
        {"FCollisionHashBase::CheckActorNotReferenced", 9, SlotOf(&FCollisionHashBase::CheckActorNotReferenced)},
    };
    // Both numbers are slot indices and not byte offsets, since SlotOf has already divided by the
    // pointer size.
    for (const auto& C : Cases) EXPECT_EQ(C.Actual, C.Expected) << C.Function;
}

// Through the raw slots, as a module built apart would call: the stand-in's primitive
// answers its tests there, and the plug-in's hash its operations.
TEST_F(HashTest, RawSlotsReachTheRightOperations) {
    AActor& Crate = Level.SpawnBox(V(1000, 1000, 1000), V(50, 50, 50));
    UPrimitive* Primitive = Crate.GetPrimitive();
    Record();
    FCheckResult Result{};
    const FVector Inside = V(1000, 1000, 1000), Outside = V(3000, 3000, 3000), None{};
    using PointTest = int (*)(UPrimitive*, FCheckResult&, AActor*, const FVector&, const FVector&, uint32_t);
    using LineTest = int (*)(UPrimitive*, FCheckResult&, AActor*, const FVector&, const FVector&, const FVector&,
                             uint32_t);
    // Zero is the answer for a hit here: the point is the centre of the box, and the line below
    // starts at that centre.
    EXPECT_EQ(SlotFunction<PointTest>(Primitive, 2)(Primitive, Result, &Crate, Inside, None, 0), 0);
    EXPECT_EQ(SlotFunction<LineTest>(Primitive, 3)(Primitive, Result, &Crate, Inside, Outside, None, 0), 0);
    ASSERT_EQ(FStandInPrimitiveCalls::Calls().size(), 2u);
    // Both tests return zero for these arguments, so the return values cannot tell the slots
    // apart. The recorded kinds show that slot 2 ran the point test and slot 3 the line test.
    EXPECT_EQ(FStandInPrimitiveCalls::Calls()[0].Kind, FPrimitiveCall::EKind::Point);
    EXPECT_EQ(FStandInPrimitiveCalls::Calls()[1].Kind, FPrimitiveCall::EKind::Line);

    using ActorOperation = void (*)(FCollisionHashBase*, AActor*);
    // Adding and removing share one signature, so swapped slots would still compile and run. Only
    // the effect on HashSlot tells them apart: nonzero after slot 3, zero again after slot 4.
    SlotFunction<ActorOperation>(Hash, 3)(Hash, &Crate);
    EXPECT_NE(Crate.HashSlot, 0);
    using RadiusCheck = FCheckResult* (*)(FCollisionHashBase*, FMemStack&, FVector, float, unsigned int, int);
    // The query has to run between the two calls, while the crate is hashed. It is centred on the
    // crate, so the crate must be found.
    const FCheckResult* Found = SlotFunction<RadiusCheck>(Hash, 7)(Hash, Mem, Inside, 10, ~0u, 0);
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->Actor, &Crate);
    SlotFunction<ActorOperation>(Hash, 4)(Hash, &Crate);
    EXPECT_EQ(Crate.HashSlot, 0);
}
