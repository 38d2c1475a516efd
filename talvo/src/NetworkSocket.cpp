/*
 * Wraps the system's socket calls for UDP and TCP: a method makes its call on the descriptor in
 * Socket, leaves a code in LastResult and reports success as a bool or a port. Endpoints go out
 * through ToRecord and come back through FromRecord, so callers work with host-order words and the
 * kernel with network-order bytes. GIPv6 is read both when the socket is created and at every
 * outgoing conversion, so it must not change while a socket is in use. LastResult holds errno
 * after transfers, Connect and Listen, but the raw 0 or -1 after the option calls, bind and close.
 */
#include "talvo/NetworkSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "DebugCallback.h"
#include "SocketWait.h"
#include "WallClock.h"
#include "talvo/TalvoString.h"
#include "talvo/Time.h"

// Linux reports an ICMP port-unreachable answer to an earlier datagram as ECONNREFUSED.
const int SocketBSD::EPortUnreach = ECONNREFUSED;
const char* SocketBSD::API = "Sockets";
const int SocketGeneric::Error = -1;
const int SocketGeneric::InvalidSocket = -1;

namespace {

// Set by the first Init of any thread, which alone writes the message.
std::atomic<int> FirstSocket{0};

// The operating system's address record for an endpoint, in the family GIPv6 chooses.
struct Record {
    // Room for either family, zeroed so that fields ToRecord leaves alone, such as the IPv6 scope
    // and flow label, go out as 0.
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    sockaddr* Address() { return reinterpret_cast<sockaddr*>(&Storage); }
};

Record ToRecord(const IPEndpoint& E) {
    Record R;
    if (GIPv6) {
        auto* A = reinterpret_cast<sockaddr_in6*>(&R.Storage);
        A->sin6_family = AF_INET6;
        A->sin6_port = htons(E.port);
        for (int I = 0; I < 4; ++I) {
            const uint32_t Word = htonl(E.words[3 - I]);
            std::memcpy(A->sin6_addr.s6_addr + 4 * I, &Word, 4);
        }
        R.Length = sizeof(sockaddr_in6);
    } else {
        auto* A = reinterpret_cast<sockaddr_in*>(&R.Storage);
        A->sin_family = AF_INET;
        A->sin_port = htons(E.port);
        A->sin_addr.s_addr = htonl(E.words[0]);
        R.Length = sizeof(sockaddr_in);
    }
    return R;
}

// Goes by the family in the record, not by GIPv6. An IPv4 address gets 0xffff in words[1], the
// mapped form; a zeroed record takes that branch too and gives port 0.
void FromRecord(const sockaddr_storage& S, IPEndpoint& E) {
    if (S.ss_family == AF_INET6) {
        const auto* A = reinterpret_cast<const sockaddr_in6*>(&S);
        for (int I = 0; I < 4; ++I) {
            uint32_t Word;
            std::memcpy(&Word, A->sin6_addr.s6_addr + 4 * I, 4);
            E.words[3 - I] = ntohl(Word);
        }
        E.port = ntohs(A->sin6_port);
    } else {
        const auto* A = reinterpret_cast<const sockaddr_in*>(&S);
        E.words[0] = ntohl(A->sin_addr.s_addr), E.words[1] = 0xffff, E.words[2] = E.words[3] = 0;
        E.port = ntohs(A->sin_port);
    }
}

// For options whose value is an int. errno is left as setsockopt set it, so a caller can still
// read it.
bool SetOption(SocketBSD& S, int Level, int Name, int Value) {
    S.LastResult = setsockopt(S.Socket, Level, Name, &Value, sizeof Value);
    return S.LastResult == 0;
}

// 0 on success, else errno: the record of a failed transfer.
bool Transferred(SocketBSD& S, int Result, int& Count) {
    // Count is -1 after a failure. A result of 0 counts as success, so callers must look at Count
    // as well.
    Count = Result;
    S.LastResult = Result < 0 ? errno : 0;
    return Result >= 0;
}

}  // namespace

