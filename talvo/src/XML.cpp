// The three-pass XML parser and the document's rendering. Every walk over the element
// records goes through their Parent links or an explicit stack, never recursion, so a
// document's depth costs no machine stack; documents deeper than MaxDepth fail anyway.
#include "talvo/XML.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "COutputDevicePrintf.h"
#include "StaticEmpty.h"
#include "XMLParser.h"
#include "talvo/TalvoMem.h"
#include "talvo/TalvoString.h"

using XNode = CParserFastXML::Node<wchar_t>;
using XAttrib = CParserFastXML::Attrib<wchar_t>;

namespace XMLParser {

thread_local const char* Stage = "";

// The two character sets of the syntax pass.
const wchar_t SkipChars[] = L" \r\n\t";
const wchar_t PostElementSkip[] = L"\r\n";

// A range of the source text, or of decoded characters on the stack; not terminated.
template <class T>
struct String {
    const T* Begin;
    const T* End;
    bool IsSet() const { return Begin != nullptr; }
    size_t Length() const { return size_t(End - Begin); }
    bool ProcessSpecialCharacters(CMemExStack& Stack);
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
    void ParseAttributes(const T*& Cursor, CMemExStack& Stack);
};

}  // namespace XMLParser

using namespace XMLParser;

namespace {

bool In(wchar_t C, const wchar_t* Set) { return C && std::wcschr(Set, C); }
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
    const T* Begin = Cursor;
    for (; *Cursor != L' ' && *Cursor != L'/' && *Cursor != L'>'; ++Cursor)
        if (*Cursor == L'=' || *Cursor == L'?' || *Cursor == 0) return false;
    Name = {Begin, Cursor};
    return Cursor != Begin;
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
        const wchar_t* Name;
        wchar_t Character;
    } Named[] = {{L"amp;", L'&'}, {L"lt;", L'<'}, {L"gt;", L'>'}, {L"apos;", L'\''}, {L"quot;", L'"'}};
    const size_t Length = size_t(Semicolon - Name) + 1;
    for (const auto& N : Named)
        if (std::wcslen(N.Name) == Length &&
            CStrnicmp32(reinterpret_cast<const char32_t*>(Name), reinterpret_cast<const char32_t*>(N.Name), unsigned(Length)) == 0)
            return N.Character;
    return 0;
}

}  // namespace

