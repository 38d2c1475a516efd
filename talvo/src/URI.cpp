#include "talvo/URI.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "DebugCallback.h"
#include "talvo/TalvoString.h"

// No heap block is made for anything but the components themselves: without memory a
// component is absent, and no exception leaves the class.
namespace {

// A heap copy of [Begin, End), or null for a null Begin or without memory.
char* Duplicate(const char* Begin, const char* End) {
    if (!Begin) return nullptr;
    const size_t Length = size_t(End - Begin);
    auto* Copy = static_cast<char*>(std::malloc(Length + 1));
    if (!Copy) return nullptr;
    std::memcpy(Copy, Begin, Length);
    Copy[Length] = 0;
    return Copy;
}

// A copy of a non-empty [Begin, End); an empty range is absent.
char* DuplicateNonEmpty(const char* Begin, const char* End) { return Begin != End ? Duplicate(Begin, End) : nullptr; }

// The copy is made before the old string goes, so a text inside it stays readable.
void Store(char*& Member, const char* Text) {
    if (Text == Member) return;
    char* Copy = Text && *Text ? Duplicate(Text, Text + std::strlen(Text)) : nullptr;
    std::free(Member);
    Member = Copy;
}

// Parse alone keeps a present but empty component.
void StoreExactly(char*& Member, const char* Begin, const char* End) {
    std::free(Member);
    Member = Duplicate(Begin, End);
}

void Lower(char* Text) {
    for (; Text && *Text; ++Text)
        if (*Text >= 'A' && *Text <= 'Z') *Text = char(*Text + 32);
}

const char* Or(const char* Text) { return Text ? Text : ""; }
bool NonEmpty(const char* Text) { return Text && *Text; }
bool StartsWith(const char* Text, const char* Prefix) { return std::strncmp(Text, Prefix, std::strlen(Prefix)) == 0; }
bool HasClass(char C, unsigned short Classes) { return CGetCharType(unsigned(int(static_cast<signed char>(C)))) & Classes; }

const char* FindIn(const char* Begin, const char* End, char C) {
    const void* Found = std::memchr(Begin, C, size_t(End - Begin));
    return static_cast<const char*>(Found);
}

// The decimal value as strtol reads it; anything outside 0 to 65535 is 0.
uint16_t PortValue(const char* Text) {
    const long Value = Text ? std::strtol(Text, nullptr, 10) : 0;
    return Value >= 0 && Value <= 65535 ? uint16_t(Value) : 0;
}

// user@host:port from [Begin, End), which ends where the authority does (at a
// terminator, "/", "?" or "#"), so the port can be read up to its first non-digit.
// The new parts are made before the old ones go, so the text may lie inside them.
void AssignAuthority(URI& U, const char* Begin, const char* End) {
    const char* At = FindIn(Begin, End, '@');
    const char* Host = At ? At + 1 : Begin;
    const char* Colon = FindIn(Host, End, ':');
    char* NewAuth = At ? DuplicateNonEmpty(Begin, At) : nullptr;
    char* NewHost = DuplicateNonEmpty(Host, Colon ? Colon : End);
    const uint16_t NewPort = Colon ? PortValue(Colon + 1) : 0;
    std::free(U.auth);
    std::free(U.hostname);
    U.auth = NewAuth;
    U.hostname = NewHost;
    U.port = NewPort;
}

// The last segment of the output [Out, Out + Length) goes: at most 2 characters empty
// it; else it is cut at its last "/" from index 1 on, or emptied when there is none.
size_t WithoutLastSegment(const char* Out, size_t Length) {
    if (Length > 2)
        for (size_t I = Length - 1; I >= 1; --I)
            if (Out[I] == '/') return I;
    return 0;
}

// Dot-segment removal on a path; without scratch space the path becomes absent. The
// output never outgrows the input consumed so far, so it is built at the front of the
// same scratch copy, behind the input, and only the input is ever terminated.
void RemoveDotSegments(char*& Path) {
    if (!Path) return;
    char* In = CopyToBuffer8(Path, unsigned(std::strlen(Path)));
    char* const Out = In;
    size_t Length = 0;
    while (In && *In) {
        if (StartsWith(In, "./")) In += 2;
        else if (StartsWith(In, "../")) In += 3;
        else if (std::strcmp(In, "/.") == 0) In[1] = 0;
        else if (StartsWith(In, "/./")) In += 2;
        else if (std::strcmp(In, "/..") == 0) {
            In[1] = 0;
            Length = WithoutLastSegment(Out, Length);
        } else if (StartsWith(In, "/../")) {
            In += 3;
            Length = WithoutLastSegment(Out, Length);
        } else if (std::strcmp(In, ".") == 0 || std::strcmp(In, "..") == 0) {
            In += std::strlen(In);
        } else {
            const char* Slash = std::strchr(In + 1, '/');
            const size_t Segment = Slash ? size_t(Slash - In) : std::strlen(In);
            std::memmove(Out + Length, In, Segment);
            Length += Segment;
            In += Segment;
        }
    }
    std::free(Path);
    Path = In ? DuplicateNonEmpty(Out, Out + Length) : nullptr;
}

// Text built in two passes over the same steps: the first only counts, the second
// writes into one scratch string of exactly that size.
class TextBuilder {
public:
    template <class Steps>
    static const char* Build(Steps&& Write) {
        TextBuilder Count;
        Write(Count);
        TextBuilder Text;
        Text.Out = CStringBuffer(unsigned(Count.Length) + 1);
        if (!Text.Out) return "";
        Write(Text);
        Text.Out[Text.Length] = 0;
        return Text.Out;
    }
    TextBuilder& operator<<(const char* Part) {
        const size_t N = std::strlen(Part);
        if (Out) std::memcpy(Out + Length, Part, N);
        Length += N;
        return *this;
    }
    TextBuilder& operator<<(uint16_t Number) {
        char Digits[6];
        char* First = Digits + sizeof Digits;
        *--First = 0;
        do *--First = char('0' + Number % 10);
        while (Number /= 10);
        return *this << static_cast<const char*>(First);
    }

private:
    char* Out = nullptr;
    size_t Length = 0;
};

void WriteAuthority(TextBuilder& Text, const URI& U) {
    if (NonEmpty(U.auth)) Text << U.auth << "@";
    Text << Or(U.hostname);
}

// A relative path joined to the base's: "/" and the path when the base has an authority
// and no path, else the base's path up to its last "/" and the path. Without memory the
// path is absent.
void MergeWithBasePath(char*& Path, const URI& Base) {
    const char* Prefix = "/";
    size_t PrefixLength = 1;
    if (NonEmpty(Base.path) || !(NonEmpty(Base.hostname) || NonEmpty(Base.auth))) {
        Prefix = Or(Base.path);
        const char* Slash = std::strrchr(Prefix, '/');
        PrefixLength = Slash ? size_t(Slash - Prefix) + 1 : 0;
    }
    const size_t Length = std::strlen(Path);
    auto* Merged = static_cast<char*>(std::malloc(PrefixLength + Length + 1));
    if (Merged) {
        std::memcpy(Merged, Prefix, PrefixLength);
        std::memcpy(Merged + PrefixLength, Path, Length + 1);
    }
    std::free(Path);
    Path = Merged;
}

}  // namespace

