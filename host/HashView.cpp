/*
 * Reads the collision hash's internal state for the host through a function that the plug-in
 * supplies. Each query fetches a new view instead of keeping one, and gives zero, default or empty
 * results when the pointer it needs is null. UseVoxtrelView therefore has to run before the
 * queries can report anything.
 */
#include "HashView.h"

#include <algorithm>

#include "Voxtrel.h"

namespace {

// The plug-in's own reader of its object, found when the plug-in was loaded; without it
// (a plug-in that has none) the view is empty.
FVoxtrelViewFunc ViewFunc = nullptr;

FVoxtrelView View(FCollisionHashBase* Hash) {
    return ViewFunc ? ViewFunc(Hash) : FVoxtrelView{nullptr, nullptr, nullptr};
}

FVector World(const vx::Vector& V) { return {V.X, V.Y, V.Z, 0}; }

}  // namespace

void UseVoxtrelView(FVoxtrelViewFunc Func) { ViewFunc = Func; }

uint32_t FHashView::QueryNumber() const {
    const FVoxtrelView V = View(Hash);
    return V.QueryCounter ? *V.QueryCounter : 0;
}

unsigned FHashView::CandidatesOfLastQuery() const {
    const FVoxtrelView V = View(Hash);
    if (!V.QueryCounter) return 0;
    unsigned Count = 0;
    // Walks the chained pool blocks and counts the slots stamped with the current query number;
    // the InUse test keeps a freed slot with a matching stamp out of the count.
    for (const FActorPool* Block = V.AIH; Block; Block = Block->Next)
        for (const ActorInfo& E : Block->Elements) Count += (E.Flags & ActorInfo::InUse) && E.LastQuery == *V.QueryCounter;
    return Count;
}

int FHashView::Listed(int X, int Y, int Z) const {
    const FVoxtrelView V = View(Hash);
    return V.Grid ? V.Grid->Node(X, Y, Z).Actors.Num() : 0;
}

FGridStats FHashView::Stats() const {
    FGridStats S;
    const FVoxtrelView V = View(Hash);
    if (!V.Grid) return S;
    const Grid& G = *V.Grid;
    S.Size[0] = G.Size.X, S.Size[1] = G.Size.Y, S.Size[2] = G.Size.Z;
    S.Min = World(G.Min), S.Max = World(G.Max);
    S.Global = G.Global.Num();
    // The leading 1LL makes the whole product 64-bit: 2048 x 2048 x 1024 cells is 2^32, too many
    // for 32 bits.
    S.Cells = 1LL * G.Size.X * G.Size.Y * G.Size.Z;
    for (long long I = 0; I < S.Cells; ++I) {
        const int N = G.Nodes[I].Actors.Num();
        // Sums list lengths, so an actor listed in three cells adds three.
        S.Listings += N;
        S.Busiest = std::max(S.Busiest, N);
        S.Empty += N == 0;
    }
    return S;
}

std::vector<FBox> FHashView::GlobalBoxes() const {
    std::vector<FBox> Boxes;
    const FVoxtrelView V = View(Hash);
    if (V.Grid)
        for (const ActorInfo* E : V.Grid->Global) Boxes.push_back({World(E->BoxMin), World(E->BoxMax)});
    return Boxes;
}
