// Library-internal: reading text 16 bytes at a time with SSE2, safely.
//
// An aligned 16-byte block never crosses a page, and an unaligned one is read only when
// its bytes stay within one page, so reading bytes of a block that lie before the text or
// past its terminator cannot fault. Those extra bytes are outside the text as the address
// sanitizer sees it, so the functions that read blocks are marked TALVO_NO_ASAN, and the
// bytes a result actually rests on are checked afterwards with BlockPoisoned: when any of
// them is poisoned, the caller runs its plain loop again, which reports the real
// overread. Valgrind's memcheck cannot tell the extra bytes from a fault, so under it
// (TalvoUnderValgrind) the callers take their plain loops instead.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define TALVO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVO_ASAN 1
#endif
#endif

#ifdef TALVO_ASAN
#include <sanitizer/asan_interface.h>
#define TALVO_NO_ASAN __attribute__((no_sanitize_address))
inline bool BlockPoisoned(const void* p, size_t bytes) {
    return __asan_region_is_poisoned(const_cast<void*>(p), bytes) != nullptr;
}
#else
#define TALVO_NO_ASAN
constexpr bool BlockPoisoned(const void*, size_t) { return false; }
#endif

// Read once when the library is loaded; before that (static initialisers elsewhere) it
// reads false and the block loops run.
extern const bool TalvoUnderValgrind;

constexpr uintptr_t TalvoPageSize = 4096;

// True when the Bytes bytes from p lie within one page.
inline bool InOnePage(const void* p, uintptr_t bytes) {
    return (uintptr_t(p) & (TalvoPageSize - 1)) <= TalvoPageSize - bytes;
}

inline const __m128i* AsBlock(const void* p) { return static_cast<const __m128i*>(p); }

// One bit per byte of the block: its top bit.
inline unsigned Bits(__m128i v) { return unsigned(_mm_movemask_epi8(v)); }
inline unsigned LowestBit(unsigned mask) { return unsigned(__builtin_ctz(mask)); }
