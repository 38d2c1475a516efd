#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <tuple>

#include "HashFixture.h"
#include "Query.h"

namespace vx {
static bool operator==(const Integers& A, const Integers& B) { return A.X == B.X && A.Y == B.Y && A.Z == B.Z; }
static std::ostream& operator<<(std::ostream& Out, const Integers& C) {
    return Out << "(" << C.X << "," << C.Y << "," << C.Z << ")";
}
}  // namespace vx

namespace {

std::string Describe(const FVector& P) {
    std::ostringstream Out;
    Out << "(" << P.X << "," << P.Y << "," << P.Z << ")";
    return Out.str();
}

// One small box in the middle of every cell, so the primitive tests made show which
// cells a query scanned and in what order; one large actor lives in the global list.
class LineTest : public HashTest {
protected:
    std::map<AActor*, vx::Integers> CellOfProbe;
    AActor* GlobalProbe = nullptr;

    void SetUp() override {
        HashTest::SetUp();
        for (int X = 0; X < 8; ++X)
            for (int Y = 0; Y < 8; ++Y)
                for (int Z = 0; Z < 8; ++Z)
                    CellOfProbe[&Box(V(X * 512 + 256.f, Y * 512 + 256.f, Z * 512 + 256.f), V(8, 8, 8))] = {X, Y, Z, 0};
        GlobalProbe = &Box(V(2048, 2048, 2048), V(4000, 4000, 4000));
        Record();
    }
    AActor* ProbeAt(int X, int Y, int Z) {
        for (auto& [Probe, Cell] : CellOfProbe)
            if (Cell.X == X && Cell.Y == Y && Cell.Z == Z) return Probe;
        return nullptr;
    }
    // The cells whose probes were tested, in order; the global probe comes first.
    std::vector<vx::Integers> Scanned() {
        std::vector<vx::Integers> Cells;
        const auto Owners = Tested();
        EXPECT_FALSE(Owners.empty());
        EXPECT_EQ(Owners.empty() ? nullptr : Owners[0], GlobalProbe);
        for (size_t I = 1; I < Owners.size(); ++I) Cells.push_back(CellOfProbe.at(Owners[I]));
        return Cells;
    }
};


// Plain slab test: does the ray from S along D reach [Lo, Hi]?
bool RayMeetsBox(const float S[3], const float D[3], const float Lo[3], const float Hi[3]) {
    double Enter = 0, Exit = 1e30;
    for (int A = 0; A < 3; ++A) {
        if (D[A] == 0) {
            if (S[A] < Lo[A] || S[A] > Hi[A]) return false;
            continue;
        }
        double T0 = (Lo[A] - S[A]) / D[A], T1 = (Hi[A] - S[A]) / D[A];
        if (T0 > T1) std::swap(T0, T1);
        Enter = std::max(Enter, T0);
        Exit = std::min(Exit, T1);
    }
    return Enter <= Exit;
}

// The cells between the cells of Start and End (both grown by Extent) whose box grown by
// Extent the ray meets, in increasing x, then y, then z.
std::vector<vx::Integers> CellsOnTheWay(FVector Start, FVector End, FVector Extent) {
    const float S[3] = {Start.X, Start.Y, Start.Z}, D[3] = {End.X - Start.X, End.Y - Start.Y, End.Z - Start.Z};
    const float E[3] = {Extent.X, Extent.Y, Extent.Z};
    int Lo[3], Hi[3];
    for (int A = 0; A < 3; ++A) {
        const float From = S[A] - (D[A] >= 0 ? E[A] : -E[A]), To = S[A] + D[A] + (D[A] >= 0 ? E[A] : -E[A]);
        Lo[A] = std::clamp(int(std::min(From, To) / 512), 0, 7);
        Hi[A] = std::clamp(int(std::max(From, To) / 512), 0, 7);
    }
    std::vector<vx::Integers> Cells;
    for (int X = Lo[0]; X <= Hi[0]; ++X)
        for (int Y = Lo[1]; Y <= Hi[1]; ++Y)
            for (int Z = Lo[2]; Z <= Hi[2]; ++Z) {
                const float CLo[3] = {X * 512 - E[0], Y * 512 - E[1], Z * 512 - E[2]};
                const float CHi[3] = {X * 512 + 512 + E[0], Y * 512 + 512 + E[1], Z * 512 + 512 + E[2]};
                if (RayMeetsBox(S, D, CLo, CHi)) Cells.push_back({X, Y, Z, 0});
            }
    return Cells;
}

}  // namespace

