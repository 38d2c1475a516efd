// What the demo host reads of the plug-in's own object beyond the engine's interface:
// its query numbers, which entries a query examined, and its grid, through the reader the
// plug-in exports (GVoxtrelView). A hash with no reader shows an empty grid.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Engine.h"

struct FGridStats {
    int Size[3] = {};
    FVector Min{}, Max{};
    int Global = 0, Busiest = 0;
    long long Listings = 0, Cells = 0, Empty = 0;
};

struct FVoxtrelView;
using FVoxtrelViewFunc = FVoxtrelView (*)(FCollisionHashBase*);
// The loaded plug-in's reader, or null.
void UseVoxtrelView(FVoxtrelViewFunc Func);

class FHashView {
public:
    explicit FHashView(FCollisionHashBase* Hash) : Hash(Hash) {}
    uint32_t QueryNumber() const;
    // Entries the latest query examined: the pool stamps each one with the query's number.
    unsigned CandidatesOfLastQuery() const;
    FGridStats Stats() const;
    // Entries listed in cell (X, Y, Z).
    int Listed(int X, int Y, int Z) const;
    // The boxes of the entries in the global list.
    std::vector<FBox> GlobalBoxes() const;

private:
    FCollisionHashBase* Hash;
};
