// The query objects behind the four checks. Each lives on the stack for one call.
#pragma once

#include "Grid.h"
#include "Validity.h"

namespace vx::Query {

// What every query shares: the list scan and the result list on the caller's stack.
// Derived supplies PreTest(entry), which may reject an entry before its validity is
// tested, and Test(entry), the query's own test of a valid entry.
template <class Derived>
struct Base {
    ::Grid* Grid;
    FCheckResult* Results;
    FMemStack* Mem;
    uint32_t QueryFlags;  // the caller's mask
    uint32_t NodeFlags;
    uint32_t QueryNumber;
    FCheckResult Work;    // the record a primitive's test fills

    void Begin(::Grid* G, FMemStack& M, uint32_t Mask, uint32_t Node, uint32_t Number) {
        Grid = G;
        Results = nullptr;
        Mem = &M;
        QueryFlags = Mask;
        NodeFlags = Node;
        QueryNumber = Number;
        Work = FCheckResult{};
    }

    // Each entry is examined once per query. An invalid entry is dropped from the list
    // being scanned (the last entry takes its place and is examined next); it stays in
    // the pool and in any other list until a later scan or RemoveActor meets it.
    template <class TList>
    void QueryActors(TList& List) {
        for (int I = 0; I < List.Num();) {
            ActorInfo& Entry = *List[I];
            if (Entry.LastQuery == QueryNumber || !(Entry.QueryFlags & QueryFlags)) {
                ++I;
                continue;
            }
            Entry.LastQuery = QueryNumber;
            if (!static_cast<Derived*>(this)->PreTest(Entry)) {
                ++I;
                continue;
            }
            if (!vx::IsValidEntry(Entry)) {
                Drop(List, I);
                continue;
            }
            static_cast<Derived*>(this)->Test(Entry);
            ++I;
        }
    }

    void QueryCell(GridElement& Cell) { QueryActors(Cell.Actors); }

    // Rare, and kept out of the scan so that its registers stay with the scan.
    template <class TList>
    [[gnu::cold, gnu::noinline]] void Drop(TList& List, int I) {
        List.RemoveAt(I);
        if (List.Num() == 0) Grid->NoteListEmptied(&List);
    }

    // Cells along Z from Lo.Z to Hi.Z lie next to each other; a row's first cell is
    // found once, and an empty cell costs one load.
    void QueryCells(const vx::Integers& Lo, const vx::Integers& Hi) { WalkCells<false>(Lo, Hi); }

    // The same for a range that may span many rows: in a sparse grid the rows without
    // entries are passed over, as scanning them would find nothing. A query that gathers
    // its cells tests one by one the rows of a range that spans two words of row bits:
    // such ranges are rare, and there the walk by words measured no faster.
    void QueryWideCells(const vx::Integers& Lo, const vx::Integers& Hi) {
        if ((Hi.X - Lo.X + 1) * (Hi.Y - Lo.Y + 1) <= 4 || !Grid->Sparse()) {
            if constexpr (Derived::TestsLeaveCells) return QueryFilledCells(Lo, Hi);
            return WalkCells<false>(Lo, Hi);
        }
        if constexpr (Derived::TestsLeaveCells) {
            if (Lo.Y >> 5 == Hi.Y >> 5) return QueryFilledRows(Lo, Hi);
            return WalkCells<true>(Lo, Hi);
        }
        WalkFilledRows(Lo, Hi);
    }

    // The rows with entries found from each layer's row bits, a word at a time, and the
    // word read again after each row is scanned: a row's bit is taken at its turn, as
    // the row-by-row walk takes it, whatever the tests do meanwhile.
    [[gnu::noinline]] void WalkFilledRows(const vx::Integers& Lo, const vx::Integers& Hi) {
        if (Lo.Z > Hi.Z) return;
        const int FirstWord = Lo.Y >> 5, LastWord = Hi.Y >> 5;
        for (int X = Lo.X; X <= Hi.X; ++X)
            for (int W = FirstWord; W <= LastWord; ++W) {
                uint32_t Ahead = ::Grid::RowsInWord(W, Lo.Y, Hi.Y);  // the rows not yet passed
                for (uint32_t Rows; (Rows = Grid->FilledRowBits(X, W) & Ahead) != 0;) {
                    const int Y = __builtin_ctz(Rows);
                    QueryRow(X, 32 * W + Y, Lo.Z, Hi.Z);
                    Ahead &= ~1u << Y;
                }
            }
    }

