// UTF-8 to and from the library's three widths: 8-bit text as Latin-1, 16-bit as UCS-2
// (no surrogate pairs), 32-bit as UTF-32. Zero-terminated in, zero-terminated out, into
// the caller's buffer; nothing allocates.
#pragma once

#include "talvo/TalvoApi.h"

extern "C" {

// dstCount in units of the target, terminator included. The result is the number of
// UTF-8 bytes taken (a whole decode returns the input's byte length), plus the length of
// a valid sequence too wide for the target, which stops the decoding with a message.
TALVO_API unsigned UTF8_Decode8(char* dst, unsigned dstCount, const char* utf8);
TALVO_API unsigned UTF8_Decode16(char16_t* dst, unsigned dstCount, const char* utf8);
TALVO_API unsigned UTF8_Decode32(char32_t* dst, unsigned dstCount, const char* utf8);

// Code points in the whole text when every sequence is valid and fits; else 0.
TALVO_API unsigned UTF8_DecodedLen8(const char* utf8);
TALVO_API unsigned UTF8_DecodedLen16(const char* utf8);
TALVO_API unsigned UTF8_DecodedLen32(const char* utf8);

// dstSize in bytes; at most dstSize - 2 payload bytes are written, then the terminator.
// 0 when everything was encoded; else the characters encoded before the stop, plus 1
// when the stop was a character with no UTF-8 form.
TALVO_API unsigned UTF8_Encode8(char* dst, unsigned dstSize, const char* src);
TALVO_API unsigned UTF8_Encode16(char* dst, unsigned dstSize, const char16_t* src);
TALVO_API unsigned UTF8_Encode32(char* dst, unsigned dstSize, const char32_t* src);

// Bytes of the UTF-8 form, terminator not counted.
TALVO_API unsigned UTF8_EncodedLen8(const char* s);
TALVO_API unsigned UTF8_EncodedLen16(const char16_t* s);
TALVO_API unsigned UTF8_EncodedLen32(const char32_t* s);
}
