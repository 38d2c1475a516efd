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
    void RemoveFirst(const ActorInfo* Entry);
    void FreeStorage();
};

// A cell: the entries whose box touches it, and its own coordinates.
class VOXTREL_API GridElement {
public:
    GridElement(unsigned int X, unsigned int Y, unsigned int Z);
    ActorLinkContainer Actors;
    uint8_t X, Y, Z;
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

    vx::Integers Size;  // cells along X, Y, Z; W = 0
    vx::Vector Min, Max;
    ActorLinkContainer Global;  // entries too large for the cells, or outside them
    GridElement* Nodes;         // Size.X × Size.Y × Size.Z, z fastest
    // Entries that stick out of the region are filed in the border cells they are
    // clamped to, so a border cell holds more than its own box. ReachMin and ReachMax
    // bound every entry ever placed in a cell, and the region; they never shrink.
    vx::Vector ReachMin, ReachMax;
};
