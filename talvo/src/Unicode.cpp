#include "talvo/Unicode.h"

#include <cstdint>

#include "DebugCallback.h"
#include "Utf8Sequence.h"
#include "talvo/TalvoString.h"

namespace {

// One sequence at p: its byte length (1 to 4) and value, or 0 when it is invalid. A
// continuation position is checked before the next is read, so the terminator is never
// passed.
unsigned DecodeOne(const unsigned char* p, uint32_t& value) {
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    unsigned length;
    uint32_t minimum;
    if ((lead & 0xE0) == 0xC0) length = 2, value = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, value = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, value = lead & 0x07, minimum = 0x10000;
    else return 0;  // a stray continuation or a lead of 0xF8 and above
    for (unsigned i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = value << 6 | (p[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

template <class T>
struct Target;
template <>
struct Target<char> {
    static bool Fits(uint32_t value, unsigned) { return value <= 0xFF; }
    static void Report(uint32_t value) {
        DebugCallback(CSprintf("UTF8_Decode cannot decode %i into 1 byte char", int(value)), EDbg_Text | EDbg_Error);
    }
};
template <>
struct Target<char16_t> {
    static bool Fits(uint32_t, unsigned length) { return length < 4; }
    static void Report(uint32_t value) {
        DebugCallback(CSprintf("UTF8_Decode cannot decode %i into 2 bytes char", int(value)), EDbg_Text | EDbg_Error);
    }
};
template <>
struct Target<char32_t> {  // every valid value fits
    static bool Fits(uint32_t, unsigned) { return true; }
    static void Report(uint32_t) {}
};

}  // namespace

template <class T>
unsigned templ_utf8_decode(T* dst, unsigned dstCount, const char* utf8) {
    if (dstCount == 0) return 0;
    auto p = reinterpret_cast<const unsigned char*>(utf8);
    unsigned stored = 0, taken = 0;
    while (*p && stored < dstCount - 1) {
        if (*p < 0x80) {  // the common case, without the general decoder
            dst[stored++] = T(*p++);
            ++taken;
            continue;
        }
        uint32_t value;
        const unsigned length = DecodeOne(p, value);
        if (!length) break;
        if (!Target<T>::Fits(value, length)) {
            taken += length;
            Target<T>::Report(value);
            break;
        }
        dst[stored++] = T(value);
        taken += length;
        p += length;
    }
    dst[stored] = 0;
    return taken;
}

template <class T>
unsigned templ_utf8_decoded_len(const char* utf8) {
    auto p = reinterpret_cast<const unsigned char*>(utf8);
    unsigned count = 0;
    for (; *p; ++count) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        uint32_t value;
        const unsigned length = DecodeOne(p, value);
        if (!length || !Target<T>::Fits(value, length)) return 0;
        p += length;
    }
    return count;
}

namespace {

// Writes one code point if its whole sequence fits in what the space rule leaves.
bool PutSequence(char* dst, unsigned& written, unsigned limit, uint32_t c) {
    if (limit - written < unsigned(Utf8Length(c))) return false;
    written += PutUtf8(c, dst + written);
    return true;
}

// Room for payload: the last byte of the destination is never written, and the terminator
// takes the one before it. Unsigned, so that a size of 2 GiB or more (callers pass ~0u after sizing
// with UTF8_EncodedLen*) is not taken for a negative room.
unsigned PayloadRoom(unsigned dstSize) { return dstSize >= 2 ? dstSize - 2 : 0; }

}  // namespace

template <class T>
unsigned templ_utf8_encode(char* dst, unsigned dstSize, const T* src) {
    if (dstSize == 0) return 0;
    const unsigned limit = PayloadRoom(dstSize);
    unsigned written = 0;
    unsigned encoded = 0, result = 0;
    for (; *src; ++src, ++encoded) {
        const uint32_t c = uint32_t(*src);
        if (c < 0x80 && written < limit) {  // the common case, without the general encoder
            dst[written++] = char(c);
            continue;
        }
        if (c > 0x10FFFF) {
            result = encoded + 1;
            break;
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || !PutSequence(dst, written, limit, c)) {
            result = encoded;
            break;
        }
    }
    dst[written] = 0;
    return result;
}

extern "C" {

unsigned UTF8_Decode8(char* dst, unsigned n, const char* utf8) { return templ_utf8_decode(dst, n, utf8); }
unsigned UTF8_Decode16(char16_t* dst, unsigned n, const char* utf8) { return templ_utf8_decode(dst, n, utf8); }
unsigned UTF8_Decode32(char32_t* dst, unsigned n, const char* utf8) { return templ_utf8_decode(dst, n, utf8); }
unsigned UTF8_DecodedLen8(const char* utf8) { return templ_utf8_decoded_len<char>(utf8); }
unsigned UTF8_DecodedLen16(const char* utf8) { return templ_utf8_decoded_len<char16_t>(utf8); }
unsigned UTF8_DecodedLen32(const char* utf8) { return templ_utf8_decoded_len<char32_t>(utf8); }
unsigned UTF8_Encode16(char* dst, unsigned size, const char16_t* src) { return templ_utf8_encode(dst, size, src); }
unsigned UTF8_Encode32(char* dst, unsigned size, const char32_t* src) { return templ_utf8_encode(dst, size, src); }

// 7-bit text passes; a byte of 0x80 or above has no UTF-8 form here and stops, counted.
unsigned UTF8_Encode8(char* dst, unsigned dstSize, const char* src) {
    if (dstSize == 0) return 0;
    const unsigned limit = PayloadRoom(dstSize);
    unsigned written = 0;
    unsigned encoded = 0, result = 0;
    for (; *src; ++src, ++encoded) {
        if (static_cast<unsigned char>(*src) >= 0x80) {
            result = encoded + 1;
            break;
        }
        if (written == limit) {
            result = encoded;
            break;
        }
        dst[written++] = *src;
    }
    dst[written] = 0;
    return result;
}

unsigned UTF8_EncodedLen8(const char* s) {
    unsigned n = 0;
    for (; *s; ++s) n += static_cast<unsigned char>(*s) < 0x80 ? 1 : 2;
    return n;
}

unsigned UTF8_EncodedLen16(const char16_t* s) {
    unsigned n = 0;
    for (; *s; ++s) n += *s < 0x80 ? 1 : *s < 0x800 ? 2 : 3;
    return n;
}

unsigned UTF8_EncodedLen32(const char32_t* s) {
    unsigned n = 0;
    for (; *s; ++s) {
        if (*s > 0x10FFFF) return 0;
        n += *s < 0x80 ? 1 : *s < 0x800 ? 2 : *s < 0x10000 ? 3 : 4;
    }
    return n;
}
}
