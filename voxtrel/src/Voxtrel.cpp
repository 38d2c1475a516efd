#include "Voxtrel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <new>

#include "Guard.h"
#include "Query.h"

using namespace vx::lanes;
namespace E = vx::Engine;

namespace {

vx::Vector VectorFromBits(uint32_t X, uint32_t Y, uint32_t Z, uint32_t W) {
    const uint32_t Bits[4] = {X, Y, Z, W};
    vx::Vector V;
    std::memcpy(&V, Bits, sizeof(V));
    return V;
}

constexpr float MinimumLineLengthSquared = 1e-8f;

// F made from an immediate: as a constant it would be read from the constant pool, one
// more line for a check to fetch before its first cell.
float FromImmediate(float F) {
    uint32_t Bits = std::bit_cast<uint32_t>(F);
    asm("" : "+r"(Bits));
    return std::bit_cast<float>(Bits);
}
constexpr uint32_t DirectionUnknown = 0xFFFFFFFFu;

// Infinite or NaN: every exponent bit set.
bool IsFinite3(const float* V) {
    const __m128i Exponent = _mm_set1_epi32(0x7F800000);
    const __m128i Bits = _mm_and_si128(_mm_castps_si128(Load(V)), Exponent);
    return (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(Bits, Exponent))) & 7) == 0;
}

__m128 Broadcast(float F) { return _mm_set1_ps(F); }
// Entry times into slabs. A line parallel to a slab and starting on its near face gets
// 0 x infinity, NaN: it stays inside that slab all along, so the slab never decides the
// entry, as for a time of minus infinity. MAXPS returns its second operand for NaN.
// Minus infinity made in a register; W's lane takes 0.
__m128 SlabEntries(__m128 T) { return _mm_max_ps(T, _mm_castsi128_ps(ThreeLanes(int32_t(0xFF800000)))); }

// A where Mask is set, B elsewhere.
__m128 Pick(__m128 Mask, __m128 A, __m128 B) { return _mm_or_ps(_mm_and_ps(Mask, A), _mm_andnot_ps(Mask, B)); }

// Every lane 0 or 1: a lane below zero has bits above the lowest set. A shift rather
// than a mask, which would be one more constant to load.
bool AtMostOne(__m128i V) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(V, 1), _mm_setzero_si128())) == 0xFFFF;
}

// The set bit met first going down from bit 31 (Down) or up from bit 0; Bits is not 0.
int FirstBitMet(uint32_t Bits, bool Down) { return Down ? 31 - __builtin_clz(Bits) : __builtin_ctz(Bits); }

float LaneOf(__m128 V, int Axis) {
    alignas(16) float L[4];
    _mm_store_ps(L, V);
    return L[Axis];
}

}  // namespace

const vx::Vector vx::Vector::MASK_3D = VectorFromBits(~0u, ~0u, ~0u, 0);
const vx::Vector vx::Vector::MASK_SIGN = VectorFromBits(0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u);
const vx::Vector vx::Vector::MASK_ABS = VectorFromBits(0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu);
const vx::Vector Grid_Unit = {512.f, 512.f, 512.f, 0.f};
const vx::Vector Grid_Mult = {1.f / 512, 1.f / 512, 1.f / 512, 0.f};
const vx::Integers XYZi_One = {1, 1, 1, 0};

// ---------------------------------------------------------------------------------
// The shared scan and the result records.

template <class Derived>
void vx::Query::Base<Derived>::Prepare(FCheckResult& Work, FCheckResult* Head) {
    Work.Next = Head;
    Work.Actor = nullptr;
    Work.Location = FVector{};
    Work.Normal = FVector{};
    Work.Primitive = nullptr;
    // 1.0 stored from an immediate: as a float constant it would be read from the
    // constant pool, one more line for a query to fetch after other work.
    uint32_t OneBits = 0x3F800000;
    asm("" : "+r"(OneBits));
    std::memcpy(&Work.Time, &OneBits, sizeof(OneBits));
    Work.Item = -1;
}

template <class Derived>
void vx::Query::Base<Derived>::AddResult(const FCheckResult& Work) {
    constexpr uintptr_t Size = sizeof(FCheckResult);
    uintptr_t Top = (reinterpret_cast<uintptr_t>(Mem->Top) + 15) & ~uintptr_t(15);
    if (Top + Size > reinterpret_cast<uintptr_t>(Mem->End)) {
        Mem->AllocateNewChunk(Size + 16);
        Top = (reinterpret_cast<uintptr_t>(Mem->Top) + 15) & ~uintptr_t(15);
    }
    Mem->Top = reinterpret_cast<uint8_t*>(Top + Size);
    auto* Record = reinterpret_cast<FCheckResult*>(Top);
    std::memcpy(static_cast<void*>(Record), &Work, Size);
    Record->Next = Results;
    Results = Record;
}

// ---------------------------------------------------------------------------------
// Line query.

void vx::Query::Line::EnsureDirection() {
    if (DirState != DirectionUnknown) return;
    const Direction D = DirectionOf(End, Start);
    Dir = D.Dir;
    InvDir = D.Inv;
    // Bit i of the mask to bit 8i: the three shifted copies a product makes share no bit.
    DirState = uint32_t(D.NegativeAxes) * 0x4081u & 0x10101u;
    // The lanes NegativeAxes marks; W's inverse is plus infinity, so its lane stays clear.
    NegativeAxes = _mm_cmplt_ps(D.Inv, _mm_setzero_ps());
}

// Valid once the direction is known.
__m128 vx::Query::Line::NearCorner(__m128 Lo, __m128 Hi) const {
    return Pick(NegativeAxes, Hi, Lo);
}

// X on ties with both others, then Y over Z; a NaN lane never wins a comparison.
int vx::Query::Line::LatestEntryAxis(__m128 T) const {
    const float X = _mm_cvtss_f32(T), Y = _mm_cvtss_f32(_mm_shuffle_ps(T, T, 1)),
                Z = _mm_cvtss_f32(_mm_shuffle_ps(T, T, 2));
    if (X >= Y && X >= Z) return 0;
    return Y >= Z ? 1 : 2;
}

bool vx::Query::Line::RayReaches(__m128 Lo, __m128 Hi) {
    if (InBox(Start, Lo, Hi)) return true;
    EnsureDirection();
    return EntersInside(_mm_mul_ps(_mm_sub_ps(NearCorner(Lo, Hi), Start), InvDir), Lo, Hi);
}

// The axis is picked without branches: which axis enters last is as likely one as
// another. A comparison with a NaN lane is false, as in LatestEntryAxis. The entry axis
// is marked by bits rather than by lane masks, which would be constants to load.
bool vx::Query::Line::EntersInside(__m128 T, __m128 Lo, __m128 Hi) const {
    const __m128 TX = _mm_shuffle_ps(T, T, 0), TY = _mm_shuffle_ps(T, T, 0x55), TZ = _mm_shuffle_ps(T, T, 0xAA);
    const __m128 OnX = _mm_and_ps(_mm_cmpge_ps(TX, TY), _mm_cmpge_ps(TX, TZ));
    const __m128 OnY = _mm_andnot_ps(OnX, _mm_cmpge_ps(TY, TZ));
    const __m128 TEntry = Pick(OnX, TX, Pick(OnY, TY, TZ));
    if (!(_mm_cvtss_f32(TEntry) >= 0)) return false;
    const __m128 P = _mm_add_ps(Start, _mm_mul_ps(TEntry, Dir));
    const int Inside = _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(Lo, P), _mm_cmple_ps(P, Hi)));
    // Each lane of the entry axis counts as inside; all three must be. OnX and OnY are
    // alike in every lane.
    const int OnXY = (_mm_movemask_ps(OnX) & 1) | (_mm_movemask_ps(OnY) & 2);
    return ((Inside | (OnXY != 0 ? OnXY : 4)) & 7) == 7;
}

bool vx::Query::Line::PreTest(const ActorInfo& Entry) {
    if (!(Entry.Flags & ActorInfo::BrushBox)) return true;
    return RayReaches(_mm_sub_ps(Load(&Entry.BoxMin), Extent), _mm_add_ps(Load(&Entry.BoxMax), Extent));
}

void vx::Query::Line::Test(ActorInfo& Entry) {
    Prepare(Work, Results);
    if (Entry.Primitive->LineCheck(Work, Entry.Actor, *EndRef, *StartRef, *ExtentRef, NodeFlags) == 0)
        AddResult(Work);
}

