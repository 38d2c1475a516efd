// Sockets on the loopback interface only.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "SocketWait.h"
#include "talvo/NetworkSocket.h"

namespace {

// Sockets from Make belong to the fixture, which closes and deletes them after each test. GIPv6 is
// put back on both sides of a test because it is global and decides which kind of socket gets
// made.
class SocketTest : public ::testing::Test {
protected:
    // Must stay ahead of Logged, which is bound to its Lines while the members are initialised in
    // order.
    CapturedLog Log{EDbg_Network, false};
    std::vector<std::string>& Logged = Log.Lines;
    // Holds pointers, so references returned by Make stay valid while the vector grows.
    std::vector<SocketGeneric*> Open;
    void SetUp() override { GIPv6 = false; }
    void TearDown() override {
        for (SocketGeneric* S : Open) {
            // A test may have closed the socket already; Close then returns false, which is
            // ignored here.
            S->Close();
            delete S;
        }
        GIPv6 = false;
    }
    SocketGeneric& Make(bool Stream) {
        Open.push_back(new SocketGeneric(Stream));
        EXPECT_NE(Open.back()->Socket, -1);
        return *Open.back();
    }
    static IPEndpoint Loopback(uint16_t Port) { return {IPAddress::InternalLoopback_v4, Port}; }
    // One datagram from a fresh socket to another: the sender's endpoint as received,
    // and where the sender was bound.
    std::pair<IPEndpoint, IPEndpoint> RoundTrip(const char* Text) {
        SocketGeneric& A = Make(false);
        SocketGeneric& B = Make(false);
        // Port 0 lets the system choose. BindPort writes the chosen port back, and SendTo needs it
        // in AtB, so both binds come before the send.
        IPEndpoint AtA = Loopback(0), AtB = Loopback(0), From{};
        EXPECT_NE(A.BindPort(AtA, 1, 1), 0) << SocketBSD::ErrorText(-1);
        EXPECT_NE(B.BindPort(AtB, 1, 1), 0);
        int Sent = 0, Got = 0;
        EXPECT_TRUE(A.SendTo(reinterpret_cast<const unsigned char*>(Text), int(std::strlen(Text)), Sent, AtB));
        // Waits up to a second for the datagram, because these sockets were not made non-blocking.
        EXPECT_EQ(B.CheckState(SOCKSTATE_Readable, 1.0), SOCKSTATE_Readable);
        unsigned char Buf[16];
        EXPECT_TRUE(B.RecvFrom(Buf, sizeof Buf, Got, From));
        EXPECT_EQ(Got, int(std::strlen(Text)));
        return {From, AtA};
    }
    // A listening TCP socket on a port the system chose.
    SocketGeneric& Listener(IPEndpoint& At) {
        SocketGeneric& L = Make(true);
        At = Loopback(0);
        EXPECT_NE(L.BindPort(At, 1, 1), 0);
        EXPECT_TRUE(L.Listen(4));
        // Without this, an Accept with no connection waiting would block the test.
        EXPECT_TRUE(L.SetNonBlocking());
        return L;
    }
};

}  // namespace

TEST_F(SocketTest, BindPortSearchesForAFreePort) {
    SocketGeneric& S = Make(false);
    IPEndpoint Local = Loopback(0);
    // The second argument is the number of ports to try and the third the step between them.
    EXPECT_EQ(S.BindPort(Local, 0, 1), 0) << "no tries: no bind";
    const int Port = S.BindPort(Local, 1, 1);
    EXPECT_NE(Port, 0);
    EXPECT_EQ(Local.port, Port) << "the system's choice is stored";

    // Three consecutive busy ports, then a search over them.
    std::vector<SocketGeneric*> Busy;
    uint16_t First = 0;
    // The first bind takes a port of the system's choice and the next two must get the ports right
    // after it. If one is taken, all are closed and the search starts again elsewhere, for at most
    // 50 binds. The closed sockets stay in Open, which still has to delete them.
    for (int Attempt = 0; Attempt < 50 && Busy.size() < 3; ++Attempt) {
        SocketGeneric& B = Make(false);
        IPEndpoint At = Loopback(Busy.empty() ? 0 : uint16_t(First + Busy.size()));
        if (B.BindPort(At, 1, 1)) {
            if (Busy.empty()) First = At.port;
            Busy.push_back(&B);
        } else {
            for (SocketGeneric* Taken : Busy) Taken->Close();
            Busy.clear();
        }
    }
    ASSERT_EQ(Busy.size(), 3u);
    // Failed binds in the search above may have logged lines, and the count below must cover only
    // T's three.
    Logged.clear();
    SocketGeneric& T = Make(false);
    IPEndpoint At = Loopback(First);
    EXPECT_EQ(T.BindPort(At, 3, 1), 0);
    // After three failures the endpoint holds the port after the last one tried, First + 3, and
    // not the port it came with.
    EXPECT_EQ(At.port, uint16_t(First + 3));
    ASSERT_EQ(Logged.size(), 3u);
    EXPECT_EQ(Logged[0], "Failed to bind IPv4 port " + std::to_string(First) + " (EADDRINUSE)");
    EXPECT_EQ(Logged[2], "Failed to bind IPv4 port " + std::to_string(First + 2) + " (EADDRINUSE)");
}

