// Decoders and encoders on arbitrary bytes: no read or write out of bounds, and the
// round trips that must hold do hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "talvo/Unicode.h"

namespace {

void Require(bool Holds) {
    if (!Holds) std::abort();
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
    return 0;
}
