// Stand-in Engine module. Every primitive is tested as its collision box: exact enough
// for a stand-in, and the box is what the collision hash files the actor under.
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Lane Axis of a vector, member by member: stepping from &V.X to Y or Z is not defined.
template <class Vector>
auto& Lane(Vector& V, int Axis) {
    return Axis == 0 ? V.X : Axis == 1 ? V.Y : Axis == 2 ? V.Z : V.W;
}

FBox Around(const FVector& Center, const FVector& Half) {
    return {{Center.X - Half.X, Center.Y - Half.Y, Center.Z - Half.Z, 0},
            {Center.X + Half.X, Center.Y + Half.Y, Center.Z + Half.Z, 0}};
}

void FillHit(FCheckResult& Result, AActor* Owner, UPrimitive* Primitive, const FVector& Location,
             const FVector& Normal, float Time) {
    // The checks call this only once a hit is certain, so a miss leaves Result untouched.
    Result.Actor = Owner;
    Result.Primitive = Primitive;
    Result.Location = Location;
    Result.Normal = Normal;
    Result.Time = Time;
}

bool Recording = false;
std::vector<FPrimitiveCall> RecordedCalls;
unsigned long long TestsMade = 0;

// The checks call this before testing, so Result is what their caller passed in and not the
// outcome. The count rises even while recording is off.
void RecordPoint(UPrimitive* Self, const FCheckResult& Result, AActor* Owner, const FVector& Location,
                 const FVector& Extent, uint32_t Flags) {
    ++TestsMade;
    if (Recording) RecordedCalls.push_back({FPrimitiveCall::EKind::Point, Self, Owner, Location, {}, Extent, Flags, Result});
}

void RecordLine(UPrimitive* Self, const FCheckResult& Result, AActor* Owner, const FVector& End, const FVector& Start,
                const FVector& Extent, uint32_t Flags) {
    ++TestsMade;
    if (Recording) RecordedCalls.push_back({FPrimitiveCall::EKind::Line, Self, Owner, End, Start, Extent, Flags, Result});
}

}  // namespace

unsigned long long FStandInPrimitiveCalls::Total() { return TestsMade; }
void FStandInPrimitiveCalls::Enable(bool On) { Recording = On; }
std::vector<FPrimitiveCall>& FStandInPrimitiveCalls::Calls() { return RecordedCalls; }
void FStandInPrimitiveCalls::Record(const FPrimitiveCall& Call) {
    if (Recording) RecordedCalls.push_back(Call);
}

// Returns 0 for a hit and 1 for a miss, as the other checks here do. The box and the extent
// overlap unless one axis separates them, and touching counts: with Box.Max 10 and extent 2,
// location 12 hits and 13 misses.
int UPrimitive::PointCheck(FCheckResult& Result, AActor* Owner, const FVector& Location, const FVector& Extent,
                           uint32_t Flags) {
    RecordPoint(this, Result, Owner, Location, Extent, Flags);
    const FBox Box = GetCollisionBoundingBox(Owner);
    for (int Axis = 0; Axis < 3; ++Axis) {
        if (Lane(Location, Axis) + Lane(Extent, Axis) < Lane(Box.Min, Axis)) return 1;
        if (Lane(Location, Axis) - Lane(Extent, Axis) > Lane(Box.Max, Axis)) return 1;
    }
    FillHit(Result, Owner, this, Location, {0, 0, 1, 0}, 0);
    return 0;
}

// Slab test of the segment against the box grown by the extent.
int UPrimitive::LineCheck(FCheckResult& Result, AActor* Owner, const FVector& End, const FVector& Start,
                          const FVector& Extent, uint32_t Flags) {
    RecordLine(this, Result, Owner, End, Start, Extent, Flags);
    const FBox Box = GetCollisionBoundingBox(Owner);
    // Enter and Exit are fractions of the way from Start to End; beginning at 0 and 1 limits the
    // test to the segment. A grown slab of -10 to 10 with Start -30 and End 30 gives T0 = 1/3 and
    // T1 = 2/3.
    float Enter = 0, Exit = 1;
    int EnterAxis = -1;
    float EnterSign = 0;
    for (int Axis = 0; Axis < 3; ++Axis) {
        const float Lo = Lane(Box.Min, Axis) - Lane(Extent, Axis);
        const float Hi = Lane(Box.Max, Axis) + Lane(Extent, Axis);
        const float S = Lane(Start, Axis);
        const float D = Lane(End, Axis) - S;
        // Without movement along this axis there is nothing to divide by: the slab either excludes
        // the whole segment or sets no limit.
        if (D == 0) {
            if (S < Lo || S > Hi) return 1;
            continue;
        }
        float T0 = (Lo - S) / D, T1 = (Hi - S) / D;
        // Taken before the swap: T0 > T1 means movement towards lower values, entering at Hi,
        // whose outward normal is positive.
        const float Sign = T0 > T1 ? 1.f : -1.f;
        if (T0 > T1) std::swap(T0, T1);
        // A start inside the box never passes this test, so EnterAxis stays -1 and the normal
        // stays zero.
        if (T0 > Enter) Enter = T0, EnterAxis = Axis, EnterSign = Sign;
        Exit = std::min(Exit, T1);
        // This also rejects a box behind Start, where Exit is negative, and one beyond End, where
        // Enter exceeds 1.
        if (!(Enter <= Exit)) return 1;
    }
    FVector Hit{}, Normal{};
    for (int Axis = 0; Axis < 3; ++Axis)
        Lane(Hit, Axis) = Lane(Start, Axis) + Enter * (Lane(End, Axis) - Lane(Start, Axis));
    if (EnterAxis >= 0) Lane(Normal, EnterAxis) = EnterSign;
    FillHit(Result, Owner, this, Hit, Normal, Enter);
    return 0;
}

