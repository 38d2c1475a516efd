// Splits a whole 8-bit text into lines in one heap block: the line pointers, a null
// pointer, then the line texts, each padded with 1 to 4 zero bytes.
#pragma once

#include <cstdint>

#include "talvo/TalvoApi.h"

class TALVO_API CParserFastLine8 {
public:
    CParserFastLine8();
    ~CParserFastLine8();
    CParserFastLine8(const CParserFastLine8&) = delete;
    CParserFastLine8& operator=(const CParserFastLine8&) = delete;

    // Break strings are tried in array order; neither they nor the array are copied. An
    // empty break string never matches.
    void SetLineBreaks(const char** Breaks, unsigned Count);
    // 1 when text was split, 0 for a null or empty text (or no memory for the result).
    int Parse(const char* Text);

    uint32_t LineCount;
    char** Lines;  // LineCount lines, then a null pointer
    void* Memory;
    uint32_t LineBreakCount;
    const char** LineBreaks;

    static char* DefaultLineArray[1];
    static const char* DefaultLineBreaks8[3];  // "\r\n", "\n", "\r"
};
