// The HTTP client against a real HTTP server and a scripted one, both on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "talvo/NetworkSocket.h"
#include "talvo/TalvoString.h"
#include "talvo/TalvoHTTP.h"

namespace {

// A response played in pieces, with a pause before each piece.
struct Piece {
    int DelayMs;
    std::string Bytes;
};

// Accepts one connection, keeps the request it reads, plays the pieces and closes.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Piece> Script) : Script(std::move(Script)), Listener(true) {
        IPEndpoint At{IPAddress::InternalLoopback_v4, 0};
        Port = uint16_t(Listener.BindPort(At, 1, 1));
        Listener.Listen(1);
        Worker = std::thread([this] { Serve(); });
    }
    ~ScriptedServer() {
        Worker.join();
        Listener.Close();
    }
    std::string Url(const std::string& Path = "/doc.xml") const { return "http://127.0.0.1:" + std::to_string(Port) + Path; }
    std::string Request;
    uint16_t Port = 0;

private:
    void Serve() {
        if (Listener.CheckState(SOCKSTATE_Readable, 5.0) != SOCKSTATE_Readable) return;
        SocketBSD Raw;
        IPEndpoint Peer{};
        if (!Listener.Accept(Peer, Raw)) return;
        auto& Client = static_cast<SocketGeneric&>(Raw);
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < Deadline) {
            unsigned char Buf[512];
            int Got = 0;
            if (Client.CheckState(SOCKSTATE_Readable, 0.1) == SOCKSTATE_Readable && Client.Recv(Buf, sizeof Buf, Got) && Got > 0)
                Request.append(reinterpret_cast<char*>(Buf), size_t(Got));
        }
        for (const Piece& P : Script) {
            std::this_thread::sleep_for(std::chrono::milliseconds(P.DelayMs));
            int Sent = 0;
            Client.Send(reinterpret_cast<const unsigned char*>(P.Bytes.data()), int(P.Bytes.size()), Sent);
        }
        Client.Close();
    }
    std::vector<Piece> Script;
    SocketGeneric Listener;
    std::thread Worker;
};

std::string BodyOf(const TalvoHTTP& H) { return H.Body ? std::string(H.Body) : "(none)"; }

}  // namespace