    // Whether a query's tests leave every cell's list as it was, but for the listings
    // its own scan drops. Then the cells with entries can be picked out before any is
    // scanned, and the bits of the rows not yet scanned still hold when their turn comes.
    static constexpr bool TestsLeaveCells = false;

    // The same cells as WalkCells, in the same order, where whether a cell is empty is
    // as likely as not: a wrong guess at that branch costs more than the test, so the
    // cells with entries are gathered without a branch, a batch of rows at a time, and
    // then scanned. Out of line: inside a query's body its loops run short of registers.
    static constexpr int Batch = 64;
    using FilledCells = GridElement* [Batch + 128];  // a row adds at most 128 cells

    [[gnu::noinline]] void QueryFilledCells(const vx::Integers& Lo, const vx::Integers& Hi) {
        if (Lo.X > Hi.X || Lo.Y > Hi.Y || Lo.Z > Hi.Z) return;
        FilledCells Filled;
        int Count = 0;
        const int Span = Hi.Z - Lo.Z;
        // Each row is reached from the one before it, not found again from its
        // coordinates: rows lie Size.Z cells apart, layers Size.Y rows.
        const int RowStride = Grid->Size.Z, LastRowOffset = (Hi.Y - Lo.Y) * RowStride;
        GridElement* Layer = &Grid->Node(Lo.X, Lo.Y, Lo.Z);
        for (int X = Lo.X;; ++X, Layer += Grid->Size.Y * RowStride) {
            GridElement* Row = Layer;
            for (GridElement* const LastRow = Layer + LastRowOffset;; Row += RowStride) {
                Count = GatherRow(Filled, Count, Row, Span);
                if (Row == LastRow) break;
            }
            if (X == Hi.X) break;
        }
        QueryAll(Filled, Count);
    }

    // The same, where most rows are empty, for rows Lo.Y to Hi.Y within one word of a
    // layer's row bits: only the rows whose bit is set are read, found from the word
    // rather than tested one by one. Out of line, which keeps the query's own code
    // short for the caches when they are cold. An empty range on any axis gathers
    // nothing: no layer, no bit or no cell of a row is taken.
    [[gnu::noinline]] void QueryFilledRows(const vx::Integers& Lo, const vx::Integers& Hi) {
        FilledCells Filled;
        int Count = 0;
        const int Span = Hi.Z - Lo.Z;
        ForFilledRowsInWord(Lo.Y >> 5, Lo, Hi,
                            [&](int X, int Y) { Count = GatherRow(Filled, Count, &Grid->Node(X, Y, Lo.Z), Span); });
        QueryAll(Filled, Count);
    }

    // The same where the grid keeps each row's cells with entries as bits: only those
    // cells are read, rows in the walk's order and a row's cells from low Z up. A row's
    // bits read before its cells are scanned still hold for the cells not yet scanned:
    // meanwhile only the scan's own drops change a list, and they clear only the bit of
    // the cell scanned. In a sparse grid the rows with entries come from the row bits.
    [[gnu::noinline]] void QueryCellsByBits(const vx::Integers& Lo, const vx::Integers& Hi) {
        const uint32_t InRow = (~0u << Lo.Z) & (~0u >> (31 - Hi.Z));  // Lo.Z <= Hi.Z < 32
        if (const int Word = Lo.Y >> 5; Word == Hi.Y >> 5 && Grid->Sparse())
            return ForFilledRowsInWord(Word, Lo, Hi, [&](int X, int Y) { QueryRowByBits(X, Y, InRow); });
        for (int X = Lo.X; X <= Hi.X; ++X)
            for (int Y = Lo.Y; Y <= Hi.Y; ++Y) QueryRowByBits(X, Y, InRow);
    }

