// Character classes, the string primitives of the three widths, the scratch ring and
// the scanners. The width families share one template each; the exported names are
// thin wrappers.
#include "talvo/TalvoString.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <valgrind/valgrind.h>

#include "BlockRead.h"
#include "DebugCallback.h"
#include "StaticEmpty.h"

// One constant of four zero bytes: empty text in every width.
alignas(4) const char TalvoEmptyText[4] = {0, 0, 0, 0};

namespace {
bool RunningOnValgrind() { return RUNNING_ON_VALGRIND; }
}  // namespace
const bool TalvoUnderValgrind = RunningOnValgrind();

namespace {

// ---- character classes ---------------------------------------------------------------

constexpr unsigned short C = CF_CONTROL, S = CF_CONTROL | CF_SPACE, Sp = CF_SPACE, O = CF_OPERATOR, B = CF_BRACKET,
                         D = CF_DIGIT, U = CF_UPPER, L = CF_LOWER;
constexpr unsigned short CharFlags[128] = {
    C, C, C, C, C, C, C, C, C, S, S, S, C, S, C, C,          // 0-15: TAB LF VT CR are spaces, FF is not
    C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C,          // 16-31
    Sp, O, 0, O, O, O, O, 0, B, B, O, O, 0, O, O, 0,        // space ! " # $ % & ' ( ) * + , - . /
    D, D, D, D, D, D, D, D, D, D, O, O, O, O, O, 0,          // 0-9 : ; < = > ?
    O, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,          // @ A-O
    U, U, U, U, U, U, U, U, U, U, U, B, 0, B, 0, 0,          // P-Z [ \ ] ^ _
    0, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,          // ` a-o
    L, L, L, L, L, L, L, L, L, L, L, B, O, B, O, C,          // p-z { | } ~ DEL
};

template <class T>
T* StaticEmpty() {
    return reinterpret_cast<T*>(const_cast<char*>(TalvoEmptyText));
}

// How a unit of each width reads in comparisons and differences.
inline int Value(char c) { return static_cast<signed char>(c); }
inline int Value(char16_t c) { return c; }
inline int Difference(char a, char b) { return Value(a) - Value(b); }
inline int Difference(char16_t a, char16_t b) { return Value(a) - Value(b); }
inline int Difference(char32_t a, char32_t b) { return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// The code a class test sees: 8-bit units sign-extended, wider units zero-extended.
inline unsigned Code(char c) { return static_cast<unsigned>(static_cast<int>(static_cast<signed char>(c))); }
inline unsigned Code(char16_t c) { return c; }
inline unsigned Code(char32_t c) { return c; }

template <class T>
T Fold(T c) {
    return CChrIsLower(Code(c)) ? T(c - 32) : c;
}

// ---- templates of the families -----------------------------------------------------------

template <class T>
unsigned Length(const T* s) {
    unsigned n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

template <class T>
int CopyBounded(T* dst, unsigned dstCount, const T* src) {
    if (!dst || dstCount == 0) return EINVAL;
    if (!src) {
        dst[0] = 0;
        return EINVAL;
    }
    for (unsigned i = 0; i < dstCount; ++i)
        if ((dst[i] = src[i]) == 0) return 0;
    dst[dstCount - 1] = 0;
    return ERANGE;
}

// The end of the text already in dst is looked for within dstCount only: a destination
// that holds no terminator is cut at its last unit rather than written past.
template <class T>
T* AppendBounded(T* dst, unsigned dstCount, const T* src) {
    if (dstCount == 0) return dst;
    unsigned at = 0;
    while (at < dstCount - 1 && dst[at]) ++at;
    while (at < dstCount - 1 && *src) dst[at++] = *src++;
    dst[at] = 0;
    return dst;
}

template <class T>
T* Find(const T* s, T ch) {
    for (;; ++s) {
        if (*s == ch) return const_cast<T*>(s);
        if (!*s) return nullptr;
    }
}

template <class T>
T* FindWithin(const T* s, T ch, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        if (s[i] == ch) return const_cast<T*>(s + i);
        if (!s[i]) return nullptr;
    }
    return ch == 0 ? const_cast<T*>(s + n) : nullptr;
}

template <class T>
int Compare(const T* a, const T* b) {
    while (*a == *b && *a) ++a, ++b;
    return Difference(*a, *b);
}

template <class T>
int CompareWithin(const T* a, const T* b, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        if (a[i] != b[i]) return Difference(a[i], b[i]);
        if (!a[i]) return 0;
    }
    return 0;
}

// ---- sixteen bytes at a time (see BlockRead.h) ----------------------------------------------

// Per lane of a block: all ones where a equals b, else zero.
template <class T>
inline __m128i Equal(__m128i a, __m128i b) {
    if constexpr (sizeof(T) == 1) return _mm_cmpeq_epi8(a, b);
    else if constexpr (sizeof(T) == 2) return _mm_cmpeq_epi16(a, b);
    else return _mm_cmpeq_epi32(a, b);
}

template <class T>
inline __m128i Splat(T c) {
    if constexpr (sizeof(T) == 1) return _mm_set1_epi8(char(c));
    else if constexpr (sizeof(T) == 2) return _mm_set1_epi16(short(c));
    else return _mm_set1_epi32(int(c));
}

// Lanes that hold a zero unit or ch.
template <class T>
inline __m128i Stops(__m128i v, __m128i wanted) {
    return _mm_or_si128(Equal<T>(v, _mm_setzero_si128()), Equal<T>(v, wanted));
}

// The first unit of s that is zero or equal to ch, found in aligned blocks, four at a
// time from a 64-byte boundary on. Units must be aligned to their size, so that none
// straddles two blocks.
template <class T>
TALVO_NO_ASAN const T* ScanAligned(const T* s, T ch) {
    const __m128i wanted = Splat(ch);
    const char* text = reinterpret_cast<const char*>(s);
    const uintptr_t skip = uintptr_t(text) & 15;
    const char* p = text - skip;
    unsigned mask = Bits(Stops<T>(_mm_load_si128(AsBlock(p)), wanted)) >> skip;
    if (mask) return reinterpret_cast<const T*>(text + LowestBit(mask));
    for (p += 16; uintptr_t(p) & 63; p += 16)
        if ((mask = Bits(Stops<T>(_mm_load_si128(AsBlock(p)), wanted))))
            return reinterpret_cast<const T*>(p + LowestBit(mask));
    for (;; p += 64) {
        const __m128i s0 = Stops<T>(_mm_load_si128(AsBlock(p)), wanted);
        const __m128i s1 = Stops<T>(_mm_load_si128(AsBlock(p + 16)), wanted);
        const __m128i s2 = Stops<T>(_mm_load_si128(AsBlock(p + 32)), wanted);
        const __m128i s3 = Stops<T>(_mm_load_si128(AsBlock(p + 48)), wanted);
        if (!Bits(_mm_or_si128(_mm_or_si128(s0, s1), _mm_or_si128(s2, s3)))) continue;
        const unsigned all = Bits(s0) | Bits(s1) << 16;
        if (all) return reinterpret_cast<const T*>(p + LowestBit(all));
        return reinterpret_cast<const T*>(p + 32 + LowestBit(Bits(s2) | Bits(s3) << 16));
    }
}

template <class T>
bool WideScanAllowed(const T* s) {
    return !TalvoUnderValgrind && (uintptr_t(s) & (sizeof(T) - 1)) == 0;
}

template <class T>
unsigned FastLength(const T* s) {
    if (!s || !WideScanAllowed(s)) return Length(s);
    const unsigned n = unsigned(ScanAligned(s, T(0)) - s);
    return BlockPoisoned(s, (n + 1) * sizeof(T)) ? Length(s) : n;
}

template <class T>
T* FastFind(const T* s, T ch) {
    if (!WideScanAllowed(s)) return Find(s, ch);
    const T* at = ScanAligned(s, ch);
    if (BlockPoisoned(s, size_t(at - s + 1) * sizeof(T))) return Find(s, ch);
    return *at == ch ? const_cast<T*>(at) : nullptr;
}

// Per lane: all ones where a and b agree and a goes on, zero where the compare stops.
template <class T>
TALVO_NO_ASAN inline __m128i Continues(const void* a, const void* b) {
    const __m128i va = _mm_loadu_si128(AsBlock(a)), vb = _mm_loadu_si128(AsBlock(b));
    return _mm_andnot_si128(Equal<T>(va, _mm_setzero_si128()), Equal<T>(va, vb));
}

// Where a and b first differ or a ends, within limit units: the index, or limit when
// none of the first limit units does. Blocks are read unaligned where both stay within
// their page, four at a time where 64 bytes do; elsewhere 16 bytes' worth of units go
// one by one.
template <class T>
TALVO_NO_ASAN unsigned FirstDifference(const T* a, const T* b, unsigned limit) {
    constexpr unsigned perBlock = 16 / sizeof(T);
    auto found = [limit](unsigned i, unsigned continues) {
        const unsigned at = i + LowestBit(~continues) / sizeof(T);
        return at < limit ? at : limit;
    };
    unsigned i = 0;
    if (InOnePage(a, 16) && InOnePage(b, 16)) {  // short texts end in the first block
        const unsigned continues = Bits(Continues<T>(a, b)) | 0xFFFF0000;
        if (continues != 0xFFFFFFFF) return found(0, continues);
        i = perBlock;
    }
    while (i < limit) {
        if (InOnePage(a + i, 64) && InOnePage(b + i, 64)) {
            const __m128i c0 = Continues<T>(a + i, b + i), c1 = Continues<T>(a + i + perBlock, b + i + perBlock);
            const __m128i c2 = Continues<T>(a + i + 2 * perBlock, b + i + 2 * perBlock);
            const __m128i c3 = Continues<T>(a + i + 3 * perBlock, b + i + 3 * perBlock);
            if (Bits(_mm_and_si128(_mm_and_si128(c0, c1), _mm_and_si128(c2, c3))) != 0xFFFF) {
                const unsigned low = Bits(c0) | Bits(c1) << 16;
                if (low != 0xFFFFFFFF) return found(i, low);
                return found(i + 2 * perBlock, Bits(c2) | Bits(c3) << 16);
            }
            i += 4 * perBlock;
        } else if (InOnePage(a + i, 16) && InOnePage(b + i, 16)) {
            const unsigned continues = Bits(Continues<T>(a + i, b + i)) | 0xFFFF0000;
            if (continues != 0xFFFFFFFF) return found(i, continues);
            i += perBlock;
        } else {
            for (const unsigned end = i + perBlock; i < end && i < limit; ++i)
                if (a[i] != b[i] || !a[i]) return i;
        }
    }
    return limit;
}

template <class T>
int FastCompare(const T* a, const T* b) {
    if (TalvoUnderValgrind) return Compare(a, b);
    const unsigned at = FirstDifference(a, b, ~0u);
    if (BlockPoisoned(a, (at + 1) * sizeof(T)) || BlockPoisoned(b, (at + 1) * sizeof(T))) return Compare(a, b);
    return Difference(a[at], b[at]);
}

template <class T>
int FastCompareWithin(const T* a, const T* b, unsigned n) {
    if (TalvoUnderValgrind) return CompareWithin(a, b, n);
    const unsigned at = FirstDifference(a, b, n);
    const size_t used = (at < n ? at + 1 : size_t(n)) * sizeof(T);
    if (BlockPoisoned(a, used) || BlockPoisoned(b, used)) return CompareWithin(a, b, n);
    return at < n ? Difference(a[at], b[at]) : 0;
}

template <class T>
T* Search(const T* hay, const T* needle) {
    if (!*needle) return const_cast<T*>(hay);
    const unsigned rest = Length(needle + 1);
    for (; *hay; ++hay)
        if (*hay == *needle && CompareWithin(hay + 1, needle + 1, rest) == 0) return const_cast<T*>(hay);
    return nullptr;
}

template <class T>
int CompareFolded(const T* a, const T* b) {
    for (;; ++a, ++b) {
        if (Fold(*a) != Fold(*b)) return Difference(*a, *b);
        if (!*a) return 0;
    }
}

template <class T>
int CompareFoldedWithin(const T* a, const T* b, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        const T fa = Fold(a[i]), fb = Fold(b[i]);
        if (fa != fb) return Difference(fa, fb);
        if (!fb) return 0;
    }
    return 0;
}

