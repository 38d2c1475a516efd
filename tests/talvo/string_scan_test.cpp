// The block scans of length, search and compare against plain loops, with texts that end
// at the last byte before an inaccessible page and that start right after one, at every
// alignment of both texts and in the three widths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "GuardedPage.h"
#include "talvo/TalvoString.h"

#if defined(__SANITIZE_ADDRESS__)
#define SCAN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through a predefined macro. The check is
// nested because a compiler without __has_feature could not parse the call.
#define SCAN_TEST_ASAN 1
#endif
#endif

namespace {

// The plain loops, with the results the primitives promise.
int Diff(char A, char B) { return static_cast<signed char>(A) - static_cast<signed char>(B); }
// Units of 16 bits widen unsigned: 0xFFFF against 'a' gives 65535 - 97 = 65438, where the 8-bit
// overload reads 0xFF as -1 and gives -98.
int Diff(char16_t A, char16_t B) { return int(A) - int(B); }
// Subtracting unsigned wraps instead of overflowing, so 0xFFFFFFFF against 'a' gives 0xFFFFFF9E,
// which is -98 as an int.
int Diff(char32_t A, char32_t B) { return int(uint32_t(A) - uint32_t(B)); }

template <class T>
int PlainCompare(const T* A, const T* B, unsigned N) {
    // Testing A alone for the terminator is enough: if only B ends here, the units differ, and if
    // both end, Diff gives 0.
    for (unsigned I = 0; I < N; ++I)
        if (A[I] != B[I] || !A[I]) return Diff(A[I], B[I]);
    return 0;
}

template <class T>
struct Family;
template <>
struct Family<char> {
    static unsigned Len(const char* S) { return CStrlen8(S); }
    static const char* Chr(const char* S, char C) { return CStrchr8(S, C); }
    static int Cmp(const char* A, const char* B) { return CStrcmp8(A, B); }
    static int Ncmp(const char* A, const char* B, unsigned N) { return CStrncmp8(A, B, N); }
};
template <>
struct Family<char16_t> {
    static unsigned Len(const char16_t* S) { return CStrlen16(S); }
    static const char16_t* Chr(const char16_t* S, char16_t C) { return CStrchr16(S, C); }
    static int Cmp(const char16_t* A, const char16_t* B) { return CStrcmp16(A, B); }
    static int Ncmp(const char16_t* A, const char16_t* B, unsigned N) { return CStrncmp16(A, B, N); }
};
template <>
struct Family<char32_t> {
    static unsigned Len(const char32_t* S) { return CStrlen32(S); }
    static const char32_t* Chr(const char32_t* S, char32_t C) { return CStrchr32(S, C); }
    static int Cmp(const char32_t* A, const char32_t* B) { return CStrcmp32(A, B); }
    static int Ncmp(const char32_t* A, const char32_t* B, unsigned N) { return CStrncmp32(A, B, N); }
};

// Units from a small alphabet (so that searches hit) with the sign bit set now and then.
template <class T>
std::vector<T> RandomText(std::mt19937& Random, size_t Length) {
    // Zero is left out, so a text is exactly Length units long. The last two entries become 0x80
    // and 0xFF for char, 0xFF80 and 0xFFFF for char16_t. 'z' is left out too, which makes it the
    // search that must miss.
    const T Alphabet[] = {T('a'), T('b'), T('c'), T(0x7F), T(~T(0) & T(0xFFFFFF80)), T(~T(0))};
    std::vector<T> Text(Length);
    for (T& U : Text) U = Alphabet[Random() % 6];
    return Text;
}

template <class T>
void CheckLengthAndSearch() {
    GuardedPage Pages;
    ASSERT_TRUE(Pages.Ok());
    std::mt19937 Random(1);
    const size_t MaxLength = 160 / sizeof(T);
    for (size_t Length = 0; Length <= MaxLength; ++Length) {
        const std::vector<T> Text = RandomText<T>(Random, Length);
        // Where 0 puts the text against the end of the page. Higher values step the start through
        // byte offsets 0 to 16 - sizeof(T), which makes 17 placements for char and 5 for char32_t.
        for (int Where = 0; Where < 1 + 16 / int(sizeof(T)); ++Where) {
            const T* S = Where == 0 ? Pages.AtEnd(Text) : Pages.AtStart(Text, size_t(Where - 1) * sizeof(T));
            ASSERT_EQ(Family<T>::Len(S), Length) << Where;
            for (T C : {T('a'), T('c'), T(~T(0)), T('z'), T(0)}) {
                const T* Expected = S;
                while (*Expected && *Expected != C) ++Expected;
                // When C is zero the loop stops on the terminator, which equals C, so the expected
                // result is a pointer to the terminator and not null.
                if (*Expected != C) Expected = nullptr;
                ASSERT_EQ(Family<T>::Chr(S, C), Expected) << "length " << Length << " where " << Where;
            }
        }
    }
}

template <class T>
void CheckCompare() {
    GuardedPage PagesA, PagesB;
    ASSERT_TRUE(PagesA.Ok() && PagesB.Ok());
    std::mt19937 Random(2);
    const size_t MaxLength = 150 / sizeof(T);
    for (size_t LengthA = 0; LengthA <= MaxLength; ++LengthA) {
        const std::vector<T> TextA = RandomText<T>(Random, LengthA);
        for (int Shape = 0; Shape < 4; ++Shape) {
            // Equal, one unit changed, cut short, or run on.
            std::vector<T> TextB = TextA;
            // Flipping the lowest bit turns 'b' into 'c', for example. It cannot produce a
            // terminator, since no alphabet entry is 1, so the length stays the same.
            if (Shape == 1 && LengthA) TextB[Random() % LengthA] ^= T(1);
            // The remainder is at most LengthA - 1, so B is strictly shorter. An empty A skips
            // this, which also avoids a remainder by zero.
            if (Shape == 2 && LengthA) TextB.resize(Random() % LengthA);
            if (Shape == 3) TextB.push_back(T('q'));
            // A ends at the page edge, so its alignment shifts with LengthA, while this loop moves
            // B independently of it.
            for (size_t AlignB = 0; AlignB < 16 / sizeof(T); ++AlignB) {
                const T* A = PagesA.AtEnd(TextA);
                const T* B = AlignB == 0 ? PagesB.AtEnd(TextB) : PagesB.AtStart(TextB, AlignB * sizeof(T));
                const unsigned Unbounded = ~0u;
                ASSERT_EQ(Family<T>::Cmp(A, B), PlainCompare(A, B, Unbounded)) << LengthA << " " << Shape;
                ASSERT_EQ(Family<T>::Cmp(B, A), PlainCompare(B, A, Unbounded)) << LengthA << " " << Shape;
                // N runs from 0 to LengthA + 2, so the bound can fall inside A, just before its
                // terminator, or past it.
                const unsigned N = unsigned(Random() % (LengthA + 3));
                ASSERT_EQ(Family<T>::Ncmp(A, B, N), PlainCompare(A, B, N)) << LengthA << " n " << N;
                ASSERT_EQ(Family<T>::Ncmp(B, A, Unbounded), PlainCompare(B, A, Unbounded));
            }
        }
    }
}

}  // namespace

