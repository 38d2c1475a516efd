// Actor entries and the uniform grid of 512-unit cells that files them.
#pragma once

#include "EngineInterface.h"
#include "Vector.h"
#include "VoxtrelApi.h"

// One hashed actor: who it is, how to test it, and its box when it was hashed.
struct VOXTREL_API ActorInfo {
    enum : uint8_t { InUse = 0x01, MovingBrush = 0x02, BrushBox = 0x04, InGlobal = 0x08 };
    static constexpr const wchar_t* PoolName = L"ActorInfo";

    int32_t ObjectIndex;
    AActor* Actor;
    UPrimitive* Primitive;
    uint32_t LastQuery;  // number of the last query that examined this entry
    uint32_t QueryFlags;
    uint8_t Flags;
    vx::Vector BoxMin, BoxMax;  // world units, W = 0

    bool CanAcquire() const { return !(Flags & InUse); }
    void Init(AActor* Actor);
    bool IsValid() const;
};

// An unordered engine array of entry pointers.
class ActorLinkContainer : public FArray {
public:
    int Num() const { return ArrayNum; }
    ActorInfo*& operator[](int I) { return begin()[I]; }
    ActorInfo** begin() const { return static_cast<ActorInfo**>(Data); }
    ActorInfo** end() const { return begin() + ArrayNum; }
    void Add(ActorInfo* Entry);
    // The last entry moves into position I; nothing else moves.
    void RemoveAt(int I) { (*this)[I] = (*this)[--ArrayNum]; }
    // False when the list does not hold the entry.
    bool RemoveFirst(const ActorInfo* Entry);
    void FreeStorage();
};

// A cell: the entries whose box touches it, and its own coordinates.
class VOXTREL_API GridElement {
public:
    GridElement(unsigned int X, unsigned int Y, unsigned int Z);
    ActorLinkContainer Actors;
    uint8_t X, Y, Z;
};

// Where a grid's cells lie and how they are numbered: fixed once the grid is made.
// 44 bytes, all that finding a cell reads.
struct GridShape {
    vx::Vector Min;
    vx::Vector Highest;  // Size - 1 per axis, as floats: what cell conversion clamps to
    GridElement* Nodes;
    int32_t SizeY, SizeZ;

    GridElement& Node(int X, int Y, int Z) const { return Nodes[(X * SizeY + Y) * SizeZ + Z]; }
    __m128i CellOf(__m128 P) const { return vx::lanes::ToCellUpTo(P, vx::lanes::Load(&Min), vx::lanes::Load(&Highest)); }
};

class VOXTREL_API Grid {
public:
    explicit Grid(ULevel* Level);
    ~Grid();
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;

    // No range test: coordinates come from cell conversion, which always names a cell.
    GridElement& Node(int X, int Y, int Z) { return Nodes[(X * Size.Y + Y) * Size.Z + Z]; }
    GridElement& Node(const vx::Integers& C) { return Node(C.X, C.Y, C.Z); }
    __m128i CellOf(__m128 P) const { return vx::lanes::ToCell(P, vx::lanes::Load(&Min), vx::lanes::LoadI(Size)); }

    // False only for an inverted box; otherwise the entry lands in cells or in Global.
    bool InsertActorInfo(ActorInfo* Entry);
    void RemoveActorInfo(ActorInfo* Entry);
    vx::Box GetNodeBoundingBox(const vx::Integers& Cell) const;
    void Tick();
    GridShape Shape() const {
        return {Min, vx::lanes::ToVector(vx::lanes::HighestCell(vx::lanes::LoadI(Size))), Nodes, Size.Y, Size.Z};
    }

    vx::Integers Size;  // cells along X, Y, Z; W = 0
    vx::Vector Min, Max;
    ActorLinkContainer Global;  // entries too large for the cells, or outside them
    GridElement* Nodes;         // Size.X × Size.Y × Size.Z, z fastest
    // Entries that stick out of the region are filed in the border cells they are
    // clamped to, so a border cell holds more than its own box. ReachMin and ReachMax
    // bound every entry ever placed in a cell, and the region; they never shrink.
    vx::Vector ReachMin, ReachMax;