TEST_F(LineTest, ASegmentTooShortFindsNothingAndTakesNoNumber) {
    EXPECT_EQ(Line(V(300, 300, 300), V(300, 300, 300)), nullptr);
    EXPECT_EQ(Line(V(300, 300, 300.00005f), V(300, 300, 300)), nullptr);
    EXPECT_EQ(Line(V(NAN, 300, 300), V(300, 300, 300)), nullptr);
    EXPECT_EQ(Hash->QueryCounter, 0u);
    EXPECT_TRUE(Tested().empty());
}

TEST_F(LineTest, WithinOneCellOnlyTheGlobalListAndThatCellAreScanned) {
    Line(V(1100, 1100, 1100), V(1050, 1030, 1040));
    EXPECT_EQ(Scanned(), (std::vector<vx::Integers>{{2, 2, 2, 0}}));
    EXPECT_EQ(Hash->QueryCounter, 1u);
}

TEST_F(LineTest, AlongOneAxisEveryCellIsScannedInOrder) {
    Line(V(1800, 700, 700), V(100, 700, 700));
    EXPECT_EQ(Scanned(), (std::vector<vx::Integers>{{0, 1, 1, 0}, {1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}));
    FStandInPrimitiveCalls::Calls().clear();
    Line(V(100, 700, 700), V(1800, 700, 700));
    EXPECT_EQ(Scanned(), (std::vector<vx::Integers>{{3, 1, 1, 0}, {2, 1, 1, 0}, {1, 1, 1, 0}, {0, 1, 1, 0}}));
}

TEST_F(LineTest, ObliqueSegmentsVisitTheCellsTheirSweptBoxReaches) {
    struct Case {
        FVector Start, End, Extent;
    } Cases[] = {
        {V(100, 100, 256), V(3900, 1900, 256), V(0, 0, 0)},
        {V(100, 100, 256), V(3900, 1900, 256), V(300, 300, 40)},
        {V(50, 60, 70), V(4000, 3000, 2000), V(0, 0, 0)},
        {V(50, 60, 70), V(4000, 3000, 2000), V(100, 20, 200)},
    };
    size_t Previous = 0;
    for (const Case& C : Cases) {
        FStandInPrimitiveCalls::Calls().clear();
        Line(C.End, C.Start, C.Extent);
        const auto Cells = Scanned();
        EXPECT_EQ(Cells, CellsOnTheWay(C.Start, C.End, C.Extent)) << C.Extent.X;
        if (C.Extent.X > 0) {
            EXPECT_GT(Cells.size(), Previous) << "a larger extent visits more of each row";
        }
        Previous = Cells.size();
    }
}

TEST_F(LineTest, AStartFarOutsideWalksFromWhereTheLineEntersTheRegion) {
    Line(V(1000, 300, 300), V(-1000, 300, 300));
    EXPECT_EQ(Scanned(), (std::vector<vx::Integers>{{0, 0, 0, 0}, {1, 0, 0, 0}}));
}

TEST_F(LineTest, ALinePassingBesideTheRegionScansOnlyTheGlobalList) {
    Line(V(5000, 6000, 300), V(-1000, 6000, 300));
    EXPECT_TRUE(Scanned().empty());
}

TEST_F(LineTest, BrushesBehindTheStartNeverReachTheirPrimitive) {
    AActor& Behind = Brush(V(300, 300, 300), V(100, 100, 100));
    AActor& Ahead = Brush(V(1300, 300, 300), V(100, 100, 100));
    FStandInPrimitiveCalls::Calls().clear();
    Line(V(1800, 300, 300), V(700, 300, 300));
    const auto Owners = Tested();
    EXPECT_EQ(std::count(Owners.begin(), Owners.end(), &Behind), 0);
    EXPECT_EQ(std::count(Owners.begin(), Owners.end(), &Ahead), 1);
}

TEST_F(LineTest, HitsComeBackNewestFirstWithTheCallersArguments) {
    const FVector Start = V(100, 256, 256), End = V(1200, 256, 256), Extent = V(2, 3, 4);
    FCheckResult* R = Line(End, Start, Extent, ~0u, 0x80);
    EXPECT_EQ(Actors(R), (std::vector<AActor*>{ProbeAt(1, 0, 0), ProbeAt(0, 0, 0), GlobalProbe}));
    for (const FPrimitiveCall& Call : FStandInPrimitiveCalls::Calls()) {
        EXPECT_EQ(Call.Kind, FPrimitiveCall::EKind::Line);
        EXPECT_EQ(Call.NodeFlags, 128u);
        EXPECT_EQ(std::memcmp(&Call.A, &End, 16), 0);
        EXPECT_EQ(std::memcmp(&Call.B, &Start, 16), 0);
        EXPECT_EQ(std::memcmp(&Call.Extent, &Extent, 16), 0);
    }
}

TEST_F(LineTest, AMaskSharingNoBitFindsNothing) {
    EXPECT_EQ(Line(V(3000, 300, 300), V(100, 300, 300), {}, 0), nullptr);
    EXPECT_EQ(Line(V(3000, 300, 300), V(100, 300, 300), {}, 2), nullptr);
    EXPECT_TRUE(Tested().empty());
    EXPECT_EQ(Hash->QueryCounter, 2u);
}

// Seeded oblique segments in all three axes with large extents: the cells scanned are
// exactly the cells on the way, layer after layer.
TEST_F(LineTest, ObliqueSweepsInThreeAxesMissNoCellOnTheWay) {
    std::mt19937 Random(5);
    std::uniform_real_distribution<float> Coordinate(20, 4076), Size(0, 700);
    for (int I = 0; I < 200 && !HasFailure(); ++I) {
        const FVector Start = V(Coordinate(Random), Coordinate(Random), Coordinate(Random));
        const FVector End = V(Coordinate(Random), Coordinate(Random), Coordinate(Random));
        const FVector Extent = V(Size(Random), Size(Random), Size(Random));
        FStandInPrimitiveCalls::Calls().clear();
        Line(End, Start, Extent);
        auto Cells = Scanned();
        std::sort(Cells.begin(), Cells.end(), [](const vx::Integers& A, const vx::Integers& B) {
            return std::tie(A.X, A.Y, A.Z) < std::tie(B.X, B.Y, B.Z);
        });
        EXPECT_EQ(Cells, CellsOnTheWay(Start, End, Extent))
            << Describe(Start) << " to " << Describe(End) << " extent " << Describe(Extent);
    }
}

// A line from far outside, steep in Y. In layer 4 the ray test of row 7 passes only at
// Z 3 (its entry into cells 0 to 2 rounds to a point just outside them), and the next
// rows reach down to Z 1: a walk that started each row where the run before it began
// would pass over cell (4, 6, 1) and the box in it, alone in its grid or among others.
TEST_F(LineTest, ARowWhoseRunBeginsBelowTheRowBeforeStillFindsItsHits) {
    const FVector Start = V(-41949.7031f, 115273.219f, -47823.8203f), End = V(2991.79565f, 1211.43335f, 2170.18652f);
    const FVector Extent = V(257.441681f, 164.179031f, 494.311218f);
    AActor& Target = Box(V(2100, 3570, 700), V(5, 5, 5));
    const auto Hits = Actors(Line(End, Start, Extent));
    EXPECT_NE(std::find(Hits.begin(), Hits.end(), &Target), Hits.end());
    for (auto& [Probe, Cell] : CellOfProbe) Hash->RemoveActor(Probe);
    Hash->RemoveActor(GlobalProbe);
    EXPECT_EQ(Actors(Line(End, Start, Extent)), std::vector<AActor*>{&Target});
}

// A swept box reaches what its centre line passes beside.
TEST_F(HashTest, ASweptBoxBesideTheRegionStillFindsWhatItTouches) {
    AActor& Inside = Box(V(2000, 4050, 300), V(30, 30, 30));
    FCheckResult* R = Line(V(3000, 4200, 300), V(1000, 4200, 300), V(50, 140, 50));
    EXPECT_EQ(Actors(R), std::vector<AActor*>{&Inside});
}

// An actor that sticks out of the region is filed in the border cells; a line through
// the part outside must still reach it, whether it runs along an axis or obliquely.
TEST_F(HashTest, PartsOfActorsOutsideTheRegionAreReached) {
    AActor& Ledge = Box(V(2000, 2000, 4096), V(300, 300, 400));  // z from 3696 to 4496
    struct Case {
        FVector Start, End;
    } Cases[] = {
        {V(1000, 2000, 4400), V(3000, 2000, 4400)},  // along x, 300 units above the region
        {V(1000, 1500, 4450), V(3000, 2500, 4350)},  // oblique, wholly outside
        {V(1000, 1000, 3900), V(3000, 3000, 4450)},  // oblique, leaving the region
    };
    for (const Case& C : Cases)
        EXPECT_EQ(Actors(Line(C.End, C.Start)), std::vector<AActor*>{&Ledge}) << Describe(C.Start);
}

// A segment lying in a cell face, on an axis it does not move along, runs along the
// cells on both sides of that face; the face at the region's minimum counts too.
TEST_F(HashTest, SegmentsLyingInACellFaceFindWhatTheyPass) {
    struct Case {
        FVector Start, End, Extent, At;
    } Cases[] = {
        {V(100, 100, 1024), V(2000, 1300, 1024), {}, V(1240, 820, 1024)},
        {V(2000, 1300, 1024), V(100, 100, 1024), {}, V(1240, 820, 1024)},
        {V(1536, 100, 100), V(1536, 2000, 1300), {}, V(1536, 1240, 820)},
        {V(100, 2560, 100), V(3000, 2560, 1300), {}, V(1240, 2560, 520)},
        {V(100, 100, 0), V(2000, 1300, 0), {}, V(1240, 820, 40)},
        // The swept box's lower face lies in the face, its centre 10 units below.
        {V(100, 100, 1014), V(2000, 1300, 1014), V(10, 10, 10), V(1240, 820, 1064)},
    };
    for (const Case& C : Cases) {
        AActor& Target = Box(C.At, V(40, 40, 40));
        EXPECT_EQ(Actors(Line(C.End, C.Start, C.Extent)), std::vector<AActor*>{&Target})
            << Describe(C.Start) << " to " << Describe(C.End);
        Hash->RemoveActor(&Target);
    }
}

// In the default grid every multiple of 512 is a face, 0 included.
TEST_F(EngineTest, ATraceAlongZeroInTheDefaultGridFindsWhatItPasses) {
    FStandInLevel Level({V(0, 0, 0)}, true);
    FCollisionHashBase* Hash = GNewCollisionHash(Level.Level());
    FStandInMemStack Mem;
    AActor& Target = Level.SpawnBox(V(1240, 820, 0), V(40, 40, 40));
    Hash->AddActor(&Target);
    const FCheckResult* R = Hash->ActorLineCheck(Mem, V(2000, 1300, 0), V(100, 100, 0), {}, ~0u, 0);
    EXPECT_TRUE(R && R->Actor == &Target && !R->Next);
    delete Hash;
}

namespace {

// The walk as it is defined, cell by cell, with no tables and no bounds: a brute-force
// reference for the sweep. Ray against the widened cell box; a NaN entry time means the
// ray stays inside that slab.
class ReferenceWalk {
public:
    ReferenceWalk(Grid& G, FVector End, FVector Start, FVector Extent) : G(G) {
        Q.Grid = &G;
        Q.QueryFlags = ~0u;
        Q.Set(End, Start, Extent);
    }

    std::vector<vx::Integers> Cells() {
        using namespace vx::lanes;
        const __m128 Grow = _mm_add_ps(_mm_set_ps(0, 1, 1, 1), Q.Extent);
        const __m128 RegionLo = _mm_sub_ps(_mm_min_ps(Load(&G.Min), Load(&G.ReachMin)), Grow);
        const __m128 RegionHi = _mm_add_ps(_mm_max_ps(Load(&G.Max), Load(&G.ReachMax)), Grow);
        __m128 P = Q.Start;
        if (!InBox(P, RegionLo, RegionHi)) {
            Q.EnsureDirection();
            __m128 T = _mm_mul_ps(_mm_sub_ps(Q.NearCorner(RegionLo, RegionHi), Q.Start), Q.InvDir);
            T = _mm_max_ps(T, _mm_set1_ps(-INFINITY));
            P = _mm_add_ps(Q.Start, _mm_mul_ps(_mm_set1_ps(Lane(T, Q.LatestEntryAxis(T))), Q.Dir));
            const __m128 Spare = _mm_set_ps(0, 1, 1, 1);
            if (!InBox(P, _mm_sub_ps(RegionLo, Spare), _mm_add_ps(RegionHi, Spare))) return {};
        }
        const __m128 Travel = _mm_sub_ps(Q.End, P);
        const __m128 Sign = _mm_or_ps(_mm_and_ps(_mm_cmpge_ps(Travel, _mm_setzero_ps()), _mm_set1_ps(1)),
                                      _mm_and_ps(_mm_cmplt_ps(Travel, _mm_setzero_ps()), _mm_set1_ps(-1)));
        const __m128 Lead = _mm_mul_ps(Q.Extent, Sign);
        const vx::Integers From = StoreI(G.CellOf(_mm_sub_ps(P, Lead))), To = StoreI(G.CellOf(_mm_add_ps(Q.End, Lead)));
        const vx::Integers Step = {(To.X > From.X) - (To.X < From.X), (To.Y > From.Y) - (To.Y < From.Y),
                                   (To.Z > From.Z) - (To.Z < From.Z), 0};
        if ((Step.X != 0) + (Step.Y != 0) + (Step.Z != 0) < 2) return {};  // no sweep
        Swept = true;
        Sweep(From, To, Step);
        return Out;
    }

private:
    static float Lane(__m128 V, int Axis) {
        alignas(16) float L[4];
        _mm_store_ps(L, V);
        return L[Axis];
    }

    bool Visits(int X, int Y, int Z) {
        using namespace vx::lanes;
        const __m128i C = _mm_set_epi32(0, Z, Y, X);
        __m128 Lo = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(C), CellEdge()), Load(&G.Min));
        __m128 Hi = _mm_add_ps(Lo, CellEdge());
        alignas(16) float L[4], H[4];
        _mm_store_ps(L, Lo);
        _mm_store_ps(H, Hi);
        const int Cell[3] = {X, Y, Z}, Last[3] = {G.Size.X - 1, G.Size.Y - 1, G.Size.Z - 1};
        const float RMin[3] = {G.ReachMin.X, G.ReachMin.Y, G.ReachMin.Z}, RMax[3] = {G.ReachMax.X, G.ReachMax.Y, G.ReachMax.Z};
        for (int A = 0; A < 3; ++A) {
            if (Cell[A] == 0) L[A] = L[A] < RMin[A] ? L[A] : RMin[A];
            if (Cell[A] == Last[A]) H[A] = H[A] > RMax[A] ? H[A] : RMax[A];
        }
        Lo = _mm_sub_ps(_mm_load_ps(L), Q.Extent);
        Hi = _mm_add_ps(_mm_load_ps(H), Q.Extent);
        if (InBox(Q.Start, Lo, Hi)) return true;
        Q.EnsureDirection();
        __m128 T = _mm_mul_ps(_mm_sub_ps(Q.NearCorner(Lo, Hi), Q.Start), Q.InvDir);
        T = _mm_max_ps(T, _mm_set1_ps(-INFINITY));
        const int Axis = Q.LatestEntryAxis(T);
        const float TEntry = Lane(T, Axis);
        if (!(TEntry >= 0)) return false;
        const __m128 P = _mm_add_ps(Q.Start, _mm_mul_ps(_mm_set1_ps(TEntry), Q.Dir));
        const int Inside = _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(Lo, P), _mm_cmple_ps(P, Hi)));
        const int Others = 7 & ~(1 << Axis);
        return (Inside & Others) == Others;
    }

    void Sweep(const vx::Integers& From, const vx::Integers& To, const vx::Integers& Step) {
        for (int X = From.X;; X += Step.X) {
            for (int Y = From.Y;; Y += Step.Y) {
                for (int Z = From.Z;; Z += Step.Z) {
                    if (Visits(X, Y, Z)) Out.push_back({X, Y, Z, 0});
                    if (Z == To.Z) break;
                }
                if (Y == To.Y) break;
            }
            if (X == To.X) break;
        }
    }

    Grid& G;
    vx::Query::Line Q{};
    std::vector<vx::Integers> Out;

