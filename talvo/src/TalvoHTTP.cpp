#include "talvo/TalvoHTTP.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DebugCallback.h"
#include "HeapBlock.h"
#include "HttpResponse.h"
#include "SplitLines.h"
#include "WallClock.h"
#include "talvo/Line.h"
#include "talvo/NetworkSocket.h"
#include "talvo/TalvoString.h"
#include "talvo/Time.h"

namespace {

constexpr int HeadLimit = 2048;
constexpr double Patience = 1.0;  // seconds without data before giving up

class SocketConnection final : public HttpConnection {
public:
    explicit SocketConnection(SocketGeneric& S) : Socket(S) {}
    bool Recv(unsigned char* Buffer, int Size, int& Got) override { return Socket.Recv(Buffer, Size, Got); }
    double Now() override { return WallClockSeconds(); }
    void Pause() override { usleep(5000); }

private:
    SocketGeneric& Socket;
};

// The socket is closed on every way out.
struct Closing {
    SocketGeneric& Socket;
    ~Closing() { Socket.Close(); }
};

void Release(TalvoHTTP& H) {
    std::free(H.Header);
    std::free(H.Body);
    H.Header = H.Body = nullptr;
    H.HeaderSize = H.BodySize = H.ContentLength = 0;
}

}  // namespace

TalvoHTTP::TalvoHTTP() = default;
TalvoHTTP::~TalvoHTTP() { Release(*this); }

namespace {

// Past the deadline, or a deadline that is not a number: the exchange has run out of time.
bool Expired(HttpConnection& C, double Deadline) { return !(C.Now() <= Deadline); }

}  // namespace

bool ReadHttpResponse(TalvoHTTP& H, HttpConnection& C, double Deadline) {
    double Start = C.Now();
    H.Header = static_cast<char*>(std::malloc(HeadLimit + 4));
    if (!H.Header) return false;
    H.HeaderSize = HeadLimit + 4;
    H.Header[0] = 0;  // a valid, empty head until the first bytes arrive
    int Received = 0, BodyStart = -1;
    for (;;) {
        int Got = 0;
        if (C.Recv(reinterpret_cast<unsigned char*>(H.Header) + Received, HeadLimit - Received, Got)) {
            if (Got == 0) return false;  // the server closed
            Start = C.Now();
            Received += Got;
            H.Header[Received] = 0;
            const char* Crlf = CStrstr8(H.Header, "\r\n\r\n");
            const char* Lf = CStrstr8(H.Header, "\n\n");
            if (Crlf && (!Lf || Crlf < Lf)) {
                const int K = int(Crlf - H.Header);
                H.Header[K + 2] = H.Header[K + 3] = 0;
                BodyStart = K + 4;
                break;
            }
            if (Lf) {
                const int K = int(Lf - H.Header);
                H.Header[K + 1] = 0;
                BodyStart = K + 2;
                break;
            }
        } else if (C.Now() - Start > Patience) {
            return false;
        }
        if (Expired(C, Deadline)) return false;
        C.Pause();
        if (Received >= HeadLimit) return false;
    }

    CParserFastLine8 Lines;
    if (!SplitLines(Lines, H.Header)) return false;
    for (char** Line = Lines.Lines; *Line && H.ContentLength == 0; ++Line)
        if (CStrnicmp8(*Line, "Content-Length: ", 16) == 0) {
            const long Value = std::strtol(*Line + 16, nullptr, 10);
            H.ContentLength = Value > INT_MAX ? INT_MAX : Value < INT_MIN ? INT_MIN : int(Value);
        }
    // A length that leaves no room for the four closing zero bytes cannot be held.
    if (H.ContentLength <= 0 || H.ContentLength > INT_MAX - 4) return false;
    H.Body = static_cast<char*>(std::malloc(size_t(H.ContentLength) + 4));
    if (!H.Body) return false;
    H.BodySize = H.ContentLength + 4;
    int Got = Received - BodyStart < H.ContentLength ? Received - BodyStart : H.ContentLength;
    std::memcpy(H.Body, H.Header + BodyStart, size_t(Got));
    while (Got < H.ContentLength) {
        int N = 0;
        if (C.Recv(reinterpret_cast<unsigned char*>(H.Body) + Got, H.ContentLength - Got, N)) {
            if (N == 0) break;
            Start = C.Now();
            Got += N;
        } else if (C.Now() - Start > Patience) {
            break;
        } else {
            C.Pause();
        }
        if (Got < H.ContentLength && Expired(C, Deadline)) break;
    }
    std::memset(H.Body + Got, 0, 4);
    return Got == H.ContentLength;
}