bool SocketBSD::SetNonBlocking() {
    const int Flags = fcntl(Socket, F_GETFL, 0);
    // Adds the flag to those already set. A failed read counts as 0, because -1 would switch on
    // every bit.
    LastResult = fcntl(Socket, F_SETFL, (Flags < 0 ? 0 : Flags) | O_NONBLOCK);
    return LastResult == 0;
}

bool SocketBSD::SetReuseAddr(bool On) { return SetOption(*this, SOL_SOCKET, SO_REUSEADDR, On ? 1 : 0); }

bool SocketBSD::SetLinger() {
    // On with a time of 0: closing a TCP connection discards unsent data and resets it instead of
    // finishing in the background.
    const linger L{1, 0};
    LastResult = setsockopt(Socket, SOL_SOCKET, SO_LINGER, &L, sizeof L);
    return LastResult == 0;
}

bool SocketBSD::SetRecvErr() {
    if (SetOption(*this, IPPROTO_IP, IP_RECVERR, 1)) return true;
    DebugCallback("setsockopt with IP_RECVERR failed", EDbg_Network);
    return false;
}

// Codes that mean "not yet" on a non-blocking socket: nothing to transfer now, or a connect still
// under way.
bool SocketBSD::IsNonBlocking(int Code) { return Code == EAGAIN || Code == EALREADY || Code == EINPROGRESS; }

int SocketBSD::ErrorCode() { return errno; }

const char* SocketBSD::ErrorText(int Code) {
    // -1 stands for the current errno, so such a call must come before anything that could
    // overwrite it.
    if (Code == -1) Code = errno;
    static const struct {
        int Code;
        const char* Text;
    } Names[] = {{0, "NO_ERROR"},      {1, "HOST_NOT_FOUND"},   {2, "TRY_AGAIN"},        {3, "NO_RECOVERY"},
                 {4, "EINTR"},         {9, "EBADF"},            {11, "EWOULDBLOCK"},     {13, "EACCES"},
                 {14, "EFAULT"},       {22, "EINVAL"},          {24, "EMFILE"},          {36, "ENAMETOOLONG"},
                 {39, "ENOTEMPTY"},    {40, "ELOOP"},           {66, "EREMOTE"},         {87, "EUSERS"},
                 {88, "ENOTSOCK"},     {89, "EDESTADDRREQ"},    {90, "EMSGSIZE"},        {91, "EPROTOTYPE"},
                 {92, "ENOPROTOOPT"},  {93, "EPROTONOSUPPORT"}, {94, "ESOCKTNOSUPPORT"}, {95, "EOPNOTSUPP"},
                 {96, "EPFNOSUPPORT"}, {97, "EAFNOSUPPORT"},    {98, "EADDRINUSE"},      {99, "EADDRNOTAVAIL"},
                 {100, "ENETDOWN"},    {101, "ENETUNREACH"},    {102, "ENETRESET"},      {103, "ECONNABORTED"},
                 {104, "ECONNRESET"},  {105, "ENOBUFS"},        {106, "EISCONN"},        {107, "ENOTCONN"},
                 {108, "ESHUTDOWN"},   {109, "ETOOMANYREFS"},   {110, "ETIMEDOUT"},      {111, "ECONNREFUSED"},
                 {112, "EHOSTDOWN"},   {113, "EHOSTUNREACH"},   {114, "EALREADY"},       {115, "EINPROGRESS"},
                 {116, "ESTALE"},      {122, "EDQUOT"}};
    for (const auto& N : Names)
        if (N.Code == Code) return N.Text;
    return "Unknown";
}

bool SocketGeneric::Init() {
    // The load spares later calls the costlier exchange. If two threads both load 0, only one gets
    // 0 back from the exchange, so the message is logged once.
    if (FirstSocket.load(std::memory_order_relaxed) == 0 && FirstSocket.exchange(1) == 0)
        DebugCallback("Talvo Socket initialized", EDbg_Network);
    return true;
}

SocketGeneric::SocketGeneric(bool Stream) {
    Init();
    Socket = socket(GIPv6 ? AF_INET6 : AF_INET, Stream ? SOCK_STREAM : SOCK_DGRAM, Stream ? IPPROTO_TCP : IPPROTO_UDP);
    // A failed socket call therefore shows only as Socket being -1, not in LastResult.
    LastResult = 0;
    // Lets the IPv6 socket carry IPv4 traffic too, in the mapped form the conversions use.
    if (Socket != -1 && GIPv6) SetOption(*this, IPPROTO_IPV6, IPV6_V6ONLY, 0);
}

