#include "Grid.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "Guard.h"
#include "Validity.h"

using namespace vx::lanes;
namespace E = vx::Engine;

namespace {

constexpr float RegionLimit = 32768.f;
constexpr float CellSize = 512.f;
constexpr int MaxCellsPerEntry = 127;
constexpr float BrushMargin = 2.f;

// The cells of a box: the first one and the count along each axis.
struct CellSpan {
    vx::Integers Lo, Count;
    bool Inverted() const { return Count.X < 1 || Count.Y < 1 || Count.Z < 1; }
    int Cells() const { return Count.X * Count.Y * Count.Z; }
};

CellSpan SpanOf(const Grid& G, __m128 BoxMin, __m128 BoxMax) {
    const __m128i Lo = G.CellOf(BoxMin), Hi = G.CellOf(BoxMax);
    return {StoreI(Lo), StoreI(_mm_add_epi32(_mm_sub_epi32(Hi, Lo), OneXYZ()))};
}

// x outermost, then y, each increasing; Fn gets each row's first cell of the span, from
// Lo.Z on, and the span's cell count along z. One loop over the rows, which steps to the
// next layer without a branch: spans are a few cells, and a loop per axis mispredicts its
// exit on nearly every layer. Cells know their own coordinates, so it keeps none.
template <class Visit>
[[gnu::always_inline]] inline void ForEachRow(Grid& G, const CellSpan& Span, Visit&& Fn) {
    const int RowStride = G.Size.Z, LayerGap = (G.Size.Y - Span.Count.Y) * RowStride;
    const int LastY = Span.Lo.Y + Span.Count.Y - 1, Count = Span.Count.Z;
    GridElement* Row = &G.Node(Span.Lo.X, Span.Lo.Y, Span.Lo.Z);
    // The step after the last row is not taken: it may lead past the cell block.
    for (int Rows = Span.Count.X * Span.Count.Y; Rows > 0;) {
        Fn(Row, Count);
        if (--Rows == 0) break;
        Row += RowStride + (-int(Row->Y == LastY) & LayerGap);
    }
}

// A level without usable geometry gets the whole region.
void UseDefaultRegion(Grid& G) {
    G.Size = {128, 128, 128, 0};
    G.Min = {-RegionLimit, -RegionLimit, -RegionLimit, 0};
    G.Max = {RegionLimit, RegionLimit, RegionLimit, 0};
}

void FitRegionToPoints(Grid& G, const vx::Vector* Points, int Count) {
    __m128 Lo = Load(&Points[Count - 1]), Hi = Lo;
    for (int I = 0; I < Count - 1; ++I) {
        const __m128 P = Load(&Points[I]);
        Lo = _mm_min_ps(P, Lo);
        Hi = _mm_max_ps(P, Hi);
    }
    // MINPS/MAXPS return their second operand for NaN, so a NaN lane takes the limit.
    Store(&G.Max, Masked3D(_mm_min_ps(Hi, _mm_set1_ps(RegionLimit))));
    Store(&G.Min, Masked3D(_mm_max_ps(Lo, _mm_set1_ps(-RegionLimit))));
    G.Size = StoreI(CellCounts(Load(&G.Min), Load(&G.Max)));

    // Flat geometry gives no cells on an axis, and geometry wholly beyond the limit a
    // Max below Min. Either axis becomes one cell, as near the geometry as the region
    // allows, so that cell conversion always names a real cell.
    for (int Axis = 0; Axis < 3; ++Axis) {
        int& Cells = vx::Lane(G.Size, Axis);
        if (Cells >= 1) continue;
        float& Min = vx::Lane(G.Min, Axis);
        float& Max = vx::Lane(G.Max, Axis);
        Min = std::fmin(std::fmax(std::fmin(Min, Max), -RegionLimit), RegionLimit - CellSize);
        Max = Min + CellSize;
        Cells = 1;
    }
}

}  // namespace

void ActorLinkContainer::Add(ActorInfo* Entry) {
    const int32_t Count = ArrayNum + 1;
    if (Count > ArrayMax) {
        ArrayMax = Count + 3 * Count / 8 + 32;
        Realloc(sizeof(ActorInfo*));
    }
    ArrayNum = Count;
    (*this)[Count - 1] = Entry;
}

bool ActorLinkContainer::RemoveFirst(const ActorInfo* Entry) {
    for (int I = 0; I < ArrayNum; ++I)
        if ((*this)[I] == Entry) {
            RemoveAt(I);
            return true;
        }
    return false;
}

void ActorLinkContainer::FreeStorage() {
    GMalloc->Free(Data);
    Data = nullptr;
    ArrayNum = ArrayMax = 0;
}

GridElement::GridElement(unsigned int X, unsigned int Y, unsigned int Z) : Actors(), X(X), Y(Y), Z(Z) {}

Grid::Grid(ULevel* Level)
    : Size(), Min(), Max(), Global(), Nodes(nullptr), ReachMin(), ReachMax(), FilledLayers(), FilledRowCount(0), FilledRows(),
      FilledRowsInLayer(), FilledCellsInRow(), FilledCells() {
    const void* Model = E::Field<void*>(Level, E::LevelModelOffset);
    const int PointCount = Model ? E::Field<int32_t>(Model, E::ModelNumPointsOffset) : 0;
    if (!Model || E::Field<int32_t>(Model, E::ModelDefaultGridOffset) != 0 || PointCount <= 0)
        UseDefaultRegion(*this);
    else
        FitRegionToPoints(*this, E::Field<vx::Vector*>(Model, E::ModelPointsOffset), PointCount);

    ReachMin = Min;
    ReachMax = Max;
    const unsigned Cells = unsigned(Size.X) * Size.Y * Size.Z;
    Nodes = static_cast<GridElement*>(GMalloc->Malloc(Cells * sizeof(GridElement), L"GridNodes"));
    for (int X = 0; X < Size.X; ++X)
        for (int Y = 0; Y < Size.Y; ++Y)
            for (int Z = 0; Z < Size.Z; ++Z) new (&Node(X, Y, Z)) GridElement(X, Y, Z);
    GLog->Logf(L"[VX] Grid allocated [%i,%i,%i]", Size.X, Size.Y, Size.Z);
}

