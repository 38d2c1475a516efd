#include "talvo/URI.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "DebugCallback.h"
#include "talvo/TalvoString.h"

namespace {

// A heap copy of [Begin, End), or null for a null Begin.
char* Duplicate(const char* Begin, const char* End) {
    if (!Begin) return nullptr;
    const size_t Length = size_t(End - Begin);
    auto* Copy = static_cast<char*>(std::malloc(Length + 1));
    if (!Copy) return nullptr;
    std::memcpy(Copy, Begin, Length);
    Copy[Length] = 0;
    return Copy;
}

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

// The last segment of Out goes: at most 2 characters empty it; else it is cut at its
// last "/" from index 1 on, or emptied when there is none.
void RemoveLastSegment(char* Out, size_t& Length) {
    size_t Cut = 0;
    if (Length > 2)
        for (size_t I = Length - 1; I >= 1; --I)
            if (Out[I] == '/') {
                Cut = I;
                break;
            }
    Length = Cut;
    Out[Length] = 0;
}

// Dot-segment removal on a path; without scratch space the path becomes absent.
void RemoveDotSegments(char*& Path) {
    if (!Path) return;
    char* In = CopyToBuffer8(Path, std::strlen(Path));
    char* Out = nullptr;
    size_t Length = 0;
    bool Failed = !In;
    while (!Failed && *In) {
        if (StartsWith(In, "./")) In += 2;
        else if (StartsWith(In, "../")) In += 3;
        else if (std::strcmp(In, "/.") == 0) In[1] = 0;
        else if (StartsWith(In, "/./")) In += 2;
        else if (std::strcmp(In, "/..") == 0) {
            In[1] = 0;
            if (Out) RemoveLastSegment(Out, Length);
        } else if (StartsWith(In, "/../")) {
            In += 3;
            if (Out) RemoveLastSegment(Out, Length);
        } else if (std::strcmp(In, ".") == 0 || std::strcmp(In, "..") == 0) {
            In += std::strlen(In);
        } else {
            if (!Out && !(Out = CStringBuffer(unsigned(std::strlen(In)) + 1))) {
                Failed = true;
                break;
            }
            const char* Slash = std::strchr(In + 1, '/');
            const size_t Segment = Slash ? size_t(Slash - In) : std::strlen(In);
            std::memcpy(Out + Length, In, Segment);
            Length += Segment;
            Out[Length] = 0;
            In += Segment;
        }
    }
    std::free(Path);
    Path = !Failed && Length ? Duplicate(Out, Out + Length) : nullptr;
}

char* ScratchText(const std::string& Text) {
    char* Out = CStringBuffer(unsigned(Text.size()) + 1);
    if (!Out) return const_cast<char*>("");
    std::memcpy(Out, Text.c_str(), Text.size() + 1);
    return Out;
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

void URI::setPort(const char* Text) {
    const long Value = Text ? std::strtol(Text, nullptr, 10) : 0;
    port = Value >= 0 && Value <= 65535 ? uint16_t(Value) : 0;
}

void URI::setAuthority(const char* Text) {
    setAuth(nullptr);
    setHostname(nullptr);
    port = 0;
    const std::string All = Or(Text);
    std::string Rest = All;
    if (const size_t At = All.find('@'); At != std::string::npos) {
        setAuth(All.substr(0, At).c_str());
        Rest = All.substr(At + 1);
    }
    if (const size_t Colon = Rest.find(':'); Colon != std::string::npos) {
        setHostname(Rest.substr(0, Colon).c_str());
        setPort(Rest.c_str() + Colon + 1);
    } else {
        setHostname(Rest.c_str());
    }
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

    std::string Authority;
    bool HasAuthority = false;
    if (P[0] == '/' && P[1] == '/') {
        const char* Begin = P + 2;
        P = Begin + std::strcspn(Begin, "/?#");
        Authority.assign(Begin, P);
        HasAuthority = !Authority.empty();
    }

    char* Cursor = const_cast<char*>(P);
    AdvanceTo8(&Cursor, "?#");
    if (Cursor != P) StoreExactly(path, P, Cursor);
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
        setAuthority(HasAuthority ? Authority.c_str() : nullptr);
        RemoveDotSegments(path);
        if (!HasScheme) setScheme(B.scheme);
    } else if (path) {
        if (*path != '/') {
            const bool BaseHasAuthority = NonEmpty(B.hostname) || NonEmpty(B.auth);
            std::string Merged;
            if (BaseHasAuthority && !NonEmpty(B.path)) {
                Merged = std::string("/") + path;
            } else {
                const std::string BasePath = Or(B.path);
                const size_t Slash = BasePath.rfind('/');
                Merged = (Slash == std::string::npos ? std::string() : BasePath.substr(0, Slash + 1)) + path;
            }
            setPath(Merged.c_str());
        }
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
    std::string Text;
    if (NonEmpty(auth)) Text += std::string(auth) + "@";
    Text += Or(hostname);
    if (port) Text += ":" + std::to_string(port);
    return ScratchText(Text);
}

const char* URI::operator*() const {
    std::string Text;
    if (NonEmpty(scheme)) Text += std::string(scheme) + ":";
    if (NonEmpty(auth) || NonEmpty(hostname)) {
        Text += "//";
        if (NonEmpty(auth)) Text += std::string(auth) + "@";
        Text += Or(hostname);
    }
    if (port) Text += ":" + std::to_string(port);
    if (NonEmpty(path)) Text += (*path == '/' ? "" : "/") + std::string(path);
    if (NonEmpty(query)) Text += "?" + std::string(query);
    if (NonEmpty(fragment)) Text += "#" + std::string(fragment);
    return ScratchText(Text);
}

bool URI::operator==(const URI& Other) const {
    return CStrcmp8(Or(scheme), Or(Other.scheme)) == 0 && CStrcmp8(Or(auth), Or(Other.auth)) == 0 &&
           CStricmp8(Or(hostname), Or(Other.hostname)) == 0 && Port() == Other.Port() &&
           CStricmp8(Or(path), Or(Other.path)) == 0 && CStricmp8(Or(query), Or(Other.query)) == 0 &&
           CStricmp8(Or(fragment), Or(Other.fragment)) == 0;
}