    // Row(X, Y) for each row with entries from Lo.Y to Hi.Y, all within word Word of the
    // layers' row bits, layer by layer from Lo.X and from low Y up. A layer's word is read
    // once, before its rows are visited.
    template <class Visit>
    [[gnu::always_inline]] void ForFilledRowsInWord(int Word, const vx::Integers& Lo, const vx::Integers& Hi,
                                                    Visit&& Row) {
        const uint32_t InRange = ::Grid::RowsInWord(Word, Lo.Y, Hi.Y);
        for (int X = Lo.X; X <= Hi.X; ++X)
            for (uint32_t Rows = Grid->FilledRowBits(X, Word) & InRange; Rows; Rows &= Rows - 1)
                Row(X, 32 * Word + __builtin_ctz(Rows));
    }

    // The cells of row (X, Y) with entries among those whose bits InRow holds.
    void QueryRowByBits(int X, int Y, uint32_t InRow) {
        for (uint32_t Cells = Grid->FilledCellBits(X, Y) & InRow; Cells; Cells &= Cells - 1)
            QueryCell(Grid->Node(X, Y, __builtin_ctz(Cells)));
    }

    // Adds the cells with entries among the Span + 1 from Row on to the Count gathered;
    // scans them once a batch is full. The count gathered after.
    [[gnu::always_inline]] int GatherRow(FilledCells& Filled, int Count, GridElement* Row, int Span) {
        for (int Z = 0; Z <= Span; ++Z) {
            Filled[Count] = Row + Z;
            Count += Row[Z].Actors.Num() != 0;
        }
        if (Count < Batch) return Count;
        QueryAll(Filled, Count);
        return 0;
    }

    void QueryAll(GridElement* const* Cells, int Count) {
        for (int I = 0; I < Count; ++I) QueryCell(*Cells[I]);
    }

    template <bool SkipEmpty>
    void WalkCells(const vx::Integers& Lo, const vx::Integers& Hi) {
        if (Lo.Z > Hi.Z) return;
        for (int X = Lo.X; X <= Hi.X; ++X) {
            if (SkipEmpty && !Grid->LayerFilled(X)) continue;
            for (int Y = Lo.Y; Y <= Hi.Y; ++Y)
                if (!SkipEmpty || Grid->RowFilled(X, Y)) QueryRow(X, Y, Lo.Z, Hi.Z);
        }
    }

    void QueryRow(int X, int Y, int ZLo, int ZHi) {
        GridElement* Cell = &static_cast<Derived*>(this)->Node(X, Y, ZLo);
        for (GridElement* const Last = Cell + (ZHi - ZLo);; ++Cell) {
            if (Cell->Actors.Num() != 0) QueryCell(*Cell);
            if (Cell == Last) break;
        }
    }

    GridElement& Node(int X, int Y, int Z) { return Grid->Node(X, Y, Z); }

    // The working record a primitive fills, reset before each test.
    static void Prepare(FCheckResult& Work, FCheckResult* Head);
    // Pushes a copy of Work on the caller's stack, at the head of the list.
    void AddResult(const FCheckResult& Work);
};

struct Line : Base<Line> {
    __m128 End, Start, Extent;
    uint32_t DirState;  // all ones until the direction is known; then bytes 0-2 mark negative axes
    const FVector* StartRef;
    const FVector* EndRef;
    const FVector* ExtentRef;
    // Before the direction: every line check sets it, and few need the direction.
    vx::Integers LastCell;
    // Set with DirState, and read only once it is known.
    __m128 Dir, InvDir;
    __m128 NegativeAxes;  // all bits in the lanes of axes that DirState marks negative

    // Per axis and coordinate, bounds from outside on where the ray can be in the slab
    // of the coordinate's widened cells: Enter and Leave are ray parameters t >= 0 at
    // which the exact ray lies in the slab grown by a margin. The ray test errs by a few
    // units in the last place of the coordinates involved, far less than the margin, so
    // it never accepts a cell whose three intervals share no parameter. Without usable
    // bounds (a direction or coordinates not finite, or too large, or an extent below
    // zero) every interval is everything from 0. Entry C holds coordinate C; an axis is
    // made four coordinates at a time, and only as far as the walk spans it.
    static constexpr int Entries = 128;  // an axis has at most 128 cells
    struct alignas(16) AxisTable {
        float Enter[Entries], Leave[Entries];
    };
    AxisTable Axes[3];
    int First[4];            // the lowest coordinate the walk spans on each axis; W unused
    vx::Integers Span;       // cells per axis between the sweep's ends
    int Heading[4];          // the sign of the direction per axis; 0 on a flat axis or without bounds; W unused
    uint32_t ZCells;         // where the grid keeps cell bits: bit z set for each z the walk spans