// The widened box of a cell: lane I holds its coordinate C[I] on an axis whose grid
// corner, swept-box extent, reach and last coordinate are lane I of Min, Ext, ReachMin,
// ReachMax and Last. A border cell reaches out as far as the entries clamped
// into it. MINPS and MAXPS keep their semantics: the second operand wins when unordered.
void vx::Query::Line::WidenedCells(__m128i C, __m128 Min, __m128 Ext, __m128 ReachMin, __m128 ReachMax, __m128i Last,
                                   __m128& Lo, __m128& Hi) {
    const __m128 Edge = _mm_castsi128_ps(ThreeLanes(0x44000000));  // 512
    __m128 CellLo = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(C), Edge), Min);
    __m128 CellHi = _mm_add_ps(CellLo, Edge);
    const __m128 AtFirst = _mm_castsi128_ps(_mm_cmpeq_epi32(C, _mm_setzero_si128()));
    const __m128 AtLast = _mm_castsi128_ps(_mm_cmpeq_epi32(C, Last));
    CellLo = Pick(AtFirst, _mm_min_ps(CellLo, ReachMin), CellLo);
    CellHi = Pick(AtLast, _mm_max_ps(CellHi, ReachMax), CellHi);
    Lo = _mm_sub_ps(CellLo, Ext);
    Hi = _mm_add_ps(CellHi, Ext);
}

// The slab intervals per axis. The margin is a unit plus 1/4096 of the largest
// coordinate involved: the ray test and the intervals err by a few millionths of it.
void vx::Query::Line::PrepareSweep(const vx::Integers& From, const vx::Integers& To) {
    const __m128i Lo = _mm_min_epi16(LoadI(From), LoadI(To));  // coordinates fit in 8 bits
    const __m128i Count = _mm_add_epi32(_mm_sub_epi32(_mm_max_epi16(LoadI(From), LoadI(To)), Lo), OneXYZ());
    Span = StoreI(Count);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(First), Lo);
    EnsureDirection();

    const __m128 Abs = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 ReachMin = Load(&Grid->ReachMin), ReachMax = Load(&Grid->ReachMax);
    __m128 Far = _mm_max_ps(_mm_max_ps(_mm_and_ps(Start, Abs), _mm_and_ps(_mm_sub_ps(ReachMin, Extent), Abs)),
                            _mm_and_ps(_mm_add_ps(ReachMax, Extent), Abs));
    Far = _mm_max_ss(_mm_max_ss(Far, _mm_shuffle_ps(Far, Far, 1)), _mm_shuffle_ps(Far, Far, 2));
    const int Finite = _mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(_mm_add_ps(Start, Dir), Abs), Broadcast(1e30f)));
    // A negative extent turns the widened boxes inside out, and the ray test still
    // accepts such a box where the ray enters it last on that axis, past the slab's end.
    const bool InsideOut = (_mm_movemask_ps(_mm_cmplt_ps(Extent, _mm_setzero_ps())) & 7) != 0;
    const bool Bounded = (Finite & 7) == 7 && _mm_cvtss_f32(Far) < 1e30f && !InsideOut;
    // Axes the ray does not move along, or by less than the inverse can show: on them it
    // stays where it starts, give or take far less than the margin.
    // Without branches: the signs of a line's direction are as likely as not.
    const __m128 Flat = _mm_cmpeq_ps(_mm_and_ps(InvDir, Abs), Broadcast(std::numeric_limits<float>::infinity()));
    const __m128 Up = _mm_cmpgt_ps(Dir, _mm_setzero_ps()), Down = _mm_cmplt_ps(Dir, _mm_setzero_ps());
    const __m128i Sign = _mm_sub_epi32(_mm_castps_si128(Down), _mm_castps_si128(Up));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Heading), Bounded ? _mm_andnot_si128(_mm_castps_si128(Flat), Sign) : _mm_setzero_si128());
    const __m128 Margin = _mm_set1_ps(1 + _mm_cvtss_f32(Far) / 4096);
    PrepareAxis<0>(Bounded, Margin);
    PrepareAxis<1>(Bounded, Margin);
    PrepareAxis<2>(Bounded, Margin);
}

// Each bound is taken relative to the start, with the extent and the margin added at
// once: the sums round differently from the ray test's, by far less than the margin.
template <int Axis>
void vx::Query::Line::PrepareAxis(bool Bounded, __m128 Margin) {
    constexpr int Spread = Axis * 0x55;
    AxisTable& T = Axes[Axis];
    const __m128 Forever = Broadcast(std::numeric_limits<float>::infinity());
    // From the multiple of four at or below the first coordinate: whole aligned blocks,
    // none past the last of the 128 entries.
    const int From = First[Axis] & ~3, To = First[Axis] + Lane(Span, Axis);
    if (!Bounded) {
        for (int I = From; I < To; I += 4) {
            _mm_store_ps(T.Enter + I, _mm_setzero_ps());
            _mm_store_ps(T.Leave + I, Forever);
        }
        return;
    }
    const auto Lanes = [](__m128 V) { return _mm_shuffle_ps(V, V, Spread); };
    const __m128 S = Lanes(Start), Inv = Lanes(InvDir), Grow = _mm_add_ps(Lanes(Extent), Margin);
    const __m128 Min = Lanes(Load(&Grid->Min));
    const __m128 LoBase = _mm_sub_ps(_mm_sub_ps(Min, Grow), S);
    const __m128 HiBase = _mm_sub_ps(_mm_add_ps(_mm_add_ps(Min, Broadcast(512.f)), Grow), S);
    // A border cell reaches out as far as the entries clamped into it.
    const __m128 ReachLo = _mm_sub_ps(_mm_sub_ps(Lanes(Load(&Grid->ReachMin)), Grow), S);
    const __m128 ReachHi = _mm_sub_ps(_mm_add_ps(Lanes(Load(&Grid->ReachMax)), Grow), S);
    const __m128i Last = _mm_set1_epi32(Lane(LastCell, Axis));
    const bool Flat = Heading[Axis] == 0;
    __m128i C = _mm_add_epi32(_mm_set1_epi32(From), _mm_set_epi32(3, 2, 1, 0));
    for (int I = From; I < To; I += 4, C = _mm_add_epi32(C, _mm_set1_epi32(4))) {
        // The slab grown by the extent and the margin, less the start.
        const __m128 Offset = _mm_mul_ps(_mm_cvtepi32_ps(C), Broadcast(512.f));
        const __m128 AtFirst = _mm_castsi128_ps(_mm_cmpeq_epi32(C, _mm_setzero_si128()));
        const __m128 AtLast = _mm_castsi128_ps(_mm_cmpeq_epi32(C, Last));
        const __m128 Lo = _mm_min_ps(_mm_add_ps(Offset, LoBase), Pick(AtFirst, ReachLo, Forever));
        const __m128 Hi = _mm_max_ps(_mm_add_ps(Offset, HiBase), Pick(AtLast, ReachHi, _mm_xor_ps(Forever, Broadcast(-0.f))));
        // An axis the ray does not move along holds it always or never.
        if (Flat) {
            const __m128 Inside = _mm_and_ps(_mm_cmple_ps(Lo, _mm_setzero_ps()), _mm_cmple_ps(_mm_setzero_ps(), Hi));
            _mm_store_ps(T.Enter + I, _mm_andnot_ps(Inside, Forever));
            _mm_store_ps(T.Leave + I, _mm_and_ps(Inside, Forever));
            continue;
        }
        const __m128 TLo = _mm_mul_ps(Lo, Inv), THi = _mm_mul_ps(Hi, Inv);
        _mm_store_ps(T.Enter + I, _mm_max_ps(_mm_min_ps(TLo, THi), _mm_setzero_ps()));
        _mm_store_ps(T.Leave + I, _mm_max_ps(TLo, THi));
    }
}

// The ray test of the cell's widened box, as RayReaches makes it, except that an
// entry time that is not a number counts as minus infinity: the ray stays inside
// that slab.
template <bool DirectionKnown>
bool vx::Query::Line::Visits(int X, int Y, int Z) {
    __m128 Lo, Hi;
    WidenedCells(_mm_set_epi32(0, Z, Y, X), Load(&Grid->Min), Extent, Load(&Grid->ReachMin), Load(&Grid->ReachMax),
                 LoadI(LastCell), Lo, Hi);
    if (InBox(Start, Lo, Hi)) return true;
    if constexpr (!DirectionKnown) EnsureDirection();
    return EntersSlabs(SlabEntries(_mm_mul_ps(_mm_sub_ps(NearCorner(Lo, Hi), Start), InvDir)), Lo, Hi);
}

