#include "talvo/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "BlockRead.h"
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

// How many of the 16 bytes at p are ASCII before the first zero or non-ASCII byte (16
// when all are), or 0 when the block cannot be read here; V receives the block.
TALVO_NO_ASAN unsigned AsciiBlock(const unsigned char* p, __m128i& v) {
    if (TalvoUnderValgrind || !InOnePage(p, 16)) return 0;
    v = _mm_loadu_si128(AsBlock(p));
    const unsigned stops = Bits(v) | Bits(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
    return stops ? LowestBit(stops) : 16;
}

// The 16 ASCII bytes of v widened into dst.
template <class T>
void StoreWidened(T* dst, __m128i v) {
    const __m128i zero = _mm_setzero_si128();
    if constexpr (sizeof(T) == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    } else {
        const __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
        if constexpr (sizeof(T) == 2) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), high);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(low, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_unpackhi_epi16(low, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpacklo_epi16(high, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm_unpackhi_epi16(high, zero));
        }
    }
}

// Four sequences of three bytes (CJK text) at p, decoded into values when all of the
// first 12 bytes form them and every value is valid (no over-long form, no surrogate);
// reads 16 bytes. Lane i of the 32-bit lanes gathers bytes 3i to 3i+2: the block moved up
// by i bytes holds them at the start of that lane.
TALVO_NO_ASAN bool ThreeByteBlock(const unsigned char* p, __m128i& values) {
    if (TalvoUnderValgrind || !InOnePage(p, 16)) return false;
    const __m128i v = _mm_loadu_si128(AsBlock(p));
    const __m128i lane0 = _mm_and_si128(v, _mm_set_epi32(0, 0, 0, -1));
    const __m128i lane1 = _mm_and_si128(_mm_slli_si128(v, 1), _mm_set_epi32(0, 0, -1, 0));
    const __m128i lane2 = _mm_and_si128(_mm_slli_si128(v, 2), _mm_set_epi32(0, -1, 0, 0));
    const __m128i lane3 = _mm_and_si128(_mm_slli_si128(v, 3), _mm_set_epi32(-1, 0, 0, 0));
    const __m128i lanes = _mm_or_si128(_mm_or_si128(lane0, lane1), _mm_or_si128(lane2, lane3));
    const __m128i formed =
        _mm_cmpeq_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x00C0C0F0)), _mm_set1_epi32(0x008080E0));
    values = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x0F)), 12),
                          _mm_or_si128(_mm_srli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x3F00)), 2),
                                       _mm_srli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x3F0000)), 16)));
    const __m128i overlong = _mm_cmplt_epi32(values, _mm_set1_epi32(0x800));
    const __m128i surrogate =
        _mm_and_si128(_mm_cmpgt_epi32(values, _mm_set1_epi32(0xD7FF)), _mm_cmplt_epi32(values, _mm_set1_epi32(0xE000)));
    return Bits(_mm_andnot_si128(_mm_or_si128(overlong, surrogate), formed)) == 0xFFFF;
}

// Four values below 0x10000 into dst.
template <class T>
void StoreFour(T* dst, __m128i values) {
    if constexpr (sizeof(T) == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), values);
    } else {  // a signed pack after moving the range down, then back up
        const __m128i bias = _mm_set1_epi32(0x8000);
        const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(values, bias), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_add_epi16(packed, _mm_set1_epi16(-0x8000)));
    }
}

// A run of three-byte sequences at p into out, up to last, four at a time; the rest of
// the run goes through the decoder one by one.
template <class T>
void CopyThreeByteRun(T*& out, T* last, const unsigned char*& p) {
    __m128i values;
    while (last - out >= 4 && ThreeByteBlock(p, values) && !BlockPoisoned(p, 12)) {
        StoreFour(out, values);
        out += 4, p += 12;
    }
}

// The sequences of two and three bytes by themselves (Latin and CJK text), the rest
// through DecodeOne; the same results. Each continuation is checked before the next
// byte is read.
inline unsigned DecodeNext(const unsigned char* p, uint32_t& value) {
    const unsigned lead = p[0];
    if ((lead & 0xE0) == 0xC0) {
        if ((p[1] & 0xC0) != 0x80) return 0;
        value = (lead & 0x1F) << 6 | (p[1] & 0x3F);
        return value >= 0x80 ? 2 : 0;
    }
    if ((lead & 0xF0) == 0xE0) {
        if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        value = (lead & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        return value >= 0x800 && value - 0xD800 >= 0x800 ? 3 : 0;
    }
    return DecodeOne(p, value);
}

// A run of ASCII bytes at p into out, up to last: whole blocks widened at once, and the
// bytes of a block before its first stop (which all precede the terminator) one by one.
// The caller found one ASCII byte at p, which is copied when no block can be read.
template <class T>
void CopyAscii(T*& out, T* last, const unsigned char*& p) {
    const unsigned char* const start = p;
    while (last - out >= 16) {
        __m128i v;
        const unsigned ascii = AsciiBlock(p, v);
        if (ascii == 16 && !BlockPoisoned(p, 16)) {
            StoreWidened(out, v);
            out += 16, p += 16;
            continue;
        }
        for (const unsigned char* end = p + ascii; p < end;) *out++ = T(*p++);
        break;
    }
    if (p == start) *out++ = T(*p++);
}

}  // namespace