FBox UPrimitive::GetRenderBoundingBox(const AActor* Owner) { return GetCollisionBoundingBox(Owner); }

// The default primitive: the owner's collision cylinder, boxed.
FBox UPrimitive::GetCollisionBoundingBox(const AActor* Owner) {
    return Around(Owner->Location, {Owner->CollisionRadius, Owner->CollisionRadius, Owner->CollisionHeight, 0});
}

int UCylinderPrimitive::PointCheck(FCheckResult& Result, AActor* Owner, const FVector& Location,
                                   const FVector& Extent, uint32_t Flags) {
    RecordPoint(this, Result, Owner, Location, Extent, Flags);
    const FVector& C = Owner->Location;
    if (std::fabs(Location.Z - C.Z) > Owner->CollisionHeight + Extent.Z) return 1;
    // DX and DY lead from the axis to the nearest point of the extent's rectangle. With radius 10,
    // extent 5 and offsets 12 and 11 they are 7 and 6; 85 is not above 100, so it hits.
    const float DX = std::max(std::fabs(Location.X - C.X) - Extent.X, 0.f);
    const float DY = std::max(std::fabs(Location.Y - C.Y) - Extent.Y, 0.f);
    if (DX * DX + DY * DY > Owner->CollisionRadius * Owner->CollisionRadius) return 1;
    FillHit(Result, Owner, this, Location, {0, 0, 1, 0}, 0);
    return 0;
}

// The segment against the grown cylinder: the circle in X and Y, then the slab in Z.
int UCylinderPrimitive::LineCheck(FCheckResult& Result, AActor* Owner, const FVector& End, const FVector& Start,
                                  const FVector& Extent, uint32_t Flags) {
    RecordLine(this, Result, Owner, End, Start, Extent, Flags);
    const FVector& C = Owner->Location;
    const float R = Owner->CollisionRadius + std::min(Extent.X, Extent.Y);
    const float H = Owner->CollisionHeight + Extent.Z;
    const float SX = Start.X - C.X, SY = Start.Y - C.Y, SZ = Start.Z - C.Z;
    const float DX = End.X - Start.X, DY = End.Y - Start.Y, DZ = End.Z - Start.Z;
    float Enter = 0, Exit = 1;
    // The circle is crossed where A*t*t + 2*B*t + K = 0, so the roots are (-B - Root) / A and (-B
    // + Root) / A. For R 15, SX -30, DX 60 and nothing in Y, Disc is 810000, Root 900 and the
    // crossings 0.25 and 0.75.
    const float A = DX * DX + DY * DY, B = SX * DX + SY * DY, K = SX * SX + SY * SY - R * R;
    if (A == 0) {
        if (K > 0) return 1;
    } else {
        const float Disc = B * B - A * K;
        if (Disc < 0) return 1;
        const float Root = std::sqrt(Disc);
        Enter = std::max(Enter, (-B - Root) / A);
        Exit = std::min(Exit, (-B + Root) / A);
    }
    if (DZ == 0) {
        if (std::fabs(SZ) > H) return 1;
    } else {
        float T0 = (-H - SZ) / DZ, T1 = (H - SZ) / DZ;
        if (T0 > T1) std::swap(T0, T1);
        Enter = std::max(Enter, T0);
        Exit = std::min(Exit, T1);
    }
    // The stretch inside the circle and the stretch inside the slab must share at least one point
    // of the segment.
    if (!(Enter <= Exit)) return 1;
    const FVector Hit{Start.X + Enter * DX, Start.Y + Enter * DY, Start.Z + Enter * DZ, 0};
    // The normal is a fixed upward vector, not worked out from the surface entered.
    FillHit(Result, Owner, this, Hit, {0, 0, 1, 0}, Enter);
    return 0;
}

FBox UBoxPrimitive::GetCollisionBoundingBox(const AActor* Owner) { return Around(Owner->Location, HalfSize); }