// EntersInside for entry parameters none of which is NaN, by lanes: the latest axis is
// the lowest lane whose parameter is at least the other two, and the latest parameter is
// their greatest, the same value whichever of tied lanes it comes from.
bool vx::Query::Line::EntersSlabs(__m128 T, __m128 Lo, __m128 Hi) const {
    const __m128 Next = _mm_shuffle_ps(T, T, _MM_SHUFFLE(3, 0, 2, 1)), After = _mm_shuffle_ps(T, T, _MM_SHUFFLE(3, 1, 0, 2));
    const int Latest = _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(T, Next), _mm_cmpge_ps(T, After))) & 7;
    const __m128 TEntry = _mm_max_ps(_mm_max_ps(T, Next), After);
    if (!(_mm_cvtss_f32(TEntry) >= 0)) return false;
    const __m128 P = _mm_add_ps(Start, _mm_mul_ps(TEntry, Dir));
    const int Inside = _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(Lo, P), _mm_cmple_ps(P, Hi)));
    // Each lane of the entry axis counts as inside; all three must be.
    return ((Inside | (Latest & -Latest)) & 7) == 7;
}

// Walking the way the ray goes along an axis, each coordinate's slab is entered and left
// no earlier than the one before: once a slab is entered after an interval ends, so are
// all later ones, and once one is left before an interval begins, so were all earlier
// ones. An axis walked by a zero step has a single coordinate.
bool vx::Query::Line::Ordered(int Axis, int Step) const { return Step == 0 || Forward(Axis, Step); }

// Moves Coordinate on, the way Step goes and not past Last, over the slabs left before
// Enter.
int vx::Query::Line::FirstMet(int Axis, int Coordinate, int Last, int Step, float Enter) const {
    while (Coordinate != Last && Slab(Axis, Coordinate).Leave < Enter) Coordinate += Step;
    return Coordinate;
}

void vx::Query::Line::SweepRow(int X, int Y, Interval T, int ZLast, int ZStep, int Z) {
    const bool CellsForward = Forward(2, ZStep);
    GridElement* Cell = &Grid->Node(X, Y, Z);
    for (;; Z += ZStep, Cell += ZStep) {
        const Interval TZ = Slab(2, Z);
        if (CellsForward && TZ.Enter > T.Leave) break;
        if (Cell->Actors.Num() != 0 && std::max(T.Enter, TZ.Enter) <= std::min(T.Leave, TZ.Leave) &&
            Visits(X, Y, Z))
            QueryCell(*Cell);
        if (Z == ZLast) break;
    }
}

// A cell's bit is taken at its turn, as SweepRow takes its list's count: after a scan
// the row's bits are read again.
void vx::Query::Line::SweepCells(int X, int Y, Interval T, uint32_t Cells, int ZStep) {
    const bool CellsForward = Forward(2, ZStep);
    while (Cells != 0) {
        const int Z = FirstBitMet(Cells, ZStep < 0);
        const uint32_t Ahead = ZStep < 0 ? (1u << Z) - 1 : ~1u << Z;
        Cells &= Ahead;
        const Interval TZ = Slab(2, Z);
        if (CellsForward && TZ.Enter > T.Leave) break;
        if (!(std::max(T.Enter, TZ.Enter) <= std::min(T.Leave, TZ.Leave)) || !Visits(X, Y, Z)) continue;
        QueryCell(Grid->Node(X, Y, Z));
        Cells = Grid->FilledCellBits(X, Y) & ZCells & Ahead;
    }
}

// Every cell between the walk's ends whose widened box the ray reaches is scanned, in
// order of X, then Y, then Z, each the way the walk goes. Only scanning a cell with
// entries can be seen from outside, so only cells with entries are tested.
//
// A cell whose three slab intervals share no parameter is never visited: a layer's
// rows are walked only where their intervals meet the layer's, a row's cells where
// theirs meet the row's. Where the axes are walked the way the ray goes, the first row
// that can meet a layer only moves on from layer to layer, and the first cell that can
// meet a row only moves on from row to row and from a layer's first row to the next
// layer's: both are carried along instead of being found again. Where the grid keeps
// its rows' cell bits, a row's cells with entries are found from them instead, and a
// row without entries in the walk's range costs a load.
//
// Where most rows are empty, SweepFilledRows visits the same cells for less.
template <bool CellBits>
void vx::Query::Line::Sweep(const vx::Integers& From, const vx::Integers& To, const vx::Integers& Step) {
    const bool RowsForward = Forward(1, Step.Y), CellsForward = Forward(2, Step.Z);
    const bool CarryRows = RowsForward && Ordered(0, Step.X);
    const bool CarryCellsInLayer = CellsForward && Ordered(1, Step.Y);
    const bool CarryCells = CarryCellsInLayer && Ordered(0, Step.X) && (Step.Y == 0 || CarryRows);
    int YStart = From.Y, ZStart = From.Z;
    for (int X = From.X;; X += Step.X) {
        const Interval TX = Slab(0, X);
        if (!TX.Empty()) {
            int Y = CarryRows ? YStart : From.Y;
            if (RowsForward) Y = FirstMet(1, Y, To.Y, Step.Y, TX.Enter);
            if (CarryRows) YStart = Y;
            int Z = CarryCells ? ZStart : From.Z;
            for (bool FirstRow = true;; Y += Step.Y, FirstRow = false) {
                const Interval TY = Slab(1, Y);
                if (RowsForward && TY.Enter > TX.Leave) break;
                const Interval T = {std::max(TX.Enter, TY.Enter), std::min(TX.Leave, TY.Leave)};
                if constexpr (CellBits) {
                    const uint32_t Cells = Grid->FilledCellBits(X, Y) & ZCells;
                    if (Cells != 0 && !T.Empty()) SweepCells(X, Y, T, Cells, Step.Z);
                } else if (!T.Empty()) {
                    const int ZRow = CellsForward ? FirstMet(2, CarryCellsInLayer ? Z : From.Z, To.Z, Step.Z, T.Enter) : From.Z;
                    if (CarryCellsInLayer) Z = ZRow;
                    if (CarryCells && FirstRow) ZStart = ZRow;
                    SweepRow(X, Y, T, To.Z, Step.Z, ZRow);
                }
                if (Y == To.Y) break;
            }
        }
        if (X == To.X) break;
    }
}

// The cells Sweep scans, in its order, where most rows are empty: each layer's rows
// with entries between the walk's ends are found by their bits, a word at a time, and
// only those rows are visited, where their intervals meet the layer's, then their cells
// as Sweep visits a row's. The tables are made when the first row with entries is met.
// Measured side by side on the real levels whose grids count as sparse: long traces
// (16384 units) 9 % faster than Sweep with a bit test for each row of a layer's band,
// 4 % on a clustered scene with 8 rows with entries per layer.
template <bool CellBits>
void vx::Query::Line::SweepFilledRows(const vx::Integers& From, const vx::Integers& To, const vx::Integers& Step) {
    const int YLo = std::min(From.Y, To.Y), YHi = std::max(From.Y, To.Y);
    const int FirstWord = YLo >> 5, LastWord = YHi >> 5;
    const bool Down = Step.Y < 0;
    const int WordFrom = Down ? LastWord : FirstWord, WordTo = Down ? FirstWord : LastWord;
    uint32_t Mask[4];  // the walk's rows of each word
    for (int W = FirstWord; W <= LastWord; ++W) Mask[W] = ::Grid::RowsInWord(W, YLo, YHi);
    bool Prepared = false;
    bool RowsForward = false, CellsForward = false;
    // The layers with entries are found the same way from the layer bits, each word
    // read once: a scan empties at most the layer it scans.
    const int XLo = std::min(From.X, To.X), XHi = std::max(From.X, To.X);
    const bool Back = Step.X < 0;
    for (int LayerWord = Back ? XHi >> 5 : XLo >> 5;; LayerWord += Back ? -1 : 1) {
        for (uint32_t Layers = Grid->FilledLayerBits(LayerWord) & ::Grid::RowsInWord(LayerWord, XLo, XHi); Layers != 0;) {
            const int LayerBit = FirstBitMet(Layers, Back);
            Layers &= ~(1u << LayerBit);
            const int X = 32 * LayerWord + LayerBit;
            for (int W = WordFrom;; W += Down ? -1 : 1) {
                // A word is read once for its rows: a scan empties at most the row it
                // scans, and the primitives' tests leave the grid as it is. Reading it
                // again after each row cost long traces 4 %.
                if (uint32_t Rows = Grid->FilledRowBits(X, W) & Mask[W]) {
                    if (!Prepared) {
                        PrepareSweep(From, To);
                        RowsForward = Forward(1, Step.Y);
                        CellsForward = Forward(2, Step.Z);
                        Prepared = true;
                    }
                    const Interval TX = Slab(0, X);
                    while (Rows != 0 && !TX.Empty()) {
                        const int Bit = FirstBitMet(Rows, Down);
                        Rows &= ~(1u << Bit);
                        const int Y = 32 * W + Bit;
                        const Interval TY = Slab(1, Y);
                        if (RowsForward && TY.Enter > TX.Leave) break;
                        const Interval T = {std::max(TX.Enter, TY.Enter), std::min(TX.Leave, TY.Leave)};
                        if (T.Empty()) continue;
                        if constexpr (CellBits) {
                            if (const uint32_t Cells = Grid->FilledCellBits(X, Y) & ZCells) SweepCells(X, Y, T, Cells, Step.Z);
                        } else {
                            SweepRow(X, Y, T, To.Z, Step.Z, CellsForward ? FirstMet(2, From.Z, To.Z, Step.Z, T.Enter) : From.Z);
                        }
                    }
                }
                if (W == WordTo) break;
            }
        }
        if (LayerWord == (Back ? XLo >> 5 : XHi >> 5)) break;
    }
}

