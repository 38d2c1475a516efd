// Four-lane float and int vectors and the lane-wise arithmetic the grid and the
// queries share. Lanes X, Y, Z carry coordinates; W rides along and is kept 0 wherever
// it could disturb a result. Stored vectors may sit on any 4-byte boundary, so every
// load and store is unaligned; working values live in SSE registers.
#pragma once

#ifndef __SSE2__
#error "The vector code needs SSE2: compile with -msse2 -mfpmath=sse"
#endif

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

#include "VoxtrelApi.h"

namespace vx {

struct VOXTREL_API Vector {
    float X, Y, Z, W;

    static const Vector MASK_3D;    // all bits in X, Y, Z; none in W
    static const Vector MASK_SIGN;  // the sign bit of every lane
    static const Vector MASK_ABS;   // every bit but the sign bit

    // "(X,Y,Z,W)", each lane truncated to an integer, in a diagnostic ring buffer.
    const wchar_t* String() const;
};

struct VOXTREL_API Integers {
    int32_t X, Y, Z, W;

    // "[X,Y,Z,W]" in a diagnostic ring buffer.
    const wchar_t* String() const;
};

// A box as two corners, minimum first.
struct Box {
    Vector Min, Max;
};

// Lane Axis (0 for X to 3 for W) of a vector or integer value, named member by member:
// stepping from &V.X to another member is not defined by the language.
template <class Lanes>
constexpr auto& Lane(Lanes& V, int Axis) {
    return Axis == 0 ? V.X : Axis == 1 ? V.Y : Axis == 2 ? V.Z : V.W;
}

static_assert(sizeof(Vector) == 16 && alignof(Vector) == 4);
static_assert(sizeof(Integers) == 16 && alignof(Integers) == 4);

// Register-level helpers. They never read the exported constants, which would cost a
// trip through the global offset table on every use.
namespace lanes {

inline __m128 Load(const void* P) { return _mm_loadu_ps(static_cast<const float*>(P)); }
inline void Store(void* P, __m128 V) { _mm_storeu_ps(static_cast<float*>(P), V); }
inline __m128i LoadI(const Integers& I) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&I)); }
inline Integers StoreI(__m128i V) {
    Integers I;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&I), V);
    return I;
}
inline Vector ToVector(__m128 V) {
    Vector Out;
    Store(&Out, V);
    return Out;
}

// Constants of the cell arithmetic are made in registers rather than read from the
// constant pool: after other work that pool's lines are more fetches from the shared
// cache, and a query waits for them before it can find its first cell. The compiler
// does not see through the asm, so it does not fold the values back into the pool.
// All bits in X, Y and Z, none in W.
inline __m128i LowThreeLanes() {
    __m128i Ones;
    asm("pcmpeqd %0, %0" : "=x"(Ones));
    return _mm_srli_si128(Ones, 4);
}
// (Bits, Bits, Bits, 0).
inline __m128i ThreeLanes(int32_t Bits) {
    asm("" : "+r"(Bits));
    return _mm_shuffle_epi32(_mm_cvtsi32_si128(Bits), 0x40);
}
// (Bits, 0, 0, 0).
inline __m128 LowLane(int32_t Bits) {
    asm("" : "+r"(Bits));
    return _mm_castsi128_ps(_mm_cvtsi32_si128(Bits));
}
inline __m128 Mask3D() { return _mm_castsi128_ps(LowThreeLanes()); }
inline __m128 Masked3D(__m128 V) { return _mm_and_ps(V, Mask3D()); }
inline __m128i OneXYZ() { return _mm_set_epi32(0, 1, 1, 1); }
inline __m128 CellEdge() { return _mm_set_ps(0, 512.f, 512.f, 512.f); }
inline __m128 CellScale() { return _mm_castsi128_ps(ThreeLanes(0x3B000000)); }  // 1/512

// a <= b on X, Y and Z; a lane that is not a number compares false.
inline bool LessEqual3(__m128 A, __m128 B) { return (_mm_movemask_ps(_mm_cmple_ps(A, B)) & 7) == 7; }

// Touching faces count as overlap.
inline bool Overlap(__m128 AMin, __m128 AMax, __m128 BMin, __m128 BMax) {
    return LessEqual3(AMin, BMax) && LessEqual3(BMin, AMax);
}