TEST(HttpClient, ScriptedResponses) {
    const std::string Long(2100, 'x');
    struct Case {
        const char* Name;
        std::vector<Piece> Script;
        bool Ok;
        const char* Body;
    } Cases[] = {
        {"crlf", {{0, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}}, true, "hello"},
        {"lf lf", {{0, "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello"}}, true, "hello"},
        {"lf lf first", {{0, "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello\r\n\r\n"}}, true, "hello"},
        {"long head", {{0, "HTTP/1.1 200 OK\r\nX: " + Long}}, false, "(none)"},
        {"no length", {{0, "HTTP/1.1 200 OK\r\n\r\nhello"}}, false, "(none)"},
        {"zero length", {{0, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nhello"}}, false, "(none)"},
        {"negative", {{0, "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello"}}, false, "(none)"},
        {"huge", {{0, "HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\nhello"}}, false, "(none)"},
        {"no case", {{0, "HTTP/1.1 200 OK\r\ncontent-length: 12\r\n\r\nhello world!"}}, true, "hello world!"},
        {"zero then some", {{0, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Length: 3\r\n\r\nabc"}}, true, "abc"},
        {"first counts", {{0, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\nabcdefghi"}}, true, "abc"},
        {"404", {{0, "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}}, true, "gone"},
        {"short then pause", {{0, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, {1300, "defghij"}}, false, "abc"},
        {"closes at once", {}, false, "(none)"},
        {"slow drip", {{0, "HTTP/1.1 200 OK\r\nContent-"}, {300, "Length: 4\r\n\r\nd"}, {300, "r"}, {300, "ip"}}, true, "drip"},
    };
    for (const Case& C : Cases) {
        ScriptedServer Server(C.Script);
        TalvoHTTP Http;
        EXPECT_EQ(Http.Browse(Server.Url().c_str()), C.Ok) << C.Name;
        EXPECT_EQ(BodyOf(Http), C.Body) << C.Name;
        if (Http.Body) {
            EXPECT_EQ(std::memcmp(Http.Body + std::strlen(Http.Body), "\0\0\0\0", 4), 0) << C.Name;
        }
    }
}

TEST(HttpClient, TheRequestNamesThePathQueryAndHostButNoCredentials) {
    ScriptedServer Server({{0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    TalvoHTTP Http;
    const std::string Url = "http://user:secret@127.0.0.1:" + std::to_string(Server.Port) + "/a/b.xml?x=1&y=2#part";
    EXPECT_TRUE(Http.Browse(Url.c_str()));
    EXPECT_EQ(Server.Request, "GET /a/b.xml?x=1&y=2 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Server.Port) +
                                  "\r\nUser-Agent: TalvoLib simple HTTP\r\nAccept: application/xml,text/xml\r\n"
                                  "Connection: close\r\n\r\n");
    EXPECT_EQ(Http.ContentLength, 2);
    EXPECT_EQ(Http.BodySize, 6);
    EXPECT_EQ(Http.HeaderSize, 2052);
}

TEST(HttpClient, NoHostLeavesTheObjectAlone) {
    TalvoHTTP Http;
    EXPECT_FALSE(Http.Browse("relative/only.xml"));
    EXPECT_EQ(Http.Address.hostname, nullptr);
    EXPECT_EQ(Http.Header, nullptr);
    EXPECT_EQ(Http.Timeout, 5.0);
    EXPECT_FALSE(Http.Browse(nullptr));
}

// Requests far larger than half the scratch ring, sent from several ring positions (one
// path segment: the path alone is under test here, not dot-segment removal):
// the server must read exactly the request that the URL asks for.
TEST(HttpClient, LongPathsAndQueriesReachTheWireIntact) {
    const std::string Path = "/" + std::string(140000, 'b') + ".xml";
    const std::string Query = std::string(140000, 'q');
    for (unsigned Offset : {0u, 100000u, 200000u}) {
        for (bool WithQuery : {false, true}) {
            ScriptedServer Server({{0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
            CStringBuffer(262143);  // the ring starts over, then moves on by Offset
            CStringBuffer(Offset);
            TalvoHTTP Http;
            const std::string Target = WithQuery ? Path + "?" + Query : Path;
            EXPECT_TRUE(Http.Browse(Server.Url(Target).c_str())) << Offset;
            EXPECT_EQ(Server.Request, "GET " + Target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Server.Port) +
                                          "\r\nUser-Agent: TalvoLib simple HTTP\r\nAccept: application/xml,text/xml\r\n"
                                          "Connection: close\r\n\r\n")
                << "offset " << Offset << (WithQuery ? " with query" : "");
        }
    }
}

// A URL comes from outside (a gateway's Location line): it must not add header lines
// or break the request line. Nothing reaches the listening server.
TEST(HttpClient, RefusesUrlsThatWouldChangeTheRequest) {
    SocketGeneric Listener(true);
    IPEndpoint At{IPAddress::InternalLoopback_v4, 0};
    const std::string Base = "http://127.0.0.1:" + std::to_string(Listener.BindPort(At, 1, 1));
    ASSERT_TRUE(Listener.Listen(4));
    Listener.SetNonBlocking();
    const char* Bad[] = {"/echo\r\nX-Injected: 1", "/a b.xml", "/tab\there", "/del\x7f", "/ok?x=1\r\nX: 2",
                         "/ok?a b", "/ok?\n"};
    for (const char* Tail : Bad) {
        CapturedLog Log(EDbg_Network, true);
        TalvoHTTP Http;
        EXPECT_FALSE(Http.Browse((Base + Tail).c_str())) << Tail;
        EXPECT_EQ(Http.Address.hostname, nullptr) << "the object is left alone";
        ASSERT_EQ(Log.Lines.size(), 1u) << Tail;
        EXPECT_EQ(Log.Lines[0], "HTTP request refused: a space or control character in the URL@" +
                                    std::to_string(EDbg_Network | EDbg_Error));
        SocketBSD Accepted;
        IPEndpoint Peer{};
        EXPECT_FALSE(Listener.Accept(Peer, Accepted)) << "nothing may be sent for " << Tail;
        static_cast<SocketGeneric&>(Accepted).Close();
    }
    Listener.Close();
}

// A server that drips its answer keeps each arrival inside the one-second patience, so
// only the object's Timeout ends the exchange.
TEST(HttpClient, TimeoutBoundsTheWholeExchange) {
    std::vector<Piece> Drip{{0, "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n"}};
    for (int I = 0; I < 12; ++I) Drip.push_back({100, "x"});
    ScriptedServer Server(Drip);
    TalvoHTTP Http;
    Http.Timeout = 0.3;
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Http.Browse(Server.Url().c_str()));
    const double Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    EXPECT_LT(Took, 0.9) << "the drip would have lasted 1.2 s";
    EXPECT_GE(Took, 0.25);
}

// No time at all, or a time that is not a number, allows no exchange.
TEST(HttpClient, ATimeoutThatIsNotPositiveFailsAtOnce) {
    SocketGeneric Listener(true);
    IPEndpoint At{IPAddress::InternalLoopback_v4, 0};
    const std::string Url = "http://127.0.0.1:" + std::to_string(Listener.BindPort(At, 1, 1)) + "/doc.xml";
    ASSERT_TRUE(Listener.Listen(4));
    for (double Timeout : {0.0, -1.0, double(NAN)}) {
        TalvoHTTP Http;
        Http.Timeout = Timeout;
        const auto Start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Http.Browse(Url.c_str())) << Timeout;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(), 0.5) << Timeout;
    }
    Listener.Close();
}

// A real server: Python's http.server on a loopback port, serving a scratch folder.
TEST(HttpClient, FetchesFromARealServerAndResolvesRelativeReferences) {
    const auto Dir = std::filesystem::temp_directory_path() / ("talvo-http-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir / "a");
    std::ofstream(Dir / "a" / "desc.xml") << "<root><device/></root>";
    std::ofstream(Dir / "a" / "desc2.xml") << "<root>second</root>";
    uint16_t Port;
    {
        SocketGeneric Probe(true);
        IPEndpoint At{IPAddress::InternalLoopback_v4, 0};
        Port = uint16_t(Probe.BindPort(At, 1, 1));
        Probe.Close();
    }
    const pid_t Server = fork();
    if (Server == 0) {
        const std::string P = std::to_string(Port);
        execlp("python3", "python3", "-m", "http.server", P.c_str(), "--bind", "127.0.0.1", "--directory", Dir.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait, bounded, until it listens.
    bool Up = false;
    for (int I = 0; I < 100 && !Up; ++I) {
        SocketGeneric Try(true);
        IPEndpoint At{IPAddress::InternalLoopback_v4, Port};
        Up = Try.Connect(At);
        Try.Close();
        if (!Up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (Up) {
        TalvoHTTP Http;
        const std::string Url = "http://127.0.0.1:" + std::to_string(Port) + "/a/desc.xml";
        EXPECT_TRUE(Http.Browse(Url.c_str()));
        EXPECT_EQ(BodyOf(Http), "<root><device/></root>");
        EXPECT_TRUE(Http.Browse("desc2.xml"));
        EXPECT_STREQ(Http.Address.path, "/a/desc2.xml");
        EXPECT_EQ(BodyOf(Http), "<root>second</root>");
        EXPECT_TRUE(Http.Browse("missing.xml")) << "the status is not looked at: the error page is the body";
        EXPECT_NE(BodyOf(Http).find("404"), std::string::npos);
    }
    kill(Server, SIGTERM);
    waitpid(Server, nullptr, 0);
    std::filesystem::remove_all(Dir);
    ASSERT_TRUE(Up) << "the server did not start";
}
