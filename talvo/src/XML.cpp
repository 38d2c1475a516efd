// The three-pass XML parser and the document's rendering. Every walk over the element
// records goes through their Parent links or an explicit stack, never recursion, so a
// document's depth costs no machine stack; documents deeper than MaxDepth fail anyway.
#include "talvo/XML.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <emmintrin.h>
#include <functional>
#include <string>

#include "COutputDevicePrintf.h"
#include "StaticEmpty.h"
#include "Utf8Sequence.h"
#include "XMLParser.h"
#include "talvo/TalvoMem.h"
#include "talvo/TalvoString.h"

using XNode = CParserFastXML::Node<wchar_t>;
using XAttrib = CParserFastXML::Attrib<wchar_t>;

namespace XMLParser {

thread_local const char* Stage = "";

// The two character sets of the syntax pass.
constexpr wchar_t SkipChars[] = L" \r\n\t";
constexpr wchar_t PostElementSkip[] = L"\r\n";

// A range of the source text, or of decoded characters on the stack; not terminated.
template <class T>
struct String {
    const T* Begin;
    const T* End;
    bool IsSet() const { return Begin != nullptr; }
    size_t Length() const { return size_t(End - Begin); }
    bool ProcessSpecialCharacters(CMemExStack& Stack);
    void Decode(const T* Amp, CMemExStack& Stack);
};

template <class T>
struct ElementAttribute {
    ElementAttribute* Next;
    String<T> Name;
    String<T> Value;
};

// An element, or a text run (no Name) between tags.
template <class T>
struct Element {
    Element* Next;
    Element* Parent;
    Element* FirstChild;
    Element** LastChild;  // where the next child is linked
    String<T> Name;
    String<T> Text;
    ElementAttribute<T>* Attributes;
    void ParseAttributes(const T*& Cursor, const T* TextEnd, CMemExStack& Stack);
};

}  // namespace XMLParser

using namespace XMLParser;

namespace {

// A loop the compiler unrolls into plain comparisons, the sets being constant.
template <size_t N>
bool In(wchar_t C, const wchar_t (&Set)[N]) {
    for (size_t I = 0; I + 1 < N; ++I)
        if (C == Set[I]) return true;
    return false;
}

// Which of the eight characters from P are one of Stops: four mask bits each.
template <class T, class... Stop>
inline unsigned StopMask(const T* P, Stop... Stops) {
    static_assert(sizeof(T) == 4, "four 32-bit characters to a register");
    auto Hits = [&](const T* Q) {
        const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q));
        return _mm_movemask_epi8((_mm_cmpeq_epi32(V, _mm_set1_epi32(int(Stops))) | ...));
    };
    return unsigned(Hits(P)) | unsigned(Hits(P + 4)) << 16;
}

// The first character of [P, End) that is one of Stops, or End, eight characters a step.
// Only characters inside the range are read.
template <class T, class... Stop>
__attribute__((noinline)) const T* FindWide(const T* P, const T* End, Stop... Stops) {
    for (; End - P >= 8; P += 8)
        if (const unsigned Mask = StopMask(P, Stops...)) return P + __builtin_ctz(Mask) / 4;
    while (P != End && ((*P != T(Stops)) && ...)) ++P;
    return P;
}

// The same, its first step inline: most names and values are short.
template <class T, class... Stop>
inline const T* Find(const T* P, const T* End, Stop... Stops) {
    if (End - P >= 8) {
        if (const unsigned Mask = StopMask(P, Stops...)) return P + __builtin_ctz(Mask) / 4;
        return FindWide(P + 8, End, Stops...);
    }
    while (P != End && ((*P != T(Stops)) && ...)) ++P;
    return P;
}

bool IsAttributeSpace(wchar_t C) { return C == L' ' || C == L'\t' || C == L'\n' || C == L'\r'; }

template <class T>
Element<T>* NewElement(CMemExStack& Stack, String<T> Name, String<T> Text) {
    auto* E = static_cast<Element<T>*>(Stack.Carve(sizeof(Element<T>)));
    *E = {nullptr, nullptr, nullptr, &E->FirstChild, Name, Text, nullptr};
    return E;
}

