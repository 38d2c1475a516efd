/*
 * Checks the UTF-8 conversions case by case: what stops them, what they return, how much room they
 * need and what they leave unwritten. Decoders return the bytes they took, while encoders return 0
 * for a finished text and otherwise a count of units, so the two results read differently. Buffers
 * are filled with a marker first, which shows a write past the terminator. Tests that expect
 * messages, or silence, use a fixture that captures the log.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "talvo/Unicode.h"

namespace {

class Utf8Test : public ::testing::Test {
protected:
    CapturedLog Log{EDbg_Text, true};
    // Bound to a member of Log, so it has to be declared after it.
    std::vector<std::string>& Logged = Log.Lines;
};

// Lies above 0x10FFFF, so no decoded code point can be mistaken for it.
constexpr char32_t Sentinel = 0x5A5A5A5A;

struct Decoded {
    unsigned Result;
    std::u32string Text;
    bool Clean;  // nothing written past the terminator
};

// Count must not exceed the 32 units of the buffer. With a Count of 0 no terminator is expected,
// so the buffer is not read as a string and the marker is checked from the first unit on;
// otherwise the check starts after the terminator.
Decoded Decode32(const char* Utf8, unsigned Count = 16) {
    char32_t Out[32];
    std::fill(std::begin(Out), std::end(Out), Sentinel);
    const unsigned R = UTF8_Decode32(Out, Count, Utf8);
    const std::u32string Text = Count ? std::u32string(Out) : U"";
    bool Clean = true;
    for (size_t I = Count ? Text.size() + 1 : 0; I < 32; ++I) Clean &= Out[I] == Sentinel;
    return {R, Text, Clean};
}

}  // namespace

TEST_F(Utf8Test, DecodingStopsAtTheFirstInvalidSequence) {
    // Result is the number of bytes in the valid sequences before the stop, not of code points:
    // the second case takes 1 + 2 + 3 + 4 = 10 bytes for four of them.
    struct Case {
        const char* Utf8;
        unsigned Result;
        std::u32string Text;
    } Cases[] = {
        {"ab\xC3\xA9", 4, U"ab\u00e9"},
        {"\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 10, U"\x7F\u07FF\uFFFF\U0010FFFF"},
        {"\xC0\x80", 0, U""},                 // over-long zero
        {"x\xC1\xBF", 1, U"x"},               // over-long 0x7F
        {"\xE0\x9F\xBF", 0, U""},             // over-long 3-byte
        {"\xF0\x8F\xBF\xBF", 0, U""},         // over-long 4-byte
        {"\xED\xA0\x80", 0, U""},             // an encoded surrogate
        {"\xED\x9F\xBF", 3, U"\uD7FF"},       // just below them
        {"\xF4\x90\x80\x80", 0, U""},         // above U+10FFFF
        {"a\x80" "b", 1, U"a"},               // a stray continuation
        {"\xF5\x80\x80\x80", 0, U""},         // leads F5 to FF
        {"\xFF", 0, U""},
        {"a\xC3", 1, U"a"},                   // cut by the terminator
        {"\xE2\x82" "A", 0, U""},             // cut by an ASCII byte
        {"", 0, U""},
    };
    for (const Case& C : Cases) {
        const Decoded D = Decode32(C.Utf8);
        EXPECT_EQ(D.Result, C.Result) << C.Utf8;
        EXPECT_EQ(D.Text, C.Text) << C.Utf8;
        EXPECT_TRUE(D.Clean) << C.Utf8;
    }
    EXPECT_TRUE(Logged.empty()) << "invalid input is silent";
}

TEST_F(Utf8Test, DestinationsHoldCountMinusOneUnits) {
    EXPECT_EQ(Decode32("abcd", 3).Text, U"ab");
    EXPECT_EQ(Decode32("abcd", 3).Result, 2u);
    EXPECT_EQ(Decode32("abcd", 1).Result, 0u);
    EXPECT_EQ(Decode32("abcd", 1).Text, U"");
    const Decoded None = Decode32("abcd", 0);
    EXPECT_EQ(None.Result, 0u);
    EXPECT_TRUE(None.Clean) << "nothing written at all";
}

TEST_F(Utf8Test, NarrowTargetsStopAtWhatDoesNotFit) {
    char Narrow[8];
    EXPECT_EQ(UTF8_Decode8(Narrow, 8, "\xC3\xA9"), 2u);
    EXPECT_EQ(Narrow[0], '\xE9');
    EXPECT_EQ(Narrow[1], '\0');
    // One byte for "x" and three for the euro sign, although "x" alone is stored. The result can
    // therefore exceed what the output accounts for.
    EXPECT_EQ(UTF8_Decode8(Narrow, 8, "x\xE2\x82\xAC" "y"), 4u) << "the sequence that did not fit is counted";
    EXPECT_STREQ(Narrow, "x");

    char16_t Half[8];
    EXPECT_EQ(UTF8_Decode16(Half, 8, "\xE2\x82\xAC"), 3u);
    EXPECT_EQ(Half[0], 0x20AC);
    EXPECT_EQ(UTF8_Decode16(Half, 8, "\xF0\x9F\x98\x80"), 4u);
    EXPECT_EQ(Half[0], 0);
    // 8364 is 0x20AC, refused by the 8-bit target, and 128512 is 0x1F600, refused by the 16-bit
    // one. The two conversions that fit add no line.
    EXPECT_EQ(Logged, (std::vector<std::string>{"UTF8_Decode cannot decode 8364 into 1 byte char@65537",
                                                "UTF8_Decode cannot decode 128512 into 2 bytes char@65537"}));
}

TEST_F(Utf8Test, DecodedLengthsCountCodePointsThatFit) {
    const char* All = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(UTF8_DecodedLen32(All), 4u);
    // One code point that does not fit makes the whole length 0, not the length of the part before
    // it. A caller thus can't tell this from an empty text by the result.
    EXPECT_EQ(UTF8_DecodedLen16(All), 0u);
    EXPECT_EQ(UTF8_DecodedLen16("a\xE2\x82\xAC"), 2u);
    EXPECT_EQ(UTF8_DecodedLen8("a\xC3\xA9"), 2u);
    EXPECT_EQ(UTF8_DecodedLen8("a\xE2\x82\xAC"), 0u);
    EXPECT_EQ(UTF8_DecodedLen32("ab\xC3"), 0u);
    for (auto Len : {&UTF8_DecodedLen8, &UTF8_DecodedLen16, &UTF8_DecodedLen32}) EXPECT_EQ(Len(""), 0u);
    EXPECT_TRUE(Logged.empty()) << "lengths give 0 instead of a message";
}

TEST(Utf8Encode, TheSpaceRuleAndTheResults) {
    // A sequence is stored if two bytes of room remain after it, one more than the terminator
    // needs. The four-byte character fits in 6 but not in 5, and "abc" in 4 stops after "ab",
    // since "c" would need 2 + 1 + 2 = 5. A Result of 0 means that all was encoded or that nothing
    // was, so Out has to be compared as well.
    struct Case {
        std::u32string Text;
        unsigned Size, Result;
        std::string Out;
    } Cases[] = {
        {U"\u00e9", 8, 0, "\xC3\xA9"},
        {U"\U0001F600", 6, 0, "\xF0\x9F\x98\x80"},
        {U"\U0001F600", 5, 0, ""},             // does not fit: nothing encoded, and 0
        {std::u32string{U'a', char32_t(0x110000)}, 8, 2, "a"},  // no UTF-8 form: counted
        {U"a\xD800" "b", 8, 1, "a"},           // a surrogate stops without counting
        {U"abc", 4, 2, "ab"},
        {U"abc", 1, 0, ""},
        {U"", 4, 0, ""},
    };
    for (const Case& C : Cases) {
        char Out[16];
        std::memset(Out, 0x5A, sizeof Out);
        EXPECT_EQ(UTF8_Encode32(Out, C.Size, C.Text.c_str()), C.Result) << C.Size;
        EXPECT_EQ(std::string(Out), C.Out);
        for (size_t I = C.Out.size() + 1; I < 16; ++I) EXPECT_EQ(Out[I], 0x5A) << "byte " << I << " written";
    }
    char Out[8];
    EXPECT_EQ(UTF8_Encode16(Out, 4, u"abc"), 2u);
    EXPECT_STREQ(Out, "ab");
    EXPECT_EQ(UTF8_Encode16(Out, 8, u"\u20AC"), 0u);
    EXPECT_STREQ(Out, "\xE2\x82\xAC");
    // The result 2 counts the "a" and the unit that stopped the encoding, as for a value past
    // 0x10FFFF.
    EXPECT_EQ(UTF8_Encode8(Out, 8, "a\xE9" "b"), 2u);
    EXPECT_STREQ(Out, "a");
    EXPECT_EQ(UTF8_Encode8(Out, 8, "abc"), 0u);
    std::memset(Out, 0x5A, sizeof Out);
    EXPECT_EQ(UTF8_Encode8(Out, 0, "abc"), 0u);
    EXPECT_EQ(Out[0], 0x5A);
}

// Callers size the buffer with UTF8_EncodedLen* and pass the largest size; a size of
// 2 GiB or more is a size, not a negative room.
TEST(Utf8Encode, SizesOfTwoGibibytesAndMore) {
    // Less the two spare bytes, the first two sizes are 0x7FFFFFFF and 0x80000000, on either side
    // of the signed limit. The buffer is really 8 bytes, which the first text fills exactly with 1
    // + 2 + 4 bytes and a terminator, so the encoder must not touch the room it was merely told
    // of.
    for (unsigned Size : {0x80000001u, 0x80000002u, 0xFFFFFFFFu}) {
        char Out[8];
        EXPECT_EQ(UTF8_Encode32(Out, Size, U"a\u00e9\U0001F600"), 0u) << Size;
        EXPECT_STREQ(Out, "a\xC3\xA9\xF0\x9F\x98\x80");
        EXPECT_EQ(UTF8_Encode16(Out, Size, u"b\u20AC"), 0u) << Size;
        EXPECT_STREQ(Out, "b\xE2\x82\xAC");
        EXPECT_EQ(UTF8_Encode8(Out, Size, "abc"), 0u) << Size;
        EXPECT_STREQ(Out, "abc");
    }
}

TEST(Utf8Encode, EncodedLengths) {
    EXPECT_EQ(UTF8_EncodedLen8("a\xE9" "b"), 4u);
    // A surrogate is counted as three bytes here, although the encoder stops at it.
    EXPECT_EQ(UTF8_EncodedLen16(u"\xD800"), 3u);
    EXPECT_EQ(UTF8_EncodedLen16(u"a\u07FF\u0800"), 6u);
    EXPECT_EQ(UTF8_EncodedLen32(U"a\U0010FFFF"), 5u);
    // Spelled out as an array because a character literal cannot name a value past 0x10FFFF.
    const char32_t Beyond[] = {U'a', char32_t(0x110000), 0};
    EXPECT_EQ(UTF8_EncodedLen32(Beyond), 0u);
}

TEST(Utf8RoundTrip, EveryCodePointOfEachLength) {
    // The first and last values of each sequence length, with the surrogate gap left out between
    // 0xD7FF and 0xE000. The longest takes 4 bytes and so needs 6 of the 8 in the buffer.
    for (char32_t C : {U'\x01', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
        const char32_t In[2] = {C, 0};
        char Utf8[8];
        ASSERT_EQ(UTF8_Encode32(Utf8, sizeof Utf8, In), 0u);
        // The encoded length leaves out the terminator, so a buffer needs two bytes more than
        // this.
        EXPECT_EQ(std::strlen(Utf8), UTF8_EncodedLen32(In));
        char32_t Back[2];
        EXPECT_EQ(UTF8_Decode32(Back, 2, Utf8), std::strlen(Utf8));
        EXPECT_EQ(Back[0], C);
    }
}