template <class T>
bool XMLParser::String<T>::ProcessSpecialCharacters(CMemExStack& Stack) {
    const T* Amp = Begin;
    while (Amp != End && *Amp != L'&') ++Amp;
    if (Amp == End) return true;
    T* Out = static_cast<T*>(Stack.Carve(uint32_t(Length() * sizeof(T))));
    T* W = Out;
    for (const T* P = Begin; P != End;) {
        if (*P != L'&') {
            *W++ = *P++;
            continue;
        }
        // A reference needs three more characters, and its ';' before any other '&'.
        const T* Semicolon = nullptr;
        if (End - P >= 4)
            for (const T* Q = P + 1; Q != End && *Q != L'&'; ++Q)
                if (*Q == L';') {
                    Semicolon = Q;
                    break;
                }
        if (!Semicolon) {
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
    return true;
}

template <class T>
void XMLParser::Element<T>::ParseAttributes(const T*& Cursor, CMemExStack& Stack) {
    Stage = "Element Attribute Parser";
    ElementAttribute<T>** Tail = &Attributes;
    for (;;) {
        if (!IsAttributeSpace(*Cursor)) return;
        while (IsAttributeSpace(*Cursor)) ++Cursor;
        if (*Cursor == L'<' || *Cursor == L'>' || *Cursor == L'/' || *Cursor == 0) return;
        const T* NameBegin = Cursor;
        for (; *Cursor != L'='; ++Cursor)
            if (*Cursor == L'>' || *Cursor == L'/' || *Cursor == 0) return;
        if (Cursor == NameBegin) return;
        const T* NameEnd = Cursor++;
        while (*Cursor == L' ') ++Cursor;
        if (*Cursor != L'"' && *Cursor != L'\'') continue;
        const T Quote = *Cursor++;
        const T* ValueBegin = Cursor;
        for (; *Cursor != Quote; ++Cursor)
            if (*Cursor == 0) return;
        auto* A = static_cast<ElementAttribute<T>*>(Stack.Carve(sizeof(ElementAttribute<T>)));
        *A = {nullptr, {NameBegin, NameEnd}, {ValueBegin, Cursor}};
        *Tail = A;
        Tail = &A->Next;
        ++Cursor;
    }
}

// The syntax pass: element records with ranges into the source.
template <class T>
bool templ_parse(const T*& Cursor, Element<T>*& Root, CMemExStack& Stack) {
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
    if (CStrnicmp32(reinterpret_cast<const char32_t*>(Cursor), U"<?xml", 5) == 0) {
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
            String<T> Name;
            if (!ReadName(Cursor, Name)) return Fail();
            if (Name.Length() != Current->Name.Length() ||
                std::wmemcmp(Name.Begin, Current->Name.Begin, Name.Length()) != 0)
                return Fail();
            if (*Cursor != L'>') return Fail();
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
            E->ParseAttributes(Cursor, Stack);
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
            const T* End = Cursor;
            while (*End && *End != L'<' && *End != L'>') ++End;
            if (*End != L'<') return Fail();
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
void templ_preprocess_elements(CMemExStack& Stack, Element<T>* Root, unsigned& Nodes, unsigned& Attribs, size_t& TextBytes) {
    Nodes = Attribs = 0;
    TextBytes = 0;
    auto Count = [&](String<T>& S) {
        S.ProcessSpecialCharacters(Stack);
        TextBytes += (S.Length() + 1) * sizeof(T);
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
// filled at each level.
template <class T>
void templ_process_elements(Element<T>* Root, XNode* Nodes, XAttrib* Attribs, T* TextArea) {
    auto Copy = [&](const String<T>& S) {
        T* Out = TextArea;
        std::memcpy(Out, S.Begin, S.Length() * sizeof(T));
        Out[S.Length()] = 0;
        TextArea += S.Length() + 1;
        return Out;
    };
    std::vector<XNode*> LastAtLevel;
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
        if (size_t(Depth) >= LastAtLevel.size()) LastAtLevel.resize(size_t(Depth) + 1, nullptr);
        if (LastAtLevel[size_t(Depth)]) LastAtLevel[size_t(Depth)]->Next = &N;
        LastAtLevel[size_t(Depth)] = &N;
        if (E->FirstChild) {
            if (size_t(Depth) + 1 >= LastAtLevel.size()) LastAtLevel.resize(size_t(Depth) + 2, nullptr);
            LastAtLevel[size_t(Depth) + 1] = nullptr;
        }
        return true;
    });
}

namespace {

const char32_t* Units(const wchar_t* Text) { return reinterpret_cast<const char32_t*>(Text); }
template <class T>
void Put(StdoutText& Out, const String<T>& S) {
    Out.Append(Units(S.Begin), Units(S.End));
}
void Put(StdoutText& Out, const wchar_t* Text) { Out.Append(Units(Text), nullptr); }

}  // namespace

// The element trace: "=" per level, the name, and an element's lone text on its line.
template <class T>
void LogElements(Element<T>* Root, int) {
    StdoutText Out;
    Walk(Root, [&](Element<T>* E, int Depth) {
        for (int I = 0; I <= Depth; ++I) Out << "=";
        if (E->Name.IsSet()) {
            Out << "<";
            Put(Out, E->Name);
            Out << ">";
            Element<T>* Child = E->FirstChild;
            if (Child && !Child->Name.IsSet() && !Child->Next) {
                Out << ": ";
                Put(Out, Child->Text);
                Out << "\r\n";
                return false;
            }
        } else {
            Out << " -- ";
            Put(Out, E->Text);
        }
        Out << "\r\n";
        return true;
    });
}

void LogNodes(const XNode* Nodes, unsigned Count) {
    StdoutText Out;
    for (unsigned I = 0; I < Count; ++I) {
        Out << "Node contents " << I << ": ";
        Put(Out, Nodes[I].Text);
        Out << "\r\n";
        for (const XAttrib* A = Nodes[I].Attribs; A; A = A->Next) {
            Out << "With attribute ";
            Put(Out, A->Name);
            Out << " = ";
            Put(Out, A->Value);
            Out << "\r\n";
        }
    }
}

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
    if (!templ_parse(Cursor, Top, Stack)) {
        StdoutWrite8("Stream parse error at ");
        StdoutWrite8(Stage);
        StdoutWrite8("\r\n\r\n");
        return false;
    }
    unsigned Nodes = 0, Attribs = 0;
    size_t TextBytes = 0;
    templ_preprocess_elements(Stack, Top, Nodes, Attribs, TextBytes);
    LogElements(Top, 0);
    const size_t NodeBytes = Nodes * sizeof(XNode), AttribBytes = Attribs * sizeof(XAttrib);
    auto* Block = static_cast<char*>(std::malloc(NodeBytes + AttribBytes + TextBytes + 32));
    if (!Block) return false;  // no memory for the document: nothing is read
    auto* NodeArea = reinterpret_cast<XNode*>(Block);
    templ_process_elements(Top, NodeArea, reinterpret_cast<XAttrib*>(Block + NodeBytes),
                           reinterpret_cast<wchar_t*>(Block + NodeBytes + AttribBytes));
    LogNodes(NodeArea, Nodes);
    Memory = Block;
    Root = Nodes ? NodeArea : nullptr;
    return true;
}

// ---- rendering -------------------------------------------------------------------------

namespace {

// The rendering of a list of siblings with their descendants, in order, through an
// explicit stack of the elements whose end tags are still to come.
template <class Emit>
void Render(const XNode* First, Emit&& Out) {
    std::vector<const XNode*> Open;
    const XNode* N = First;
    while (N || !Open.empty()) {
        if (!N) {
            const XNode* E = Open.back();
            Open.pop_back();
            Out(L"</", 2), Out(E->Text, std::wcslen(E->Text)), Out(L">", 1);
            N = E->Next;
        } else if (!N->Text) {
            N = N->Next;  // contributes nothing, nor do its children
        } else if (N->Type == 0) {
            Out(L"<", 1), Out(N->Text, std::wcslen(N->Text)), Out(L">", 1);
            Open.push_back(N);
            N = N->FirstChild;
        } else {
            Out(N->Text, std::wcslen(N->Text));
            N = N->Next;
        }
    }
}

}  // namespace

void RecursiveNodeStringBuilder::CountCharsInnerRecurse(const XNode* First) {
    Render(First, [&](const wchar_t*, size_t Length) { Count += int(Length); });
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
    auto* Out = reinterpret_cast<wchar_t*>(CStringBuffer((unsigned(Builder.Count) + 1) * sizeof(wchar_t)));
    if (!Out) return Empty;
    Builder.Buffer = Builder.Cursor = Out;
    Builder.PrintCharsInnerRecurse(Current->FirstChild);
    *Builder.Cursor = 0;
    return Out;
}
