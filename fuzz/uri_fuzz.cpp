// Arbitrary text parsed alone and resolved against a base, printed, copied, compared:
// no read or write out of bounds, and the operations that must agree do.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "talvo/URI.h"

namespace {
void Require(bool Holds) {
    if (!Holds) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    URI Alone(Text.c_str());
    const std::string Printed = *Alone;
    URI Copy(Alone);
    Require(Copy == Alone);
    Require(std::string(*Copy) == Printed);
    URI Base("http://user@example.org:8080/a/b/c?q#f");
    URI Resolved(Base, Text.c_str());
    Require(Resolved.fragment == nullptr || Text.find('#') != std::string::npos);
    URI Moved(static_cast<URI&&>(Resolved));
    Require(Resolved.scheme == nullptr && Resolved.path == nullptr);
    (void)Moved.Authority();
    (void)Moved.Port();
    return 0;
}