template <class T>
bool AllUnits(const T* s, unsigned short classes) {
    if (!s || !*s) return false;
    for (; *s; ++s)
        if (!(CGetCharType(Code(*s)) & classes)) return false;
    return true;
}

bool InRing(const void* p);
char* ScratchKeeping(unsigned size, const void* text, unsigned unit);

// n units of src and a terminator into the block out (null when the ring refused it).
// The source may lie in the ring under the block: the units are moved, not copied.
template <class T>
T* FillCopy(T* out, const T* src, unsigned n) {
    if (!out) return nullptr;
    if (n) std::memmove(out, src, n * sizeof(T));
    out[n] = 0;
    return out;
}

// n units of src and a terminator, in scratch; null when the ring refuses.
template <class T>
T* ScratchCopy(const T* src, unsigned n) {
    return FillCopy(reinterpret_cast<T*>(CStringBuffer((n + 1) * sizeof(T))), src, n);
}

// The same for a scanner, whose caller reads on from rest: when the text lies in the
// ring, its unread part is kept out of the new block's way.
template <class T>
T* ScratchCopyKeeping(const T* src, unsigned n, const T* rest) {
    if (!InRing(rest)) return ScratchCopy(src, n);
    return FillCopy(reinterpret_cast<T*>(ScratchKeeping((n + 1) * sizeof(T), rest, sizeof(T))), src, n);
}

