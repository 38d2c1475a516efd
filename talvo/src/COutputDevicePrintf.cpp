#include "COutputDevicePrintf.h"

#include <cstdio>
#include <cwchar>

namespace {

bool WideOriented() { return std::fwide(stdout, 0) > 0; }

// Collects UTF-8 bytes and hands them to the stream in chunks.
class Utf8Out {
public:
    ~Utf8Out() { Flush(); }
    void Put(char32_t C) {
        if (Used > sizeof Bytes - 4) Flush();
        if (C < 0x80) {
            Bytes[Used++] = char(C);
        } else if (C < 0x800) {
            Bytes[Used++] = char(0xC0 | C >> 6);
            Bytes[Used++] = char(0x80 | (C & 0x3F));
        } else if (C < 0x10000) {
            Bytes[Used++] = char(0xE0 | C >> 12);
            Bytes[Used++] = char(0x80 | (C >> 6 & 0x3F));
            Bytes[Used++] = char(0x80 | (C & 0x3F));
        } else {
            Bytes[Used++] = char(0xF0 | (C >> 18 & 0x07));
            Bytes[Used++] = char(0x80 | (C >> 12 & 0x3F));
            Bytes[Used++] = char(0x80 | (C >> 6 & 0x3F));
            Bytes[Used++] = char(0x80 | (C & 0x3F));
        }
    }

private:
    void Flush() {
        std::fwrite(Bytes, 1, Used, stdout);
        Used = 0;
    }
    char Bytes[512];
    size_t Used = 0;
};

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
    for (; *Text; ++Text) std::fputwc(wchar_t(static_cast<unsigned char>(*Text)), stdout);
}

void StdoutWrite16(const char16_t* Text) { WriteWide<char16_t>(Text, nullptr); }
void StdoutWrite32(const char32_t* Text) { WriteWide<char32_t>(Text, nullptr); }
void StdoutWriteRange32(const char32_t* Begin, const char32_t* End) { WriteWide(Begin, End); }

void CPrint8(const char* Text) { StdoutWrite8(Text); }
void CPrint16(const char16_t* Text) { StdoutWrite16(Text); }
void CPrint32(const char32_t* Text) { StdoutWrite32(Text); }