template <class T>
unsigned templ_utf8_decode(T* dst, unsigned dstCount, const char* utf8) {
    if (dstCount == 0) return 0;
    const auto* begin = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* p = begin;
    T* out = dst;
    T* const last = dst + (dstCount - 1);
    unsigned unfit = 0;  // the length of a sequence that was read but does not fit
    // ASCII goes by the unit while runs are short (Latin text), by blocks from the
    // eighth byte of a run on.
    unsigned asciiRun = 0;
    while (out < last && *p) {
        if (*p < 0x80) {  // the common case, without the general decoder
            if (++asciiRun < 8) {
                *out++ = T(*p++);
                continue;
            }
            CopyAscii(out, last, p);
            asciiRun = 0;
            continue;
        }
        asciiRun = 0;
        if constexpr (sizeof(T) > 1) {
            if ((*p & 0xF0) == 0xE0) {
                CopyThreeByteRun(out, last, p);
                if (out == last || !*p) break;
                if (*p < 0x80) continue;
            }
        }
        uint32_t value;
        const unsigned length = DecodeNext(p, value);
        if (!length) break;
        if (!Target<T>::Fits(value, length)) {
            unfit = length;
            Target<T>::Report(value);
            break;
        }
        *out++ = T(value);
        p += length;
    }
    *out = 0;
    return unsigned(p - begin) + unfit;
}

// How many ASCII bytes start at p, counted a block at a time where blocks can be read.
inline unsigned AsciiRunLength(const unsigned char* p) {
    unsigned done = 0;
    for (;;) {
        __m128i v;
        const unsigned ascii = AsciiBlock(p + done, v);
        if (ascii == 16 && !BlockPoisoned(p + done, 16)) {
            done += 16;
            continue;
        }
        if (ascii && ascii < 16 && !BlockPoisoned(p + done, ascii + 1)) return done + ascii;
        while (p[done] && p[done] < 0x80) ++done;
        return done;
    }
}

template <class T>
unsigned templ_utf8_decoded_len(const char* utf8) {
    auto p = reinterpret_cast<const unsigned char*>(utf8);
    unsigned count = 0;
    while (*p) {
        if (*p < 0x80) {
            const unsigned run = AsciiRunLength(p);
            count += run, p += run;
            continue;
        }
        uint32_t value;
        const unsigned length = DecodeNext(p, value);
        if (!length || !Target<T>::Fits(value, length)) return 0;
        p += length;
        ++count;
    }
    return count;
}

