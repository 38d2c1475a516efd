#include "COutputDevicePrintf.h"

#include <cstdio>
#include <cwchar>

namespace {

bool WideOriented() { return std::fwide(stdout, 0) > 0; }

// One code point as UTF-8 (units that are not code points are written as they come).
void PutUtf8(char32_t C) {
    char Bytes[4];
    int N;
    if (C < 0x80) {
        Bytes[0] = char(C), N = 1;
    } else if (C < 0x800) {
        Bytes[0] = char(0xC0 | C >> 6), Bytes[1] = char(0x80 | (C & 0x3F)), N = 2;
    } else if (C < 0x10000) {
        Bytes[0] = char(0xE0 | C >> 12), Bytes[1] = char(0x80 | (C >> 6 & 0x3F)), Bytes[2] = char(0x80 | (C & 0x3F)), N = 3;
    } else {
        Bytes[0] = char(0xF0 | (C >> 18 & 0x07)), Bytes[1] = char(0x80 | (C >> 12 & 0x3F)),
        Bytes[2] = char(0x80 | (C >> 6 & 0x3F)), Bytes[3] = char(0x80 | (C & 0x3F)), N = 4;
    }
    std::fwrite(Bytes, 1, size_t(N), stdout);
}

template <class T>
void WriteWide(const T* Text) {
    if (!Text) return;
    const bool Wide = WideOriented();
    for (; *Text; ++Text) {
        if (Wide) std::fputwc(wchar_t(*Text), stdout);
        else PutUtf8(char32_t(*Text));
    }
}

}  // namespace

void StdoutWrite8(const char* Text) {
    if (!Text) return;
    if (!WideOriented()) {
        std::fputs(Text, stdout);
        return;
    }
    for (; *Text; ++Text) std::fputwc(wchar_t(static_cast<unsigned char>(*Text)), stdout);
}

void StdoutWrite16(const char16_t* Text) { WriteWide(Text); }
void StdoutWrite32(const char32_t* Text) { WriteWide(Text); }

void CPrint8(const char* Text) { StdoutWrite8(Text); }
void CPrint16(const char16_t* Text) { StdoutWrite16(Text); }
void CPrint32(const char32_t* Text) { StdoutWrite32(Text); }