// A walk over a few cells tests each cell with entries: bounds on the ray would cost
// more than they spare. Measured: up to 32 cells pays (short and swept traces 13-20 %
// faster), 64 and more cost long traces 5-35 %. Where most rows are empty, the walk by
// rows with entries does better than passing over empty rows cell by cell from 33
// cells on too (trace4096 on the sparse real levels 2.5 % faster than up to 128).
// Where fewer than a tenth of the cells hold entries, few cells of a walk get the ray
// test, and up to 64 cells pays (real trace4096 3-10 % fewer instructions there; where
// more are filled, 4-8 % more).
bool vx::Query::Line::SmallWalk(__m128i Lo, __m128i Hi) const {
    const vx::Integers Span = StoreI(_mm_sub_epi32(_mm_sub_epi32(Hi, Lo), LowThreeLanes()));  // cells per axis
    const int Cells = Span.X * Span.Y * Span.Z;
    return Cells <= SmallWalkCells || (Cells <= 2 * SmallWalkCells && Grid->FewCellsFilled());
}

// Where the grid keeps cell bits, a row's cells with entries come from its bits: a row
// without any costs a load.
template <bool SkipEmpty, bool CellBits>
void vx::Query::Line::WalkEveryCell(const vx::Integers& From, const vx::Integers& To, const vx::Integers& Step) {
    if constexpr (CellBits) {
        const uint32_t InWalk = ZCells;
        for (int X = From.X;; X += Step.X) {
            if (!SkipEmpty || Grid->LayerFilled(X))
                for (int Y = From.Y;; Y += Step.Y) {
                    if (Grid->FilledCellBits(X, Y) & InWalk) WalkRowCells(X, Y, From.Z, To.Z, Step.Z);
                    if (Y == To.Y) break;
                }
            if (X == To.X) break;
        }
        return;
    }
    for (int X = From.X;; X += Step.X) {
        if (!SkipEmpty || Grid->LayerFilled(X))
            for (int Y = From.Y;; Y += Step.Y) {
                if (!SkipEmpty || Grid->RowFilled(X, Y)) {
                    GridElement* Cell = &Grid->Node(X, Y, From.Z);
                    for (int Z = From.Z;; Z += Step.Z, Cell += Step.Z) {
                        if (Cell->Actors.Num() != 0 && Visits<false>(X, Y, Z)) QueryCell(*Cell);
                        if (Z == To.Z) break;
                    }
                }
                if (Y == To.Y) break;
            }
        if (X == To.X) break;
    }
}

// Cell by cell: a row of a few cells is walked in a count of steps the branches predict,
// where taking the bits one by one was slower. After a scan the row's bits are read again.
void vx::Query::Line::WalkRowCells(int X, int Y, int Z, int ZLast, int ZStep) {
    for (uint32_t Cells = Grid->FilledCellBits(X, Y);; Z += ZStep) {
        if ((Cells >> Z & 1) && Visits<false>(X, Y, Z)) {
            QueryCell(Grid->Node(X, Y, Z));
            Cells = Grid->FilledCellBits(X, Y);
        }
        if (Z == ZLast) return;
    }
}

void vx::Query::Line::Set(const FVector& EndPoint, const FVector& StartPoint, const FVector& Box) {
    End = Load(&EndPoint);
    Start = Load(&StartPoint);
    Extent = Load(&Box);
    DirState = DirectionUnknown;
    StartRef = &StartPoint;
    EndRef = &EndPoint;
    ExtentRef = &Box;
}

bool vx::Query::Line::Ends(__m128i& From, __m128i& To) {
    // (1, 1, 1, 0), made in a register: from the constant pool it would be one more line
    // to fetch before the first cell.
    const __m128 One = _mm_castsi128_ps(ThreeLanes(0x3F800000));
    // The region grown by 1 unit, by what sticks out of it, and by the swept box: a
    // line that misses the region itself may still sweep its box into entries.
    const __m128 Grow = _mm_add_ps(One, Extent);
    // The reach holds the region.
    const __m128 RegionLo = _mm_sub_ps(Load(&Grid->ReachMin), Grow);
    const __m128 RegionHi = _mm_add_ps(Load(&Grid->ReachMax), Grow);
    __m128 P = Start;
    if (!InBox(Start, RegionLo, RegionHi)) {
        EnsureDirection();
        const __m128 T = SlabEntries(_mm_mul_ps(_mm_sub_ps(NearCorner(RegionLo, RegionHi), Start), InvDir));
        P = _mm_add_ps(Start, _mm_mul_ps(Broadcast(LaneOf(T, LatestEntryAxis(T))), Dir));
        // P lies on the region's face, give or take rounding: test it with a unit to spare.
        if (!InBox(P, _mm_sub_ps(RegionLo, One), _mm_add_ps(RegionHi, One))) QueryFlags = 0;
    }
    if (QueryFlags == 0) return false;

    // Sign of the travel per axis: +1, -1, or 0 for NaN; the box trails at P and leads at End.
    const __m128 Travel = _mm_sub_ps(End, P), Zero = _mm_setzero_ps();
    const __m128 Ahead = _mm_and_ps(_mm_cmpge_ps(Travel, Zero), One);
    const __m128 Behind = _mm_and_ps(_mm_cmplt_ps(Travel, Zero), _mm_sub_ps(Zero, One));
    const __m128 Lead = _mm_mul_ps(Extent, _mm_or_ps(Ahead, Behind));
    From = Grid->CellOf(_mm_sub_ps(P, Lead));
    To = Grid->CellOf(_mm_add_ps(End, Lead));
    return true;
}

// Along one axis every cell between the ends is reached; no ray test is needed. Where the
// grid keeps cell bits, a cell's bit tells whether it holds entries, else its row's bit
// and then its list; each is read at the cell's turn.
void vx::Query::Line::WalkAxis(const vx::Integers& From, int Axis, int Count, int Step) {
    int X = From.X, Y = From.Y, Z = From.Z;
    const int StepX = Axis == 0 ? Step : 0, StepY = Axis == 1 ? Step : 0, StepZ = Axis == 2 ? Step : 0;
    if (!Grid->CellBitsKept()) {
        for (;; X += StepX, Y += StepY, Z += StepZ) {
            if (Grid->RowFilled(X, Y)) QueryCell(Grid->Node(X, Y, Z));
            if (--Count < 0) return;
        }
    }
    if (Axis == 2) {
        for (;; Z += Step) {
            if (Grid->FilledCellBits(X, Y) >> Z & 1) QueryCell(Grid->Node(X, Y, Z));
            if (--Count < 0) return;
        }
    }
    for (;; X += StepX, Y += StepY) {
        if (Grid->FilledCellBits(X, Y) >> Z & 1) QueryCell(Grid->Node(X, Y, Z));
        if (--Count < 0) return;
    }
}