template <class T>
T* CopyToScratch(const T* src, unsigned maxCount) {
    if (maxCount == 0) return StaticEmpty<T>();
    unsigned n = 0;
    if (src)
        while (n < maxCount && src[n]) ++n;
    return ScratchCopy(src, n);
}

template <class T>
bool InSet(T c, const T* set) {
    for (; *set; ++set)
        if (*set == c) return true;
    return false;
}

template <class T>
int MoveTo(T** cursor, const T* set) {
    T* p = *cursor;
    if (!*p) return 0;
    while (*p && !InSet(*p, set)) ++p;
    *cursor = p;
    return *p ? 1 : 0;
}

template <class T>
int MoveThrough(T** cursor, const T* set) {
    T* p = *cursor;
    if (!*p) return 0;
    while (*p && InSet(*p, set)) ++p;
    *cursor = p;
    return *p ? 1 : 0;
}

template <class T>
T* NextField(T** cursor, const T* separator) {
    T* start = *cursor;
    if (!*separator || !*start) return nullptr;
    T* found = Search(start, separator);
    const unsigned n = found ? unsigned(found - start) : Length(start);
    if (n == 0) return nullptr;
    T* rest = start + n + (found ? Length(separator) : 0);
    T* copy = ScratchCopyKeeping(start, n, rest);
    if (!copy) return nullptr;
    *cursor = rest;
    return copy;
}