TEST(BlockScans, LengthAndSearchAtPageEdges) {
    CheckLengthAndSearch<char>();
    CheckLengthAndSearch<char16_t>();
    CheckLengthAndSearch<char32_t>();
}

TEST(BlockScans, CompareAtPageEdges) {
    CheckCompare<char>();
    CheckCompare<char16_t>();
    CheckCompare<char32_t>();
}

// A text that is not terminated is still caught reading past its block: the scans read
// ahead uninstrumented, then check the bytes they relied on.
#ifdef SCAN_TEST_ASAN
TEST(BlockScansDeathTest, AnOverreadIsStillReported) {
    char* Unterminated = new char[24];
    std::memset(Unterminated, 'x', 24);
    char* Same = new char[24];
    std::memset(Same, 'x', 24);
    // EXPECT_DEATH runs the call in a child process, so the test carries on and both blocks remain
    // usable.
    EXPECT_DEATH(CStrlen8(Unterminated), "heap-buffer-overflow");
    EXPECT_DEATH(CStrchr8(Unterminated, 'y'), "heap-buffer-overflow");
    EXPECT_DEATH(CStrcmp8(Unterminated, Same), "heap-buffer-overflow");
    EXPECT_EQ(CStrncmp8(Unterminated, Same, 24), 0) << "a bounded compare stays within its bound";
    delete[] Unterminated;
    delete[] Same;
}
#endif