void vx::Query::Line::Query() {
    QueryActors(Grid->Global);
    __m128i First, Last;
    if (!Ends(First, Last)) return;
    // Per axis -1, 0 or +1, and a bit for each axis that moves; both ends are 0 in W.
    const __m128i Ahead = _mm_cmpgt_epi32(Last, First), Behind = _mm_cmpgt_epi32(First, Last);
    const int Moving = _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(Ahead, Behind)));
    const vx::Integers From = StoreI(First);
    if (Moving == 0) return QueryCell(Grid->Node(From));
    const vx::Integers To = StoreI(Last), Step = StoreI(_mm_sub_epi32(Behind, Ahead));
    // Coordinates fit in 16 bits.
    const __m128i Lo = _mm_min_epi16(First, Last), Hi = _mm_max_epi16(First, Last);
    if ((Moving & (Moving - 1)) == 0) {
        const int Axis = __builtin_ctz(Moving);
        const vx::Integers Steps = StoreI(_mm_sub_epi32(Hi, Lo));
        return WalkAxis(From, Axis, Lane(Steps, Axis), Lane(Step, Axis));
    }
    LastCell = StoreI(_mm_add_epi32(LoadI(Grid->Size), LowThreeLanes()));  // Size - 1
    if (Grid->CellBitsKept()) {
        // Bits ZLo to ZHi; 2 << 31 wraps to 0, which leaves every bit from ZLo on.
        const int ZLo = _mm_extract_epi16(Lo, 4), ZHi = _mm_extract_epi16(Hi, 4);
        ZCells = (2u << ZHi) - (1u << ZLo);
        if (SmallWalk(Lo, Hi)) return WalkEveryCell<true, true>(From, To, Step);
        if (Grid->Sparse()) return SweepFilledRows<true>(From, To, Step);
        PrepareSweep(From, To);
        return Sweep<true>(From, To, Step);
    }
    const bool Sparse = Grid->Sparse();
    if (SmallWalk(Lo, Hi)) return Sparse ? WalkEveryCell<true, false>(From, To, Step) : WalkEveryCell<false, false>(From, To, Step);
    if (Sparse) return SweepFilledRows<false>(From, To, Step);
    PrepareSweep(From, To);
    Sweep<false>(From, To, Step);
}

// ---------------------------------------------------------------------------------
// Point, radius and encroachment queries.

bool vx::Query::Point::PreTest(const ActorInfo& Entry) const {
    return !(Entry.Flags & ActorInfo::BrushBox) || Overlap(Lo, Hi, Load(&Entry.BoxMin), Load(&Entry.BoxMax));
}

// A cell past the span is read as the axis's first cell again, so that nothing outside
// the grid is read, and its bit is then cleared.
unsigned vx::Query::Point::FilledOfFew(const GridShape& Cells, const GridElement* First, __m128i Span) {
    const vx::Integers D = StoreI(Span);
    // The entry counts of a row's first cell and of the cell after it, then the same
    // for the next row: one lane each.
    const auto Rows = [&](const GridElement* Row, const GridElement* Next) {
        const auto Count = [](const GridElement* Cell) { return _mm_cvtsi32_si128(Cell->Actors.Num()); };
        return _mm_unpacklo_epi64(_mm_unpacklo_epi32(Count(Row), Count(Row + D.Z)),
                                  _mm_unpacklo_epi32(Count(Next), Count(Next + D.Z)));
    };
    const GridElement* const Second = First + D.X * Cells.SizeY * Cells.SizeZ;
    const int Y = D.Y * Cells.SizeZ;
    const __m128i Zero = _mm_setzero_si128();
    const unsigned Empty = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(Rows(First, First + Y), Zero))) |
                           _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(Rows(Second, Second + Y), Zero))) << 4;
    // The span's cells: a factor 1 + 2^k per axis whose cells are k bits apart.
    return ~Empty & (1 + 2 * D.Z) * (1 + 4 * D.Y) * (1 + 16 * D.X);
}

void vx::Query::Point::QueryFilled(GridElement* First, unsigned Filled) {
    const int RowStride = Cells->SizeZ, LayerStride = Cells->SizeY * RowStride;
    for (; Filled; Filled &= Filled - 1) {
        const int Step = __builtin_ctz(Filled);
        QueryCell(First[(Step & 1) + (Step >> 1 & 1) * RowStride + (Step >> 2) * LayerStride]);
    }
}

unsigned vx::Query::Point::FilledOfFewByBits(const ::Grid& G, const vx::Integers& C, __m128i Span) {
    const vx::Integers D = StoreI(Span);
    // Cell C.Z and the one after it in row (X, Y); C.Z + 1 is a cell where D.Z is 1.
    const auto Row = [&](int X, int Y) { return G.FilledCellBits(X, Y) >> C.Z & 3; };
    const unsigned Filled = Row(C.X, C.Y) | Row(C.X, C.Y + D.Y) << 2 | Row(C.X + D.X, C.Y) << 4 |
                            Row(C.X + D.X, C.Y + D.Y) << 6;
    return Filled & (1 + 2 * D.Z) * (1 + 4 * D.Y) * (1 + 16 * D.X);
}

unsigned vx::Query::Point::FilledCells(const ::Grid& G, const GridShape& Cells, const vx::Integers& C,
                                       __m128i From, __m128i To) {
    const bool ByBits = CellBitsKept(Cells);
    // Nearly every point, and most boxes, lie in one cell: it needs no walk.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(From, To)) == 0xFFFF) [[likely]] {
        if (ByBits) [[likely]]
            return G.FilledCellBits(C.X, C.Y) >> C.Z & 1;
        return Cells.Node(C.X, C.Y, C.Z).Actors.Num() != 0;
    }
    const __m128i Span = _mm_sub_epi32(To, From);
    if (!AtMostOne(Span)) return Many;
    return ByBits ? FilledOfFewByBits(G, C, Span) : FilledOfFew(Cells, &Cells.Node(C.X, C.Y, C.Z), Span);
}

void vx::Query::Point::QueryBoxCells(GridElement& First, __m128i From, __m128i To, unsigned Filled) {
    if (Filled == Many) return QueryCells(StoreI(From), StoreI(To));
    // The first cell alone: every point that meets an entry, and many boxes.
    if (Filled == 1) return QueryCell(First);
    QueryFilled(&First, Filled);
}

void vx::Query::Point::Test(ActorInfo& Entry) {
    Prepare(Work, Results);
    if (Entry.Primitive->PointCheck(Work, Entry.Actor, *Location, *Extent, NodeFlags) == 0) Found();
}

void vx::Query::Point::Found() { AddResult(Work); }

void vx::Query::Radius::Test(ActorInfo& Entry) {
    float Reach = Range;
    if (AddActorRadius) Reach += E::CollisionRadius(Entry.Actor);
    // The W lane takes no part in the length.
    const float DistanceSquared = LengthSquared3(_mm_sub_ps(Load(E::Location(Entry.Actor)), Center));
    if (!(Reach * Reach >= DistanceSquared)) return;
    Prepare(Work, Results);
    Work.Actor = Entry.Actor;
    AddResult(Work);
}

bool vx::Query::Encroachment::PreTest(const ActorInfo& Entry) const {
    if (Entry.Actor == Mover || (Entry.Flags & ActorInfo::MovingBrush)) return false;
    return !(Entry.Flags & ActorInfo::BrushBox) || Overlap(Load(&Entry.BoxMin), Load(&Entry.BoxMax), Lo, Hi);
}

void vx::Query::Encroachment::Test(ActorInfo& Entry) {
    AActor* Candidate = Entry.Actor;
    if (MovingBrush && !(E::CollisionFlags(Candidate) & E::Encroachable)) return;
    FVector Location;
    std::memcpy(&Location, E::Location(Candidate), sizeof(Location));
    // Radius and height lie side by side: one load gives (r, h, 0, 0), spread to (r, r, h, 0).
    const __m128 Size = _mm_castsi128_ps(_mm_loadl_epi64(
        reinterpret_cast<const __m128i*>(&E::Field<float>(Candidate, E::ActorOffset::CollisionRadius))));
    FVector Extent;
    Store(&Extent, _mm_shuffle_ps(Size, Size, _MM_SHUFFLE(3, 1, 0, 0)));
    Prepare(Work, Results);
    if (MoverPrimitive->PointCheck(Work, Mover, Location, Extent, 0) == 0) Found(Candidate);
}

void vx::Query::Encroachment::Found(AActor* Candidate) {
    Work.Actor = Candidate;
    Work.Primitive = nullptr;
    AddResult(Work);
}

// ---------------------------------------------------------------------------------
// The collision hash object.

FVoxtrel::FVoxtrel(ULevel* Level)
    : Grid(nullptr), AIH(nullptr), QueryCounter(0), Cells(), SlackStale(0), LocationSlack(), RadiusSlack(), EncroachSlack(),
      FarReach(), FreeFrom(nullptr), FreeFromBase(0), SlackSetters() {
    vx::Guarded(L"FVoxtrel::FVoxtrel", [&] {
        Grid = new (GMalloc->Malloc(sizeof(::Grid), L"new")) ::Grid(Level);
        Cells = Grid->Shape();
        AIH = FreeFrom = FActorPool::NewBlock();
        int32_t Reserved;
        FActorPool::Acquire(AIH, Reserved);  // number 0: a hash slot of 0 means "not hashed"
        GLog->Log(L"[VX] Element holders succesfully spawned.");
        QueryCounter = 0;
    });
}