// A tag's name runs to the first space, '/' or '>'; '=', '?' or the end first, or an
// empty name, fail.
template <class T>
bool ReadName(const T*& Cursor, String<T>& Name) {
    // Every character a name stops at but the terminator lies in 32..63: one bit each.
    constexpr uint32_t Stops = 1u << (' ' - 32) | 1u << ('/' - 32) | 1u << ('>' - 32) | 1u << ('=' - 32) | 1u << ('?' - 32);
    const T* Begin = Cursor;
    for (;; ++Cursor) {
        const uint32_t C = uint32_t(*Cursor);
        if (C >= 64) continue;  // letters, and most other characters of names
        if (C >= 32 ? Stops >> (C - 32) & 1 : C == 0) break;
    }
    if (*Cursor == L'=' || *Cursor == L'?' || *Cursor == 0) return false;
    Name = {Begin, Cursor};
    return Cursor != Begin;
}

// Whether Text starts with the short Literal, ignoring case by the library's folding. The
// text's characters are copied, as wide characters are no char32_t to the compiler.
template <class T>
bool StartsIgnoringCase(const T* Text, const char32_t* Literal) {
    char32_t Units[8];
    const size_t Length = std::char_traits<char32_t>::length(Literal);
    size_t N = 0;
    for (; N < Length && N < 7 && Text[N]; ++N) Units[N] = char32_t(Text[N]);
    Units[N] = 0;
    return CStrnicmp32(Units, Literal, unsigned(Length)) == 0;
}

// Short names compare faster in a loop than through a call.
template <class T>
bool SameCharacters(const T* A, const T* B, size_t Length) {
    for (size_t I = 0; I < Length; ++I)
        if (A[I] != B[I]) return false;
    return true;
}

// The character of a numeric reference [Digits, Semicolon), or 0.
template <class T>
T NumericReference(const T* Digits, const T* Semicolon, unsigned Base) {
    uint32_t Value = 0;
    const T* P = Digits;
    for (; P != Semicolon; ++P) {
        unsigned Digit;
        if (*P >= L'0' && *P <= L'9') Digit = unsigned(*P - L'0');
        else if (Base == 16 && *P >= L'a' && *P <= L'f') Digit = unsigned(*P - L'a' + 10);
        else if (Base == 16 && *P >= L'A' && *P <= L'F') Digit = unsigned(*P - L'A' + 10);
        else return 0;
        Value = Value * Base + Digit;
        if (Value > 0x1FFFF) return 0;
    }
    return T(Value);
}

// The character a reference [Name, Semicolon] stands for, or 0 when it is none.
template <class T>
T Reference(const T* Name, const T* Semicolon) {
    if (*Name == L'#') {
        if (Name[1] == L'x') return NumericReference(Name + 2, Semicolon, 16);
        return NumericReference(Name + 1, Semicolon, 10);
    }
    static const struct {
        const char32_t* Name;
        wchar_t Character;
    } Named[] = {{U"amp;", L'&'}, {U"lt;", L'<'}, {U"gt;", L'>'}, {U"apos;", L'\''}, {U"quot;", L'"'}};
    const size_t Length = size_t(Semicolon - Name) + 1;
    for (const auto& N : Named)
        if (std::char_traits<char32_t>::length(N.Name) == Length && StartsIgnoringCase(Name, N.Name)) return N.Character;
    return 0;
}

}  // namespace

// Inline: most ranges hold no '&'.
template <class T>
inline bool XMLParser::String<T>::ProcessSpecialCharacters(CMemExStack& Stack) {
    const T* Amp = Find(Begin, End, L'&');
    if (Amp != End) Decode(Amp, Stack);
    return true;
}

// Decodes the range into a copy on the stack; Amp is its first '&'.
template <class T>
__attribute__((noinline)) void XMLParser::String<T>::Decode(const T* Amp, CMemExStack& Stack) {
    // Length() * 4 cannot wrap: the range lies in a 32-bit address space.
    T* Out = static_cast<T*>(Stack.Carve(uint32_t(Length() * sizeof(T))));
    T* W = Out;
    for (const T* P = Begin; P != End; Amp = Find(P, End, L'&')) {
        std::memcpy(W, P, size_t(Amp - P) * sizeof(T));  // the run up to the next '&'
        W += Amp - P;
        if ((P = Amp) == End) break;
        // A reference needs three more characters, and its ';' before any other '&'.
        const T* Semicolon = End - P >= 4 ? Find(P + 1, End, L'&', L';') : End;
        if (Semicolon == End || *Semicolon != L';') {
            *W++ = *P++;
            continue;
        }
        if (const T Decoded = Reference(P + 1, Semicolon)) {
            *W++ = Decoded;
        } else {
            for (const T* Q = P; Q <= Semicolon; ++Q) *W++ = *Q;  // stays as written
        }
        P = Semicolon + 1;
    }
    Begin = Out;
    End = W;
}