bool SocketGeneric::Close() {
    if (Socket == -1) return false;
    LastResult = close(Socket);
    // Forgotten even when close fails: Linux has released the number by then, and a second close
    // could hit a descriptor opened since by another thread. A repeated Close just returns false.
    Socket = -1;
    return LastResult == 0;
}

bool SocketGeneric::Poll() { return false; }

bool SocketGeneric::EnableBroadcast(bool On) { return SetOption(*this, SOL_SOCKET, SO_BROADCAST, On ? 1 : 0); }

void SocketGeneric::SetQueueSize(int RecvBytes, int SendBytes) {
    // Start as the requested sizes, so the log shows those if reading back fails. Linux normally
    // reports double what was set, within its limits.
    int Recv = RecvBytes, Send = SendBytes;
    socklen_t Size = sizeof(int);
    setsockopt(Socket, SOL_SOCKET, SO_RCVBUF, &RecvBytes, sizeof RecvBytes);
    getsockopt(Socket, SOL_SOCKET, SO_RCVBUF, &Recv, &Size);
    Size = sizeof(int);
    setsockopt(Socket, SOL_SOCKET, SO_SNDBUF, &SendBytes, sizeof SendBytes);
    getsockopt(Socket, SOL_SOCKET, SO_SNDBUF, &Send, &Size);
    DebugCallback(CSprintf("%s: Socket queue %i / %i", API, Recv, Send), EDbg_Network);
}

// Returns the bound port, or 0 on failure, and moves Local.port along as it tries. Port 7777 with
// 3 tries and step 1 tries 7777, 7778 and 7779; if all fail, Local.port is left at 7780.
int SocketGeneric::BindPort(IPEndpoint& Local, int Tries, int Step) {
    for (int Made = 0; Made < Tries;) {
        Record R = ToRecord(Local);
        LastResult = bind(Socket, R.Address(), R.Length);
        ++Made;
        if (LastResult == 0) {
            if (Local.port != 0) return Local.port;
            // Port 0 let the system choose, so the real port is read back; only the port is
            // copied, and the address in Local stays. If reading fails, the zeroed record yields
            // 0, the failure result.
            sockaddr_storage Bound{};
            socklen_t Length = sizeof Bound;
            LastResult = getsockname(Socket, reinterpret_cast<sockaddr*>(&Bound), &Length);
            IPEndpoint Got{};
            FromRecord(Bound, Got);
            Local.port = Got.port;
            return Local.port;
        }
        DebugCallback(CSprintf(GIPv6 ? "Failed to bind IPv6 port %i (%s)" : "Failed to bind IPv4 port %i (%s)",
                               int(Local.port), ErrorText(-1)),
                      EDbg_Network);
        if (Local.port == 0) return 0;  // a port the system chooses is not retried
        // The sum wraps at 16 bits: 65535 with step 1 becomes 0, and a remaining try then asks the
        // system for a port.
        Local.port = uint16_t(Local.port + Step);
    }
    return 0;
}

bool SocketGeneric::Connect(IPEndpoint& Remote) {
    Record R = ToRecord(Remote);
    const int Result = connect(Socket, R.Address(), R.Length);
    // On a non-blocking socket a connect under way returns false with EINPROGRESS here, which
    // IsNonBlocking recognises.
    LastResult = Result == 0 ? 0 : errno;
    return Result == 0;
}

// Sent may be less than Len on a stream; sending the rest is up to the caller.
bool SocketGeneric::Send(const unsigned char* Data, int Len, int& Sent) {
    // A peer that has gone gives EPIPE, not a SIGPIPE that would end the host process.
    return Transferred(*this, int(send(Socket, Data, size_t(Len), MSG_NOSIGNAL)), Sent);
}

bool SocketGeneric::SendTo(const unsigned char* Data, int Len, int& Sent, const IPEndpoint& To) {
    Record R = ToRecord(To);
    return Transferred(*this, int(sendto(Socket, Data, size_t(Len), 0, R.Address(), R.Length)), Sent);
}

