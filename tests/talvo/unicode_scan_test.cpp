// The block paths of the UTF-8 conversions (ASCII runs, Latin and CJK text) against a plain
// reference, with texts that end at the last byte before an inaccessible page or start
// right after one, at every alignment, cut by invalid input and by the room left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "GuardedPage.h"
#include "talvo/Unicode.h"

namespace {

std::string Utf8Of(char32_t C) {
    std::string Out;
    if (C < 0x80) {
        Out += char(C);
    } else if (C < 0x800) {
        Out += char(0xC0 | C >> 6), Out += char(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        Out += char(0xE0 | C >> 12), Out += char(0x80 | (C >> 6 & 0x3F)), Out += char(0x80 | (C & 0x3F));
    } else {
        Out += char(0xF0 | C >> 18), Out += char(0x80 | (C >> 12 & 0x3F)), Out += char(0x80 | (C >> 6 & 0x3F));
        Out += char(0x80 | (C & 0x3F));
    }
    return Out;
}

// Runs of one kind after another, so that every path starts and ends everywhere.
std::u32string RandomText(std::mt19937& Random, size_t Length) {
    std::u32string Text;
    while (Text.size() < Length) {
        const unsigned Kind = Random() % 5, Run = 1 + Random() % 40;
        for (unsigned I = 0; I < Run && Text.size() < Length; ++I) {
            switch (Kind) {
                case 0: Text += char32_t(1 + Random() % 0x7F); break;
                case 1: Text += char32_t(0x80 + Random() % 0x780); break;
                case 2: Text += char32_t(0x800 + Random() % (0xD800 - 0x800)); break;
                case 3: Text += char32_t(0xE000 + Random() % 0x2000); break;
                default: Text += char32_t(0x10000 + Random() % 0x100000); break;
            }
        }
    }
    return Text;
}

std::vector<char> Bytes(const std::string& S) { return std::vector<char>(S.begin(), S.end()); }

}  // namespace

TEST(Utf8BlockPaths, DecodeAtPageEdges) {
    GuardedPage Pages;
    ASSERT_TRUE(Pages.Ok());
    std::mt19937 Random(3);
    std::vector<char32_t> Out(2048, 0);
    for (int Round = 0; Round < 600; ++Round) {
        const std::u32string Text = RandomText(Random, Random() % 300);
        std::string Utf8;
        std::vector<size_t> Offsets;  // where each code point starts
        for (char32_t C : Text) Offsets.push_back(Utf8.size()), Utf8 += Utf8Of(C);
        // Sometimes invalid input ends the text: a stray continuation, a cut sequence, an
        // encoded surrogate, an over-long form.
        size_t Valid = Text.size();
        if (Round % 3 == 1 && !Text.empty()) {
            const char* Invalid[] = {"\x80", "\xE6\x97", "\xED\xA0\x80", "\xE0\x9F\xBF"};
            Valid = Random() % Text.size();
            Utf8.insert(Offsets[Valid], Invalid[Random() % 4]);
        }
        const size_t Count = Round % 4 == 2 ? Random() % (Text.size() + 2) : Text.size() + 1;
        const size_t Stored = std::min(Valid, Count ? Count - 1 : 0);
        const size_t Taken = Stored < Text.size() ? Offsets[Stored] : Utf8.size();
        const char* At = Round % 2 ? Pages.AtEnd(Bytes(Utf8)) : Pages.AtStart(Bytes(Utf8), size_t(Round % 16));
        ASSERT_EQ(UTF8_Decode32(Out.data(), unsigned(Count), At), Count ? Taken : 0) << Round;
        if (Count) {
            ASSERT_EQ(std::u32string(Out.data()), Text.substr(0, Stored)) << Round;
        }
        ASSERT_EQ(UTF8_DecodedLen32(At), Valid == Text.size() ? Text.size() : 0) << Round;
        // 16-bit text stops before the first code point above 0xFFFF, 8-bit text before
        // the first above 0xFF.
        auto Fitting = [&](char32_t Max) {
            size_t Fits = 0;
            while (Fits < Valid && Text[Fits] <= Max) ++Fits;
            return Text.substr(0, Fits);
        };
        const std::u32string Head16 = Fitting(0xFFFF), Head8 = Fitting(0xFF);
        std::vector<char16_t> Half(Text.size() + 1);
        UTF8_Decode16(Half.data(), unsigned(Half.size()), At);
        ASSERT_EQ(std::u16string(Half.data()), std::u16string(Head16.begin(), Head16.end())) << Round;
        std::vector<char> Narrow(Text.size() + 1);
        UTF8_Decode8(Narrow.data(), unsigned(Narrow.size()), At);
        ASSERT_EQ(std::string(Narrow.data()), std::string(Head8.begin(), Head8.end())) << Round;
    }
}

TEST(Utf8BlockPaths, EncodeAtPageEdges) {
    GuardedPage Pages;
    ASSERT_TRUE(Pages.Ok());
    std::mt19937 Random(4);
    std::vector<char> Out(4096);
    for (int Round = 0; Round < 600; ++Round) {
        std::u32string Text = RandomText(Random, Random() % 300);
        // Sometimes a unit with no UTF-8 form ends what is encoded: a surrogate (not
        // counted) or a value past 0x10FFFF (counted).
        size_t Stop = Text.size();
        if (Round % 4 == 1 && !Text.empty()) {
            Stop = Random() % Text.size();
            Text[Stop] = Round % 8 == 1 ? char32_t(0xD800 + Random() % 0x800) : char32_t(0x110000 + Random() % 0x1000);
        }
        const bool Counted = Stop < Text.size() && Text[Stop] > 0x10FFFF;
        std::string Utf8;
        for (char32_t C : Text.substr(0, Stop)) Utf8 += Utf8Of(C);
        // A room that cuts the text after a whole sequence, or holds all of it (with more
        // to spare now and then, so that blocks are tried up to the text's end).
        const unsigned Size = Round % 3 == 0 ? unsigned(Random() % (Utf8.size() + 3))
                                             : unsigned(Utf8.size() + 2 + (Round % 5) * 8);
        std::string Expected;
        size_t Encoded = 0;
        while (Encoded < Stop && Expected.size() + Utf8Of(Text[Encoded]).size() + 2 <= Size)
            Expected += Utf8Of(Text[Encoded++]);
        const unsigned Result = Encoded == Text.size() ? 0 : unsigned(Encoded) + (Encoded == Stop && Counted);
        std::fill(Out.begin(), Out.end(), 0x5A);
        const std::vector<char32_t> Wide(Text.begin(), Text.end());
        const char32_t* At = Round % 2 ? Pages.AtEnd(Wide) : Pages.AtStart(Wide, size_t(Round % 4) * 4);
        ASSERT_EQ(UTF8_Encode32(Out.data(), Size, At), Size ? Result : 0) << Round;
        if (Size) {
            ASSERT_EQ(std::string(Out.data()), Expected) << Round;
        }
        ASSERT_EQ(Out[Size ? Expected.size() + 1 : 0], 0x5A) << "written past the terminator, round " << Round;
        // The 16-bit form of what stays below 0x10000.
        std::vector<char16_t> Half;
        std::string HalfUtf8;
        for (char32_t C : Text.substr(0, Stop))
            if (C < 0x10000) Half.push_back(char16_t(C)), HalfUtf8 += Utf8Of(C);
        const char16_t* HalfAt = Round % 2 ? Pages.AtEnd(Half) : Pages.AtStart(Half, size_t(Round % 8) * 2);
        ASSERT_EQ(UTF8_Encode16(Out.data(), unsigned(HalfUtf8.size() + 2), HalfAt), 0u) << Round;
        ASSERT_EQ(std::string(Out.data()), HalfUtf8) << Round;
    }
}

// Text that is not terminated is still caught: the block paths read ahead uninstrumented,
// then check the bytes they used.
#if defined(__SANITIZE_ADDRESS__)
#define UNICODE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNICODE_TEST_ASAN 1
#endif
#endif
#ifdef UNICODE_TEST_ASAN
TEST(Utf8BlockPathsDeathTest, AnOverreadIsStillReported) {
    const std::string Cjk = Utf8Of(0x65E5) + Utf8Of(0x672C) + Utf8Of(0x8A9E) + Utf8Of(0x306E);  // 12 bytes
    for (const std::string& Unit : {std::string(16, 'a'), Cjk}) {
        char* Unterminated = new char[48];
        for (size_t I = 0; I + Unit.size() <= 48; I += Unit.size()) std::memcpy(Unterminated + I, Unit.data(), Unit.size());
        std::vector<char32_t> Out(64);
        EXPECT_DEATH(UTF8_Decode32(Out.data(), 64, Unterminated), "heap-buffer-overflow");
        EXPECT_DEATH(UTF8_DecodedLen32(Unterminated), "heap-buffer-overflow");
        delete[] Unterminated;
    }
    auto* Wide = new char32_t[20];
    std::fill(Wide, Wide + 20, U'a');
    char Out[128];
    EXPECT_DEATH(UTF8_Encode32(Out, sizeof Out, Wide), "heap-buffer-overflow");
    delete[] Wide;
}
#endif