namespace {

// Room for payload: the last byte of the destination is never written, and the terminator
// takes the one before it. Unsigned, so that a size of 2 GiB or more (callers pass ~0u
// after sizing with UTF8_EncodedLen*) is not taken for a negative room.
unsigned PayloadRoom(unsigned dstSize) { return dstSize >= 2 ? dstSize - 2 : 0; }

// Lanes of 16 or 32 bits from 1 to 0x7F: all ones.
template <class T>
inline __m128i AsciiLanes(__m128i v) {
    if constexpr (sizeof(T) == 2)
        return _mm_and_si128(_mm_cmpgt_epi16(v, _mm_setzero_si128()), _mm_cmplt_epi16(v, _mm_set1_epi16(0x80)));
    else
        return _mm_and_si128(_mm_cmpgt_epi32(v, _mm_setzero_si128()), _mm_cmplt_epi32(v, _mm_set1_epi32(0x80)));
}

// Sixteen units at src narrowed into the block at out when all are ASCII and not zero;
// reads 16 units, so only where they lie within one page.
template <class T>
TALVO_NO_ASAN bool NarrowAscii(unsigned char* out, const T* src) {
    if (TalvoUnderValgrind || !InOnePage(src, 16 * sizeof(T))) return false;
    __m128i bytes;
    if constexpr (sizeof(T) == 2) {
        const __m128i v0 = _mm_loadu_si128(AsBlock(src)), v1 = _mm_loadu_si128(AsBlock(src + 8));
        if (Bits(_mm_and_si128(AsciiLanes<T>(v0), AsciiLanes<T>(v1))) != 0xFFFF) return false;
        bytes = _mm_packus_epi16(v0, v1);
    } else {
        const __m128i v0 = _mm_loadu_si128(AsBlock(src)), v1 = _mm_loadu_si128(AsBlock(src + 4));
        const __m128i v2 = _mm_loadu_si128(AsBlock(src + 8)), v3 = _mm_loadu_si128(AsBlock(src + 12));
        const __m128i ascii = _mm_and_si128(_mm_and_si128(AsciiLanes<T>(v0), AsciiLanes<T>(v1)),
                                            _mm_and_si128(AsciiLanes<T>(v2), AsciiLanes<T>(v3)));
        if (Bits(ascii) != 0xFFFF) return false;
        bytes = _mm_packus_epi16(_mm_packs_epi32(v0, v1), _mm_packs_epi32(v2, v3));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    return true;
}

// Four 32-bit units at src from 0x800 to 0xFFFF and no surrogate, written as their twelve
// bytes of UTF-8 at out; each lane is stored as four bytes, the next lane's store
// overwriting the fourth, so 13 bytes of room are needed.
TALVO_NO_ASAN bool EncodeFourThreeByte(unsigned char* out, const char32_t* src) {
    if (TalvoUnderValgrind || !InOnePage(src, 16)) return false;
    const __m128i v = _mm_loadu_si128(AsBlock(src));
    const __m128i inRange = _mm_and_si128(_mm_cmpgt_epi32(v, _mm_set1_epi32(0x7FF)), _mm_cmplt_epi32(v, _mm_set1_epi32(0x10000)));
    const __m128i surrogate = _mm_and_si128(_mm_cmpgt_epi32(v, _mm_set1_epi32(0xD7FF)), _mm_cmplt_epi32(v, _mm_set1_epi32(0xE000)));
    if (Bits(_mm_andnot_si128(surrogate, inRange)) != 0xFFFF) return false;
    const __m128i six = _mm_set1_epi32(0x3F);
    const __m128i lead = _mm_or_si128(_mm_srli_epi32(v, 12), _mm_set1_epi32(0xE0));
    const __m128i middle = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(v, 6), six), 8);
    const __m128i last = _mm_slli_epi32(_mm_and_si128(v, six), 16);
    __m128i lanes = _mm_or_si128(_mm_or_si128(lead, middle), _mm_or_si128(last, _mm_set1_epi32(0x808000)));
    for (int i = 0; i < 4; ++i, lanes = _mm_srli_si128(lanes, 4)) {
        const uint32_t word = uint32_t(_mm_cvtsi128_si32(lanes));
        std::memcpy(out + 3 * i, &word, 4);
    }
    return true;
}

}  // namespace

// Units one at a time, with blocks of ASCII (and of three-byte values from 32-bit text)
// where the run, the room and the page allow; the same bytes and results. The room is
// cut to what the address space leaves after dst, so that its end is a pointer.
template <class T>
unsigned templ_utf8_encode(char* dst, unsigned dstSize, const T* src) {
    if (dstSize == 0) return 0;
    auto* out = reinterpret_cast<unsigned char*>(dst);
    const uintptr_t room = std::min<uintptr_t>(PayloadRoom(dstSize), UINTPTR_MAX - uintptr_t(out));
    unsigned char* const end = out + room;
    const T* const begin = src;
    unsigned asciiRun = 0, counted = 0;
    for (; *src; ++src) {
        const uint32_t c = uint32_t(*src);
        if (c < 0x80) {
            if (++asciiRun >= 8 && end - out >= 16 && NarrowAscii(out, src) && !BlockPoisoned(src, 16 * sizeof(T))) {
                out += 16, src += 15;
                continue;
            }
            if (out == end) break;
            *out++ = static_cast<unsigned char>(c);
            continue;
        }
        asciiRun = 0;
        if (c < 0x800) {  // Latin text, without the general encoder
            if (end - out < 2) break;
            out[0] = static_cast<unsigned char>(0xC0 | c >> 6);
            out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            out += 2;
            continue;
        }
        if constexpr (sizeof(T) == 4) {
            if (c < 0x10000 && end - out >= 16 && EncodeFourThreeByte(out, src) && !BlockPoisoned(src, 16)) {
                out += 12, src += 3;
                continue;
            }
        }
        if (c > 0x10FFFF) {
            counted = 1;  // no UTF-8 form: counted as encoded
            break;
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || end - out < Utf8Length(c)) break;
        out += PutUtf8(c, reinterpret_cast<char*>(out));
    }
    *out = 0;
    return *src ? unsigned(src - begin) + counted : 0;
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