template <class T>
void XMLParser::Element<T>::ParseAttributes(const T*& Cursor, const T* TextEnd, CMemExStack& Stack) {
    Stage = "Element Attribute Parser";
    ElementAttribute<T>** Tail = &Attributes;
    for (;;) {
        if (!IsAttributeSpace(*Cursor)) return;
        while (IsAttributeSpace(*Cursor)) ++Cursor;
        if (*Cursor == L'<' || *Cursor == L'>' || *Cursor == L'/' || *Cursor == 0) return;
        const T* NameBegin = Cursor;
        if (*(Cursor = Find(Cursor, TextEnd, L'=', L'>', L'/')) != L'=') return;
        if (Cursor == NameBegin) return;
        const T* NameEnd = Cursor++;
        while (*Cursor == L' ') ++Cursor;
        if (*Cursor != L'"' && *Cursor != L'\'') continue;
        const T Quote = *Cursor++;
        const T* ValueBegin = Cursor;
        if ((Cursor = Find(Cursor, TextEnd, Quote)) == TextEnd) return;
        auto* A = static_cast<ElementAttribute<T>*>(Stack.Carve(sizeof(ElementAttribute<T>)));
        *A = {nullptr, {NameBegin, NameEnd}, {ValueBegin, Cursor}};
        *Tail = A;
        Tail = &A->Next;
        ++Cursor;
    }
}

// The syntax pass: element records with ranges into the source, which ends at TextEnd,
// its terminator.
template <class T>
bool templ_parse(const T*& Cursor, const T* TextEnd, Element<T>*& Root, CMemExStack& Stack) {
    Element<T>* Current = nullptr;
    int Depth = 0;
    auto Fail = [&] { return !Current && Root; };
    auto Append = [&](Element<T>* E) {
        if (Current) {
            E->Parent = Current;
            *Current->LastChild = E;
            Current->LastChild = &E->Next;
        } else {
            Root = E;
        }
    };
    while (In(*Cursor, SkipChars)) ++Cursor;
    if (StartsIgnoringCase(Cursor, U"<?xml")) {
        Cursor += 5;
        while (In(*Cursor, SkipChars)) ++Cursor;
        while (*Cursor && *Cursor != L'>') ++Cursor;
        if (*Cursor) ++Cursor;
    }
    while (In(*Cursor, SkipChars)) ++Cursor;
    if (*Cursor != L'<') return false;
    for (;;) {
        if (Cursor[0] == L'<' && Cursor[1] == L'/') {
            Cursor += 2;
            if (!Current || !Current->Name.IsSet()) return Fail();
            Stage = "Close Element Statement";
            // The end tag's name is read as far as the open element's name goes: the
            // open name holds no character a name stops at, so it is the same name
            // exactly when the characters agree and one of ' ', '/', '>' follows.
            const size_t Length = Current->Name.Length();
            if (TextEnd - Cursor <= ptrdiff_t(Length) || !SameCharacters(Cursor, Current->Name.Begin, Length)) return Fail();
            Cursor += Length;
            if (*Cursor != L'>') return Fail();  // ' ' and '/' end the name, then fail here
            ++Cursor;
            Current = Current->Parent;
            --Depth;
            while (In(*Cursor, PostElementSkip)) ++Cursor;
            if (!Current) return Root != nullptr;
        } else if (*Cursor == L'<') {
            ++Cursor;
            Stage = "Open Element Statement";
            String<T> Name;
            if (!ReadName(Cursor, Name)) return Fail();
            Element<T>* E = NewElement<T>(Stack, Name, {nullptr, nullptr});
            E->ParseAttributes(Cursor, TextEnd, Stack);
            Append(E);
            Stage = "Close Element Statement";
            if (*Cursor == L'>') {
                ++Cursor;
                Current = E;
                if (++Depth > MaxDepth) return Fail();
            } else if (Cursor[0] == L'/' && Cursor[1] == L'>') {
                Cursor += 2;
            } else {
                return Fail();
            }
            while (In(*Cursor, PostElementSkip)) ++Cursor;
            if (!Current) return Root != nullptr;
        } else {
            const T* End = Find(Cursor, TextEnd, L'<', L'>');
            if (End == TextEnd || *End != L'<') return Fail();
            Append(NewElement<T>(Stack, {nullptr, nullptr}, {Cursor, End}));
            Cursor = End;
        }
    }
}

