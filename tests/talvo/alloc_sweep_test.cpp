// Exhausted memory, one heap request at a time. The binary is linked with malloc, calloc,
// realloc and free wrapped, so that the library's own requests can be refused: each
// operation runs again and again on a fresh thread (whose scratch ring is one of the
// requests), with its first, second, third ... request refused, once alone and once
// together with every later one, until it runs through without reaching the refused
// request. Every run must end without a crash, an exception other than the memory
// stack's, or a block left behind, and with a complete result or the failure value
// that the operation documents. Requests of the C and C++ runtimes on the library's
// behalf (operator new, the resolver, thread start-up) are not counted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "talvo/DebugCallback.h"
#include "talvo/IPv6.h"
#include "talvo/Line.h"
#include "talvo/Talvo.h"
#include "talvo/Thread.h"
#include "talvo/IGD.h"
#include "ScriptedGateway.h"
#include "talvo/TalvoHTTP.h"
#include "talvo/TalvoMem.h"
#include "talvo/TalvoString.h"
#include "talvo/Time.h"
#include "talvo/URI.h"
#include "talvo/XML.h"

extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
void __real_free(void*);
}

namespace {

enum class Refusal { Once, FromThenOn };

// Live blocks of all threads; the refusal plan belongs to the thread under test. The
// compiler takes the allocation functions to touch no memory of the program, and with
// link-time optimisation it sees them called; volatile keeps it from moving the plan's
// stores past a call or reusing a value read before one.
std::atomic<long> Live{0};
thread_local volatile long Countdown = -1;
thread_local volatile Refusal Plan = Refusal::Once;
thread_local volatile bool Refused = false;

bool Refuse() {
    if (Countdown < 0) return false;
    if (Countdown > 0) {
        Countdown = Countdown - 1;
        return false;
    }
    Refused = true;
    if (Plan == Refusal::Once) Countdown = -1;
    return true;
}

void* Counted(void* Block) {
    if (Block) ++Live;
    return Block;
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t Size) { return Refuse() ? nullptr : Counted(__real_malloc(Size)); }
void* __wrap_calloc(size_t Count, size_t Size) { return Refuse() ? nullptr : Counted(__real_calloc(Count, Size)); }
void* __wrap_realloc(void* Block, size_t Size) {
    if (Refuse()) return nullptr;
    void* Moved = __real_realloc(Block, Size);
    if (!Block) return Counted(Moved);
    return Moved;
}
void __wrap_free(void* Block) {
    if (Block) --Live;
    __real_free(Block);
}
}

namespace {

// True once a request of this run has been refused: a complete result is then optional.
bool AnyRefused() { return Refused; }

template <class Operation>
void Sweep(const char* Name, Operation&& Run) {
    for (long N = 0;; ++N) {
        bool Reached = false;
        for (Refusal Mode : {Refusal::Once, Refusal::FromThenOn}) {
            const long Before = Live.load();
            std::thread([&] {
                Countdown = N;
                Plan = Mode;
                Refused = false;
                Run();
                Reached = Refused;
                Countdown = -1;
            }).join();
            EXPECT_EQ(Live.load(), Before) << Name << ": blocks left with request " << N << " refused";
        }
        if (!Reached) break;
        ASSERT_LT(N, 1000) << Name << " never completes";
    }
}

std::string Or(const char* Text) { return Text ? Text : "(absent)"; }

// A component is either what the text says or absent.
void ExpectPartOrAbsent(const char* Part, const char* Expected, const char* What) {
    if (Part || !AnyRefused()) {
        EXPECT_EQ(Or(Part), Or(Expected)) << What;
    }
}

}  // namespace

TEST(AllocationSweep, ScratchText) {
    Sweep("scratch text", [] {
        const char* Empty = CopyToBuffer8("x", 0);
        const char* Printed = CSprintf("%d-%s", 42, "x");
        EXPECT_TRUE(std::strcmp(Printed, "42-x") == 0 || (AnyRefused() && Printed == Empty));
        const std::wstring Long(600, L'w');
        const wchar_t* Wide = CWSprintf(L"%ls", Long.c_str());
        EXPECT_TRUE(Wide == Long || (AnyRefused() && reinterpret_cast<const char*>(Wide) == Empty));
        const char* Copy = CopyToBuffer8("hello", 3);
        EXPECT_TRUE(Copy ? std::strcmp(Copy, "hel") == 0 : AnyRefused());
        const char* Path = OSpath("a\\b");
        EXPECT_TRUE(Path ? std::strcmp(Path, "a/b") == 0 : AnyRefused());
        unsigned Used = 0;
        const char* Token = ParseToken("  word rest", &Used);
        EXPECT_TRUE(Token ? std::strcmp(Token, "word") == 0 : AnyRefused());
        char Lines[] = "one\r\ntwo";
        char* Cursor = Lines;
        const char* Line = ExtractLine8(&Cursor);
        EXPECT_TRUE(Line ? std::strcmp(Line, "one") == 0 && Cursor == Lines + 5 : AnyRefused() && Cursor == Lines);
    });
}