public:
    bool Swept = false;  // whether the line was long and oblique enough to sweep
};

}  // namespace

// The walk skips cells by bounds on the ray and, where most rows are empty, passes over
// empty rows and layers; the cells it scans, and their order, must be those of the walk
// that tests every cell: far starts, faces, nearly flat directions, large extents, ends
// far away; short walks and long ones; every cell holding a probe, or a few rows only.
class LineWalkTest : public LineTest, public testing::WithParamInterface<bool> {};

TEST_P(LineWalkTest, ScansExactlyTheCellsOfTheCellByCellWalk) {
    const bool FewRows = GetParam();
    if (FewRows) {
        // Rows (x, y) with x + 3y a multiple of 7: 9 of the 64, so the grid counts as sparse.
        for (auto& [Probe, Cell] : CellOfProbe)
            if ((Cell.X + 3 * Cell.Y) % 7 != 0) Hash->RemoveActor(Probe);
        ASSERT_TRUE(Hash->Grid->Sparse());
    }
    auto Probed = [&](const vx::Integers& C) { return !FewRows || (C.X + 3 * C.Y) % 7 == 0; };
    std::mt19937 Random(11);
    auto Uniform = [&](float Lo, float Hi) { return std::uniform_real_distribution<float>(Lo, Hi)(Random); };
    auto Inside = [&] { return V(Uniform(-100, 4196), Uniform(-100, 4196), Uniform(-100, 4196)); };
    for (int I = 0; I < 3000 && !HasFailure(); ++I) {
        FVector Start = Inside(), End = Inside();
        FVector Extent = I % 3 == 0 ? V(0, 0, 0) : V(Uniform(0, 300), Uniform(0, 300), Uniform(0, 900));
        switch (I % 7) {
            case 1: Start = V(Start.X * 40 - 80000, Start.Y * 30, Start.Z - 50000); break;  // far outside
            case 2: End.Z = Start.Z = 512.f * float(I % 9) - (I % 2 ? Extent.Z : 0); break;  // in a face
            case 3: End.Y = Start.Y + Uniform(-1e-3f, 1e-3f); break;                         // nearly flat
            case 4: End = V(Start.X + (End.X - Start.X) * 1000, Start.Y + (End.Y - Start.Y) * 1000, End.Z); break;
            case 5: End = V(Start.X + Uniform(-900, 900), Start.Y + Uniform(-900, 900), Start.Z + Uniform(-900, 900)); break;
            default: break;
        }
        if (!(std::fabs(End.X - Start.X) + std::fabs(End.Y - Start.Y) + std::fabs(End.Z - Start.Z) > 1e-3f)) continue;
        FStandInPrimitiveCalls::Calls().clear();
        Line(End, Start, Extent);
        ReferenceWalk Reference(*Hash->Grid, End, Start, Extent);
        std::vector<vx::Integers> Expected = Reference.Cells();
        if (!Reference.Swept) continue;  // one cell, or one axis, or nothing
        std::erase_if(Expected, [&](const vx::Integers& C) { return !Probed(C); });
        EXPECT_EQ(Scanned(), Expected) << Describe(Start) << " to " << Describe(End) << " extent " << Describe(Extent);
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, LineWalkTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& Info) { return Info.param ? "FewRows" : "EveryCell"; });

