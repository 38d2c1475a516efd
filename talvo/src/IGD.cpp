#include "talvo/IGD.h"

#include <cxxabi.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "COutputDevicePrintf.h"
#include "DebugCallback.h"
#include "HeapBlock.h"
#include "SplitLines.h"
#include "UpnpRouterSession.h"
#include "talvo/NetworkSocket.h"
#include "talvo/TalvoHTTP.h"
#include "talvo/TalvoString.h"
#include "talvo/Time.h"
#include "talvo/Unicode.h"
#include "talvo/XML.h"

namespace {

constexpr const char* ProbeRequest = "M-SEARCH * HTTP/1.1\r\nHOST:%s\r\nMAN:\"ssdp:discover\"\r\nMX:2\r\nST:ssdp:all\r\n\r\n";
constexpr const char* RootDeviceSearch =
    "M-SEARCH * HTTP/1.1\r\nHOST:%s\r\nMAN:\"ssdp:discover\"\r\nMX:2\r\nST:upnp:rootdevice\r\n\r\n";
constexpr uint16_t SearchPort = 8060;
constexpr double ListenSeconds = 2.0;
constexpr const char* LocationPrefix = "Location: ";
constexpr unsigned LocationPrefixLength = 10;

// A UDP socket on Address, port 8060 (one try; a failed bind is logged and the search
// goes on from wherever the system sends it), non-blocking. Local receives the endpoint.
void OpenSearchSocket(SocketGeneric& Socket, const IPAddress& Address, IPEndpoint& Local) {
    static_cast<IPAddress&>(Local) = Address;
    Local.port = SearchPort;
    Socket.BindPort(Local, 1, 1);
    Socket.SetNonBlocking();
}

// A search request on the stack rather than in scratch: the texts made while it is still
// read (the endpoint's, the prints) can never wrap onto it.
struct SearchText {
    char Text[192];
};

SearchText SearchRequest(const char* Format) {
    SearchText Request;
    std::snprintf(Request.Text, sizeof Request.Text, Format, *IPEndpoint::SSDPMulticast_v4);
    return Request;
}

bool SendSearch(SocketGeneric& Socket, const char* Request) {
    int Sent = 0;
    return Socket.SendTo(reinterpret_cast<const unsigned char*>(Request), int(std::strlen(Request)), Sent,
                         IPEndpoint::SSDPMulticast_v4);
}

// One datagram of at most Size bytes into Buffer (Size + 1 bytes), terminated; false
// when none is waiting.
bool ReceiveDatagram(SocketGeneric& Socket, char* Buffer, int Size) {
    int Got = 0;
    if (!Socket.Recv(reinterpret_cast<unsigned char*>(Buffer), Size, Got) || Got <= 0) return false;
    Buffer[Got] = 0;
    return true;
}

// The socket is closed on every way out, an exception from a log callback included.
struct ClosedAtEnd {
    SocketGeneric& Socket;
    ~ClosedAtEnd() { Socket.Close(); }
};

// Listens through the 2-second window, one datagram of at most Size bytes a millisecond,
// until OnDatagram says the search is over (then true); closes the socket either way.
template <int Size, class Handler>
bool ListenWindow(SocketGeneric& Socket, Handler OnDatagram) {
    ClosedAtEnd Closing{Socket};
    char Datagram[Size + 1];
    bool Over = false;
    const double Start = FPlatformTime::InitTiming();
    while (!Over && FPlatformTime::InitTiming() - Start < ListenSeconds) {
        usleep(1000);
        if (ReceiveDatagram(Socket, Datagram, Size)) Over = OnDatagram(Datagram);
    }
    return Over;
}

bool HasHttpScheme(const URI& Location) { return CStricmp8(Location.scheme ? Location.scheme : "", "http") == 0; }

static_assert(sizeof(wchar_t) == sizeof(char32_t));

// The parser's text is wchar_t and the 32-bit text functions take char32_t: the units are
// copied, never read through a pointer of the other type.
constexpr unsigned LongestName = 15;  // "serviceList" and the other names fit

bool NamedNoCase(const wchar_t* Text, const char32_t* Name) {
    char32_t Copy[LongestName + 1];
    unsigned N = 0;
    while (N < LongestName && Text[N]) ++N;
    if (Text[N]) return false;  // longer than any name looked for
    std::memcpy(Copy, Text, N * sizeof(char32_t));
    Copy[N] = 0;
    return CStricmp32(Copy, Name) == 0;
}

const CParserFastXML::Node<wchar_t>* FirstElementNamed(const CParserFastXML::Node<wchar_t>* First,
                                                       const char32_t* Name) {
    for (const CParserFastXML::Node<wchar_t>* Node = First; Node; Node = Node->Next)
        if (Node->Type == 0 && Node->Text && NamedNoCase(Node->Text, Name)) return Node;
    return nullptr;
}

// Text of Count units of one type copied into a fresh heap block of the other, with
// its terminator; null without memory.
template <class To, class From>
To* CopiedUnits(const From* Text, size_t Count) {
    static_assert(sizeof(To) == sizeof(From));
    if (Count >= SIZE_MAX / sizeof(To)) return nullptr;
    auto* Copy = static_cast<To*>(std::malloc((Count + 1) * sizeof(To)));
    if (!Copy) return nullptr;
    std::memcpy(Copy, Text, Count * sizeof(To));
    Copy[Count] = 0;
    return Copy;
}

// The content of each service element of the root device; a missing level ends quietly.
void PrintRootServices(const CParserFastXML& Parser) {
    const auto* Root = FirstElementNamed(Parser.Root, U"root");
    const auto* Device = Root ? FirstElementNamed(Root->FirstChild, U"device") : nullptr;
    const auto* List = Device ? FirstElementNamed(Device->FirstChild, U"serviceList") : nullptr;
    if (!List) return;
    for (const auto* Service = FirstElementNamed(List->FirstChild, U"service"); Service;
         Service = FirstElementNamed(Service->Next, U"service")) {
        CParserFastXML::Browser Browser;
        Browser.Current = Service;
        const wchar_t* Wide = *Browser;
        HeapBlock<char32_t> Content{CopiedUnits<char32_t>(Wide, std::wcslen(Wide))};
        if (!Content.Units) continue;  // no memory for this line
        StdoutText Line;
        Line << "Found service ";
        Line.Append(Content.Units, Content.Units + CStrlen32(Content.Units));
        Line << " in root device\r\n";
    }
}

}  // namespace

