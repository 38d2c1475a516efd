/*
 * Calls the string primitives with small fixed inputs and checks exact results: error codes,
 * returned pointers, the text left behind, and the sign and size of comparison results. Many tests
 * walk a table of cases, and the wider variants are then probed where the unit width changes the
 * answer. The copy tests write into a sentinel-filled buffer, so they see both what was stored and
 * whether anything landed beyond the stated count. Buffers are local to each test, but some are
 * reused from one call to the next, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "talvo/TalvoString.h"

namespace {

// A destination pre-filled with a sentinel, to catch writes past dstCount.
template <class T>
struct Guarded {
    T Units[16];
    Guarded() { std::memset(Units, 0x5A, sizeof Units); }
    bool UntouchedFrom(unsigned I) const {
        for (; I < 16; ++I) {
            T Sentinel;
            std::memset(&Sentinel, 0x5A, sizeof Sentinel);
            if (Units[I] != Sentinel) return false;
        }
        return true;
    }
};

}  // namespace

TEST(CharacterClasses, TableAndLatin1CaseTests) {
    struct Case {
        unsigned Code;
        unsigned short Flags;
    } Cases[] = {{12, CF_CONTROL}, {9, CF_CONTROL | CF_SPACE}, {13, 0x0A0}, {32, CF_SPACE}, {127, CF_CONTROL},
                 {'A', CF_UPPER}, {'z', CF_LOWER}, {'5', CF_DIGIT}, {'|', CF_OPERATOR}, {'@', CF_OPERATOR},
                 {'{', CF_BRACKET}, {'_', 0}, {'"', 0}, {'\\', 0}, {200, 0}, {0xFFFFFFE9u, 0}};
    // The last code, 0xFFFFFFE9, is what a signed char 0xE9 becomes when widened to unsigned. It
    // must yield no flags, like 200, however far it lies beyond the character codes.
    for (const Case& C : Cases) EXPECT_EQ(CGetCharType(C.Code), C.Flags) << C.Code;
    // 0xD7 and 0xF7 are the multiplication and division signs, which sit in the middle of the
    // Latin-1 letter ranges and have to be excluded one by one.
    EXPECT_FALSE(CChrIsUpper(0xD7));
    EXPECT_FALSE(CChrIsLower(0xF7));
    EXPECT_TRUE(CChrIsUpper(0xC0));
    EXPECT_TRUE(CChrIsLower(0xFE));
    // 0xDF and 0xFF are small letters without a capital in Latin-1, and the lower-case test is
    // expected to reject them.
    EXPECT_FALSE(CChrIsLower(0xDF));
    EXPECT_FALSE(CChrIsLower(0xFF));
    EXPECT_TRUE(CChrIsDigit('0'));
    EXPECT_FALSE(CChrIsDigit(-48));
}

// Count includes the terminator: "abcd" needs 5 units, so a count of 4 keeps "abc" and returns
// ERANGE. A null source returns EINVAL but still leaves an empty text behind.
TEST(BoundedCopy, NeverWritesPastTheDestination) {
    struct Case {
        const char* Src;
        unsigned Count;
        int Result;
        const char* Left;
    } Cases[] = {{"abcd", 4, ERANGE, "abc"}, {"abcd", 5, 0, "abcd"}, {"", 1, 0, ""}, {nullptr, 3, EINVAL, ""}};
    for (const Case& C : Cases) {
        Guarded<char> D;
        EXPECT_EQ(CStrcpy8_s(D.Units, C.Count, C.Src), C.Result);
        EXPECT_STREQ(D.Units, C.Left);
        EXPECT_TRUE(D.UntouchedFrom(C.Count));
    }
    // With a count of 0 there is no room even for a terminator, so the whole buffer must keep its
    // fill.
    Guarded<char> Zero;
    EXPECT_EQ(CStrcpy8_s(Zero.Units, 0, "x"), EINVAL);
    EXPECT_EQ(CStrcpy8_s(nullptr, 4, "x"), EINVAL);
    EXPECT_TRUE(Zero.UntouchedFrom(0));

    Guarded<char16_t> Wide;
    EXPECT_EQ(CStrcpy16_s(Wide.Units, 3, u"wxyz"), ERANGE);
    EXPECT_EQ(std::u16string(Wide.Units), u"wx");
    EXPECT_TRUE(Wide.UntouchedFrom(3));
}

TEST(BoundedCopy, AcrossWidthsByValue) {
    Guarded<char> Narrow;
    // The numbers are the destination's unit size in bytes, its count in units, and the source's
    // unit size. U+0100 narrows to a zero byte, which ends the copy after "A" with success, so 'B'
    // is not reached.
    EXPECT_EQ(CStrcpy_g_s(Narrow.Units, 1, 8, U"A\u0100B", 4), 0);
    EXPECT_STREQ(Narrow.Units, "A");

    Guarded<char16_t> Half;
    // A char source is sign-extended: 0xE9 becomes 0xFFE9 here and 0xFFFFFFE9 in the 32-bit case
    // below.
    EXPECT_EQ(CStrcpy_g_s(Half.Units, 2, 8, "\xE9", 1), 0);
    EXPECT_EQ(Half.Units[0], 0xFFE9);
    EXPECT_EQ(Half.Units[1], 0);

    Guarded<char32_t> Full;
    EXPECT_EQ(CStrcpy_g_s(Full.Units, 4, 8, "\xE9", 1), 0);
    EXPECT_EQ(Full.Units[0], 0xFFFFFFE9u);
    // Three units and a terminator need four places, so with a count of 3 the copy keeps 0xFFFF
    // and 'b', ends the text in unit 2 and returns ERANGE.
    EXPECT_EQ(CStrcpy_g_s(Full.Units, 4, 3, u"\xFFFF" u"bc", 2), ERANGE);
    EXPECT_EQ(Full.Units[0], 0xFFFFu) << "16-bit units are zero-extended";
    EXPECT_EQ(Full.Units[2], 0u);
    EXPECT_TRUE(Full.UntouchedFrom(3));

    EXPECT_EQ(CStrcpy_g_s(Half.Units, 2, 8, U"\U00010000x", 4), 0) << "a unit whose kept bits are zero ends the text";
    EXPECT_EQ(Half.Units[0], 0);
    EXPECT_EQ(CStrcpy_g_s(Half.Units, 3, 8, "x", 1), EINVAL);
    EXPECT_EQ(CStrcpy_g_s(Half.Units, 2, 0, "x", 1), EINVAL);
    EXPECT_EQ(CStrcpy_g_s(Half.Units, 2, 8, nullptr, 1), EINVAL);
    EXPECT_EQ(Half.Units[0], 0);
    EXPECT_EQ(CStrcpy_g_s(Narrow.Units, 1, 3, "hello", 1), ERANGE) << "equal widths copy as the matching width";
    EXPECT_STREQ(Narrow.Units, "he");
}

TEST(BoundedAppend, TruncatesSilently) {
    char D[8] = "ab";
    // The count is the size of the whole destination, not the room left. With "ab" and a
    // terminator in 4 units, just 'c' fits.
    EXPECT_EQ(CStrcat8_s(D, 4, "cde"), D);
    EXPECT_STREQ(D, "abc");
    char Full[4] = {'w', 'x', 'y', 'z'};  // no terminator within the count
    // With no terminator to append after, nothing is added and the last unit is given up for one.
    CStrcat8_s(Full, 4, "q");
    EXPECT_EQ(std::string(Full, 3), "wxy");
    EXPECT_EQ(Full[3], '\0');
    char32_t W[6] = U"ab";
    CStrcat32_s(W, 6, U"cdefg");
    EXPECT_EQ(std::u32string(W), U"abcde");
    EXPECT_EQ(CStrcat8_s(D, 0, "zz"), D);
}

TEST(Search, LengthsAndCharacters) {
    EXPECT_EQ(CStrlen16(nullptr), 0u);
    EXPECT_EQ(CStrlen32(U"abc"), 3u);
    const char* Text = "abcdef";
    struct Case {
        char Ch;
        unsigned N;
        const char* Expected;
    } Cases[] = {{'\0', 2, Text + 2}, {'c', 2, nullptr}, {'c', 3, Text + 2}, {'\0', 0, Text}, {'a', 0, nullptr},
                 {'\0', 10, Text + 6}, {'z', 10, nullptr}};
    // N limits how many units are examined. 'c' at index 2 is missed with N = 2 and found with N =
    // 3. A search for zero returns where the scan stopped, at the bound or at the terminator, so
    // it succeeds even with N = 0.
    for (const Case& C : Cases) EXPECT_EQ(CStrnchr8(Text, C.Ch, C.N), C.Expected) << C.Ch << C.N;
    const char* Abc = "abc";
    EXPECT_EQ(CStrchr8(Abc, '\0'), Abc + 3);
    EXPECT_EQ(CStrchr8(Abc, 'q'), nullptr);
    EXPECT_EQ(CStrchr16(u"x\xE9y", u'\xE9')[1], u'y');

    const char* Hay = "aab";
    EXPECT_EQ(CStrstr8(Hay, ""), Hay);
    // The match at index 0 fails on its second unit, so the search has to resume at index 1 rather
    // than after the units already compared.
    EXPECT_EQ(CStrstr8(Hay, "ab"), Hay + 1);
    EXPECT_EQ(CStrstr8(Hay, "abc"), nullptr);
    EXPECT_EQ(CStrstr32(U"x-->y", U"->")[2], U'y');
}

TEST(Comparison, SignednessDependsOnTheWidth) {
    EXPECT_EQ(CStrcmp8("\x80", ""), -128);
    EXPECT_EQ(CStrcmp16(u"\x80", u""), 128);
    // The difference is 0x7FFFFF9F, a positive int, although the first unit has its sign bit set.
    EXPECT_EQ(CStrcmp32(U"\x80000000", U"a"), int(0x80000000u - 0x61u)) << "plain 32-bit subtraction";
    EXPECT_EQ(CStrcmp8("abc", "abc"), 0);
    EXPECT_EQ(CStrcmp8("abc", "abd"), -1);
    EXPECT_EQ(CStrncmp8("abcX", "abcY", 3), 0);
    EXPECT_EQ(CStrncmp8("ab", "ab", 9), 0);
    EXPECT_EQ(CStrncmp8("a", "b", 0), 0);
    EXPECT_EQ(CStrncmp16(u"ax", u"ay", 2), 'x' - 'y');
}

TEST(Comparison, TheTwoFoldingRules) {
    EXPECT_EQ(CStricmp8("Content-Length", "content-LENGTH"), 0);
    // Both calls find that 'a' and 'b' differ, but this one subtracts the stored units, 97 - 66 =
    // 31, and the next the folded ones, giving -1. The two therefore order this pair in opposite
    // ways and cannot be swapped within one sort.
    EXPECT_EQ(CStricmp8("a", "B"), 31) << "stored units";
    EXPECT_EQ(CStrnicmp8("a", "B", 1), -1) << "folded units";
    EXPECT_NE(CStricmp8("\xE9", "\xC9"), 0) << "the 8-bit compare knows only a-z";
    EXPECT_EQ(CStricmp16(u"\xE9t\xE9", u"\xC9T\xC9"), 0);
    // The two signs are 0x20 apart, just like a letter and its capital, so folding by range alone
    // would wrongly make them equal.
    EXPECT_EQ(CStricmp32(U"\xF7", U"\xD7"), 0xF7 - 0xD7) << "division sign does not fold";
    EXPECT_EQ(CStrnicmp8("abcX", "ABCY", 3), 0);
    EXPECT_EQ(CStrnicmp8("x", "y", 0), 0);
    EXPECT_EQ(CStrnicmp16(u"ab", u"AB", 5), 0);
    EXPECT_GT(CStricmp8("ab", "A"), 0);
}

TEST(WholeStrings, NumericAndAlphanumeric) {
    struct Case {
        const char* Text;
        bool Numeric, Alnum;
    } Cases[] = {{"", false, false}, {"0123", true, true}, {"a_1", false, false}, {"Ab9", false, true},
                 {"\xE9", false, false}, {"1 2", false, false}};
    for (const Case& C : Cases) {
        EXPECT_EQ(IsNumeric8(C.Text), C.Numeric) << C.Text;
        EXPECT_EQ(IsAlphaNumeric8(C.Text), C.Alnum) << C.Text;
    }
    EXPECT_FALSE(IsAlphaNumeric16(u"\xE9"));
    EXPECT_TRUE(IsNumeric32(U"42"));
}

TEST(ScratchText, CopiesAndFormats) {
    EXPECT_STREQ(CopyToBuffer8("hello", 3), "hel");
    char* Empty = CopyToBuffer8("hello", 0);
    EXPECT_STREQ(Empty, "");
    // A length of 0 returns the same address in every width tested, hence the cast. The formatters
    // below return it too for an empty result, so callers must not write through it.
    EXPECT_EQ(CopyToBuffer32(U"x", 0), reinterpret_cast<char32_t*>(Empty)) << "one static empty string";
    EXPECT_EQ(std::u16string(CopyToBuffer16(u"wide", 99)), u"wide");

    EXPECT_STREQ(CSprintf("%d-%s", 42, "x"), "42-x");
    EXPECT_EQ(CSprintf("%s", ""), Empty);
    EXPECT_STREQ(CWSprintf(L"%ls=%d", L"w", 7), L"w=7");
    EXPECT_EQ(reinterpret_cast<char*>(CWSprintf(L"%ls", L"")), Empty);
    const std::wstring Long(3000, L'q');
    EXPECT_EQ(std::wcslen(CWSprintf(L"%ls", Long.c_str())), 3000u) << "the wide formatter's buffer grows";
}