namespace {

// A space or a control character would end the request line early or start a header
// line of the URL's making.
bool SafeOnTheWire(const char* Text) {
    for (const unsigned char* C = reinterpret_cast<const unsigned char*>(Text ? Text : ""); *C; ++C)
        if (*C <= 0x20 || *C == 0x7F) return false;
    return true;
}

// The GET request for A, on the heap (the caller frees it), or null without memory. It
// is built from the URI's own heap strings, so a long path cannot overwrite itself.
// The request target keeps the query (never the fragment); Host names the host and an
// explicit port only, never the user information, which is a credential.
char* BuildRequest(const URI& A) {
    char Port[8] = "";
    if (A.port) std::snprintf(Port, sizeof Port, ":%u", unsigned(A.port));
    const char* Path = A.path ? A.path : "/";
    const bool WithQuery = A.query && *A.query;
    const char* Parts[] = {"GET ",
                           Path,
                           WithQuery ? "?" : "",
                           WithQuery ? A.query : "",
                           " HTTP/1.1\r\nHost: ",
                           A.hostname,
                           Port,
                           "\r\nUser-Agent: TalvoLib simple HTTP\r\nAccept: application/xml,text/xml\r\n"
                           "Connection: close\r\n\r\n"};
    // Each part is an object in memory, so their sum cannot wrap the address space.
    size_t Total = 0;
    for (const char* Part : Parts) Total += std::strlen(Part);
    auto* Request = static_cast<char*>(std::malloc(Total + 1));
    if (!Request) return nullptr;
    char* End = Request;
    for (const char* Part : Parts) {
        const size_t Length = std::strlen(Part);
        std::memcpy(End, Part, Length);
        End += Length;
    }
    *End = 0;
    return Request;
}

// Sends all of Data before the deadline, waiting while the socket's queue is full.
bool SendAll(SocketGeneric& Socket, const char* Data, size_t Length, double Deadline) {
    while (Length > 0) {
        const int Chunk = Length > size_t(INT_MAX) ? INT_MAX : int(Length);
        int Sent = 0;
        if (Socket.Send(reinterpret_cast<const unsigned char*>(Data), Chunk, Sent) && Sent > 0) {
            Data += Sent;
            Length -= size_t(Sent);
            continue;
        }
        if (Sent < 0 && !SocketBSD::IsNonBlocking(Socket.LastResult)) return false;
        const double Left = Deadline - WallClockSeconds();
        if (!(Left > 0) || Socket.CheckState(SOCKSTATE_Writable, Left) != SOCKSTATE_Writable) return false;
    }
    return true;
}

}  // namespace

bool TalvoHTTP::Browse(const char* Url) {
    URI Target(Address, Url);
    if (!Target.hostname) return false;
    if (!SafeOnTheWire(Target.path) || !SafeOnTheWire(Target.query) || !SafeOnTheWire(Target.hostname)) {
        DebugCallback("HTTP request refused: a space or control character in the URL", EDbg_Network | EDbg_Error);
        return false;
    }
    const double Deadline = WallClockSeconds() + Timeout;
    Address = Target;
    if (!Address.hostname) return false;  // the copy found no memory: never this machine's own name
    Release(*this);
    SocketGeneric::Init();
    SocketGeneric Socket(true);
    Closing Guard{Socket};
    IPEndpoint Remote{SocketGeneric::ResolveHostname(Address.hostname, false, false), 0};
    Remote.port = Address.Port() ? Address.Port() : 80;
    if (static_cast<const IPAddress&>(Remote) == IPAddress::Any) return false;
    Socket.SetNonBlocking();
    Socket.Connect(Remote);
    const double Left = Deadline - WallClockSeconds();
    if (!(Left > 0)) return false;
    if (Socket.CheckState(SOCKSTATE_Writable, Left < 1.0 ? Left : 1.0) != SOCKSTATE_Writable) return false;
    HeapBlock<char> Request{BuildRequest(Address)};
    if (!Request.Units || !SendAll(Socket, Request.Units, std::strlen(Request.Units), Deadline)) return false;
    SocketConnection Connection(Socket);
    return ReadHttpResponse(*this, Connection, Deadline);
}
