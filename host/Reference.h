// The answers a collision hash must give, found by testing every hashed actor with its
// own primitive: what the demo host's --verify and the benchmarks compare against.
#pragma once

#include <set>
#include <vector>

#include "engine/Engine.h"

struct FReference {
    // The actors that are hashed now (hash slot set) and collide.
    std::vector<AActor*> Hashed;

    std::set<AActor*> Line(const FVector& End, const FVector& Start, const FVector& Extent) const;
    std::set<AActor*> Point(const FVector& Location, const FVector& Extent) const;
    std::set<AActor*> Radius(const FVector& Location, float Radius, bool AddActorRadius) const;
    // With Mover placed at Location and Rotation for the length of the call.
    std::set<AActor*> Encroachment(AActor& Mover, const FVector& Location, const FRotator& Rotation) const;
};

std::set<AActor*> ActorsOf(const FCheckResult* Results);