namespace {

// Document order: an element, its children, then its next sibling. Depth follows along.
template <class T, class Visit>
void Walk(Element<T>* Root, Visit&& Fn) {
    int Depth = 0;
    for (Element<T>* E = Root; E;) {
        const bool Descend = Fn(E, Depth);
        if (Descend && E->FirstChild) {
            E = E->FirstChild;
            ++Depth;
            continue;
        }
        while (E && !E->Next) E = E->Parent, --Depth;
        if (E) E = E->Next;
    }
}

}  // namespace

// The counting pass: decodes every range and counts nodes, attributes and text bytes.
template <class T>
void templ_preprocess_elements(CMemExStack& Stack, Element<T>* Root, unsigned& Nodes, unsigned& Attribs, uint64_t& TextBytes) {
    Nodes = Attribs = 0;
    TextBytes = 0;
    auto Count = [&](String<T>& S) {
        S.ProcessSpecialCharacters(Stack);
        TextBytes += (uint64_t(S.Length()) + 1) * sizeof(T);
    };
    Walk(Root, [&](Element<T>* E, int) {
        ++Nodes;
        if (E->Name.IsSet()) Count(E->Name);
        if (E->Text.IsSet()) Count(E->Text);
        for (ElementAttribute<T>* A = E->Attributes; A; A = A->Next) {
            ++Attribs;
            Count(A->Name);
            Count(A->Value);
        }
        return true;
    });
}

// The layout pass: node i for the i-th record, siblings linked through the node last
// filled at each level. Elements open at once never exceed MaxDepth, so their children sit
// at depth MaxDepth at most.
template <class T>
void templ_process_elements(Element<T>* Root, XNode* Nodes, XAttrib* Attribs, T* TextArea) {
    auto Copy = [&](const String<T>& S) {
        T* Out = TextArea;
        const size_t Length = S.Length();
        if (Length <= 8) {
            for (size_t I = 0; I < Length; ++I) Out[I] = S.Begin[I];  // cheaper than a call
        } else {
            std::memcpy(Out, S.Begin, Length * sizeof(T));
        }
        Out[Length] = 0;
        TextArea += Length + 1;
        return Out;
    };
    XNode* LastAtLevel[MaxDepth + 1] = {};
    XNode* Next = Nodes;
    Walk(Root, [&](Element<T>* E, int Depth) {
        XNode& N = *Next++;
        N = {nullptr, E->FirstChild ? Next : nullptr, nullptr, nullptr, E->Name.IsSet() ? 0 : 1};
        N.Text = Copy(E->Name.IsSet() ? E->Name : E->Text);
        XAttrib** Tail = &N.Attribs;
        for (ElementAttribute<T>* A = E->Attributes; A; A = A->Next) {
            XAttrib& R = *Attribs++;
            R.Next = nullptr;
            R.Name = Copy(A->Name);
            R.Value = Copy(A->Value);
            *Tail = &R;
            Tail = &R.Next;
        }
        if (LastAtLevel[Depth]) LastAtLevel[Depth]->Next = &N;
        LastAtLevel[Depth] = &N;
        if (E->FirstChild) LastAtLevel[Depth + 1] = nullptr;
        return true;
    });
}

namespace {

// Trace text for standard output as UTF-8, gathered in a chunk of fixed size and written a
// chunk at a time, one write each: a trace of any length costs one chunk of memory. Without
// memory for the chunk, a smaller one on the stack does the same in more writes.
//
// A line is formatted straight into the chunk: Reserve makes room and gives the place to
// write, the pieces move that place on, and Commit takes the line in. Between two texts
// at most Slack bytes of fixed pieces may be written: Reserve and Text leave that room.
class TraceWriter {
public:
    static constexpr size_t Slack = 64;

