// ISO 8601 text of any shape: no read past the text or the 32-byte copy, and a parsed date
// prints and reads back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "talvo/Time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    const FTimestampDateTime T = FTimestampDateTime::Parse(Text.c_str());
    (void)T.Seconds();
    if (T.Day == 0 || T.Year > 9999 || T.Month > 12 || T.Day > 31 || T.Hour > 23 || T.Minute > 59 || T.Second > 59) return 0;
    const FTimestampDateTime Back = FTimestampDateTime::Parse((*T).data());
    if (Back.Seconds() != T.Seconds() || Back.Month != T.Month) std::abort();
    return 0;
}