FVoxtrel::~FVoxtrel() {
    vx::Guarded(L"FVoxtrel::~FVoxtrel", [&] {
        if (!AIH) appFailAssert("AIH", "Voxtrel", 169);
        if (!Grid) appFailAssert("Grid", "Voxtrel", 170);
        if (AIH) {
            AIH->~FActorPool();
            ::operator delete(AIH, sizeof(FActorPool));
        }
        if (Grid) {
            Grid->~Grid();
            ::operator delete(Grid, sizeof(::Grid));
        }
    });
}

void FVoxtrel::Tick() { Grid->Tick(); }

namespace {

// Acquire without a call where a block has a free slot whose element is free, as every
// move finds; the pool's own Acquire, which grows the chain, logs and asserts, takes the
// rest from the start. The blocks before Hash.FreeFrom are full, so the walk for the
// first free slot starts there.
ActorInfo* AcquireEntry(const vx::GuardScope& Outer, FVoxtrel& Hash, int32_t& Number) {
    int32_t Base = Hash.FreeFromBase;
    if (FActorPool* Block = Hash.AIH ? FActorPool::FirstWithFree(Hash.FreeFrom, Base) : nullptr) {
        Hash.FreeFrom = Block;
        Hash.FreeFromBase = Base;
        const int32_t Slot = Block->TopFree();
        if (Block->Elements[Slot].CanAcquire()) {
            const vx::GuardScope Scope(Outer, vx::AcquireGuardName);
            Block->Take(Slot);
            Number = Base + Slot;
            return &Block->Elements[Slot];
        }
    }
    return FActorPool::Acquire(Hash.AIH, Number);
}

}  // namespace

void FVoxtrel::AddActor(AActor* Actor) {
    vx::Guarded(L"FVoxtrel::AddActor", [&](const vx::GuardScope& Scope) {
        if (!Actor) return appFailAssert("Actor", "Voxtrel", 49);
        if (!(E::CollisionFlags(Actor) & E::CollideActors) || (E::PlacementFlags(Actor) & E::NoHash)) return;
        if (E::HashSlot(Actor) != 0) RemoveActor(Actor);

        // An actor at no real place is hashed where it was last hashed, if anywhere.
        float* Location = E::Location(Actor);
        float* Hashed = E::HashedLocation(Actor);
        if (!IsFinite3(Location)) {
            if (!IsFinite3(Hashed)) return;
            std::memcpy(Location, Hashed, sizeof(FVector));
        }

        int32_t Number = 0;
        ActorInfo* Entry = AcquireEntry(Scope, *this, Number);
        if (!Entry) {
            E::HashSlot(Actor) = 0;
            return;
        }
        E::HashSlot(Actor) = Number;
        Entry->Init(Actor);
        if (Grid->InsertActorInfo(Entry)) {
            std::memcpy(Hashed, Location, sizeof(FVector));
            NoteSlack(Actor, *Entry);
        } else {
            FActorPool::Release(AIH, Entry);
            E::HashSlot(Actor) = 0;
        }
    });
}

namespace {

struct FReachPastBox {
    __m128 Location, Radius;
};

// On each axis a location outside the box by o, with the box reaching m past it on its
// nearer side, and a radius R, reach max(o + R - m, 0) past the box.
[[gnu::always_inline]] inline FReachPastBox ReachPastBox(const ActorInfo& Entry, const float* Location, float Radius) {
    const __m128 L = Masked3D(Load(Location));
    const __m128 Below = _mm_sub_ps(Load(&Entry.BoxMin), L), Above = _mm_sub_ps(L, Load(&Entry.BoxMax));
    const __m128 Zero = _mm_setzero_ps();
    const __m128 Outside = _mm_max_ps(_mm_max_ps(Below, Above), Zero);
    const __m128 Margin = _mm_max_ps(_mm_min_ps(_mm_sub_ps(Zero, Below), _mm_sub_ps(Zero, Above)), Zero);
    const __m128 R = Masked3D(Broadcast(std::max(Radius, 0.f)));
    return {Masked3D(Outside), Masked3D(_mm_max_ps(_mm_sub_ps(_mm_add_ps(Outside, R), Margin), Zero))};
}

// Raises each lane of Slack that Value exceeds, naming entry Number as its setter; its
// lanes are those of Setters and Stale from FirstBit on. A stale lane only bounds the
// maximum from above, so a value that reaches it is the exact maximum again. A NaN lane
// raises nothing, as MAXPS keeps the slack.
// The lanes of Slack that Value raises: those it exceeds, and the stale ones it reaches.
[[gnu::always_inline]] inline uint32_t RaisedLanes(__m128 Value, __m128 Old, uint32_t StaleLanes) {
    uint32_t Lanes = uint32_t(_mm_movemask_ps(_mm_cmpgt_ps(Value, Old)));
    if (StaleLanes) Lanes |= uint32_t(_mm_movemask_ps(_mm_cmpge_ps(Value, Old))) & StaleLanes;
    return Lanes & 7;
}

[[gnu::always_inline]] inline void RaiseSlack(vx::Vector& Slack, int32_t* Setters, uint32_t& Stale, int FirstBit, __m128 Value, int32_t Number) {
    const __m128 Old = Load(&Slack);
    const uint32_t Lanes = RaisedLanes(Value, Old, (Stale >> FirstBit) & 7);
    if (!Lanes) return;
    Store(&Slack, Masked3D(_mm_max_ps(Value, Old)));
    for (int A = 0; A < 3; ++A)
        if (Lanes & (1u << A)) Setters[FirstBit + A] = Number;
    Stale &= ~(Lanes << FirstBit);
}

// Marks stale every lane that entry Number set.
[[gnu::always_inline]] inline void MarkSlackLeft(const int32_t* Setters, uint32_t& Stale, int32_t Number) {
    const __m128i N = _mm_set1_epi32(Number);
    const auto Lanes = [&](int First) {
        const __m128i Same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Setters + First)), N);
        return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(Same))) << First;
    };
    Stale |= (Lanes(0) | Lanes(4)) & 0x77;
}

constexpr int LocationBits = 0, RadiusBits = 4;

// Whether RaiseSlack would change anything for either reach: rarely, once a level has
// been hashed, so the common case costs one test.
bool Raises(const FVoxtrel& Hash, const FReachPastBox& Reach) {
    return RaisedLanes(Reach.Location, Load(&Hash.LocationSlack), (Hash.SlackStale >> LocationBits) & 7) |
           RaisedLanes(Reach.Radius, Load(&Hash.RadiusSlack), (Hash.SlackStale >> RadiusBits) & 7);
}

// Eight cells: a slack that wide makes every radius check scan a cube at least 17 cells
// across, where testing the entry alone costs one entry.
bool IsFar(__m128 Reach) { return (_mm_movemask_ps(_mm_cmpgt_ps(Reach, _mm_set1_ps(8 * 512.f))) & 7) != 0; }

// Where the entry stands in the far list, or -1.
int FarIndex(const FVoxtrel::FFarReach& Far, const ActorInfo* Entry) {
    for (int I = 0; I < Far.Count; ++I)
        if (Far.Entries[I] == Entry) return I;
    return -1;
}

// A lane that stays within a cell of the exact maximum keeps its value: narrowing it
// would spare at most one layer of cells on each side, and a bound that does not wobble
// as entries come and go keeps the cells each check scans, and so its answers' order,
// as they were. Below that the check never scans more than a cell past what it needs.
void KeepWithinCell(vx::Vector& Slack, const vx::Vector& Kept) {
    for (int A = 0; A < 3; ++A) {
        float& S = vx::Lane(Slack, A);
        const float K = vx::Lane(Kept, A);
        if (S > K - Grid_Unit.X) S = std::max(S, K);
    }
}

// Makes the slack exact again over the entries the radius check can still report from
// their cells: those in use, off the global list and the far list, whose actor is alive. Only the object table is
// read for a dead actor.
void RecomputeSlack(FVoxtrel& Hash) {
    const vx::Vector KeptLocation = Hash.LocationSlack, KeptRadius = Hash.RadiusSlack;
    Hash.LocationSlack = Hash.RadiusSlack = vx::Vector{};
    std::fill_n(Hash.SlackSetters, 8, 0);
    Hash.SlackStale = 0;
    int32_t Base = 0;
    for (FActorPool* Block = Hash.AIH; Block; Block = Block->Next, Base += 1500)
        for (int32_t Slot = 0; Slot < 1500; ++Slot) {
            const ActorInfo& Entry = Block->Elements[Slot];
            if (Entry.CanAcquire() || !Entry.Actor || (Entry.Flags & ActorInfo::InGlobal)) continue;
            if (static_cast<void*>(UObject::GetIndexedObject(Entry.ObjectIndex)) != Entry.Actor) continue;
            if (FarIndex(Hash.FarReach, &Entry) >= 0) continue;
            const FReachPastBox Reach = ReachPastBox(Entry, E::Location(Entry.Actor), E::CollisionRadius(Entry.Actor));
            RaiseSlack(Hash.LocationSlack, Hash.SlackSetters, Hash.SlackStale, LocationBits, Reach.Location, Base + Slot);
            RaiseSlack(Hash.RadiusSlack, Hash.SlackSetters, Hash.SlackStale, RadiusBits, Reach.Radius, Base + Slot);
        }
    KeepWithinCell(Hash.LocationSlack, KeptLocation);
    KeepWithinCell(Hash.RadiusSlack, KeptRadius);
}

}  // namespace