TEST(AllocationSweep, UriParseResolvePrint) {
    Sweep("URI", [] {
        URI U("HTTP://u@Host:8080/a/../b?x#y");
        ExpectPartOrAbsent(U.scheme, "http", "scheme");
        ExpectPartOrAbsent(U.auth, "u", "auth");
        ExpectPartOrAbsent(U.hostname, "Host", "hostname");
        EXPECT_EQ(U.port, 8080);
        ExpectPartOrAbsent(U.path, "/b", "path");
        ExpectPartOrAbsent(U.query, "x", "query");
        ExpectPartOrAbsent(U.fragment, "y", "fragment");
        const URI Resolved(U, "../c/./d?q");
        // Without the base's parts the merge differs, but it never yields the base's path.
        const std::string Merged = Or(Resolved.path);
        EXPECT_TRUE(Merged == "/c/d" || (AnyRefused() && (Merged == "c/d" || !Resolved.path))) << Merged;
        ExpectPartOrAbsent(Resolved.query, "q", "resolved query");
        EXPECT_EQ(Resolved.fragment, nullptr);
        const URI Copy(Resolved);
        if (!AnyRefused()) {
            EXPECT_STREQ(*U, "http://u@Host:8080/b?x#y");
            EXPECT_STREQ(Resolved.Authority(), "u@Host:8080");
            EXPECT_EQ(Copy, Resolved);
        } else {
            (void)*Copy;
            (void)Copy.Authority();
        }
    });
}

TEST(AllocationSweep, LinesAndXml) {
    std::string Text;
    for (int I = 0; I < 1000; ++I) Text += "line " + std::to_string(I) + "\n";  // more than one block of records
    Sweep("lines", [&] {
        CParserFastLine8 Parser;
        try {
            const int Done = Parser.Parse(Text.c_str());
            if (Done) {
                EXPECT_EQ(Parser.LineCount, 1001u);
                EXPECT_STREQ(Parser.Lines[999], "line 999");
            } else {
                EXPECT_TRUE(AnyRefused());
                EXPECT_EQ(Parser.LineCount, 0u);
            }
        } catch (char* Thrown) {
            EXPECT_EQ(Thrown, CMemExStack::ThrowLocal);
            EXPECT_TRUE(AnyRefused());
        }
    });
    std::wstring Xml = L"<root a='1' b=\"&lt;2&gt;\">";
    for (int I = 0; I < 200; ++I) Xml += L"<item n='" + std::to_wstring(I) + L"'>t&amp;" + std::to_wstring(I) + L"</item>";
    Xml += L"</root>";
    std::fflush(stdout);
    Sweep("XML", [&] {
        CParserFastXML Parser;
        try {
            if (Parser.Parse(Xml.c_str())) {
                ASSERT_NE(Parser.Root, nullptr);
                EXPECT_STREQ(Parser.Root->Attribs->Next->Value, L"<2>");
                CParserFastXML::Browser B{Parser.Root};
                const wchar_t* Inner = *B;
                EXPECT_TRUE(std::wcsncmp(Inner, L"<item>t&0</item>", 16) == 0 || (AnyRefused() && !*Inner));
            } else {
                EXPECT_TRUE(AnyRefused());
                EXPECT_EQ(Parser.Memory, nullptr);
            }
        } catch (char* Thrown) {
            EXPECT_EQ(Thrown, CMemExStack::ThrowLocal);
            EXPECT_TRUE(AnyRefused());
        }
    });
}

namespace {
void Ignore(const char*, int) {}
}  // namespace

TEST(AllocationSweep, SmallContainersAndRegistration) {
    Sweep("fixed array", [] {
        CFixedArray A;
        A.Setup(4, 8);
        EXPECT_TRUE(A.Count == 4 ? A.Data != nullptr : AnyRefused() && A.Count == 0 && !A.Data);
        A.Setup(0, 8);
    });
    Sweep("callback registration", [] {
        const int Result = CDbg_RegisterCallback(&Ignore, EDbg_Text, 0);
        EXPECT_EQ(CDbg_SlotCallback(&Ignore), Result == 0 ? 0 : -1);
        EXPECT_TRUE(Result == 0 || AnyRefused());
        CDbg_UnregisterCallback(&Ignore);
    });
}