    TraceWriter() {
        if (!Chunk) Chunk = Fallback, Size = sizeof Fallback;
    }
    ~TraceWriter() {
        Flush();
        if (Chunk != Fallback) std::free(Chunk);
    }
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Bytes (at most Slack + MaxDepth + 17) of room.
    char* Reserve(size_t Bytes) {
        if (Size - Used < Bytes) Flush();
        return Chunk + Used;
    }
    void Commit(char* Out) { Used = size_t(Out - Chunk); }

    // [P, End) as UTF-8 at Out; characters up to Limit may be read, past End. Returns the
    // place to go on at, with Slack bytes of room.
    __attribute__((always_inline)) char* Text(char* Out, const wchar_t* P, const wchar_t* End, const wchar_t* Limit) {
        const size_t Length = size_t(End - P);
        if (Length * 4 + Slack <= size_t(Chunk + Size - Out)) {
            if (Length < 16 && Limit - P >= 16 && NarrowShort(P, Length, Out)) return Out + Length;
            return Narrow(P, End, Out);
        }
        Commit(Out);
        LongText(P, End);
        return Reserve(Slack);
    }

private:
    static constexpr size_t ChunkBytes = 65536;

    // Sixteen readable characters narrowed to sixteen bytes stored at Out; how many of
    // them, from the first, are ASCII and so stand as they are. Saturation turns any other
    // character into a byte of 0x80 or more, or into 0, which no text holds.
    static unsigned AsciiPrefix(const wchar_t* P, char* Out) {
        const auto* V = reinterpret_cast<const __m128i*>(P);
        const __m128i Bytes = _mm_packus_epi16(_mm_packs_epi32(_mm_loadu_si128(V), _mm_loadu_si128(V + 1)),
                                               _mm_packs_epi32(_mm_loadu_si128(V + 2), _mm_loadu_si128(V + 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), Bytes);
        const unsigned Other = unsigned(_mm_movemask_epi8(Bytes) | _mm_movemask_epi8(_mm_cmpeq_epi8(Bytes, _mm_setzero_si128())));
        return Other ? unsigned(__builtin_ctz(Other)) : 16;
    }
    static bool NarrowShort(const wchar_t* P, size_t Length, char* Out) { return AsciiPrefix(P, Out) >= Length; }
    static char* Put(uint32_t C, char* Out) {
        if (C < 0x80) {
            *Out = char(C);
            return Out + 1;
        }
        return Out + PutUtf8(C, Out);
    }
    // Up to four bytes a character, and sixteen more may be stored: runs of ASCII go
    // sixteen characters a step, each other character on its own.
    static char* Narrow(const wchar_t* P, const wchar_t* End, char* Out) {
        while (End - P >= 16) {
            const unsigned Ascii = AsciiPrefix(P, Out);
            P += Ascii, Out += Ascii;
            if (Ascii < 16) Out = Put(uint32_t(*P++), Out);
        }
        for (; P != End; ++P) Out = Put(uint32_t(*P), Out);
        return Out;
    }
    // A text longer than the room left, in pieces of whole characters.
    __attribute__((noinline)) void LongText(const wchar_t* P, const wchar_t* End) {
        while (P != End) {
            char* Out = Reserve(Slack + 64);
            const size_t Fits = size_t(Chunk + Size - Out - Slack) / 4;
            const wchar_t* Piece = size_t(End - P) < Fits ? End : P + Fits;
            Commit(Narrow(P, Piece, Out));
            P = Piece;
        }
    }
    void Flush() {
        if (Used) StdoutWriteUtf8(Chunk, Used);
        Used = 0;
    }

    char* Chunk = static_cast<char*>(std::malloc(ChunkBytes));
    size_t Size = ChunkBytes, Used = 0;
    char Fallback[1024];
};

// A fixed piece of the trace.
template <size_t N>
char* Copy(char* Out, const char (&Ascii)[N]) {
    std::memcpy(Out, Ascii, N - 1);
    return Out + N - 1;
}

// Count times '=', in blocks of sixteen: up to fifteen bytes more are stored.
char* Levels(char* Out, size_t Count) {
    for (size_t I = 0; I < Count; I += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + I), _mm_set1_epi8('='));
    return Out + Count;
}

// The node numbers, counted up in decimal digits rather than divided out for each node.
class DecimalCounter {
public:
    char* Put(char* Out) const {
        std::memcpy(Out, Digits, sizeof Digits);  // a block; only Length bytes count
        return Out + Length;
    }
    void Increment() {
        size_t I = Length;
        while (I && Digits[I - 1] == '9') Digits[--I] = '0';
        if (I) {
            ++Digits[I - 1];
        } else {
            Digits[0] = '1';
            Digits[Length++] = '0';
        }
    }

private:
    char Digits[16] = {'0'};
    size_t Length = 1;
};

}  // namespace

