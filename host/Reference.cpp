/*
 * Answers collision queries by brute force: each query goes through the whole of Hashed, tests
 * each candidate by a primitive or by distance, and returns the set of actors hit. ActorsOf turns
 * a linked result list into the same kind of set, so two answers can be compared regardless of
 * order and duplicates. The caller fills Hashed beforehand.
 */
#include "Reference.h"

namespace {

bool IsBrush(const AActor& A) { return A.Brush && A.Class->IsChildOf(&ABrush::PrivateStaticClass); }

}  // namespace

std::set<AActor*> FReference::Line(const FVector& End, const FVector& Start, const FVector& Extent) const {
    std::set<AActor*> Hits;
    const float DX = End.X - Start.X, DY = End.Y - Start.Y, DZ = End.Z - Start.Z;
    // A trace of 0.0001 units or less hits nothing. The negated comparison also turns away a
    // length that is NaN.
    if (!(DX * DX + DY * DY + DZ * DZ > 1e-8f)) return Hits;
    for (AActor* A : Hashed) {
        FCheckResult R{};
        // The primitives return 0 for a hit.
        if (A->GetPrimitive()->LineCheck(R, A, End, Start, Extent, 0) == 0) Hits.insert(A);
    }
    return Hits;
}

std::set<AActor*> FReference::Point(const FVector& Location, const FVector& Extent) const {
    std::set<AActor*> Hits;
    for (AActor* A : Hashed) {
        FCheckResult R{};
        if (A->GetPrimitive()->PointCheck(R, A, Location, Extent, 0) == 0) Hits.insert(A);
    }
    return Hits;
}

std::set<AActor*> FReference::Radius(const FVector& L, float Radius, bool AddActorRadius) const {
    std::set<AActor*> Hits;
    if (!(Radius >= 0)) return Hits;
    for (AActor* A : Hashed) {
        // The distance is measured to the actor's centre, so a radius of 100 reaches an actor of
        // radius 34 at up to 134 units.
        const float R = Radius + (AddActorRadius ? A->CollisionRadius : 0);
        const float DX = A->Location.X - L.X, DY = A->Location.Y - L.Y, DZ = A->Location.Z - L.Z;
        if (R * R >= DX * DX + DY * DY + DZ * DZ) Hits.insert(A);
    }
    return Hits;
}

// A moving brush pushes only what may be pushed, and moving brushes never meet.
std::set<AActor*> FReference::Encroachment(AActor& Mover, const FVector& Location, const FRotator& Rotation) const {
    std::set<AActor*> Hits;
    const FVector SavedLocation = Mover.Location;
    const FRotator SavedRotation = Mover.Rotation;
    // The mover itself is placed for the tests and put back before returning, so nothing else may
    // use it meanwhile.
    Mover.Location = Location;
    Mover.Rotation = Rotation;
    UPrimitive* Primitive = Mover.GetPrimitive();
    for (AActor* C : Hashed) {
        if (C == &Mover || (IsBrush(*C) && !(C->PlacementFlags & AActor::StaysInPlace))) continue;
        if (IsBrush(Mover) && !(C->CollisionFlags & AActor::Encroachable)) continue;
        FCheckResult R{};
        // The roles are swapped here: each candidate becomes a box around its location, tested
        // against the mover's primitive.
        const FVector Extent{C->CollisionRadius, C->CollisionRadius, C->CollisionHeight, 0};
        if (Primitive->PointCheck(R, &Mover, C->Location, Extent, 0) == 0) Hits.insert(C);
    }
    Mover.Location = SavedLocation;
    Mover.Rotation = SavedRotation;
    return Hits;
}

std::set<AActor*> ActorsOf(const FCheckResult* Results) {
    std::set<AActor*> Actors;
    for (; Results; Results = Results->Next) Actors.insert(Results->Actor);
    return Actors;
}