// True with Got 0 means the peer closed its stream, or an empty datagram came. With nothing
// waiting on a non-blocking socket it is false with EAGAIN in LastResult. A datagram longer than
// Size loses its tail.
bool SocketGeneric::Recv(unsigned char* Buf, int Size, int& Got) {
    return Transferred(*this, int(recv(Socket, Buf, size_t(Size), 0)), Got);
}

bool SocketGeneric::RecvFrom(unsigned char* Buf, int Size, int& Got, IPEndpoint& From) {
    sockaddr_storage Sender{};
    // Enough for an IPv6 record, the larger of the two that FromRecord reads.
    socklen_t Length = 28;
    const bool Ok = Transferred(*this, int(recvfrom(Socket, Buf, size_t(Size), 0, reinterpret_cast<sockaddr*>(&Sender), &Length)), Got);
    if (Ok) FromRecord(Sender, From);
    return Ok;
}

bool SocketGeneric::Listen(int Backlog) {
    const int Result = listen(Socket, Backlog);
    LastResult = Result == 0 ? 0 : errno;
    return Result == 0;
}

bool SocketGeneric::Accept(IPEndpoint& Peer, SocketBSD& Out) {
    sockaddr_storage From{};
    socklen_t Length = 28;
    const int Accepted = accept(Socket, reinterpret_cast<sockaddr*>(&From), &Length);
    if (Accepted < 0) {
        // Saved at once, since later calls may change errno. When no connection is waiting,
        // LastResult keeps its old value and nothing is logged.
        const int Code = errno;
        if (IsNonBlocking(Code)) return false;
        LastResult = Code;
        DebugCallback(CSprintf("Socket::Accept error: %s", ErrorText(Code)), EDbg_Network);
        return false;
    }
    FromRecord(From, Peer);
    // Out must really be a SocketGeneric for this cast. Closing first keeps its former descriptor
    // from leaking; Out then owns the accepted one, which on Linux does not inherit non-blocking
    // mode.
    static_cast<SocketGeneric&>(Out).Close();
    Out.LastResult = 0;
    Out.Socket = Accepted;
    return true;
}

int PollMilliseconds(double Seconds) {
    // Written so that NaN also gives 0. Fractions round down, 0.0025 to 2 and 0.0005 to 0, and
    // huge or infinite times stop at INT_MAX, as converting them to int would be undefined.
    if (!(Seconds > 0)) return 0;
    const double Milliseconds = std::floor(Seconds * 1000);
    return Milliseconds < double(INT_MAX) ? int(Milliseconds) : INT_MAX;
}

// poll rather than select: a one-descriptor select set holds only descriptors below
// 1024, and one above would overrun it.
ESocketState SocketGeneric::CheckState(ESocketState State, double Seconds) {
    double Remaining = Seconds;
    // A negative or NaN time returns State without looking at the socket. Zero still makes one
    // immediate check.
    if (!(Remaining >= 0)) return State;
    for (;;) {
        const double Start = FPlatformTime::InitTiming();
        short Events = 0;
        if (State == SOCKSTATE_Readable) Events = POLLIN;
        else if (State == SOCKSTATE_Writable) Events = POLLOUT;
        else if (State == SOCKSTATE_Error) Events = POLLPRI;
        if (Events) {
            pollfd Wait{Socket, Events, 0};
            LastResult = poll(&Wait, 1, PollMilliseconds(Remaining));
            if (LastResult == -1) return SOCKSTATE_Error;
            // poll also wakes for errors and hangups that were not asked for, so State means the
            // next call will not block, not that it will succeed.
            if (LastResult > 0) return State;
        } else {
            LastResult = 0;
        }
        // Keeps the loop from spinning when less than a millisecond remains and poll gets a
        // timeout of 0.
        if (Remaining > 0) usleep(1000);
        Remaining -= WallClockSeconds() - Start;
        if (!(Remaining > 0)) return SOCKSTATE_None;
    }
}

