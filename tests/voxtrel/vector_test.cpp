#include <cmath>
#include <limits>

#include "Fixtures.h"
#include "Vector.h"

using namespace vx::lanes;

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

vx::Integers CellOf(float X, float Y, float Z) {
    const __m128 Min = _mm_set_ps(0, -32768, -1024, 0);  // X from 0, Y from -1024, Z from -32768
    return StoreI(ToCell(_mm_set_ps(123, Z, Y, X), Min, _mm_set_epi32(0, 128, 8, 4)));
}

uint32_t Bits(float F) {
    uint32_t B;
    std::memcpy(&B, &F, 4);
    return B;
}

}  // namespace

TEST(CellConversion, LandsInAnExistingCell) {
    struct Case {
        float X, Y, Z;
        int CX, CY, CZ;
    } Cases[] = {
        {0, -1024, -32768, 0, 0, 0},           // the minimum corner
        {512, -512, -32768 + 512 * 7, 1, 1, 7},  // exactly on faces: the upper cell
        {511.9f, -512.1f, 0, 0, 0, 64},
        {-1, -1025, -40000, 0, 0, 0},          // below the grid
        {1e30f, 1e9f, 32768, 3, 7, 127},       // beyond it: the last cell
        {NaN, 100, NaN, 0, 2, 0},              // not a number: cell 0
        {Inf, -Inf, 0, 3, 0, 64},
    };
    for (const Case& C : Cases) {
        const vx::Integers Cell = CellOf(C.X, C.Y, C.Z);
        EXPECT_EQ(Cell.X, C.CX) << C.X;
        EXPECT_EQ(Cell.Y, C.CY) << C.Y;
        EXPECT_EQ(Cell.Z, C.CZ) << C.Z;
        EXPECT_EQ(Cell.W, 0);
    }
}

TEST(CellConversion, CountsRoundPartCellsUp) {
    struct Case {
        float Width;
        int Cells;
    } Cases[] = {{1024, 2}, {1029, 2}, {1030, 3}, {1000, 2}, {65536, 128}, {0, 0}};
    for (const Case& C : Cases) {
        const vx::Integers N = StoreI(CellCounts(_mm_setzero_ps(), _mm_set_ps(77, C.Width, C.Width, C.Width)));
        EXPECT_EQ(N.X, C.Cells) << C.Width;
        EXPECT_EQ(N.Z, C.Cells) << C.Width;
        EXPECT_EQ(N.W, 0);
    }
}

TEST(LaneTests, BoxesSharingAFaceOverlapAndNaNNeverCompares) {
    const __m128 A0 = _mm_set_ps(0, 0, 0, 0), A1 = _mm_set_ps(0, 1, 1, 1);
    EXPECT_TRUE(Overlap(A0, A1, _mm_set_ps(0, 0, 0, 1), _mm_set_ps(0, 1, 1, 2)));
    EXPECT_FALSE(Overlap(A0, A1, _mm_set_ps(0, 0, 0, 1.0001f), _mm_set_ps(0, 1, 1, 2)));
    EXPECT_FALSE(LessEqual3(_mm_set_ps(0, 0, NaN, 0), A1));
    EXPECT_TRUE(LessEqual3(A0, _mm_set_ps(-5, 1, 1, 1))) << "W takes no part";
    EXPECT_TRUE(InBox(A1, A0, A1)) << "bounds included";
    EXPECT_FLOAT_EQ(LengthSquared3(_mm_set_ps(100, 3, 2, 1)), 14.f);
}

TEST(LaneTests, CellBoxStartsAtTheCellsCorner) {
    const vx::Box B = {ToVector(CellMin(_mm_set_epi32(0, 3, 2, 1), _mm_set_ps(0, -100, 0, 1000))), {}};
    EXPECT_EQ(B.Min.X, 1512);
    EXPECT_EQ(B.Min.Y, 1024);
    EXPECT_EQ(B.Min.Z, 1436);
}

TEST(Direction, AlongPlusAndMinusX) {
    const Direction Plus = DirectionOf(_mm_set_ps(9, 0, 0, 300), _mm_set_ps(-4, 0, 0, 100));
    const vx::Vector D = ToVector(Plus.Dir), Inv = ToVector(Plus.Inv);
    EXPECT_NEAR(D.X, 1.f, 4 * std::numeric_limits<float>::epsilon());
    EXPECT_EQ(Bits(D.Y), 0u);
    EXPECT_EQ(Bits(D.Z), 0u);
    EXPECT_EQ(Bits(D.W), 0u);
    EXPECT_EQ(Inv.Y, Inf);
    EXPECT_EQ(Inv.Z, Inf);
    EXPECT_EQ(Inv.W, Inf);
    EXPECT_EQ(Plus.NegativeAxes, 0);

    const Direction Minus = DirectionOf(_mm_set_ps(0, 0, 0, -300), _mm_set_ps(0, 0, 0, 100));
    EXPECT_EQ(Minus.NegativeAxes, 1);
}

TEST(Constants, HoldTheirValues) {
    EXPECT_EQ(Grid_Unit.X, 512.f);
    EXPECT_EQ(Grid_Unit.W, 0.f);
    EXPECT_EQ(Grid_Mult.Y, 0.001953125f);
    EXPECT_EQ(XYZi_One.Z, 1);
    EXPECT_EQ(XYZi_One.W, 0);
    EXPECT_EQ(Bits(vx::Vector::MASK_3D.X), 0xFFFFFFFFu);
    EXPECT_EQ(Bits(vx::Vector::MASK_3D.W), 0u);
    EXPECT_EQ(Bits(vx::Vector::MASK_SIGN.W), 0x80000000u);
    EXPECT_EQ(Bits(vx::Vector::MASK_ABS.Y), 0x7FFFFFFFu);
}
