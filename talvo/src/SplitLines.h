// Library-internal: splitting text into lines where a failed allocation is one more
// failure, not an exception.
#pragma once

#include "talvo/Line.h"

// The line parser throws its out-of-memory text; here that reads as "nothing split".
inline bool SplitLines(CParserFastLine8& Lines, const char* Text) {
    try {
        return Lines.Parse(Text) != 0;
    } catch (char*) {
        return false;
    }
}