// Entries of the global list are scanned by every query and need no slack. The radius
// reach is never below the location's, so it alone decides what is far.
void FVoxtrel::NoteSlack(AActor* Actor, ActorInfo& Entry) {
    if (Entry.Flags & ActorInfo::InGlobal) return;
    const float* Location = E::Location(Actor);
    const float Radius = E::CollisionRadius(Actor), Height = E::CollisionHeight(Actor);
    const FReachPastBox Reach = ReachPastBox(Entry, Location, Radius);
    if (IsFar(Reach.Radius) && FarReach.Count < FFarReach::Capacity) {
        FarReach.Entries[FarReach.Count++] = &Entry;
    } else if (Raises(*this, Reach)) {
        const int32_t Number = E::HashSlot(Actor);
        RaiseSlack(LocationSlack, SlackSetters, SlackStale, LocationBits, Reach.Location, Number);
        RaiseSlack(RadiusSlack, SlackSetters, SlackStale, RadiusBits, Reach.Radius, Number);
    }
    if (Entry.Flags & ActorInfo::BrushBox) return;

    // How far the box of radius and height around the location reaches past the stored
    // box; MAXPS gives 0 for a NaN size, a negative size reaches nowhere.
    const __m128 L = Masked3D(Load(Location));
    const __m128 Zero = _mm_setzero_ps();
    const __m128 Size = _mm_max_ps(_mm_set_ps(0, Height, Radius, Radius), Zero);
    const __m128 Past = _mm_max_ps(_mm_sub_ps(_mm_add_ps(L, Size), Load(&Entry.BoxMax)),
                                   _mm_sub_ps(Load(&Entry.BoxMin), _mm_sub_ps(L, Size)));
    Store(&EncroachSlack, Masked3D(_mm_max_ps(_mm_max_ps(Past, Zero), Load(&EncroachSlack))));
}

namespace {

// Once in 2^32 queries: kept out of the queries' code, which every query fetches.
[[gnu::cold, gnu::noinline]] uint32_t RestartQueryNumbers(FVoxtrel& Hash) {
    for (FActorPool* Block = Hash.AIH; Block; Block = Block->Next)
        for (ActorInfo& Entry : Block->Elements) Entry.LastQuery = 0;
    return Hash.QueryCounter = 1;
}

}  // namespace

uint32_t FVoxtrel::NextQueryNumber() {
    if (++QueryCounter != 0) return QueryCounter;
    return RestartQueryNumbers(*this);
}

// The entry's cells come from its stored box, so where the actor is now does not matter.
// The entry found by number is released to the block it was found in, which is the one
// the pool's Release would find by its address.
void FVoxtrel::RemoveActor(AActor* Actor) {
    vx::Guarded(L"FVoxtrel::RemoveActor", [&](const vx::GuardScope& Scope) {
        if (!Actor) return appFailAssert("Actor", "Voxtrel", 81);
        int32_t& Slot = E::HashSlot(Actor);
        const int32_t Number = Slot;
        if (Number == 0) return;
        // The walk to the entry's block may start at FreeFrom, a block of the same chain.
        const bool Later = AIH && Number >= FreeFromBase;
        int32_t Index = Later ? Number - FreeFromBase : Number;
        if (FActorPool* Block = FActorPool::BlockOf(Later ? FreeFrom : AIH, Index)) {
            ActorInfo& Entry = Block->Elements[Index];
            if (Entry.Actor == Actor && !Entry.CanAcquire()) {
                Grid->RemoveActorInfo(&Entry);
                if (const int Far = FarIndex(FarReach, &Entry); Far >= 0) FarReach.RemoveAt(Far);
                {
                    const vx::GuardScope Release(Scope, vx::ReleaseGuardName);
                    Block->Give(Index);
                }
                if (Number - Index < FreeFromBase) {
                    FreeFrom = Block;
                    FreeFromBase = Number - Index;
                }
                MarkSlackLeft(SlackSetters, SlackStale, Number);
            }
        }
        Slot = 0;
    });
}

FCheckResult* FVoxtrel::ActorLineCheck(FMemStack& Mem, FVector End, FVector Start, FVector Extent,
                                       unsigned int QueryMask, unsigned char ExtraNodeFlags) {
    // Inline, guard block and all: the closure and a call cost short traces 4-8 %.
    return vx::Guarded(L"FVoxtrel::ActorLineCheck", [&]() __attribute__((always_inline)) -> FCheckResult* {
        if (!(LengthSquared3(_mm_sub_ps(Load(&End), Load(&Start))) > FromImmediate(MinimumLineLengthSquared))) return nullptr;
        vx::Query::Line Q;
        Q.Begin(Grid, Mem, QueryMask, ExtraNodeFlags, NextQueryNumber());
        Q.Set(End, Start, Extent);
        Q.Query();
        return Q.Results;
    });
}

namespace {

// The lists of a point or box check that has some to scan, out of line: most points
// meet no entry, and their check then runs in a small stack frame, which takes fewer
// lines when the caches are cold. The query's number is the hash's latest.
struct PointScan {
    vx::Query::Point Q;

    [[gnu::always_inline]] PointScan(FVoxtrel& Hash, FMemStack& Mem, const FVector& Location, const FVector& Extent,
                                     unsigned int QueryMask, unsigned int NodeFlags) {
        Q.Begin(Hash.Grid, Mem, QueryMask, NodeFlags, Hash.QueryCounter);
        Q.Lo = _mm_sub_ps(Load(&Location), Load(&Extent));
        Q.Hi = _mm_add_ps(Load(&Location), Load(&Extent));
        Q.Location = &Location;
        Q.Extent = &Extent;
        Q.Cells = &Hash.Cells;
    }
    // The global list, then the cells of the box.
    [[gnu::noinline]] static FCheckResult* All(FVoxtrel& Hash, FMemStack& Mem, const FVector& Location,
                                               const FVector& Extent, unsigned int QueryMask, unsigned int NodeFlags) {
        PointScan Scan(Hash, Mem, Location, Extent, QueryMask, NodeFlags);
        Scan.Q.QueryActors(Hash.Grid->Global);
        const __m128i From = Hash.Cells.CellOf(Scan.Q.Lo), To = Hash.Cells.CellOf(Scan.Q.Hi);
        const vx::Integers C = StoreI(From);
        Scan.Q.QueryBoxCells(Hash.Cells.Node(C.X, C.Y, C.Z), From, To,
                             vx::Query::Point::FilledCells(*Hash.Grid, Hash.Cells, C, From, To));
        return Scan.Q.Results;
    }
    // The cells from From to To, Filled as FilledCells gave it, where there are no
    // global entries.
    [[gnu::noinline]] static FCheckResult* Cells(FVoxtrel& Hash, FMemStack& Mem, const FVector& Location,
                                                 const FVector& Extent, unsigned int QueryMask, unsigned int NodeFlags,
                                                 __m128i From, __m128i To, unsigned Filled) {
        PointScan Scan(Hash, Mem, Location, Extent, QueryMask, NodeFlags);
        const vx::Integers C = StoreI(From);
        Scan.Q.QueryBoxCells(Hash.Cells.Node(C.X, C.Y, C.Z), From, To, Filled);
        return Scan.Q.Results;
    }
};

}  // namespace

FCheckResult* FVoxtrel::ActorPointCheck(FMemStack& Mem, FVector Location, FVector Extent, unsigned int QueryMask,
                                        unsigned int ExtraNodeFlags) {
    return vx::Guarded(L"FVoxtrel::ActorPointCheck", [&]() -> FCheckResult* {
        NextQueryNumber();
        if (Grid->Global.Num() != 0) [[unlikely]]
            return PointScan::All(*this, Mem, Location, Extent, QueryMask, ExtraNodeFlags);
        const __m128i From = Cells.CellOf(_mm_sub_ps(Load(&Location), Load(&Extent))),
                      To = Cells.CellOf(_mm_add_ps(Load(&Location), Load(&Extent)));
        const vx::Integers C = StoreI(From);
        // Laid out for the usual case, no global entries and empty cells, as one
        // straight run of code: after other work the code itself is fetched again, a
        // line at a time. Such a check scans nothing and sets up nothing.
        const unsigned Filled = vx::Query::Point::FilledCells(*Grid, Cells, C, From, To);
        if (Filled == 0) [[likely]]
            return nullptr;
        return PointScan::Cells(*this, Mem, Location, Extent, QueryMask, ExtraNodeFlags, From, To, Filled);
    });
}

