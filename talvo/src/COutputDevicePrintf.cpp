/*
 * Every printer first asks which way standard output is oriented, then sends either bytes or wide
 * characters. Wide text written directly passes through a small stack buffer that encodes it as
 * UTF-8. Collected text instead grows in one heap block and is written when its collector is
 * destroyed, being decoded back to code points if the stream has turned wide by then.
 */
#include "COutputDevicePrintf.h"

#include "Utf8Sequence.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// A mode of 0 only queries the orientation; any other value could fix it on a stream still
// unoriented.
bool WideOriented() { return std::fwide(stdout, 0) > 0; }

// Collects UTF-8 bytes and hands them to the stream in chunks.
class Utf8Out {
public:
    ~Utf8Out() { Flush(); }
    void Put(char32_t C) {
        // Keeps four bytes free, the longest UTF-8 sequence, so a flush never splits a character.
        if (Used > sizeof Bytes - 4) Flush();
        Used += size_t(PutUtf8(C, Bytes + Used));
    }

private:
    void Flush() {
        std::fwrite(Bytes, 1, Used, stdout);
        Used = 0;
    }
    char Bytes[512];
    size_t Used = 0;
};

// A null End never equals Text, so only the zero unit stops the loop.
template <class T>
void WriteWide(const T* Text, const T* End) {
    if (!Text) return;
    if (WideOriented()) {
        for (; Text != End && *Text; ++Text) std::fputwc(wchar_t(*Text), stdout);
        return;
    }
    Utf8Out Out;
    for (; Text != End && *Text; ++Text) Out.Put(char32_t(*Text));
}

}  // namespace

void StdoutWrite8(const char* Text) {
    if (!Text) return;
    if (!WideOriented()) {
        std::fputs(Text, stdout);
        return;
    }
    // Without the unsigned step a byte such as 0xE9 would widen to a negative value.
    for (; *Text; ++Text) std::fputwc(wchar_t(static_cast<unsigned char>(*Text)), stdout);
}

void StdoutWrite16(const char16_t* Text) { WriteWide<char16_t>(Text, nullptr); }
void StdoutWrite32(const char32_t* Text) { WriteWide<char32_t>(Text, nullptr); }
void StdoutWriteRange32(const char32_t* Begin, const char32_t* End) { WriteWide(Begin, End); }

// Without memory the text is cut there rather than left with holes.
bool StdoutText::Grow(size_t More) {
    // Keeps the doubled size below from overflowing.
    Cut = Cut || More > SIZE_MAX / 2 - Used;
    auto* Bigger = Cut ? nullptr : static_cast<char*>(std::realloc(Bytes, (Used + More) * 2));
    // A failed realloc leaves the old block valid, so the text collected so far is still written.
    if (!Bigger) {
        Cut = true;
        return false;
    }
    Bytes = Bigger;
    Capacity = (Used + More) * 2;
    return true;
}

StdoutText& StdoutText::operator<<(unsigned Number) {
    char Digits[12];
    char* First = Digits + sizeof Digits;
    // Digits are filled from the end backwards; testing after the first one makes 0 print as "0".
    do *--First = char('0' + Number % 10);
    while (Number /= 10);
    Put(First, size_t(Digits + sizeof Digits - First));
    return *this;
}

void StdoutText::Append(const char32_t* Begin, const char32_t* End) {
    if (!Begin) return;
    const char32_t* Stop = Begin;
    while (Stop != End && *Stop) ++Stop;
    // Reserves the worst case of four bytes per unit, so the loop writes without further checks.
    if (!Reserve(4 * size_t(Stop - Begin))) return;
    while (Begin != Stop) {
        char* Out = Bytes + Used;
        const char32_t* Run = Begin;
        while (Run != Stop && *Run < 0x80) *Out++ = char(*Run++);  // runs of ASCII
        Used = size_t(Out - Bytes);
        if ((Begin = Run) == Stop) break;
        Used += size_t(PutUtf8(*Begin++, Bytes + Used));
    }
}

// A wide-oriented stream takes the text back as code points, under the stream's lock
// for the whole text.
void StdoutWriteUtf8(const char* Bytes, size_t Length) {
    if (!WideOriented()) {
        if (Length) std::fwrite(Bytes, 1, Length, stdout);  // nothing, and maybe no block, without memory
        return;
    }
    flockfile(stdout);
    for (size_t I = 0; I < Length;) {
        const auto Lead = static_cast<unsigned char>(Bytes[I]);
        const size_t Count = Lead < 0x80 ? 1 : Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : 4;
        // Strips the length bits from the lead: E2 82 AC has Count 3, E2 & 0F gives 2, and the two
        // tails make 0x20AC.
        char32_t C = Count == 1 ? Lead : Lead & (0x7F >> Count);
        for (size_t K = 1; K < Count && I + K < Length; ++K) C = C << 6 | (Bytes[I + K] & 0x3F);
        std::fputwc(wchar_t(C), stdout);
        I += Count;
    }
    funlockfile(stdout);
}

StdoutText::~StdoutText() {
    StdoutWriteUtf8(Bytes, Used);
    std::free(Bytes);
}

void CPrint8(const char* Text) { StdoutWrite8(Text); }
void CPrint16(const char16_t* Text) { StdoutWrite16(Text); }
void CPrint32(const char32_t* Text) { StdoutWrite32(Text); }