    // Which rows hold entries, so that queries pass over empty space without reading
    // its cells. Row (x, y) is the cells (x, y, z) for every z. Kept exact: a cell list
    // that gains its first entry or loses its last one is reported through NoteRowGained
    // or NoteRowLost.
    bool LayerFilled(int X) const { return FilledLayers[X >> 5] >> (X & 31) & 1; }
    // Bit x % 32 set while layer x holds entries, for x from 32 × Word on.
    uint32_t FilledLayerBits(int Word) const { return FilledLayers[Word]; }
    bool RowFilled(int X, int Y) const { return FilledRows[X][Y >> 5] >> (Y & 31) & 1; }
    // Bit y % 32 set while row (X, y) holds entries, for y from 32 × Word on.
    uint32_t FilledRowBits(int X, int Word) const { return FilledRows[X][Word]; }
    // Bit y % 32 set for each row y from Y0 to Y1 that word Word of a layer's row bits holds.
    static uint32_t RowsInWord(int Word, int Y0, int Y1) {
        uint32_t Rows = ~0u;
        if (Word == Y0 >> 5) Rows &= ~0u << (Y0 & 31);
        if (Word == Y1 >> 5) Rows &= ~0u >> (31 - (Y1 & 31));
        return Rows;
    }
    // In grids at most 32 cells deep, bit z set while cell (X, Y, z) holds entries, so
    // that a line walk meets a row's cells with entries without reading the others.
    static constexpr int CellBitsDepth = 32;
    bool CellBitsKept() const { return Size.Z <= CellBitsDepth; }
    uint32_t FilledCellBits(int X, int Y) const { return FilledCells[X][Y]; }
    // Fewer than a quarter of the rows hold entries. Testing each row costs a branch
    // that is hard to predict; it pays where most rows would be read for nothing.
    bool Sparse() const { return FilledRowCount * 4 < uint32_t(Size.X * Size.Y); }
    // Fewer than a tenth of the cells hold entries.
    bool FewCellsFilled() const { return FilledCellCount * 10 < uint32_t(Size.X * Size.Y * Size.Z); }
    // Filled cells of row (x, y) had their first entry added, Emptied cells lost their
    // last one; callers skip rows where neither happened, which in a dense grid is
    // nearly every row. Within, no branches: whether a row or layer changes between
    // empty and not is as likely as not when actors move about. The row's bits are set
    // whenever it gains and cleared whenever its count is zero, which leaves them as
    // they were when nothing changed.
    // Cells holds the bits of the cells that changed (meaningless in deeper grids).
    void NoteRowGained(int X, int Y, uint32_t Filled, uint32_t Cells) {
        const uint32_t RowFilled = FilledCellsInRow[X][Y] == 0;
        FilledRowsInLayer[X] += uint8_t(RowFilled);
        FilledRowCount += RowFilled;
        FilledCellsInRow[X][Y] += uint8_t(Filled);
        FilledCells[X][Y] |= Cells;
        FilledCellCount += Filled;
        FilledRows[X][Y >> 5] |= 1u << (Y & 31);
        FilledLayers[X >> 5] |= 1u << (X & 31);
    }
    // A query's scan emptied List, a cell's or another.
    void NoteListEmptied(const void* List);
    void NoteRowLost(int X, int Y, uint32_t Emptied, uint32_t Cells) {
        const uint32_t RowEmptied = uint8_t(FilledCellsInRow[X][Y] -= uint8_t(Emptied)) == 0;
        FilledCells[X][Y] &= ~Cells;
        FilledCellCount -= Emptied;
        const uint32_t LayerLeft = uint8_t(FilledRowsInLayer[X] -= uint8_t(RowEmptied));
        FilledRowCount -= RowEmptied;
        FilledRows[X][Y >> 5] &= ~(RowEmptied << (Y & 31));
        FilledLayers[X >> 5] &= ~(uint32_t(LayerLeft == 0) << (X & 31));
    }

private:
    uint32_t FilledLayers[4];            // bit x set while layer x holds entries
    uint32_t FilledRowCount;             // rows that hold entries
    // FilledRows starts 128 bytes into the grid, so that a layer's 16 bytes of it never
    // straddle two cache lines (the grid object is 16-byte aligned where the engine's
    // allocator is).
    [[maybe_unused]] uint32_t RowBitsAlignment[3];
    uint32_t FilledRows[128][4];         // [x]: bit y set while the row holds entries
    uint8_t FilledRowsInLayer[128];
    uint8_t FilledCellsInRow[128][128];  // [x][y]: cells of the row whose list is not empty
    // The line walk's: [x][y] bit z set while cell (x, y, z) holds entries, z < 32.
    uint32_t FilledCells[128][128];
    uint32_t FilledCellCount;  // cells whose list is not empty
};