    // Ray parameters from Enter to Leave.
    struct Interval {
        float Enter, Leave;
        bool Empty() const { return !(Enter <= Leave); }
    };

    void Set(const FVector& EndPoint, const FVector& StartPoint, const FVector& Box);
    [[gnu::always_inline]] inline void Query();
    // The first and last cells of the walk, or false when no cell is to be scanned.
    [[gnu::always_inline]] inline bool Ends(__m128i& From, __m128i& To);
    // The cells from From on along Axis by Step, Count after the first.
    [[gnu::always_inline]] inline void WalkAxis(const vx::Integers& From, int Axis, int Count, int Step);
    bool PreTest(const ActorInfo& Entry);
    void Test(ActorInfo& Entry);

    void EnsureDirection();
    // Whether the ray from Start along Dir reaches [Lo, Hi], bounds included.
    bool RayReaches(__m128 Lo, __m128 Hi);
    // Per axis, Lo where the line runs toward positive values and Hi where it runs back.
    __m128 NearCorner(__m128 Lo, __m128 Hi) const;
    // The axis whose entry parameter in T is the latest.
    int LatestEntryAxis(__m128 T) const;
    // Whether the ray, at the latest of the entry parameters T, lies within [Lo, Hi] on
    // the other two axes, that parameter being at least 0.
    bool EntersInside(__m128 T, __m128 Lo, __m128 Hi) const;
    // The same where no lane of T is NaN, with fewer steps.
    bool EntersSlabs(__m128 T, __m128 Lo, __m128 Hi) const;
    // The widened box of one cell, an axis a lane.
    static void WidenedCells(__m128i C, __m128 Min, __m128 Ext, __m128 ReachMin, __m128 ReachMax, __m128i Last,
                             __m128& Lo, __m128& Hi);
    // Whether the walk whose lowest and highest cells are Lo and Hi spans few enough
    // cells to test each one.
    static constexpr int SmallWalkCells = 32;
    [[gnu::always_inline]] inline bool SmallWalk(__m128i Lo, __m128i Hi) const;
    // The walk from From to To that tests every cell with entries.
    // With CellBits, a row's cells with entries are found from its cell bits.
    template <bool SkipEmpty, bool CellBits>
    [[gnu::noinline]] void WalkEveryCell(const vx::Integers& From, const vx::Integers& To, const vx::Integers& Step);
    // The cells of row (X, Y) with entries from Z to ZLast that the ray reaches, the
    // grid keeping cell bits.
    [[gnu::always_inline]] inline void WalkRowCells(int X, int Y, int Z, int ZLast, int ZStep);
    // The same, visiting only the rows with entries, for grids where most are empty.
    template <bool CellBits>
    void SweepFilledRows(const vx::Integers& From, const vx::Integers& To, const vx::Integers& Step);
    // The walk over the layers from From to To.
    template <bool CellBits>
    void Sweep(const vx::Integers& From, const vx::Integers& To, const vx::Integers& Step);
    // The cells of row (X, Y) from Z to ZLast where the ray can be in its layer and row
    // while its parameter lies in T.
    [[gnu::always_inline]] inline void SweepRow(int X, int Y, Interval T, int ZLast, int ZStep, int Z);
    // The same from the row's cell bits: the cells with entries among Cells, the way
    // ZStep goes, where the ray can be in their slab while its parameter lies in T.
    [[gnu::always_inline]] inline void SweepCells(int X, int Y, Interval T, uint32_t Cells, int ZStep);
    // The first coordinate from Coordinate on whose slab is not left before Enter.
    [[gnu::always_inline]] inline int FirstMet(int Axis, int Coordinate, int Last, int Step, float Enter) const;
    // Whether the slabs along Axis are entered no earlier as the walk goes on.
    bool Ordered(int Axis, int Step) const;
    // The walk's ray test of the widened box of cell (X, Y, Z). Out of line: few cells
    // get that far, and the walk's registers stay with the walk. Where the direction may
    // not be known yet, it is made once a cell's box does not hold the start.
    template <bool DirectionKnown = true>
    [[gnu::noinline]] bool Visits(int X, int Y, int Z);
    void PrepareSweep(const vx::Integers& From, const vx::Integers& To);
    // Axis's table for the walk's coordinates, with the slab intervals grown by Margin.
    template <int Axis>
    [[gnu::always_inline]] inline void PrepareAxis(bool Bounded, __m128 Margin);
    Interval Slab(int Axis, int Coordinate) const {
        return {Axes[Axis].Enter[Coordinate], Axes[Axis].Leave[Coordinate]};
    }
    // Whether the walk along Axis by Step moves the way the ray does, so that once a slab
    // is entered after T ends, every later one is too.
    bool Forward(int Axis, int Step) const { return Step * Heading[Axis] > 0; }
};

struct Point : Base<Point> {
    __m128 Lo, Hi;
    const FVector* Location;
    const FVector* Extent;
    // The hash's copy of the grid's shape: the cell is found without reading the grid.
    const GridShape* Cells;

