// Decoders and encoders on arbitrary bytes: no read or write out of bounds, the round
// trips that must hold do hold, and the 32-bit forms give what a plain loop of the
// stop rules gives.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "talvo/Unicode.h"

namespace {

void Require(bool Holds) {
    if (!Holds) std::abort();
}

// The decoder as a plain loop: bytes taken and code points, up to Count - 1 of them.
unsigned PlainDecode(const unsigned char* P, unsigned Count, std::vector<char32_t>& Out) {
    unsigned Taken = 0;
    while (P[Taken] && Out.size() + 1 < Count) {
        const unsigned Lead = P[Taken];
        unsigned Length = 1, Minimum = 0;
        char32_t Value = Lead;
        if (Lead >= 0x80) {
            if ((Lead & 0xE0) == 0xC0) Length = 2, Value = Lead & 0x1F, Minimum = 0x80;
            else if ((Lead & 0xF0) == 0xE0) Length = 3, Value = Lead & 0x0F, Minimum = 0x800;
            else if ((Lead & 0xF8) == 0xF0) Length = 4, Value = Lead & 0x07, Minimum = 0x10000;
            else return Taken;
        }
        for (unsigned I = 1; I < Length; ++I) {
            if ((P[Taken + I] & 0xC0) != 0x80) return Taken;
            Value = Value << 6 | (P[Taken + I] & 0x3F);
        }
        if (Value < Minimum || Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF)) return Taken;
        Out.push_back(Value);
        Taken += Length;
    }
    return Taken;
}

// The encoder as a plain loop: the bytes within Size - 2, and the result.
unsigned PlainEncode(const char32_t* Units, unsigned Size, std::vector<char>& Out) {
    for (unsigned I = 0; Units[I]; ++I) {
        const char32_t C = Units[I];
        if (C > 0x10FFFF) return I + 1;
        const unsigned Length = C < 0x80 ? 1 : C < 0x800 ? 2 : C < 0x10000 ? 3 : 4;
        if ((C >= 0xD800 && C <= 0xDFFF) || Out.size() + Length + 2 > Size) return I;
        if (Length == 1) Out.push_back(char(C));
        else if (Length == 2) Out.push_back(char(0xC0 | C >> 6));
        else if (Length == 3) Out.push_back(char(0xE0 | C >> 12));
        else Out.push_back(char(0xF0 | C >> 18));
        for (unsigned K = Length - 1; K-- > 0;) Out.push_back(char(0x80 | (C >> (6 * K) & 0x3F)));
    }
    return 0;
}

void CheckAgainstPlainLoops(const char* Text, const std::vector<char32_t>& Units) {
    const auto* Bytes = reinterpret_cast<const unsigned char*>(Text);
    for (unsigned Count : {unsigned(std::strlen(Text) + 1), 7u}) {
        std::vector<char32_t> Expected;
        const unsigned Taken = PlainDecode(Bytes, Count, Expected);
        std::vector<char32_t> Got(Count, 0x5A5A5A5A);
        Require(UTF8_Decode32(Got.data(), Count, Text) == Taken);
        Require(std::equal(Expected.begin(), Expected.end(), Got.begin()) && Got[Expected.size()] == 0);
    }
    for (unsigned Size : {unsigned(Units.size() * 4 + 2), 9u}) {
        std::vector<char> Expected;
        const unsigned Result = PlainEncode(Units.data(), Size, Expected);
        std::vector<char> Got(Size, 0x5A);
        Require(UTF8_Encode32(Got.data(), Size, Units.data()) == Result);
        Require(std::equal(Expected.begin(), Expected.end(), Got.begin()) && Got[Expected.size()] == 0);
    }
}

// Valid UTF-8 decodes whole and encodes back to the same bytes.
void CheckUtf8(const char* Text) {
    const size_t Bytes = std::strlen(Text);
    std::vector<char32_t> Wide(Bytes + 1);
    const unsigned Taken = UTF8_Decode32(Wide.data(), unsigned(Wide.size()), Text);
    Require(Taken <= Bytes);
    const unsigned Points = UTF8_DecodedLen32(Text);
    if (Points == 0) return;
    Require(Taken == Bytes);
    std::vector<char32_t> Exact(Points + 1, 0x5A5A5A5A);
    Require(UTF8_Decode32(Exact.data(), Points + 1, Text) == Bytes);
    Require(Exact[Points] == 0);
    std::vector<char> Back(UTF8_EncodedLen32(Exact.data()) + 2);
    Require(UTF8_Encode32(Back.data(), unsigned(Back.size()), Exact.data()) == 0);
    Require(std::strcmp(Back.data(), Text) == 0);

    char16_t Half[64];
    char Narrow[64];
    UTF8_Decode16(Half, 64, Text);
    UTF8_Decode8(Narrow, 64, Text);
    if (const unsigned Len16 = UTF8_DecodedLen16(Text)) Require(Len16 == Points);
    if (const unsigned Len8 = UTF8_DecodedLen8(Text)) Require(Len8 == Points);
}

// Units of any value encode without overrunning the destination.
void CheckUnits(const uint8_t* Data, size_t Size) {
    std::vector<char32_t> Units(Size / 4 + 1, 0);
    std::memcpy(Units.data(), Data, Size / 4 * 4);
    char Small[7];
    std::memset(Small, 0x5A, sizeof Small);
    UTF8_Encode32(Small, 6, Units.data());
    Require(Small[6] == 0x5A);
    std::vector<char16_t> Halves(Size / 2 + 1, 0);
    std::memcpy(Halves.data(), Data, Size / 2 * 2);
    std::vector<char> Out(UTF8_EncodedLen16(Halves.data()) + 2);
    UTF8_Encode16(Out.data(), unsigned(Out.size()), Halves.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::vector<char> Text(Data, Data + Size);
    Text.push_back(0);
    CheckUtf8(Text.data());
    CheckUnits(Data, Size);
    // Pairs of bytes as 32-bit units too, shifted by a few bits so that every length of
    // sequence, the surrogates and values past 0x10FFFF turn up; a zero unit ends them.
    std::vector<char32_t> Units(Size / 2 + 1, 0);
    for (size_t I = 0; I + 1 < Size; I += 2) Units[I / 2] = char32_t(Data[I] | Data[I + 1] << 8) << (Data[I] & 7);
    CheckAgainstPlainLoops(Text.data(), Units);
    return 0;
}
