#include "talvo/TalvoHTTP.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "HttpResponse.h"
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

// The line parser throws its out-of-memory text; to the client that is one more failure.
bool SplitLines(CParserFastLine8& Lines, const char* Text) {
    try {
        return Lines.Parse(Text) != 0;
    } catch (char*) {
        return false;
    }
}

}  // namespace

TalvoHTTP::TalvoHTTP() = default;
TalvoHTTP::~TalvoHTTP() { Release(*this); }

bool ReadHttpResponse(TalvoHTTP& H, HttpConnection& C) {
    double Start = C.Now();
    H.Header = static_cast<char*>(std::malloc(HeadLimit + 4));
    if (!H.Header) return false;
    H.HeaderSize = HeadLimit + 4;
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
    }
    std::memset(H.Body + Got, 0, 4);
    return Got == H.ContentLength;
}

bool TalvoHTTP::Browse(const char* Url) {
    URI Target(Address, Url);
    if (!Target.hostname) return false;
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
    if (Socket.CheckState(SOCKSTATE_Writable, 1.0) != SOCKSTATE_Writable) return false;

    // The request target keeps the query (never the fragment); Host names the host and
    // an explicit port only, never the user information, which is a credential.
    const char* Path = Address.path ? Address.path : "/";
    const char* RequestTarget = Address.query && *Address.query ? CSprintf("%s?%s", Path, Address.query) : Path;
    const char* Host = Address.port ? CSprintf("%s:%i", Address.hostname, int(Address.port)) : Address.hostname;
    const char* Request = CSprintf(
        "GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: TalvoLib simple HTTP\r\nAccept: application/xml,text/xml\r\n"
        "Connection: close\r\n\r\n",
        RequestTarget, Host);
    int Sent = 0;
    Socket.Send(reinterpret_cast<const unsigned char*>(Request), int(std::strlen(Request)), Sent);
    SocketConnection Connection(Socket);
    return ReadHttpResponse(*this, Connection);
}
