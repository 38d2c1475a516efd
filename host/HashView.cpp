#include "HashView.h"

#include <algorithm>

#include "Voxtrel.h"

namespace {

const FVoxtrel& Object(FCollisionHashBase* Hash) { return *static_cast<const FVoxtrel*>(Hash); }

FVector World(const vx::Vector& V) { return {V.X, V.Y, V.Z, 0}; }

}  // namespace

uint32_t FHashView::QueryNumber() const { return Object(Hash).QueryCounter; }

unsigned FHashView::CandidatesOfLastQuery() const {
    const FVoxtrel& Vox = Object(Hash);
    unsigned Count = 0;
    for (const FActorPool* Block = Vox.AIH; Block; Block = Block->Next)
        for (const ActorInfo& E : Block->Elements) Count += (E.Flags & ActorInfo::InUse) && E.LastQuery == Vox.QueryCounter;
    return Count;
}

int FHashView::Listed(int X, int Y, int Z) const { return Object(Hash).Grid->Node(X, Y, Z).Actors.Num(); }

FGridStats FHashView::Stats() const {
    const Grid& G = *Object(Hash).Grid;
    FGridStats S;
    S.Size[0] = G.Size.X, S.Size[1] = G.Size.Y, S.Size[2] = G.Size.Z;
    S.Min = World(G.Min), S.Max = World(G.Max);
    S.Global = G.Global.Num();
    S.Cells = 1LL * G.Size.X * G.Size.Y * G.Size.Z;
    for (long long I = 0; I < S.Cells; ++I) {
        const int N = G.Nodes[I].Actors.Num();
        S.Listings += N;
        S.Busiest = std::max(S.Busiest, N);
        S.Empty += N == 0;
    }
    return S;
}

std::vector<FBox> FHashView::GlobalBoxes() const {
    std::vector<FBox> Boxes;
    for (const ActorInfo* E : Object(Hash).Grid->Global) Boxes.push_back({World(E->BoxMin), World(E->BoxMax)});
    return Boxes;
}