URI::URI(const char* Text) { Parse(Text); }

URI::URI(const URI& Base, const char* Text) : URI(Base) {
    if (Text) Parse(Text);
}

URI::URI(const URI& Other) { *this = Other; }

URI::URI(URI&& Other) noexcept
    : scheme(Other.scheme), auth(Other.auth), hostname(Other.hostname), port(Other.port), path(Other.path),
      query(Other.query), fragment(Other.fragment) {
    Other.scheme = Other.auth = Other.hostname = Other.path = Other.query = Other.fragment = nullptr;
    Other.port = 0;
}

URI& URI::operator=(const URI& Other) {
    if (this == &Other) return *this;
    setScheme(Other.scheme);
    setAuth(Other.auth);
    setHostname(Other.hostname);
    port = Other.port;
    setPath(Other.path);
    setQuery(Other.query);
    setFragment(Other.fragment);
    return *this;
}

URI::~URI() {
    for (char* S : {scheme, auth, hostname, path, query, fragment}) std::free(S);
}

void URI::setScheme(const char* Text) {
    Store(scheme, Text);
    Lower(scheme);
}
void URI::setAuth(const char* Text) { Store(auth, Text); }
void URI::setHostname(const char* Text) { Store(hostname, Text); }
void URI::setPath(const char* Text) { Store(path, Text); }
void URI::setQuery(const char* Text) { Store(query, Text); }
void URI::setFragment(const char* Text) { Store(fragment, Text); }

void URI::setPort(const char* Text) { port = PortValue(Text); }

void URI::setAuthority(const char* Text) {
    const char* All = Or(Text);
    AssignAuthority(*this, All, All + std::strlen(All));
}