// A layer of more than 32 rows keeps its rows' bits in several words, and a row of at
// most 32 cells its cells' bits in one word (longer rows keep none): sparse grids 40 rows
// deep with probes in one row of each seven or five, and grids 32 and 40 cells deep with
// probes in one cell of each five; walks that cross words or span whole rows both ways,
// and walks along no Y or no X whose extent spans the deep axis. A sparse grid 40 layers
// wide finds its layers with entries from two words of layer bits.
struct DeepGrid {
    const char* Name;
    vx::Integers Cells;
    int Every;
    bool ByRow;  // probes fill whole rows (x, y), or single cells
    int Deep() const { return Cells.Y > Cells.Z ? 1 : 2; }
    bool Probed(int X, int Y, int Z) const { return (X + 3 * Y + (ByRow ? 0 : Z)) % Every == 0; }
    friend void PrintTo(const DeepGrid& G, std::ostream* Out) { *Out << G.Name; }
};

class DeepGridWalkTest : public EngineTest, public testing::WithParamInterface<DeepGrid> {};

TEST_P(DeepGridWalkTest, ScansExactlyTheCellsOfTheCellByCellWalk) {
    const DeepGrid& Shape = GetParam();
    const FVector Far = V(512.f * Shape.Cells.X, 512.f * Shape.Cells.Y, 512.f * Shape.Cells.Z);
    FStandInLevel Deep{{V(0, 0, 0), Far}};
    FStandInMemStack Mem{4096};
    std::unique_ptr<FVoxtrel> Hash(static_cast<FVoxtrel*>(GNewCollisionHash(Deep.Level())));
    ASSERT_EQ(Hash->Grid->Size.X, Shape.Cells.X);
    ASSERT_EQ(Hash->Grid->Size.Y, Shape.Cells.Y);
    ASSERT_EQ(Hash->Grid->Size.Z, Shape.Cells.Z);
    std::map<AActor*, vx::Integers> CellOfProbe;
    for (int X = 0; X < Shape.Cells.X; ++X)
        for (int Y = 0; Y < Shape.Cells.Y; ++Y)
            for (int Z = 0; Z < Shape.Cells.Z; ++Z) {
                if (!Shape.Probed(X, Y, Z)) continue;
                AActor& Probe = Deep.SpawnBox(V(X * 512 + 256.f, Y * 512 + 256.f, Z * 512 + 256.f), V(8, 8, 8));
                Hash->AddActor(&Probe);
                CellOfProbe[&Probe] = {X, Y, Z, 0};
            }
    ASSERT_EQ(Hash->Grid->Sparse(), Shape.ByRow);
    std::mt19937 Random(5);
    auto Uniform = [&](float Lo, float Hi) { return std::uniform_real_distribution<float>(Lo, Hi)(Random); };
    auto Inside = [&] { return V(Uniform(-100, Far.X + 100), Uniform(-100, Far.Y + 100), Uniform(-100, Far.Z + 100)); };
    const float DeepSpan = Shape.Deep() == 1 ? Far.Y : Far.Z;
    int Long = 0;
    for (int I = 0; I < 2000 && !HasFailure(); ++I) {
        const FVector Start = Inside();
        FVector End = Inside();
        if (I % 5 == 3) End.Y = Start.Y;  // flat: the extent alone spans rows
        if (I % 5 == 4) End.X = Start.X;
        FVector Extent = I % 2 ? V(0, 0, 0) : V(Uniform(0, 300), Uniform(0, 300), Uniform(0, 300));
        if (I % 2 == 0) (Shape.Deep() == 1 ? Extent.Y : Extent.Z) = Uniform(0, 1500);
        FStandInPrimitiveCalls::Calls().clear();
        FStandInPrimitiveCalls::Enable(true);
        Hash->ActorLineCheck(Mem, End, Start, Extent, ~0u, 0);
        FStandInPrimitiveCalls::Enable(false);
        std::vector<vx::Integers> Scanned;
        for (const FPrimitiveCall& Call : FStandInPrimitiveCalls::Calls()) Scanned.push_back(CellOfProbe.at(Call.Owner));
        ReferenceWalk Reference(*Hash->Grid, End, Start, Extent);
        std::vector<vx::Integers> Expected = Reference.Cells();
        if (!Reference.Swept) continue;
        std::erase_if(Expected, [&](const vx::Integers& C) { return !Shape.Probed(C.X, C.Y, C.Z); });
        EXPECT_EQ(Scanned, Expected) << Describe(Start) << " to " << Describe(End) << " extent " << Describe(Extent);
        Long += std::fabs(Shape.Deep() == 1 ? End.Y - Start.Y : End.Z - Start.Z) > DeepSpan / 3;
    }
    EXPECT_GT(Long, 100);
}