UpnpRouterSession::~UpnpRouterSession() { std::free(RootDesc); }

bool UpnpRouterSession::ResolveLocalAddress() {
    SocketGeneric::Init();
    LocalAddress = SocketGeneric::ResolveHostname("", false, false);
    return LocalAddress != IPAddress::Any;
}

bool UpnpRouterSession::GetDeviceRootDescLocation() {
    SocketGeneric Socket(false);
    IPEndpoint Local;
    OpenSearchSocket(Socket, LocalAddress, Local);
    SendSearch(Socket, SearchRequest(RootDeviceSearch).Text);
    return ListenWindow<4096>(Socket, [this](const char* Datagram) {
        if (!SplitLines(LineParser, Datagram)) return false;
        for (uint32_t I = 0; I < LineParser.LineCount; ++I) {
            const char* Line = LineParser.Lines[I];
            StdoutWrite8(Line);
            StdoutWrite8("\n");
            if (CStrnicmp8(Line, LocationPrefix, LocationPrefixLength) == 0)
                Location = URI(Line + LocationPrefixLength);
        }
        return HasHttpScheme(Location);
    });
}

bool UpnpRouterSession::DownloadRootDesc() {
    TalvoHTTP Http;
    if (!Http.Browse(*Location)) return false;
    RootDescLength = 0;
    if (!Http.Body || Http.ContentLength <= 0) return false;
    const auto* Bytes = reinterpret_cast<const unsigned char*>(Http.Body);
    int Length = Http.ContentLength;
    if ((Bytes[0] == 0xFE && Bytes[1] == 0xFF) || (Bytes[0] == 0xFF && Bytes[1] == 0xFE)) return false;
    const char* Text = Http.Body;
    if (Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF) {
        Text += 3;
        Length -= 3;
    }
    const unsigned Count = UTF8_DecodedLen32(Text);
    if (Count == 0 || Count >= unsigned(INT_MAX / 4)) return false;
    const int Size = int(Count + 1) * 4;
    auto* Decoded = static_cast<char32_t*>(std::malloc(size_t(Size)));
    if (!Decoded) return false;
    std::free(RootDesc);
    RootDesc = Decoded;
    RootDescSize = Size;
    RootDescLength = UTF8_Decode32(RootDesc, Count + 1, Text);
    // The whole body, not only what comes before a zero byte inside it.
    return RootDescLength == unsigned(Length);
}

namespace {

void Probe() {
    const SearchText Search = SearchRequest(ProbeRequest);
    const char* Request = Search.Text;
    SocketGeneric::Init();
    const IPAddress Address = SocketGeneric::ResolveHostname("", false, false);
    SocketGeneric Socket(false);
    IPEndpoint Local;
    OpenSearchSocket(Socket, Address, Local);
    char Bound[96];
    std::snprintf(Bound, sizeof Bound, "== Bound to %s\n", *Local);
    StdoutWrite8(Bound);
    if (!SendSearch(Socket, Request)) {
        Socket.Close();
        return;
    }
    StdoutWrite8(CSprintf("== Sent request:\n%s\n", Request));
    ListenWindow<1024>(Socket, [](const char* Datagram) {
        StdoutWrite8(CSprintf("==PACKET START\n%s\n==PACKET END\n", Datagram));
        return false;  // every answer of the window is printed
    });
}

}  // namespace

void GetSSDP() {
    try {
        Probe();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

namespace {

int DiscoverGateway() {
    UpnpRouterSession Session;
    if (!Session.ResolveLocalAddress()) {
        DebugCallback("Unable to resolve local network address", EDbg_UPnP);
        return 0;
    }
    if (!Session.GetDeviceRootDescLocation()) {
        DebugCallback("Unable to find UPnP Root device descriptor", EDbg_UPnP);
        return 0;
    }
    if (!Session.DownloadRootDesc()) {
        DebugCallback("Unable to download UPnP Root device descriptor", EDbg_UPnP);
        return 0;
    }
    HeapBlock<wchar_t> Description{CopiedUnits<wchar_t>(Session.RootDesc, CStrlen32(Session.RootDesc))};
    CParserFastXML Parser;
    if (!Description.Units || !Parser.Parse(Description.Units)) {
        DebugCallback("Unable to parse UPnP Root device descriptor", EDbg_UPnP);
        return 0;
    }
    PrintRootServices(Parser);
    return 0;
}

}  // namespace

// The C entry points let no exception out: a failed allocation deep inside ends the call.
int SetUpnpPort() {
    try {
        return DiscoverGateway();
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread must unwind to its end
    } catch (...) {
        return 0;
    }
}