// The element trace: "=" per level, the name, and an element's lone text on its line.
// Ranges still in the source may be read ahead up to its terminator, SourceEnd.
template <class T>
void LogElements(TraceWriter& Trace, Element<T>* Root, const T* Source, const T* SourceEnd) {
    auto Text = [&](char* Out, const String<T>& S) {
        const bool InSource = !std::less<>()(S.Begin, Source) && !std::less<>()(SourceEnd, S.End);
        return Trace.Text(Out, S.Begin, S.End, InSource ? SourceEnd + 1 : S.End);
    };
    Walk(Root, [&](Element<T>* E, int Depth) {
        char* Out = Levels(Trace.Reserve(TraceWriter::Slack + size_t(Depth) + 17), size_t(Depth) + 1);
        bool Descend = true;
        if (E->Name.IsSet()) {
            Out = Text(Copy(Out, "<"), E->Name);
            Out = Copy(Out, ">");
            const Element<T>* Child = E->FirstChild;
            if (Child && !Child->Name.IsSet() && !Child->Next) {
                Out = Text(Copy(Out, ": "), Child->Text);
                Descend = false;
            }
        } else {
            Out = Text(Copy(Out, " -- "), E->Text);
        }
        Trace.Commit(Copy(Out, "\r\n"));
        return Descend;
    });
}

// The layout pass copies the texts one after another in the order this trace prints them,
// each followed by its terminator, so a text ends just before the next one begins. Texts
// may be read ahead up to BlockEnd.
void LogNodes(TraceWriter& Trace, const XNode* Nodes, unsigned Count, const wchar_t* TextEnd, const wchar_t* BlockEnd) {
    DecimalCounter Number;
    for (unsigned I = 0; I < Count; ++I, Number.Increment()) {
        const wchar_t* AfterNode = I + 1 < Count ? Nodes[I + 1].Text : TextEnd;
        const XAttrib* A = Nodes[I].Attribs;
        char* Out = Copy(Trace.Reserve(TraceWriter::Slack), "Node contents ");
        Out = Copy(Number.Put(Out), ": ");
        Out = Trace.Text(Out, Nodes[I].Text, (A ? A->Name : AfterNode) - 1, BlockEnd);
        Out = Copy(Out, "\r\n");
        for (; A; A = A->Next) {
            Out = Copy(Out, "With attribute ");
            Out = Trace.Text(Out, A->Name, A->Value - 1, BlockEnd);
            Out = Copy(Out, " = ");
            Out = Trace.Text(Out, A->Value, (A->Next ? A->Next->Name : AfterNode) - 1, BlockEnd);
            Out = Copy(Out, "\r\n");
        }
        Trace.Commit(Out);
    }
}

namespace {

// The failure message in one write, so that failures on several threads never interleave.
void ReportFailure() {
    char Message[128];
    const int Length = std::snprintf(Message, sizeof Message, "Stream parse error at %s\r\n\r\n", Stage);
    StdoutWriteUtf8(Message, Length < 0 ? 0 : std::min(size_t(Length), sizeof Message - 1));
}

}  // namespace

CParserFastXML::~CParserFastXML() { Empty(); }

void CParserFastXML::Empty() {
    std::free(Memory);
    Memory = nullptr;
    Root = nullptr;
}