FCheckResult* FVoxtrel::ActorRadiusCheck(FMemStack& Mem, FVector Location, float Radius, unsigned int QueryMask,
                                         int AddActorRadius) {
    // Inline, guard block and all: the closure and a call cost the lightest levels 6 %.
    return vx::Guarded(L"FVoxtrel::ActorRadiusCheck", [&]() __attribute__((always_inline)) -> FCheckResult* {
        if (!(Radius >= 0)) return nullptr;
        if (SlackStale) RecomputeSlack(*this);
        vx::Query::Radius Q;
        Q.Begin(Grid, Mem, QueryMask, 0, NextQueryNumber());
        Q.Center = Masked3D(Load(&Location));
        Q.Range = Radius;
        Q.AddActorRadius = AddActorRadius != 0;
        // Wide enough for every actor the test can find: one whose location lies outside
        // its box, or within the radius only thanks to its own, is filed further out.
        const __m128 Reach = _mm_add_ps(Masked3D(Broadcast(Radius)), Load(Q.AddActorRadius ? &RadiusSlack : &LocationSlack));
        Q.QueryActors(Grid->Global);
        Q.QueryActors(FarReach);
        const vx::Integers Lo = StoreI(Grid->CellOf(_mm_sub_ps(Q.Center, Reach)));
        const vx::Integers Hi = StoreI(Grid->CellOf(_mm_add_ps(Q.Center, Reach)));
        if (Grid->CellBitsKept())
            Q.QueryCellsByBits(Lo, Hi);
        else
            Q.QueryWideCells(Lo, Hi);
        return Q.Results;
    });
}

namespace {

// Puts the moving actor at the proposed place for the length of a check, and back
// afterwards bit for bit, on every way out, an engine exception included.
class ProposedPlacement {
public:
    ProposedPlacement(AActor* Actor, const FVector& Location, const FRotator& Rotation)
        : Actor(Actor), SavedRotation(E::Rotation(Actor)) {
        std::memcpy(&SavedLocation, E::Location(Actor), sizeof(FVector));
        std::memcpy(E::Location(Actor), &Location, sizeof(FVector));
        E::Rotation(Actor) = Rotation;
    }
    ~ProposedPlacement() {
        std::memcpy(E::Location(Actor), &SavedLocation, sizeof(FVector));
        E::Rotation(Actor) = SavedRotation;
    }
    ProposedPlacement(const ProposedPlacement&) = delete;
    ProposedPlacement& operator=(const ProposedPlacement&) = delete;

private:
    AActor* Actor;
    FVector SavedLocation;
    FRotator SavedRotation;
};

}  // namespace

FCheckResult* FVoxtrel::ActorEncroachmentCheck(FMemStack& Mem, AActor* Actor, FVector Location, FRotator Rotation,
                                               unsigned int QueryMask, unsigned int) {
    return vx::Guarded(L"FVoxtrel::ActorEncroachmentCheck", [&]() -> FCheckResult* {
        if (!Actor) {
            appFailAssert("Actor", "Voxtrel", 136);
            return nullptr;
        }
        ProposedPlacement Placed(Actor, Location, Rotation);
        vx::Query::Encroachment Q;
        Q.Mover = Actor;
        Q.MoverPrimitive = E::Primitive(Actor);
        const FBox Bounds = Q.MoverPrimitive->GetCollisionBoundingBox(Actor);
        // Taken as it is: the overlap test and cell conversion read X, Y and Z only, so
        // W needs no mask (whose constant would cost a cache line when they are cold).
        Q.Lo = Load(&Bounds.Min);
        Q.Hi = Load(&Bounds.Max);
        Q.Begin(Grid, Mem, QueryMask, 0, NextQueryNumber());
        // Unlike the entry's moving-brush bit, staying in place does not matter here.
        Q.MovingBrush = E::Brush(Actor) && E::IsBrushClass(Actor);
        // Wide enough for every candidate whose box of radius and height outgrows its own.
        const __m128 Slack = Load(&EncroachSlack);
        Q.QueryActors(Grid->Global);
        Q.QueryWideCells(StoreI(Cells.CellOf(_mm_sub_ps(Q.Lo, Slack))), StoreI(Cells.CellOf(_mm_add_ps(Q.Hi, Slack))));
        return Q.Results;
    });
}

void FVoxtrel::CheckActorNotReferenced(AActor*) {}

FCollisionHashBase* GNewCollisionHash(ULevel* Level) {
    return new (GMalloc->Malloc(sizeof(FVoxtrel), L"FVoxtrel")) FVoxtrel(Level);
}

FVoxtrelView GVoxtrelView(FCollisionHashBase* Hash) {
    FVoxtrel* Own = dynamic_cast<FVoxtrel*>(Hash);
    if (!Own) return {nullptr, nullptr, nullptr};
    return {Own->Grid, Own->AIH, &Own->QueryCounter};
}

// ---------------------------------------------------------------------------------
// Diagnostic text. The rings and the scratch buffer are shared without a lock.

namespace {

constexpr int RingSize = 16;
wchar_t WideRing[RingSize][PlainText::Capacity + 1];
char NarrowRing[RingSize][PlainText::Capacity + 1];
unsigned WideNext, NarrowNext;
wchar_t NumberScratch[32];

const wchar_t* FormatInt(int Value) {
    std::swprintf(NumberScratch, 32, L"%i", Value);
    return NumberScratch;
}

// Truncation toward zero; NaN and values outside the int range give the int minimum.
// The range is tested here rather than left to the conversion instruction, which a
// compiler may fold for a value it can see with other results.
int TruncateFloat(float Value) {
    if (!(Value >= -2147483648.f && Value < 2147483648.f)) return std::numeric_limits<int>::min();
    return static_cast<int>(Value);
}

}  // namespace

PlainText::PlainText() : Text(WideRing[WideNext++ % RingSize]), Len(0) { Text[0] = L'\0'; }

PlainText::PlainText(const wchar_t* Initial) : PlainText() { *this + Initial; }

PlainText PlainText::operator+(const wchar_t* Append) {
    while (Append && *Append && Len < Capacity) Text[Len++] = *Append++;
    Text[Len] = L'\0';
    return *this;
}

PlainText PlainText::operator+(int Value) { return *this + FormatInt(Value); }
PlainText PlainText::operator+(unsigned int Value) { return *this + static_cast<int>(Value); }
PlainText PlainText::operator+(float Value) { return *this + TruncateFloat(Value); }
PlainText PlainText::operator+(const void* Address) {
    return *this + static_cast<unsigned int>(reinterpret_cast<uintptr_t>(Address));
}

// Names live in the engine's table as entry pointers; an entry's text starts at 12.
PlainText PlainText::operator+(UObject* Object) {
    if (!Object) return *this;
    const int32_t NameIndex = E::Field<int32_t>(Object, E::ActorOffset::Name);
    const char* Entry = static_cast<char**>(FName::Names.Data)[NameIndex];
    return *this + reinterpret_cast<const wchar_t*>(Entry + E::NameEntryTextOffset);
}

PlainText PlainText::operator+(const vx::Vector& Value) { return *this + Value.String(); }
PlainText PlainText::operator+(const vx::Integers& Value) { return *this + Value.String(); }

// An engine vector has the same layout as vx::Vector, so it prints the same way.
PlainText PlainText::operator+(const FVector& Value) {
    vx::Vector V;
    std::memcpy(&V, &Value, sizeof(V));
    return *this + V;
}

void PlainText::Reset() {
    Len = 0;
    Text[0] = L'\0';
}

const char* PlainText::Ansi() const {
    char* Narrow = NarrowRing[NarrowNext++ % RingSize];
    for (uint32_t I = 0; I <= Len; ++I) Narrow[I] = static_cast<char>(Text[I] & 0xFF);
    return Narrow;
}

const wchar_t* vx::Vector::String() const {
    return *(PlainText(L"(") + X + L"," + Y + L"," + Z + L"," + W + L")");
}

const wchar_t* vx::Integers::String() const {
    return *(PlainText(L"[") + X + L"," + Y + L"," + Z + L"," + W + L"]");
}

int DebugToken::Count = 0;
DebugToken::DebugToken(char) { ++Count; }
DebugToken::~DebugToken() { --Count; }

DebugLock::DebugLock(const char* Flag, char Value) {
    while (*static_cast<const volatile char*>(Flag) == Value) {
    }
}