TEST(AllocationSweep, AddressesAndTimestamps) {
    Sweep("address text", [] {
        const IPEndpoint V6{IPAddress::InternalLoopback, 80};
        const char* Text = *V6;
        EXPECT_TRUE(std::strcmp(Text, "[::1]:80") == 0 || (AnyRefused() && !*Text)) << Text;
        const char* Address = *IPAddress::InternalLoopback;
        EXPECT_TRUE(std::strcmp(Address, "::1") == 0 || (AnyRefused() && !*Address)) << Address;
        const char* Stamp = FPlatformTime::StrTimestamp();
        EXPECT_TRUE(std::strlen(Stamp) == 17 || (AnyRefused() && !*Stamp)) << Stamp;
    });
}

namespace {

// Answers every connection on 127.0.0.1 with one small document until it goes; plain
// POSIX sockets, so that none of its requests is the library's.
class DocumentServer {
public:
    DocumentServer() {
        sockaddr_in At{};
        At.sin_family = AF_INET;
        At.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Size = sizeof At;
        Listener = socket(AF_INET, SOCK_STREAM, 0);
        if (bind(Listener, reinterpret_cast<sockaddr*>(&At), Size) == 0 && listen(Listener, 8) == 0 &&
            getsockname(Listener, reinterpret_cast<sockaddr*>(&At), &Size) == 0)
            Port = ntohs(At.sin_port);
        Worker = std::thread([this] { Serve(); });
    }
    ~DocumentServer() {
        Stop = true;
        Worker.join();
        close(Listener);
    }
    uint16_t Port = 0;

private:
    void Serve() {
        static const char Response[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
        while (!Stop) {
            pollfd Wait{Listener, POLLIN, 0};
            if (poll(&Wait, 1, 50) != 1) continue;
            const int Client = accept(Listener, nullptr, nullptr);
            if (Client < 0) continue;
            std::string Request;
            for (int Reads = 0; Reads < 20 && Request.find("\r\n\r\n") == std::string::npos; ++Reads) {
                pollfd More{Client, POLLIN, 0};
                char Buf[512];
                const ssize_t Got = poll(&More, 1, 50) == 1 ? read(Client, Buf, sizeof Buf) : 0;
                if (Got > 0) Request.append(Buf, size_t(Got));
            }
            (void)!write(Client, Response, sizeof Response - 1);
            close(Client);
        }
    }
    int Listener = -1;
    std::atomic<bool> Stop{false};
    std::thread Worker;
};

}  // namespace

TEST(AllocationSweep, HttpGet) {
    DocumentServer Server;
    ASSERT_NE(Server.Port, 0);
    const std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port) + "/d.xml";
    Sweep("HTTP", [&] {
        TalvoHTTP Client;
        Client.Timeout = 0.5;
        if (Client.Browse(Url.c_str())) EXPECT_STREQ(Client.Body, "hello");
        else EXPECT_TRUE(AnyRefused());
    });
}

namespace {

unsigned CountCall(void* Arg, CThread*) {
    static_cast<std::atomic<int>*>(Arg)->fetch_add(1);
    return 0;
}

}  // namespace

TEST(AllocationSweep, ThreadRun) {
    Sweep("CThread::Run", [] {
        std::atomic<int> Calls{0};
        CThread Thread(nullptr, nullptr, 0);
        const int Started = Thread.Run(&CountCall, &Calls);
        EXPECT_TRUE(Started == 1 || AnyRefused());
        EXPECT_TRUE(Thread.WaitFinish(0));
        EXPECT_EQ(Calls.load(), Started) << "a refused start runs nothing";
    });
}

// Gateway discovery end to end against a scripted gateway; it sends to the SSDP group, so
// it runs only inside the private network namespace (the upnp.alloc_sweep test). The
// gateway repeats its answer, so that a datagram lost to a refused request is followed by
// another within the window.
TEST(AllocationSweep, GatewayDiscovery) {
    if (!InsidePrivateNamespace()) GTEST_SKIP() << "runs through tests/upnp/netns.sh";
    Sweep("SetUpnpPort", [] {
        ScriptedHttp Http(Description("root", TwoServices));
        const std::string Reply = Answer("Location: " + Http.Url());
        ScriptedSsdp Ssdp({{0, Reply}, {20, Reply}, {20, Reply}});
        CapturedStdout Out;
        EXPECT_EQ(SetUpnpPort(), 0);
        const size_t Found = FoundServiceLines(Out.Text()).size();
        EXPECT_TRUE(Found == 2 || AnyRefused()) << Found << " services";
    });
}