template <class T>
T* NextLine(T** cursor) {
    T* start = *cursor;
    if (!*start) return nullptr;
    T* p = start;
    while (*p && *p != T('\n') && *p != T('\r')) ++p;
    const unsigned n = unsigned(p - start);
    if (*p == T('\r') && p[1] == T('\n')) p += 2;
    else if (*p) ++p;
    T* copy = ScratchCopyKeeping(start, n, p);
    if (!copy) return nullptr;
    *cursor = p;
    return copy;
}

// ---- the scratch ring --------------------------------------------------------------------

constexpr unsigned DefaultRingSize = 0x40000;

}  // namespace

struct CircularBuffer {
    int32_t SpinLock;
    uint32_t Size;
    uint32_t Offset;
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + 12; }
};
static_assert(sizeof(CircularBuffer) == 12);

namespace {
// The thread's ring for the hot path: a plain thread-local pointer needs no first-use
// check, where reaching StringBuffer means testing whether its destructor is registered.
constinit thread_local CircularBuffer* Ring = nullptr;
// Set once StringBuffer is destroyed at the thread's end. Thread-local destructors that
// run after it may still ask for text; they are refused, for a new ring would never be
// freed and the old one is gone.
constinit thread_local bool RingGone = false;
}  // namespace

// The thread's ring, freed when the thread ends.
class __controller {
public:
    CircularBuffer* Buffer = nullptr;
    ~__controller() {
        CircularFree(Buffer);
        Buffer = Ring = nullptr;
        RingGone = true;
    }
};