// Entries belong to the pool; only list storage and the cell block are freed here.
Grid::~Grid() {
    const int Cells = Size.X * Size.Y * Size.Z;
    for (int I = 0; I < Cells; ++I) Nodes[I].Actors.FreeStorage();
    GMalloc->Free(Nodes);
    Global.FreeStorage();
}

bool Grid::InsertActorInfo(ActorInfo* Entry) {
    const __m128 BoxMin = Load(&Entry->BoxMin), BoxMax = Load(&Entry->BoxMax);
    if (Overlap(BoxMin, BoxMax, Load(&Min), Load(&Max))) {
        const CellSpan Span = SpanOf(*this, BoxMin, BoxMax);
        if (Span.Inverted()) return false;
        if (Span.Cells() <= MaxCellsPerEntry) {
            Entry->Flags &= ~ActorInfo::InGlobal;
            Store(&ReachMin, _mm_min_ps(BoxMin, Load(&ReachMin)));
            Store(&ReachMax, _mm_max_ps(BoxMax, Load(&ReachMax)));
            ForEachRow(*this, Span, [&](GridElement* Row, int Count) {
                uint32_t Filled = 0, Cells = 0;
                for (GridElement *Cell = Row, *End = Row + Count; Cell != End; ++Cell) {
                    const uint32_t Was = Cell->Actors.Num() == 0;
                    Filled += Was;
                    Cells |= Was << (Cell->Z & 31);
                    Cell->Actors.Add(Entry);
                }
                if (Filled) NoteRowGained(Row->X, Row->Y, Filled, Cells);
            });
            return true;
        }
    }
    Entry->Flags |= ActorInfo::InGlobal;
    Global.Add(Entry);
    return true;
}

// The cells come from the box stored at insertion, never from where the actor is now.
void Grid::RemoveActorInfo(ActorInfo* Entry) {
    if (Entry->Flags & ActorInfo::InGlobal) {
        Global.RemoveFirst(Entry);
        return;
    }
    const CellSpan Span = SpanOf(*this, Load(&Entry->BoxMin), Load(&Entry->BoxMax));
    ForEachRow(*this, Span, [&](GridElement* Row, int Count) {
        uint32_t Emptied = 0, Cells = 0;
        for (GridElement *Cell = Row, *End = Row + Count; Cell != End; ++Cell) {
            const uint32_t Now = uint32_t(Cell->Actors.RemoveFirst(Entry)) & uint32_t(Cell->Actors.Num() == 0);
            Emptied += Now;
            Cells |= Now << (Cell->Z & 31);
        }
        if (Emptied) NoteRowLost(Row->X, Row->Y, Emptied, Cells);
    });
}

// A cell's list is the first member of its cell.
static_assert(offsetof(GridElement, Actors) == 0);
void Grid::NoteListEmptied(const void* List) {
    const auto* Cell = static_cast<const GridElement*>(List);
    if (Cell >= Nodes && Cell < Nodes + Size.X * Size.Y * Size.Z) NoteRowLost(Cell->X, Cell->Y, 1, 1u << (Cell->Z & 31));
}

vx::Box Grid::GetNodeBoundingBox(const vx::Integers& Cell) const {
    const __m128 Lo = CellMin(LoadI(Cell), Load(&Min));
    return {ToVector(Lo), ToVector(_mm_add_ps(Lo, CellEdge()))};
}

void Grid::Tick() {
    vx::Guarded(L"Grid::Tick", [] {});
}

void ActorInfo::Init(AActor* NewActor) {
    ObjectIndex = E::ObjectIndex(NewActor);
    Actor = NewActor;
    Primitive = E::Primitive(NewActor);
    QueryFlags = FCollisionHashBase::GetActorQueryFlags(NewActor);
    const FBox Bounds = Primitive->GetCollisionBoundingBox(NewActor);
    __m128 Lo = Masked3D(Load(&Bounds.Min)), Hi = Masked3D(Load(&Bounds.Max));

    const bool HasBrush = E::Brush(NewActor) != nullptr;
    const bool Moving = HasBrush && E::IsBrushClass(NewActor) && !(E::PlacementFlags(NewActor) & E::StaysInPlace);
    // Both brush bits follow the actor: an entry reused from a brush must not keep
    // the brush-box bit, or its box pre-test would apply to an actor it does not fit.
    Flags = (Flags & ~(MovingBrush | BrushBox)) | (Moving ? MovingBrush : 0) | (HasBrush ? BrushBox : 0);
    if (HasBrush) {
        const __m128 Margin = Masked3D(_mm_set1_ps(BrushMargin));
        Lo = _mm_sub_ps(Lo, Margin);
        Hi = _mm_add_ps(Hi, Margin);
    }
    Store(&BoxMin, Lo);
    Store(&BoxMax, Hi);
}

bool ActorInfo::IsValid() const { return vx::IsValidEntry(*this); }

static_assert(offsetof(ActorInfo, LastQuery) == 12 && offsetof(ActorInfo, Flags) == 20);
static_assert(offsetof(ActorInfo, BoxMin) == 24 && sizeof(ActorInfo) == 56);