// One test and one branch: whether P lies within [Lo, Hi] on X, Y and Z.
inline bool InBox(__m128 P, __m128 Lo, __m128 Hi) {
    return (_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(Lo, P), _mm_cmple_ps(P, Hi))) & 7) == 7;
}

// Only lanes X, Y and Z are summed, so W needs no mask.
inline float LengthSquared3(__m128 D) {
    const __m128 Sq = _mm_mul_ps(D, D);
    const __m128 Y = _mm_shuffle_ps(Sq, Sq, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 Z = _mm_shuffle_ps(Sq, Sq, _MM_SHUFFLE(2, 2, 2, 2));
    return _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(Sq, Y), Z));
}

// World position to cell: every position, NaN included, lands in an existing cell.
// max(f, 0) returns 0 for a NaN lane because MAXPS yields its second operand when
// unordered. With Size.W = 0 the W lane comes out 0.
inline __m128i ToCellUpTo(__m128 P, __m128 Min, __m128 Highest) {
    __m128 F = _mm_mul_ps(_mm_sub_ps(P, Min), CellScale());
    F = _mm_max_ps(F, _mm_setzero_ps());
    F = _mm_min_ps(F, Highest);
    return _mm_cvttps_epi32(F);
}
// Highest: the last cell's coordinates, Size - 1, as floats.
inline __m128 HighestCell(__m128i Size) { return _mm_cvtepi32_ps(_mm_add_epi32(Size, LowThreeLanes())); }  // Size - 1 on X, Y, Z
inline __m128i ToCell(__m128 P, __m128 Min, __m128i Size) { return ToCellUpTo(P, Min, HighestCell(Size)); }

inline __m128 CellMin(__m128i Cell, __m128 Min) { return _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(Cell), CellEdge()), Min); }

// Cell counts covering [Min, Max]; 0.99 rounds a part-filled cell up.
inline __m128i CellCounts(__m128 Min, __m128 Max) {
    const __m128 F = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(Max, Min), CellScale()), _mm_set_ps(0, .99f, .99f, .99f));
    return _mm_and_si128(_mm_cvttps_epi32(F), _mm_set_epi32(0, -1, -1, -1));
}

// Unit direction from B toward A, one refined reciprocal square root estimate, and its
// lane-wise inverse with NaN lanes of X, Y, Z replaced by 0. NegativeAxes has bit i
// set when axis i runs toward negative values.
struct Direction {
    __m128 Dir, Inv;
    int NegativeAxes;
};
inline Direction DirectionOf(__m128 A, __m128 B) {
    const __m128 D = Masked3D(_mm_sub_ps(A, B));
    const __m128 L2 = _mm_set_ss(LengthSquared3(D));
    const __m128 R = _mm_rsqrt_ss(L2);
    // 0.5, 3 and 1 made in registers, as the cell arithmetic's constants are.
    const __m128 S = _mm_mul_ss(_mm_mul_ss(LowLane(0x3F000000), R),
                                _mm_sub_ss(LowLane(0x40400000), _mm_mul_ss(_mm_mul_ss(L2, R), R)));
    const __m128 Dir = _mm_mul_ps(D, _mm_shuffle_ps(S, S, 0));
    const __m128 One = LowLane(0x3F800000);
    __m128 Inv = _mm_div_ps(_mm_shuffle_ps(One, One, 0), Dir);
    const __m128 W = _mm_castsi128_ps(_mm_andnot_si128(LowThreeLanes(), _mm_set1_epi32(-1)));  // all bits in W only
    const __m128 IsNumberOrW = _mm_or_ps(_mm_cmpord_ps(Inv, Inv), W);
    Inv = _mm_and_ps(Inv, IsNumberOrW);
    return {Dir, Inv, _mm_movemask_ps(_mm_cmplt_ps(Inv, _mm_setzero_ps())) & 7};
}

}  // namespace lanes
}  // namespace vx

extern VOXTREL_API const vx::Vector Grid_Unit;      // (512, 512, 512, 0)
extern VOXTREL_API const vx::Vector Grid_Mult;      // (1/512, 1/512, 1/512, 0)
extern VOXTREL_API const vx::Integers XYZi_One;     // (1, 1, 1, 0)