namespace {
thread_local __controller StringBuffer;

void Adopt(CircularBuffer* Buffer) {
    StringBuffer.Buffer = Buffer;
    Ring = Buffer;
}

void LogRefusal(unsigned size, const CircularBuffer* ring) {
    // Formatted per thread, so concurrent failures never share the text.
    static thread_local char Buf[256];
    std::snprintf(Buf, sizeof Buf, "Requested more data than available from String Buffer [%i/%i]", int(size),
                  ring ? int(ring->Size) : 0);
    DebugCallback(Buf, EDbg_Text | EDbg_Error);
}

void Lock(CircularBuffer* ring) {
    for (;;) {
        while (__atomic_load_n(&ring->SpinLock, __ATOMIC_RELAXED) != 0) {
        }
        int expected = 0;
        if (__atomic_compare_exchange_n(&ring->SpinLock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    }
}

// An atomic release store frees the word; a second locked exchange would only add cost.
void Unlock(CircularBuffer* ring) { __atomic_store_n(&ring->SpinLock, 0, __ATOMIC_RELEASE); }

// Where a block of size bytes goes when placement goes on from the offset from: there
// rounded up to 4, or the ring's start when the rest is too short. Placement in offsets:
// the data area of a heap block is 4-byte aligned, so rounding the offset rounds the
// address, and nothing is computed past the ring's end. from never exceeds Size (nor does
// Offset), which leaves room for the rounding.
uint32_t PlaceFrom(const CircularBuffer& ring, uint32_t from, unsigned size) {
    const uint32_t start = (from + 3) & ~uint32_t(3);
    return start > ring.Size || size > ring.Size - start ? 0 : start;
}

bool InRing(const void* p) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    return Ring && at - reinterpret_cast<uintptr_t>(Ring->Data()) < Ring->Size;
}

bool ZeroUnit(const uint8_t* p, unsigned unit) {
    for (unsigned i = 0; i < unit; ++i)
        if (p[i]) return false;
    return true;
}

// Whether a block at [start, start + size) of the ring would take part of the text that
// begins at offset text, in units of unit bytes. A block that starts past the text's
// first unit takes it unless a zero unit, the text's end, stands in between. That search
// runs backwards from the block, where the text's own terminator, or that of a copy made
// from it, usually stands.
bool TakesText(CircularBuffer& ring, uint32_t start, unsigned size, uint32_t text, unsigned unit) {
    if (start + size <= text) return false;
    if (start < text + unit) return true;
    const uint8_t* data = ring.Data();
    for (uint32_t at = text + ((start - text) / unit - 1) * unit;; at -= unit) {
        if (ZeroUnit(data + at, unit)) return false;
        if (at == text) return true;
    }
}

// Just past the terminator of the text at offset text, or the ring's end.
uint32_t TextEnd(CircularBuffer& ring, uint32_t text, unsigned unit) {
    const uint8_t* data = ring.Data();
    uint32_t at = text;
    while (at + unit <= ring.Size && !ZeroUnit(data + at, unit)) at += unit;
    return std::min(at + unit, ring.Size);
}

// A block that leaves the text at text, which lies in the calling thread's ring, whole:
// for a caller that reads on in that text after the block is filled. The usual place,
// else right after the text, else the start; refused when each of them would take it.
char* ScratchKeeping(unsigned size, const void* text, unsigned unit) {
    CircularBuffer* ring = Ring;
    if (size >= ring->Size) {
        LogRefusal(size, ring);
        return nullptr;
    }
    const uint32_t at = uint32_t(reinterpret_cast<uintptr_t>(text) - reinterpret_cast<uintptr_t>(ring->Data()));
    Lock(ring);
    uint32_t start = PlaceFrom(*ring, ring->Offset, size);
    if (TakesText(*ring, start, size, at, unit)) start = PlaceFrom(*ring, TextEnd(*ring, at, unit), size);
    const bool placed = !TakesText(*ring, start, size, at, unit);
    if (placed) ring->Offset = start + size;
    Unlock(ring);
    if (!placed) {
        LogRefusal(size, ring);
        return nullptr;
    }
    return reinterpret_cast<char*>(ring->Data() + start);
}

// A long text is formatted on the heap and then copied into its block out, never
// formatted there: an argument may lie in the ring, under that block. Null without memory.
char* FormatAside(char* out, size_t length, const char* fmt, va_list args) {
    char* text = static_cast<char*>(std::malloc(length + 1));
    if (!text) return nullptr;
    std::vsnprintf(text, length + 1, fmt, args);
    std::memcpy(out, text, length + 1);
    std::free(text);
    return out;
}
}  // namespace

extern "C" {

unsigned short CGetCharType(unsigned ch) { return ch < 128 ? CharFlags[ch] : 0; }
bool CChrIsDigit(int ch) { return CGetCharType(unsigned(ch)) & CF_DIGIT; }
bool CChrIsUpper(unsigned ch) { return ch < 128 ? (CharFlags[ch] & CF_UPPER) != 0 : ch >= 0xC0 && ch <= 0xDE && ch != 0xD7; }
bool CChrIsLower(unsigned ch) { return ch < 128 ? (CharFlags[ch] & CF_LOWER) != 0 : ch >= 0xE0 && ch <= 0xFE && ch != 0xF7; }

int CStrcpy8_s(char* dst, unsigned n, const char* src) { return CopyBounded(dst, n, src); }
int CStrcpy16_s(char16_t* dst, unsigned n, const char16_t* src) { return CopyBounded(dst, n, src); }
int CStrcpy32_s(char32_t* dst, unsigned n, const char32_t* src) { return CopyBounded(dst, n, src); }

int CStrcpy_g_s(void* dst, int dstWidth, unsigned dstCount, const void* src, int srcWidth) {
    auto valid = [](int w) { return w == 1 || w == 2 || w == 4; };
    if (!valid(dstWidth) || !valid(srcWidth)) return EINVAL;
    if (dstWidth == srcWidth) {
        if (dstWidth == 1) return CStrcpy8_s(static_cast<char*>(dst), dstCount, static_cast<const char*>(src));
        if (dstWidth == 2) return CStrcpy16_s(static_cast<char16_t*>(dst), dstCount, static_cast<const char16_t*>(src));
        return CStrcpy32_s(static_cast<char32_t*>(dst), dstCount, static_cast<const char32_t*>(src));
    }
    if (!dst || dstCount == 0) return EINVAL;
    // Source units by value (bytes sign-extended), stored cut to the destination width.
    auto read = [&](unsigned i) -> uint32_t {
        if (srcWidth == 1) return uint32_t(int32_t(static_cast<const signed char*>(src)[i]));
        if (srcWidth == 2) return static_cast<const uint16_t*>(src)[i];
        return static_cast<const uint32_t*>(src)[i];
    };
    auto write = [&](unsigned i, uint32_t v) -> uint32_t {
        if (dstWidth == 1) return static_cast<uint8_t*>(dst)[i] = uint8_t(v);
        if (dstWidth == 2) return static_cast<uint16_t*>(dst)[i] = uint16_t(v);
        return static_cast<uint32_t*>(dst)[i] = v;
    };
    if (!src) {
        write(0, 0);
        return EINVAL;
    }
    for (unsigned i = 0; i < dstCount; ++i)
        if (write(i, read(i)) == 0) return 0;
    write(dstCount - 1, 0);
    return ERANGE;
}

char* CStrcat8_s(char* dst, unsigned n, const char* src) { return AppendBounded(dst, n, src); }
char16_t* CStrcat16_s(char16_t* dst, unsigned n, const char16_t* src) { return AppendBounded(dst, n, src); }
char32_t* CStrcat32_s(char32_t* dst, unsigned n, const char32_t* src) { return AppendBounded(dst, n, src); }

unsigned CStrlen8(const char* s) { return FastLength(s); }
unsigned CStrlen16(const char16_t* s) { return FastLength(s); }
unsigned CStrlen32(const char32_t* s) { return FastLength(s); }
char* CStrchr8(const char* s, char ch) { return FastFind(s, ch); }
char16_t* CStrchr16(const char16_t* s, char16_t ch) { return FastFind(s, ch); }
char32_t* CStrchr32(const char32_t* s, char32_t ch) { return FastFind(s, ch); }
char* CStrnchr8(const char* s, char ch, unsigned n) { return FindWithin(s, ch, n); }
char16_t* CStrnchr16(const char16_t* s, char16_t ch, unsigned n) { return FindWithin(s, ch, n); }
char32_t* CStrnchr32(const char32_t* s, char32_t ch, unsigned n) { return FindWithin(s, ch, n); }
int CStrcmp8(const char* a, const char* b) { return FastCompare(a, b); }
int CStrcmp16(const char16_t* a, const char16_t* b) { return FastCompare(a, b); }
int CStrcmp32(const char32_t* a, const char32_t* b) { return FastCompare(a, b); }
int CStrncmp8(const char* a, const char* b, unsigned n) { return FastCompareWithin(a, b, n); }
int CStrncmp16(const char16_t* a, const char16_t* b, unsigned n) { return FastCompareWithin(a, b, n); }
int CStrncmp32(const char32_t* a, const char32_t* b, unsigned n) { return FastCompareWithin(a, b, n); }
char* CStrstr8(const char* hay, const char* needle) { return Search(hay, needle); }
char16_t* CStrstr16(const char16_t* hay, const char16_t* needle) { return Search(hay, needle); }
char32_t* CStrstr32(const char32_t* hay, const char32_t* needle) { return Search(hay, needle); }
int CStricmp8(const char* a, const char* b) { return CompareFolded(a, b); }
int CStricmp16(const char16_t* a, const char16_t* b) { return CompareFolded(a, b); }
int CStricmp32(const char32_t* a, const char32_t* b) { return CompareFolded(a, b); }
int CStrnicmp8(const char* a, const char* b, unsigned n) { return CompareFoldedWithin(a, b, n); }
int CStrnicmp16(const char16_t* a, const char16_t* b, unsigned n) { return CompareFoldedWithin(a, b, n); }
int CStrnicmp32(const char32_t* a, const char32_t* b, unsigned n) { return CompareFoldedWithin(a, b, n); }

bool IsNumeric8(const char* s) { return AllUnits(s, CF_DIGIT); }
bool IsNumeric16(const char16_t* s) { return AllUnits(s, CF_DIGIT); }
bool IsNumeric32(const char32_t* s) { return AllUnits(s, CF_DIGIT); }
bool IsAlphaNumeric8(const char* s) { return AllUnits(s, CF_UPPER | CF_LOWER | CF_DIGIT); }
bool IsAlphaNumeric16(const char16_t* s) { return AllUnits(s, CF_UPPER | CF_LOWER | CF_DIGIT); }
bool IsAlphaNumeric32(const char32_t* s) { return AllUnits(s, CF_UPPER | CF_LOWER | CF_DIGIT); }

char* CopyToBuffer8(const char* src, unsigned maxCount) { return CopyToScratch(src, maxCount); }
char16_t* CopyToBuffer16(const char16_t* src, unsigned maxCount) { return CopyToScratch(src, maxCount); }
char32_t* CopyToBuffer32(const char32_t* src, unsigned maxCount) { return CopyToScratch(src, maxCount); }

// Formats into scratch of exactly the text's size. A short text is formatted once, on the
// stack, and copied; a longer one is measured there and formatted again aside.
char* CSprintf(const char* fmt, ...) {
    char local[256];
    va_list args, again;
    va_start(args, fmt);
    va_copy(again, args);
    const int length = std::vsnprintf(local, sizeof local, fmt, args);
    va_end(args);
    char* out = length > 0 ? CStringBuffer(unsigned(length) + 1) : nullptr;
    if (out && size_t(length) < sizeof local) std::memcpy(out, local, size_t(length) + 1);
    else if (out) out = FormatAside(out, size_t(length), fmt, again);
    va_end(again);
    return out ? out : StaticEmpty<char>();
}

// The wide formatter does not report the length of what does not fit, so the text is
// formatted into a buffer that grows until it fits, no further than the thread's ring
// could hold. Short texts fit the first buffer, which is on the stack.
wchar_t* CWSprintf(const wchar_t* fmt, ...) {
    wchar_t local[256];
    wchar_t* buffer = local;
    size_t capacity = sizeof local / sizeof *local;
    const size_t limit = (Ring ? Ring->Size : DefaultRingSize) / sizeof(wchar_t);
    int length = -1;
    for (;;) {
        va_list args;
        va_start(args, fmt);
        length = std::vswprintf(buffer, capacity, fmt, args);
        va_end(args);
        if (length >= 0 || capacity * 2 > limit) break;
        capacity *= 2;
        auto* grown = static_cast<wchar_t*>(std::realloc(buffer == local ? nullptr : buffer, capacity * sizeof(wchar_t)));
        if (!grown) break;  // the old buffer is freed below
        buffer = grown;
    }
    wchar_t* out = length > 0 ? reinterpret_cast<wchar_t*>(CStringBuffer((unsigned(length) + 1) * sizeof(wchar_t))) : nullptr;
    if (out) std::wmemcpy(out, buffer, size_t(length) + 1);
    if (buffer != local) std::free(buffer);
    return out ? out : StaticEmpty<wchar_t>();
}

const char* OSpath(const char* path) {
    if (!path || !std::strchr(path, '\\')) return path;
    const size_t size = std::strlen(path) + 1;
    char* out = CStringBuffer(unsigned(size));
    if (!out) return nullptr;
    std::memmove(out, path, size);  // the path may lie in the ring, under the new block
    for (size_t i = 0; i < size; ++i)
        if (out[i] == '\\') out[i] = '/';
    return out;
}

// Without memory for it, no ring is made: the callers treat that as a refusal. A size
// whose header would wrap the block size around counts as no memory.
CircularBuffer* CircularAllocate(unsigned size) {
    if (size > SIZE_MAX - sizeof(CircularBuffer)) return nullptr;
    auto* ring = static_cast<CircularBuffer*>(std::malloc(size_t(size) + sizeof(CircularBuffer)));
    if (ring) *ring = {0, size, 0};
    return ring;
}

void CircularFree(CircularBuffer* buffer) { std::free(buffer); }

int CStringBufferInit(unsigned size) {
    if (Ring || RingGone) return 0;
    Adopt(CircularAllocate(size));
    return Ring ? 1 : 0;
}

int CStringBufferDeinit() {
    if (!Ring) return 0;
    CircularFree(Ring);
    Adopt(nullptr);
    return 1;
}

char* CStringBuffer(unsigned size) {
    if (!Ring) CStringBufferInit(DefaultRingSize);
    CircularBuffer* ring = Ring;
    if (!ring || size >= ring->Size) {
        LogRefusal(size, ring);
        return nullptr;
    }
    Lock(ring);
    const uint32_t start = PlaceFrom(*ring, ring->Offset, size);
    ring->Offset = start + size;
    Unlock(ring);
    return reinterpret_cast<char*>(ring->Data() + start);
}

int AdvanceTo8(char** cursor, const char* set) { return MoveTo(cursor, set); }
int AdvanceTo16(char16_t** cursor, const char16_t* set) { return MoveTo(cursor, set); }
int AdvanceTo32(char32_t** cursor, const char32_t* set) { return MoveTo(cursor, set); }
int AdvanceThrough8(char** cursor, const char* set) { return MoveThrough(cursor, set); }
int AdvanceThrough16(char16_t** cursor, const char16_t* set) { return MoveThrough(cursor, set); }
int AdvanceThrough32(char32_t** cursor, const char32_t* set) { return MoveThrough(cursor, set); }
char* NextParameter8(char** cursor, const char* separator) { return NextField(cursor, separator); }
char16_t* NextParameter16(char16_t** cursor, const char16_t* separator) { return NextField(cursor, separator); }
char32_t* NextParameter32(char32_t** cursor, const char32_t* separator) { return NextField(cursor, separator); }
char* ExtractLine8(char** cursor) { return NextLine(cursor); }
char16_t* ExtractLine16(char16_t** cursor) { return NextLine(cursor); }
char32_t* ExtractLine32(char32_t** cursor) { return NextLine(cursor); }

}  // extern "C"

// ---- the tokenizer -------------------------------------------------------------------------

namespace {

bool HasClass(char c, unsigned short classes) { return CGetCharType(Code(c)) & classes; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number at p: sign, digits with an optional fraction (or a dot and digits), an
// exponent mark with digits but no sign, and an f. Returns its end, or null.
const char* _parse_token_float_number(const char* p) {
    if (*p == '+' || *p == '-') ++p;
    if (IsDigit(*p)) {
        while (IsDigit(*p)) ++p;
        if (*p == '.')
            for (++p; IsDigit(*p);) ++p;
    } else if (*p == '.' && IsDigit(p[1])) {
        for (++p; IsDigit(*p);) ++p;
    } else {
        return nullptr;
    }
    if (*p == 'e' || *p == 'E')
        for (++p; IsDigit(*p);) ++p;
    if (*p == 'f' || *p == 'F') ++p;
    return p;
}

const char* SkipSpaces(const char* p) {
    while (*p && HasClass(*p, CF_SPACE)) ++p;
    return p;
}

}  // namespace

char* ParseToken(const char* text, unsigned int* consumed) {
    if (!text) return nullptr;
    const char* p = SkipSpaces(text);
    if (!*p) return nullptr;
    const char c = *p;
    const char *begin = p, *end;
    if (c == '"' || c == '\'') {
        begin = p + 1;
        end = begin;
        while (*end && *end != c) ++end;
        p = *end ? end + 1 : end;
    } else if (HasClass(c, CF_OPERATOR)) {
        end = _parse_token_float_number(p);
        if (!end)
            for (end = p; *end && HasClass(*end, CF_OPERATOR);) ++end;
        p = end;
    } else if (HasClass(c, CF_BRACKET)) {
        end = p = p + 1;
    } else {
        end = _parse_token_float_number(p);
        if (!end)
            for (end = p; *end && (HasClass(*end, CF_UPPER | CF_LOWER | CF_DIGIT) || *end == '_');) ++end;
        p = end == begin ? begin + 1 : end;  // nothing of a word: exactly the one character is used up
    }
    p = SkipSpaces(p);
    if (consumed) *consumed += unsigned(p - text);
    return ScratchCopyKeeping(begin, unsigned(end - begin), p);
}
