// Library-internal: one code point as its UTF-8 bytes.
#pragma once

#include <cstdint>

// Writes the 1 to 4 bytes of C (up to 0x10FFFF) at Out and returns how many.
inline int Utf8Length(uint32_t C) { return C < 0x80 ? 1 : C < 0x800 ? 2 : C < 0x10000 ? 3 : 4; }

inline int PutUtf8(uint32_t C, char* Out) {
    auto* B = reinterpret_cast<unsigned char*>(Out);
    switch (Utf8Length(C)) {
        case 1: B[0] = uint8_t(C); return 1;
        case 2:
            B[0] = uint8_t(0xC0 | C >> 6), B[1] = uint8_t(0x80 | (C & 0x3F));
            return 2;
        case 3:
            B[0] = uint8_t(0xE0 | C >> 12), B[1] = uint8_t(0x80 | (C >> 6 & 0x3F)), B[2] = uint8_t(0x80 | (C & 0x3F));
            return 3;
        default:
            B[0] = uint8_t(0xF0 | (C >> 18 & 0x07)), B[1] = uint8_t(0x80 | (C >> 12 & 0x3F)),
            B[2] = uint8_t(0x80 | (C >> 6 & 0x3F)), B[3] = uint8_t(0x80 | (C & 0x3F));
            return 4;
    }
}