TEST_F(SocketTest, ConnectAcceptSendReceiveAndClose) {
    IPEndpoint At{};
    SocketGeneric& L = Listener(At);
    // Not made by Make, so TearDown does not know it; the test closes it itself at its end.
    SocketBSD Server;
    IPEndpoint Peer{};
    EXPECT_FALSE(L.Accept(Peer, Server)) << "no connection waiting";
    EXPECT_TRUE(Logged.empty() || Logged.back().find("Accept") == std::string::npos);

    SocketGeneric& C = Make(true);
    ASSERT_TRUE(C.SetNonBlocking());
    const bool Immediate = C.Connect(At);
    // A non-blocking connect may finish at once or still be under way, and both are right.
    // Becoming writable then marks its end.
    if (!Immediate) {
        EXPECT_EQ(C.LastResult, EINPROGRESS);
    }
    EXPECT_EQ(C.CheckState(SOCKSTATE_Writable, 1.0), SOCKSTATE_Writable);
    ASSERT_EQ(L.CheckState(SOCKSTATE_Readable, 1.0), SOCKSTATE_Readable);
    ASSERT_TRUE(L.Accept(Peer, Server));
    EXPECT_EQ(static_cast<const IPAddress&>(Peer), IPAddress::InternalLoopback_v4);
    EXPECT_NE(Peer.port, 0);
    SocketGeneric& S = static_cast<SocketGeneric&>(Server);
    ASSERT_TRUE(S.SetNonBlocking());

    unsigned char Buf[16];
    int Got = -7;
    // An empty queue makes Recv fail with EWOULDBLOCK, whereas a closed peer, further down, makes
    // it succeed with 0 bytes. A caller needs both the result and the count to tell them apart.
    EXPECT_FALSE(S.Recv(Buf, sizeof Buf, Got)) << "nothing sent yet";
    EXPECT_EQ(S.LastResult, EWOULDBLOCK);
    int Sent = 0;
    ASSERT_TRUE(C.Send(reinterpret_cast<const unsigned char*>("hello"), 5, Sent));
    EXPECT_EQ(Sent, 5);
    ASSERT_EQ(S.CheckState(SOCKSTATE_Readable, 1.0), SOCKSTATE_Readable);
    ASSERT_TRUE(S.Recv(Buf, sizeof Buf, Got));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buf), size_t(Got)), "hello");

    EXPECT_TRUE(C.Close());
    EXPECT_FALSE(C.Close()) << "already closed";
    // The peer's close also makes the socket readable, so a waiting reader wakes up and learns of
    // it.
    ASSERT_EQ(S.CheckState(SOCKSTATE_Readable, 1.0), SOCKSTATE_Readable);
    EXPECT_TRUE(S.Recv(Buf, sizeof Buf, Got));
    EXPECT_EQ(Got, 0) << "the peer closed";
    EXPECT_TRUE(S.Close());
}

TEST_F(SocketTest, DatagramsCarryTheirSender) {
    const auto [From, Sender] = RoundTrip("ping");
    EXPECT_EQ(From.port, Sender.port);
    EXPECT_STREQ(*From, ("127.0.0.1:" + std::to_string(Sender.port)).c_str());
}

TEST_F(SocketTest, DualStackReachesMappedIPv4) {
    GIPv6 = true;
    // The flag is set before the socket is made, since the constructor reads it. Probe lies
    // outside Open and is closed here.
    SocketGeneric Probe(false);
    if (Probe.Socket == -1) GTEST_SKIP() << "no IPv6 on this machine";
    Probe.Close();
    const auto [From, Sender] = RoundTrip("six");
    // The IPv4 sender arrives in its mapped form, which equals the IPv4 constant, so callers
    // compare addresses alike in both modes.
    EXPECT_EQ(static_cast<const IPAddress&>(From), IPAddress::InternalLoopback_v4);
    EXPECT_EQ(From.port, Sender.port);
}

