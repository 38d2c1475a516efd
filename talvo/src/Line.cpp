#include "talvo/Line.h"

#include <cstdlib>
#include <cstring>

#include "talvo/TalvoMem.h"

char* CParserFastLine8::DefaultLineArray[1] = {nullptr};
const char* CParserFastLine8::DefaultLineBreaks8[3] = {"\r\n", "\n", "\r"};

namespace {

// Line bounds, kept on the call's memory stack until the result block is built.
struct LineRecord {
    LineRecord* Previous;
    const char* Start;
    const char* End;
};
static_assert(sizeof(LineRecord) == 12);

// The smallest multiple of 4 above Length: every text ends in 1 to 4 zero bytes.
size_t Padded(size_t Length) { return (Length / 4 + 1) * 4; }

// The length of the break string that matches at p, or 0; empty breaks never match.
size_t BreakAt(const char* p, const char** Breaks, unsigned Count) {
    for (unsigned I = 0; I < Count; ++I) {
        const size_t Length = std::strlen(Breaks[I]);
        if (Length && std::strncmp(p, Breaks[I], Length) == 0) return Length;
    }
    return 0;
}

}  // namespace

CParserFastLine8::CParserFastLine8()
    : LineCount(0), Lines(DefaultLineArray), Memory(nullptr), LineBreakCount(3), LineBreaks(DefaultLineBreaks8) {}

CParserFastLine8::~CParserFastLine8() { std::free(Memory); }

void CParserFastLine8::SetLineBreaks(const char** Breaks, unsigned Count) {
    LineBreaks = Breaks;
    LineBreakCount = Count;
}

int CParserFastLine8::Parse(const char* Text) {
    LineCount = 0;
    Lines = DefaultLineArray;
    std::free(Memory);
    Memory = nullptr;
    if (!Text || !*Text) return 0;

    CMemExStack Stack(4096);  // released on every way out, an exception included
    Stack.PushBlock(4096);
    LineRecord* Last = nullptr;
    auto Record = [&](const char* Start, const char* End) {
        auto* R = static_cast<LineRecord*>(Stack.Carve(sizeof(LineRecord)));
        *R = {Last, Start, End};
        Last = R;
    };
    const char* Start = Text;
    const char* P = Text;
    while (*P) {
        if (const size_t Break = BreakAt(P, LineBreaks, LineBreakCount)) {
            Record(Start, P);
            P += Break;
            Start = P;
        } else {
            ++P;
        }
    }
    Record(Start, P);

    uint32_t Count = 0;
    size_t TextBytes = 0;
    for (const LineRecord* R = Last; R; R = R->Previous, ++Count) TextBytes += Padded(size_t(R->End - R->Start));
    const size_t PointerBytes = (size_t(Count) + 1) * sizeof(char*);
    auto* Block = static_cast<char*>(std::malloc(PointerBytes + TextBytes));
    if (!Block) return 0;  // no memory for the result: the parser stays empty
    // From the last record backwards: slots n - 1 down to 0, and the texts laid out from
    // the block's end towards the pointers, so they stand in line order.
    auto** Pointers = reinterpret_cast<char**>(Block);
    Pointers[Count] = nullptr;
    char* Out = Block + PointerBytes + TextBytes;
    uint32_t Slot = Count;
    for (const LineRecord* R = Last; R; R = R->Previous) {
        const size_t Length = size_t(R->End - R->Start);
        Out -= Padded(Length);
        std::memcpy(Out, R->Start, Length);
        std::memset(Out + Length, 0, Padded(Length) - Length);
        Pointers[--Slot] = Out;
    }
    LineCount = Count;
    Lines = Pointers;
    Memory = Block;
    return 1;
}