INSTANTIATE_TEST_SUITE_P(Grids, DeepGridWalkTest,
                         testing::Values(DeepGrid{"RowsOneInSeven", {4, 40, 3, 0}, 7, true},
                                         DeepGrid{"RowsOneInFive", {4, 40, 3, 0}, 5, true},
                                         DeepGrid{"CellsOneInFive32Deep", {3, 4, 32, 0}, 5, false},
                                         DeepGrid{"CellsOneInFive40Deep", {3, 4, 40, 0}, 5, false},
                                         DeepGrid{"LayersOneInSeven40Wide", {40, 4, 3, 0}, 7, true}),
                         [](const testing::TestParamInfo<DeepGrid>& Info) { return Info.param.Name; });

// A negative extent shrinks each cell's box, past inside out where it is over half a
// cell; the ray test still accepts such a box where the ray enters it last on that
// axis, so the walk must scan the cells the cell-by-cell walk scans.
TEST_F(LineTest, ANegativeExtentScansTheCellsOfTheCellByCellWalk) {
    const FVector Start = V(1151.77222f, 1536, 4015.01855f), End = V(3790.73535f, 2467.09863f, 1105.5376f);
    const FVector Extent = V(-526.528992f, -150.220932f, -172.72905f);
    const std::vector<vx::Integers> Expected = ReferenceWalk(*Hash->Grid, End, Start, Extent).Cells();
    ASSERT_FALSE(Expected.empty());
    Line(End, Start, Extent);
    EXPECT_EQ(Scanned(), Expected);
}