    GridElement& Node(int X, int Y, int Z) const { return Cells->Node(X, Y, Z); }
    // The cells with entries among those from First on, at most two along each axis:
    // bit Z + 2 Y + 4 X for the cell (X, Y, Z) steps on, so that bit order is the
    // walk's order. A cell's emptiness is as likely as not, and so is each axis's second
    // cell: the cells are picked out without a branch, before any is scanned. Only the
    // scan's own drops change a list meanwhile (a primitive's test leaves the hash as
    // it is), and they only empty lists, so this finds what the walk would.
    [[gnu::always_inline]] static inline unsigned FilledOfFew(const GridShape& Cells, const GridElement* First,
                                                              __m128i Span);
    // The same from the grid's cell bits, C the first cell: a cold check then reads a
    // line of bits that many checks share instead of the cells' own lines.
    [[gnu::always_inline]] static inline unsigned FilledOfFewByBits(const ::Grid& G, const vx::Integers& C,
                                                                    __m128i Span);
    // Whether the grid keeps cell bits, from the hash's copy of its shape.
    static bool CellBitsKept(const GridShape& Cells) { return Cells.SizeZ <= ::Grid::CellBitsDepth; }
    // Scans the cells that Filled marks, in its bits' order.
    [[gnu::always_inline]] inline void QueryFilled(GridElement* First, unsigned Filled);
    // The cells from From to To, First the coordinates of the first of them, that hold
    // entries, as FilledOfFew gives them (one cell is bit 0), or Many where some axis has
    // more than two cells. From the cell bits where the grid keeps them.
    static constexpr unsigned Many = ~0u;
    [[gnu::always_inline]] static inline unsigned FilledCells(const ::Grid& G, const GridShape& Cells,
                                                              const vx::Integers& First, __m128i From, __m128i To);
    // The cells from From to To after the global list, Filled as FilledCells gave it.
    [[gnu::always_inline]] inline void QueryBoxCells(GridElement& First, __m128i From, __m128i To, unsigned Filled);

    bool PreTest(const ActorInfo& Entry) const;
    void Test(ActorInfo& Entry);
    // Adds the record of a hit, out of line as Encroachment::Found is.
    [[gnu::noinline]] void Found();
};

struct Radius : Base<Radius> {
    __m128 Center;
    float Range;
    bool AddActorRadius;

    // Only the scan's own drops change a list: the test calls no primitive.
    static constexpr bool TestsLeaveCells = true;
    bool PreTest(const ActorInfo&) const { return true; }
    [[gnu::always_inline]] inline void Test(ActorInfo& Entry);
};

struct Encroachment : Base<Encroachment> {
    AActor* Mover;
    UPrimitive* MoverPrimitive;
    __m128 Lo, Hi;
    bool MovingBrush;

    [[gnu::always_inline]] inline bool PreTest(const ActorInfo& Entry) const;
    void Test(ActorInfo& Entry);
    // Adds the record of a candidate the test found. Out of line: most tests find
    // nothing, and without the record's code the test needs no pointer to the
    // library's tables, which costs every call to set up.
    [[gnu::noinline]] void Found(AActor* Candidate);
};

}  // namespace vx::Query