const char* SocketGeneric::GetHostname() {
    // One byte more than gethostname may fill, and zeroed, so even a cut name is terminated. The
    // text is then copied to scratch because this array ends with the call.
    char Name[257] = {};
    if (gethostname(Name, sizeof Name - 1) != 0) return "";
    const char* Copy = CopyToBuffer8(Name, unsigned(std::strlen(Name)));
    return Copy ? Copy : "";  // refused scratch reads as no name, as a failed call does
}

namespace {

// An address result list, released on every way out.
struct AddressList {
    addrinfo* First = nullptr;
    ~AddressList() {
        if (First) freeaddrinfo(First);
    }
};

// A message naming a host, formatted on the stack: the name may itself be scratch text,
// which a scratch result could wrap onto. A name too long for any host is cut.
__attribute__((format(printf, 2, 3))) void ReportHost(int Flags, const char* Format, ...) {
    char Text[1024];
    va_list Args;
    va_start(Args, Format);
    std::vsnprintf(Text, sizeof Text, Format, Args);
    va_end(Args);
    DebugCallback(Text, Flags);
}

bool LinkLocalOrZero(const in6_addr& A) {
    static const in6_addr Zero{};
    // fe80::/10: the second byte runs from 0x80 to 0xbf, so only its top two bits are tested.
    // Link-local addresses need a scope, which FromRecord does not keep.
    return (A.s6_addr[0] == 0xfe && (A.s6_addr[1] & 0xc0) == 0x80) || std::memcmp(&A, &Zero, sizeof A) == 0;
}

}  // namespace

// An empty or null name means this machine. Failures return IPAddress::Any, the same value as
// "all" and "any", so the result alone cannot tell them apart.
IPAddress SocketGeneric::ResolveHostname(const char* Name, bool NumericOnly, bool AsError) {
    if (!Name) Name = "";
    if (CStricmp8(Name, "all") == 0 || CStricmp8(Name, "any") == 0) return IPAddress::Any;
    addrinfo Hints{};
    Hints.ai_family = GIPv6 ? AF_INET6 : AF_INET;
    // Asks for IPv4-only hosts in mapped form and for families this machine has configured.
    // AI_NUMERICHOST accepts only a written address and prevents a name lookup.
    Hints.ai_flags = (GIPv6 ? AI_V4MAPPED | AI_ADDRCONFIG : 0) | (NumericOnly ? AI_NUMERICHOST : 0);
    const int Flags = EDbg_Network | (AsError ? EDbg_Error : 0);
    if (!*Name) {
        Name = GetHostname();
        if (!*Name) {
            DebugCallback(CSprintf("gethostname failed (%s)", ErrorText(-1)), Flags);
            return IPAddress::Any;
        }
        ReportHost(EDbg_Network, "Local hostname: %s", Name);
    }
    AddressList List;
    if (const int Code = getaddrinfo(Name, nullptr, &Hints, &List.First)) {
        ReportHost(Flags, "getaddrinfo failed %s: %s", Name, gai_strerror(Code));
        return IPAddress::Any;
    }
    const addrinfo* Chosen = nullptr;
    // The first usable IPv6 address wins: from fe80::1 and 2001:db8::5 the second is taken. If
    // none qualifies, the loop below takes the first IPv4 address.
    if (GIPv6)
        for (const addrinfo* A = List.First; A && !Chosen; A = A->ai_next)
            if (A->ai_addr && A->ai_family == AF_INET6 &&
                !LinkLocalOrZero(reinterpret_cast<const sockaddr_in6*>(A->ai_addr)->sin6_addr))
                Chosen = A;
    for (const addrinfo* A = List.First; A && !Chosen; A = A->ai_next)
        if (A->ai_addr && A->ai_family == AF_INET) Chosen = A;
    if (!Chosen) {
        ReportHost(Flags, "Unable to find host %s", Name);
        return IPAddress::Any;
    }
    sockaddr_storage Storage{};
    // Copied into storage aligned for either family; the list itself is freed on return.
    std::memcpy(&Storage, Chosen->ai_addr, Chosen->ai_addrlen);
    IPEndpoint Found{};
    FromRecord(Storage, Found);
    // Only the address part is returned; the port is dropped.
    return Found;
}