// The entry test against the rule it implements, with ties, NaN and infinite entry
// times: the axis entered last is X when its time is at least both others, else Y when
// at least Z's, else Z; the time must be at least 0; at it, the other two coordinates lie
// within the box.
// Diagonals from cell centres and corners enter the next cells' boxes at the same time
// on two or three axes: which axis counts as entered last decides which coordinates must
// lie in the box there, so the walk must scan the cells the cell-by-cell walk scans.
TEST_F(LineTest, EntryTimesTiedOnAxesScanTheCellsOfTheCellByCellWalk) {
    const FVector Starts[] = {V(256, 256, 256), V(512, 512, 512), V(1024, 256, 768), V(3840, 3840, 256)};
    const FVector Directions[] = {V(1, 1, 0), V(1, 1, 1), V(-1, 1, 0), V(1, -1, 1), V(0, 1, 1), V(-1, -1, -1)};
    const FVector Extents[] = {V(0, 0, 0), V(256, 256, 256), V(100, 100, 0)};
    int Swept = 0;
    for (const FVector& Start : Starts)
        for (const FVector& D : Directions)
            for (const FVector& Extent : Extents)
                for (const float Length : {1000.f, 3000.f}) {
                    const FVector End = V(Start.X + D.X * Length, Start.Y + D.Y * Length, Start.Z + D.Z * Length);
                    FStandInPrimitiveCalls::Calls().clear();
                    Line(End, Start, Extent);
                    ReferenceWalk Reference(*Hash->Grid, End, Start, Extent);
                    const std::vector<vx::Integers> Expected = Reference.Cells();
                    if (!Reference.Swept) continue;
                    ++Swept;
                    EXPECT_EQ(Scanned(), Expected) << Describe(Start) << " to " << Describe(End) << " extent " << Describe(Extent);
                }
    EXPECT_GT(Swept, 100);
}

