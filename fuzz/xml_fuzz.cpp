// UTF-8 bytes decoded to wide text, parsed, and every node rendered: no read or write out
// of bounds, and the document's layout holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "talvo/Unicode.h"
#include "talvo/XML.h"

namespace {
void Require(bool Holds) {
    if (!Holds) std::abort();
}
}  // namespace

// The parse writes its trace to standard output; the fuzzer has no use for it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::vector<char> Bytes(Data, Data + Size);
    Bytes.push_back(0);
    std::vector<char32_t> Wide(Size + 1);
    UTF8_Decode32(Wide.data(), unsigned(Wide.size()), Bytes.data());
    CParserFastXML Doc;
    if (!Doc.Parse(reinterpret_cast<const wchar_t*>(Wide.data()))) {
        Require(Doc.Root == nullptr && Doc.Memory == nullptr);
        return 0;
    }
    Require(static_cast<void*>(Doc.Root) == Doc.Memory);
    // Nodes run from the block's start until the first attribute or text; walk them all.
    std::vector<const CParserFastXML::Node<wchar_t>*> Pending{Doc.Root};
    while (!Pending.empty()) {
        const auto* N = Pending.back();
        Pending.pop_back();
        Require(N->Type == 0 || N->Type == 1);
        Require(!N->FirstChild || N->FirstChild == N + 1);
        CParserFastXML::Browser B;
        B.Current = N;
        Require(*B != nullptr);
        if (N->Next) Pending.push_back(N->Next);
        if (N->FirstChild) Pending.push_back(N->FirstChild);
    }
    return 0;
}