bool CParserFastXML::Parse(const wchar_t* Text) {
    Empty();
    if (!Text) return false;
    CMemExStack Stack(4096);  // released on every way out, an exception included
    Stack.PushBlock(4096);
    const wchar_t* Cursor = Text;
    Element<wchar_t>* Top = nullptr;
    const wchar_t* const TextEnd = Text + std::wcslen(Text);
    if (!templ_parse(Cursor, TextEnd, Top, Stack)) {
        ReportFailure();
        return false;
    }
    unsigned Nodes = 0, Attribs = 0;
    uint64_t TextBytes = 0;
    templ_preprocess_elements(Stack, Top, Nodes, Attribs, TextBytes);
    TraceWriter Trace;
    LogElements(Trace, Top, Text, TextEnd);
    // In 64 bits: the sum must not wrap on a 32-bit machine.
    const uint64_t NodeBytes = uint64_t(Nodes) * sizeof(XNode), AttribBytes = uint64_t(Attribs) * sizeof(XAttrib);
    const uint64_t BlockBytes = NodeBytes + AttribBytes + TextBytes + 32;
    auto* Block = BlockBytes <= SIZE_MAX ? static_cast<char*>(std::malloc(size_t(BlockBytes))) : nullptr;
    if (!Block) return false;  // no memory for the document: nothing is read
    auto* NodeArea = reinterpret_cast<XNode*>(Block);
    auto* TextArea = reinterpret_cast<wchar_t*>(Block + NodeBytes + AttribBytes);
    templ_process_elements(Top, NodeArea, reinterpret_cast<XAttrib*>(Block + NodeBytes), TextArea);
    wchar_t* const TextAreaEnd = TextArea + TextBytes / sizeof(wchar_t);
    std::memset(TextAreaEnd, 0, 32);  // the spare bytes, which the node trace may read
    LogNodes(Trace, NodeArea, Nodes, TextAreaEnd, TextAreaEnd + 32 / sizeof(wchar_t));
    Memory = Block;
    Root = Nodes ? NodeArea : nullptr;
    return true;
}

// ---- rendering -------------------------------------------------------------------------

namespace {

// The rendering of a list of siblings with their descendants, in order, through a stack of
// the elements whose end tags are still to come. A parsed document is never deeper than
// that stack; a deeper tree is not rendered (false).
template <class Emit>
bool Render(const XNode* First, Emit&& Out) {
    const XNode* Open[MaxDepth + 1];
    int Depth = 0;
    const XNode* N = First;
    while (N || Depth) {
        if (!N) {
            const XNode* E = Open[--Depth];
            Out(L"</", 2), Out(E->Text, std::wcslen(E->Text)), Out(L">", 1);
            N = E->Next;
        } else if (!N->Text) {
            N = N->Next;  // contributes nothing, nor do its children
        } else if (N->Type == 0) {
            if (Depth == MaxDepth + 1) return false;
            Out(L"<", 1), Out(N->Text, std::wcslen(N->Text)), Out(L">", 1);
            Open[Depth++] = N;
            N = N->FirstChild;
        } else {
            Out(N->Text, std::wcslen(N->Text));
            N = N->Next;
        }
    }
    return true;
}

// Longer renderings are refused: their size in bytes would not fit in 32 bits.
constexpr int MaxRendered = int(UINT32_MAX / sizeof(wchar_t) - 1);

}  // namespace

// Counting saturates at MaxRendered, which also stands for a tree too deep to render.
void RecursiveNodeStringBuilder::CountCharsInnerRecurse(const XNode* First) {
    uint64_t Total = uint64_t(Count > 0 ? Count : 0);
    if (!Render(First, [&](const wchar_t*, size_t Length) { Total += Length; })) Total = MaxRendered;
    Count = int(std::min<uint64_t>(Total, MaxRendered));
}

void RecursiveNodeStringBuilder::PrintCharsInnerRecurse(const XNode* First) {
    Render(First, [&](const wchar_t* Text, size_t Length) {
        std::wmemcpy(Cursor, Text, Length);
        Cursor += Length;
    });
}

const wchar_t* CParserFastXML::Browser::operator*() const {
    const auto* Empty = reinterpret_cast<const wchar_t*>(TalvoEmptyText);
    if (!Current) return Empty;
    if (Current->Type == 1) return Current->Text ? Current->Text : Empty;
    if (!Current->FirstChild) return Empty;
    RecursiveNodeStringBuilder Builder;
    Builder.CountCharsInnerRecurse(Current->FirstChild);
    if (Builder.Count >= MaxRendered) return Empty;
    auto* Out = reinterpret_cast<wchar_t*>(CStringBuffer((unsigned(Builder.Count) + 1) * sizeof(wchar_t)));
    if (!Out) return Empty;
    Builder.Buffer = Builder.Cursor = Out;
    Builder.PrintCharsInnerRecurse(Current->FirstChild);
    *Builder.Cursor = 0;
    return Out;
}
