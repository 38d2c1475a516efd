// Text in three widths (8-bit char, 16-bit char16_t, 32-bit char32_t), character
// classes, the per-thread scratch ring that returned text lives in, and scanners.
//
// Lengths and counts are in units of the width. 8-bit units compare as signed bytes,
// 16-bit units as unsigned, 32-bit units by plain 32-bit subtraction. Text returned "in
// scratch" belongs to the calling thread's ring: use it at once, copy what you keep,
// never free it. An input may itself be scratch text: the result is still exact, and a
// scanner's copy never takes the part of its text that the caller has yet to read.
#pragma once

#include <cstdint>

#include "talvo/TalvoApi.h"

// Character class bits of CGetCharType.
enum ECharFlags : unsigned short {
    CF_UPPER = 0x001,
    CF_LOWER = 0x002,
    CF_DIGIT = 0x004,
    CF_CONTROL = 0x020,
    CF_OPERATOR = 0x040,
    CF_SPACE = 0x080,
    CF_BRACKET = 0x100,
};

struct CircularBuffer;

extern "C" {

// ---- character classes (codes above 127 have no class; only the case tests know Latin-1)
TALVO_API unsigned short CGetCharType(unsigned ch);
TALVO_API bool CChrIsDigit(int ch);
TALVO_API bool CChrIsUpper(unsigned ch);
TALVO_API bool CChrIsLower(unsigned ch);

// ---- bounded copies: 0, 22 (EINVAL) or 34 (ERANGE, truncated); dstCount counts the terminator
TALVO_API int CStrcpy8_s(char* dst, unsigned dstCount, const char* src);
TALVO_API int CStrcpy16_s(char16_t* dst, unsigned dstCount, const char16_t* src);
TALVO_API int CStrcpy32_s(char32_t* dst, unsigned dstCount, const char32_t* src);
// Between widths of 1, 2 or 4 bytes, unit by unit by value.
TALVO_API int CStrcpy_g_s(void* dst, int dstWidth, unsigned dstCount, const void* src, int srcWidth);
// Appends silently truncated; returns dst.
TALVO_API char* CStrcat8_s(char* dst, unsigned dstCount, const char* src);
TALVO_API char16_t* CStrcat16_s(char16_t* dst, unsigned dstCount, const char16_t* src);
TALVO_API char32_t* CStrcat32_s(char32_t* dst, unsigned dstCount, const char32_t* src);

// ---- length, search, comparison
TALVO_API unsigned CStrlen8(const char* s);
TALVO_API unsigned CStrlen16(const char16_t* s);
TALVO_API unsigned CStrlen32(const char32_t* s);
TALVO_API char* CStrchr8(const char* s, char ch);
TALVO_API char16_t* CStrchr16(const char16_t* s, char16_t ch);
TALVO_API char32_t* CStrchr32(const char32_t* s, char32_t ch);
TALVO_API char* CStrnchr8(const char* s, char ch, unsigned n);
TALVO_API char16_t* CStrnchr16(const char16_t* s, char16_t ch, unsigned n);
TALVO_API char32_t* CStrnchr32(const char32_t* s, char32_t ch, unsigned n);
TALVO_API int CStrcmp8(const char* a, const char* b);
TALVO_API int CStrcmp16(const char16_t* a, const char16_t* b);
TALVO_API int CStrcmp32(const char32_t* a, const char32_t* b);
TALVO_API int CStrncmp8(const char* a, const char* b, unsigned n);
TALVO_API int CStrncmp16(const char16_t* a, const char16_t* b, unsigned n);
TALVO_API int CStrncmp32(const char32_t* a, const char32_t* b, unsigned n);
TALVO_API char* CStrstr8(const char* hay, const char* needle);
TALVO_API char16_t* CStrstr16(const char16_t* hay, const char16_t* needle);
TALVO_API char32_t* CStrstr32(const char32_t* hay, const char32_t* needle);
// Case-insensitive: the Stricmp family returns the difference of the stored units, the
// Strnicmp family that of the folded ones.
TALVO_API int CStricmp8(const char* a, const char* b);
TALVO_API int CStricmp16(const char16_t* a, const char16_t* b);
TALVO_API int CStricmp32(const char32_t* a, const char32_t* b);
TALVO_API int CStrnicmp8(const char* a, const char* b, unsigned n);
TALVO_API int CStrnicmp16(const char16_t* a, const char16_t* b, unsigned n);
TALVO_API int CStrnicmp32(const char32_t* a, const char32_t* b, unsigned n);

// ---- whole-string tests
TALVO_API bool IsNumeric8(const char* s);
TALVO_API bool IsNumeric16(const char16_t* s);
TALVO_API bool IsNumeric32(const char32_t* s);
TALVO_API bool IsAlphaNumeric8(const char* s);
TALVO_API bool IsAlphaNumeric16(const char16_t* s);
TALVO_API bool IsAlphaNumeric32(const char32_t* s);

// ---- new text in scratch
TALVO_API char* CopyToBuffer8(const char* src, unsigned maxCount);
TALVO_API char16_t* CopyToBuffer16(const char16_t* src, unsigned maxCount);
TALVO_API char32_t* CopyToBuffer32(const char32_t* src, unsigned maxCount);
// Never null: the static empty string when the result is empty or does not fit.
TALVO_API char* CSprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
TALVO_API wchar_t* CWSprintf(const wchar_t* fmt, ...);
// path itself when it is empty or has no backslash; else a scratch copy with every
// backslash turned into a slash (null when the ring refuses).
TALVO_API const char* OSpath(const char* path);

// ---- the scratch ring
TALVO_API CircularBuffer* CircularAllocate(unsigned size);
TALVO_API void CircularFree(CircularBuffer* buffer);
// 1 when the calling thread got a ring of size bytes, 0 when it already had one.
TALVO_API int CStringBufferInit(unsigned size);
// 1 when the calling thread's ring was freed, 0 when it had none.
TALVO_API int CStringBufferDeinit();
// size bytes of scratch, 4-byte aligned; null (and a logged message) when size is not
// smaller than the ring.
TALVO_API char* CStringBuffer(unsigned size);

// ---- scanners
// The next token as a scratch copy; adds the characters used up to *consumed.
TALVO_API char* ParseToken(const char* text, unsigned int* consumed);
TALVO_API int AdvanceTo8(char** cursor, const char* set);
TALVO_API int AdvanceTo16(char16_t** cursor, const char16_t* set);
TALVO_API int AdvanceTo32(char32_t** cursor, const char32_t* set);
TALVO_API int AdvanceThrough8(char** cursor, const char* set);
TALVO_API int AdvanceThrough16(char16_t** cursor, const char16_t* set);
TALVO_API int AdvanceThrough32(char32_t** cursor, const char32_t* set);
TALVO_API char* NextParameter8(char** cursor, const char* separator);
TALVO_API char16_t* NextParameter16(char16_t** cursor, const char16_t* separator);
TALVO_API char32_t* NextParameter32(char32_t** cursor, const char32_t* separator);
TALVO_API char* ExtractLine8(char** cursor);
TALVO_API char16_t* ExtractLine16(char16_t** cursor);
TALVO_API char32_t* ExtractLine32(char32_t** cursor);
}