TEST_F(SocketTest, WaitingHonoursItsTime) {
    SocketGeneric& S = Make(false);
    // Nothing was sent, yet the state asked for comes back: a negative time is taken as a yes
    // without a look at the socket.
    EXPECT_EQ(S.CheckState(SOCKSTATE_Readable, -1), SOCKSTATE_Readable) << "a negative time does not look";
    EXPECT_EQ(S.CheckState(SOCKSTATE_Readable, 0), SOCKSTATE_None);
    SocketGeneric Closed;
    const auto Start = std::chrono::steady_clock::now();
    // A socket that is not open still uses up the wait instead of returning at once. The lower
    // limit of 0.04 leaves some slack under the 0.05 asked.
    EXPECT_EQ(Closed.CheckState(SOCKSTATE_Readable, 0.05), SOCKSTATE_None);
    const double Waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    EXPECT_GE(Waited, 0.04);
    EXPECT_LT(Waited, 2.0);
    EXPECT_EQ(S.CheckState(ESocketState(9), 0.01), SOCKSTATE_None);
}

// A wait longer than poll's int of milliseconds (about 24.8 days) is cut to the largest
// one, never wrapped to a negative time-out, which poll takes as "forever".
TEST(SocketWait, PollTimeOutsNeverWrap) {
    // 24 days are 2073600000 ms and still fit in an int, whose largest value is 2147483647; 25
    // days are 2160000000 and do not. 50 days, 4320000000 ms, pass even 2^32, so a wrap would give
    // a short positive wait instead of a negative one. Fractions are cut, 1.9 ms to 1, and NAN,
    // which fails every ordered comparison, must come out as 0.
    const double Day = 86400;
    struct Case {
        double Seconds;
        int Milliseconds;
    } Cases[] = {{0, 0},        {-1, 0},           {NAN, 0},          {0.0019, 1},       {1.5, 1500},
                 {24 * Day, 2073600000}, {2147483.647, INT_MAX}, {25 * Day, INT_MAX}, {50 * Day, INT_MAX},
                 {1e300, INT_MAX}, {INFINITY, INT_MAX}};
    for (const Case& C : Cases) EXPECT_EQ(PollMilliseconds(C.Seconds), C.Milliseconds) << C.Seconds;
}

TEST_F(SocketTest, OptionsTextsAndConstants) {
    SocketGeneric& S = Make(true);
    EXPECT_TRUE(S.SetReuseAddr(true));
    EXPECT_TRUE(S.SetLinger());
    EXPECT_TRUE(S.EnableBroadcast(false));
    EXPECT_TRUE(Make(false).SetRecvErr());
    SocketGeneric Closed;
    // The calls before may have logged, and the next check compares the whole list.
    Logged.clear();
    EXPECT_FALSE(Closed.SetRecvErr());
    EXPECT_EQ(Logged, std::vector<std::string>{"setsockopt with IP_RECVERR failed"});
    EXPECT_FALSE(S.Poll());
    Logged.clear();
    S.SetQueueSize(65536, 32768);
    ASSERT_EQ(Logged.size(), 1u);
    // Only the start is compared, because the system may grant other sizes than those asked for.
    EXPECT_EQ(Logged[0].rfind("Sockets: Socket queue ", 0), 0u) << Logged[0];
    struct Case {
        int Code;
        const char* Text;
    } Cases[] = {{0, "NO_ERROR"}, {11, "EWOULDBLOCK"}, {1, "HOST_NOT_FOUND"}, {5, "Unknown"}, {115, "EINPROGRESS"},
                 {122, "EDQUOT"}, {-5, "Unknown"}};
    for (const Case& C : Cases) EXPECT_STREQ(SocketBSD::ErrorText(C.Code), C.Text);
    // -1 asks for the text of the current errno, so it is set right before the call, with nothing
    // between that could change it.
    errno = ECONNREFUSED;
    EXPECT_STREQ(SocketBSD::ErrorText(-1), "ECONNREFUSED");
    EXPECT_EQ(SocketBSD::EPortUnreach, 111);
    EXPECT_TRUE(SocketBSD::IsNonBlocking(EAGAIN) && SocketBSD::IsNonBlocking(114) && SocketBSD::IsNonBlocking(115));
    EXPECT_FALSE(SocketBSD::IsNonBlocking(111));
    EXPECT_TRUE(SocketGeneric::Init());
}