FBox UModel::GetCollisionBoundingBox(const AActor* Owner) {
    // Owner may be null, in which case the points are taken as they stand, without an offset.
    const FVector Origin = Owner ? Owner->Location : FVector{};
    if (NumPoints == 0) return {Origin, Origin};
    FBox Box{Points[0], Points[0]};
    for (int I = 1; I < NumPoints; ++I)
        for (int Axis = 0; Axis < 3; ++Axis) {
            Lane(Box.Min, Axis) = std::min(Lane(Box.Min, Axis), Lane(Points[I], Axis));
            Lane(Box.Max, Axis) = std::max(Lane(Box.Max, Axis), Lane(Points[I], Axis));
        }
    for (int Axis = 0; Axis < 3; ++Axis) {
        Lane(Box.Min, Axis) += Lane(Origin, Axis);
        Lane(Box.Max, Axis) += Lane(Origin, Axis);
    }
    // The copies of Points[0] brought its W along, and the loops touch only X, Y and Z.
    Box.Min.W = Box.Max.W = 0;
    return Box;
}

// A brush comes first, then the actor's own primitive, then the engine's default; without a level
// or engine the last step gives null.
UPrimitive* AActor::GetPrimitive() const {
    if (Brush) return Brush;
    if (CollisionPrimitive) return CollisionPrimitive;
    return Level && Level->Engine ? Level->Engine->DefaultPrimitive : nullptr;
}

UClass AActor::PrivateStaticClass(nullptr);
UClass ABrush::PrivateStaticClass(&AActor::PrivateStaticClass);
UClass AMover::PrivateStaticClass(&ABrush::PrivateStaticClass);

FCollisionHashBase::~FCollisionHashBase() = default;

unsigned int FCollisionHashBase::GetActorQueryFlags(AActor* Actor) { return Actor->QueryFlags; }

// WorldModel keeps a pointer into Points and the other links point at members, so Points must not
// be resized, nor the level copied or moved.
FStandInLevel::FStandInLevel(std::vector<FVector> WorldPoints, bool DefaultGrid) : Points(std::move(WorldPoints)) {
    TheEngine.DefaultPrimitive = &DefaultPrimitive;
    WorldModel.Points = Points.data();
    WorldModel.NumPoints = int32_t(Points.size());
    WorldModel.DefaultGrid = DefaultGrid ? 1 : 0;
    TheLevel.Engine = &TheEngine;
    TheLevel.Model = &WorldModel;
}

// Actors removed with Destroy are still in Actors and are deleted here. The models go before the
// point lists they point into.
FStandInLevel::~FStandInLevel() {
    for (AActor* Actor : Actors) delete Actor;
    for (UPrimitive* Primitive : Primitives) delete Primitive;
    for (auto* List : BrushPoints) delete List;
}

AActor& FStandInLevel::Spawn(FVector Location, uint32_t QueryFlags) {
    auto* Actor = new AActor;
    Actor->Class = &AActor::PrivateStaticClass;
    Actor->Level = &TheLevel;
    Actor->Location = Location;
    Actor->CollisionFlags = AActor::CollideActors;
    Actor->QueryFlags = QueryFlags;
    // Indices only count up, so one freed by Destroy is not given to a later actor.
    StandInSetIndexedObject(NextIndex++, Actor);
    Actors.push_back(Actor);
    return *Actor;
}

// The actor gets no primitive of its own, so GetPrimitive falls back to the default, which reads
// this radius and height from the actor.
AActor& FStandInLevel::SpawnPawn(FVector Location, float Radius, float Height, uint32_t QueryFlags) {
    AActor& Actor = Spawn(Location, QueryFlags);
    Actor.CollisionRadius = Radius;
    Actor.CollisionHeight = Height;
    return Actor;
}

AActor& FStandInLevel::SpawnBox(FVector Location, FVector HalfSize, uint32_t QueryFlags) {
    AActor& Actor = Spawn(Location, QueryFlags);
    auto* Box = new UBoxPrimitive(HalfSize);
    Primitives.push_back(Box);
    Actor.CollisionPrimitive = Box;
    // The collision cylinder fits inside the box.
    Actor.CollisionRadius = std::min(HalfSize.X, HalfSize.Y);
    Actor.CollisionHeight = HalfSize.Z;
    return Actor;
}

AActor& FStandInLevel::SpawnBrush(FVector Location, const std::vector<FVector>& ModelPoints, UClass* Class,
                                  uint32_t QueryFlags) {
    AActor& Actor = Spawn(Location, QueryFlags);
    Actor.Class = Class;
    // The points are copied to a vector of their own on the heap, so neither the caller's vector
    // nor growth of BrushPoints can move what Model points at.
    auto* List = new std::vector<FVector>(ModelPoints);
    BrushPoints.push_back(List);
    auto* Model = new UModel;
    Model->Points = List->data();
    Model->NumPoints = int32_t(List->size());
    Primitives.push_back(Model);
    Actor.Brush = Model;
    return Actor;
}

// Only empties the table slot, so lookups by index return null; the object and the caller's
// reference live until the level is destroyed.
void FStandInLevel::Destroy(AActor& Actor) { StandInSetIndexedObject(Actor.Index, nullptr); }