TEST(LineEntryTest, TheAxisEnteredLastDecides) {
    using namespace vx::lanes;
    const float Times[] = {-1.f, -0.f, 0.f, 2.f, 5.f, NAN, INFINITY, -INFINITY};
    vx::Query::Line Q{};
    Q.Start = _mm_set_ps(0, 1, 2, 3);
    Q.Dir = _mm_set_ps(0, 0.6f, -0.8f, 0.f);
    const __m128 Lo = _mm_set_ps(0, -2, -1, 2), Hi = _mm_set_ps(0, 4, 3, 4);
    for (float X : Times)
        for (float Y : Times)
            for (float Z : Times) {
                const int Axis = X >= Y && X >= Z ? 0 : Y >= Z ? 1 : 2;
                const float T = Axis == 0 ? X : Axis == 1 ? Y : Z;
                const float Start[3] = {3, 2, 1}, Dir[3] = {0, -0.8f, 0.6f}, L[3] = {2, -1, -2}, H[3] = {4, 3, 4};
                bool Expected = T >= 0;
                for (int A = 0; A < 3 && Expected; ++A) {
                    const float P = Start[A] + T * Dir[A];
                    if (A != Axis) Expected = L[A] <= P && P <= H[A];
                }
                EXPECT_EQ(Q.EntersInside(_mm_set_ps(0, Z, Y, X), Lo, Hi), Expected) << X << " " << Y << " " << Z;
                // The cell walk's form, for times none of which is NaN: ties, zeros of
                // either sign and infinities decide as above.
                if (!std::isnan(X) && !std::isnan(Y) && !std::isnan(Z)) {
                    EXPECT_EQ(Q.EntersSlabs(_mm_set_ps(0, Z, Y, X), Lo, Hi), Expected) << X << " " << Y << " " << Z;
                }
            }
}