void URI::Parse(const char* Text) {
    DebugCallback("== Parsing URI:", EDbg_DevChannel | EDbg_URI);
    DebugCallback(Text, EDbg_DevChannel | EDbg_URI);
    URI B(static_cast<URI&&>(*this));

    const char* P = Text;
    while (*P && HasClass(*P, CF_SPACE)) ++P;

    bool HasScheme = false;
    if (HasClass(*P, CF_UPPER | CF_LOWER)) {
        const char* Q = P;
        while (*Q && (HasClass(*Q, CF_UPPER | CF_LOWER | CF_DIGIT) || std::strchr("+-.", *Q))) ++Q;
        if (*Q == ':') {
            StoreExactly(scheme, P, Q);
            Lower(scheme);
            HasScheme = true;
            P = Q + 1;
        }
    }

    const char* AuthorityBegin = P;
    if (P[0] == '/' && P[1] == '/') {
        AuthorityBegin = P + 2;
        P = AuthorityBegin + std::strcspn(AuthorityBegin, "/?#");
    }
    const char* const AuthorityEnd = P;
    const bool HasAuthority = AuthorityBegin != AuthorityEnd;

    // What the text holds decides the resolution, also when a copy found no memory.
    char* Cursor = const_cast<char*>(P);
    AdvanceTo8(&Cursor, "?#");
    const bool HasPath = Cursor != P;
    if (HasPath) StoreExactly(path, P, Cursor);
    P = Cursor;
    bool HasQuery = false;
    if (*P == '?') {
        const char* End = P + 1 + std::strcspn(P + 1, "#");
        StoreExactly(query, P + 1, End);
        HasQuery = true;
        P = End;
    }
    if (*P == '#') StoreExactly(fragment, P + 1, P + 1 + std::strlen(P + 1));

    auto TakeAuthorityFrom = [&](const URI& From) {
        setAuth(From.auth);
        setHostname(From.hostname);
        port = From.port;
    };
    if (HasScheme || HasAuthority) {
        AssignAuthority(*this, AuthorityBegin, AuthorityEnd);
        RemoveDotSegments(path);
        if (!HasScheme) setScheme(B.scheme);
    } else if (HasPath) {
        if (path && *path != '/') MergeWithBasePath(path, B);
        RemoveDotSegments(path);
        setScheme(B.scheme);
        TakeAuthorityFrom(B);
    } else {
        if (B.path) StoreExactly(path, B.path, B.path + std::strlen(B.path));
        if (!HasQuery && B.query) StoreExactly(query, B.query, B.query + std::strlen(B.query));
        setScheme(B.scheme);
        TakeAuthorityFrom(B);
    }
}

uint16_t URI::Port() const { return port ? port : DefaultPort(Or(scheme)); }

uint16_t URI::DefaultPort(const char* Scheme) {
    struct Entry {
        uint16_t Port;
        const char* Name;
    };
    static const Entry entries[14] = {{21, "ftp"},   {22, "ssh"},   {23, "telnet"},  {80, "http"},   {119, "nntp"},
                                      {389, "ldap"}, {443, "https"}, {554, "rtsp"},  {636, "ldaps"}, {5060, "sip"},
                                      {5061, "sips"}, {5222, "xmpp"}, {7777, "unreal"}, {9418, "git"}};
    char Name[16];
    CStrcpy8_s(Name, sizeof Name, Scheme ? Scheme : "");
    if (std::strlen(Name) > 7) return 0;
    Lower(Name);
    for (const Entry& E : entries)
        if (std::strcmp(Name, E.Name) == 0) return E.Port;
    return 0;
}

const char* URI::Authority() const {
    return TextBuilder::Build([this](TextBuilder& Text) {
        WriteAuthority(Text, *this);
        if (port) Text << ":" << port;
    });
}

const char* URI::operator*() const {
    return TextBuilder::Build([this](TextBuilder& Text) {
        if (NonEmpty(scheme)) Text << scheme << ":";
        if (NonEmpty(auth) || NonEmpty(hostname)) WriteAuthority(Text << "//", *this);
        if (port) Text << ":" << port;
        if (NonEmpty(path)) Text << (*path == '/' ? "" : "/") << path;
        if (NonEmpty(query)) Text << "?" << query;
        if (NonEmpty(fragment)) Text << "#" << fragment;
    });
}

bool URI::operator==(const URI& Other) const {
    return CStrcmp8(Or(scheme), Or(Other.scheme)) == 0 && CStrcmp8(Or(auth), Or(Other.auth)) == 0 &&
           CStricmp8(Or(hostname), Or(Other.hostname)) == 0 && Port() == Other.Port() &&
           CStricmp8(Or(path), Or(Other.path)) == 0 && CStricmp8(Or(query), Or(Other.query)) == 0 &&
           CStricmp8(Or(fragment), Or(Other.fragment)) == 0;
}
