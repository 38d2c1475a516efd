// Whether an entry may be tested: ActorInfo::IsValid, inline for the queries' scan,
// which makes this test on every candidate.
#pragma once

#include "Grid.h"

namespace vx {

inline bool IsValidEntry(const ActorInfo& Entry) {
    if (!(Entry.Flags & ActorInfo::InUse)) return false;
    // Only the table is read until the actor is known to be alive.
    if (static_cast<void*>(UObject::GetIndexedObject(Entry.ObjectIndex)) != Entry.Actor) {
        GLog->Logf(L"[VX] ActorInfo::IsValid -> Using invalid object");
        return false;
    }
    if (Engine::PlacementFlags(Entry.Actor) & Engine::NoHash) return false;
    return Engine::CollisionFlags(Entry.Actor) & Engine::CollideActors;
}

}  // namespace vx
