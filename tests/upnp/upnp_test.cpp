// Gateway discovery inside the private network namespace that netns.sh makes: against
// scripted SSDP answers and descriptions of the test's own (Scripted*), and against the
// real miniupnpd that netns.sh --gateway starts (Gateway*). Refuses to run anywhere else:
// it sends to the SSDP multicast group.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "ScriptedGateway.h"
#include "UpnpRouterSession.h"
#include "talvo/IGD.h"

namespace {

// Checks gateway discovery by what it sends, prints and logs, because SetUpnpPort is expected to
// return 0 whether a gateway is found or not. Most Scripted tests go through DiscoverWith, which
// starts an HTTP server for the description, writes its address into the SSDP answers, runs
// SetUpnpPort and hands back the output, log lines and time taken. The Gateway tests script
// nothing and need the daemon to be listening already. main stops the run before the first test
// when the process is outside the private namespace.
const std::string RootSearch =
    "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nMAN:\"ssdp:discover\"\r\nMX:2\r\nST:upnp:rootdevice\r\n\r\n";
// Differs from RootSearch only in its ST line, so comparing whole requests tells GetSSDP's search
// from the session's.
const std::string Probe =
    "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nMAN:\"ssdp:discover\"\r\nMX:2\r\nST:ssdp:all\r\n\r\n";

struct Discovery {
    std::string Out;
    std::vector<std::string> Logged;
    double Took;
};

// SetUpnpPort against a scripted gateway that serves Body and answers with Location
// lines (the text "URL" stands for the description's address).
Discovery DiscoverWith(const std::string& Body, std::vector<ScriptedSsdp::Answer> Answers, int* Connections = nullptr) {
    // Started first because its address has to be known before the answers can be completed, and
    // kept alive until the function returns so that the description can be fetched.
    ScriptedHttp Http(Body);
    for (ScriptedSsdp::Answer& A : Answers) {
        // Only the first "URL" in an answer is replaced, and an answer without one goes out as
        // written, which is how a test supplies an address of its own.
        const size_t At = A.Text.find("URL");
        if (At != std::string::npos) A.Text.replace(At, 3, Http.Url());
    }
    ScriptedSsdp Ssdp(std::move(Answers));
    CapturedLog Log{EDbg_UPnP, true};
    CapturedStdout Stdout;
    const double Start = Seconds();
    EXPECT_EQ(SetUpnpPort(), 0);
    // Taken straight after the call, so that shutting down the scripted servers does not count
    // towards the time.
    const double Took = Seconds() - Start;
    if (Connections) *Connections = Http.Connections.load();
    return {Stdout.Text(), Log.Lines, Took};
}

TEST(Scripted, NoGatewayRunsOutTheWindow) {
    CapturedLog Log{EDbg_UPnP, true};
    const double Start = Seconds();
    EXPECT_EQ(SetUpnpPort(), 0);
    // Only a lower bound: a slow machine may take longer, but returning sooner would mean the
    // search gave up before its window closed.
    EXPECT_GE(Seconds() - Start, 2.0);
    EXPECT_EQ(Log.Lines, std::vector<std::string>{"Unable to find UPnP Root device descriptor@32"});
}

TEST(Scripted, SearchesAreSentByteForByteFromPort8060) {
    {
        // The inner block destroys this responder and the session before the second half of the
        // test sets up another responder and searches from port 8060 again.
        ScriptedSsdp Ssdp({});
        UpnpRouterSession Session;
        ASSERT_TRUE(Session.ResolveLocalAddress());
        EXPECT_STREQ(*Session.LocalAddress, "127.0.0.1");
        CapturedStdout Quiet;
        EXPECT_FALSE(Session.GetDeviceRootDescLocation());
        Quiet.Text();
        EXPECT_EQ(Ssdp.Request, RootSearch);
        EXPECT_EQ(Ssdp.RequestPort, 8060);
    }
    const std::string Reply = Answer("LOCATION: http://127.0.0.1:9/rootDesc.xml");
    // The second answer is not an HTTP message at all: the probe is expected to print whatever
    // arrives, and to go on listening after the first packet.
    ScriptedSsdp Ssdp({{0, Reply}, {100, "second answer"}});
    CapturedStdout Stdout;
    GetSSDP();
    const std::string Out = Stdout.Text();
    EXPECT_EQ(Ssdp.Request, Probe);
    EXPECT_EQ(Out, "== Bound to 127.0.0.1:8060\n== Sent request:\n" + Probe + "\n==PACKET START\n" + Reply +
                       "\n==PACKET END\n==PACKET START\nsecond answer\n==PACKET END\n");
}

TEST(Scripted, HttpsLocationDoesNotEndTheSearch) {
    // The https answer comes first and must be passed over, yet still printed; the usable one
    // follows after a delay, so finding both services proves that the search went on.
    Discovery D = DiscoverWith(Description("root", TwoServices),
                               {{0, Answer("Location: https://127.0.0.1:1/rootDesc.xml")}, {300, Answer("LOCATION: URL")}});
    EXPECT_TRUE(D.Logged.empty());
    EXPECT_NE(D.Out.find("Location: https://127.0.0.1:1/rootDesc.xml\n"), std::string::npos);
    EXPECT_EQ(FoundServiceLines(D.Out).size(), 2u);
    EXPECT_LT(D.Took, 1.5);  // ended by the http location, not by the window
}

TEST(Scripted, LocationWithoutTheBlankIsNotRecognised) {
    // Without a blank after the colon the answer counts for nothing, and the log shows the same
    // line as when nobody answers.
    Discovery D = DiscoverWith(Description("root", TwoServices), {{0, Answer("Location:URL")}});
    EXPECT_EQ(D.Logged, std::vector<std::string>{"Unable to find UPnP Root device descriptor@32"});
    EXPECT_TRUE(FoundServiceLines(D.Out).empty());
}

TEST(Scripted, DescriptionsDecodeOrFailAtTheDownload) {
    std::string Utf16 = "\xFF\xFE";
    // Puts a zero byte after each byte, so "<" (3C) becomes 3C 00, which together with the FF FE
    // mark makes little-endian UTF-16.
    for (char C : Description("root", TwoServices)) Utf16 += std::string(1, C) + '\0';
    // Text and line breaks stand between the service elements, so a walk that stopped at the first
    // node that is not an element would miss urn:b:1 and urn:c:1.
    const std::string ThreeServices =
        "<serviceList>\n  <service><serviceType>urn:a:1</serviceType></service>\n  text\n"
        "  <service><serviceType>urn:b:1</serviceType></service>between"
        "<service><serviceType>urn:c:1</serviceType></service>\n</serviceList>";
    // Types and Logged together tell the outcomes apart: services with no log line, a download or
    // parse error with no services, or neither when the XML is well formed but has no root element
    // of that name or no serviceList.
    struct Case {
        const char* Name;
        std::string Body;
        std::vector<std::string> Types;  // in the Found service lines, in order
        std::vector<std::string> Logged;
    } Cases[] = {
        {"plain", Description("root", TwoServices), {"Layer3Forwarding:1", "DeviceProtection:1"}, {}},
        {"UTF-8 mark", "\xEF\xBB\xBF" + Description("root", TwoServices), {"Layer3Forwarding:1", "DeviceProtection:1"}, {}},
        {"accented name", Description("root", "<friendlyName>Passerelle de Zo\xC3\xA9</friendlyName>" + TwoServices),
         {"Layer3Forwarding:1", "DeviceProtection:1"}, {}},
        {"root in capitals", Description("ROOT", TwoServices), {"Layer3Forwarding:1", "DeviceProtection:1"}, {}},
        {"three services", Description("root", ThreeServices), {"urn:a:1", "urn:b:1", "urn:c:1"}, {}},
        {"UTF-16", Utf16, {}, {"Unable to download UPnP Root device descriptor@32"}},
        {"invalid UTF-8", Description("root", "<friendlyName>\xC3</friendlyName>" + TwoServices), {},
         {"Unable to download UPnP Root device descriptor@32"}},
        {"zero byte inside", Description("root", TwoServices) + std::string(1, '\0') + "<more/>", {},
         {"Unable to download UPnP Root device descriptor@32"}},
        {"root not named root", Description("rootDevice", TwoServices), {}, {}},
        {"no serviceList", Description("root", "<friendlyName>x</friendlyName>"), {}, {}},
        {"not XML", "<root><device></root>", {}, {"Unable to parse UPnP Root device descriptor@32"}},
    };
    for (const Case& C : Cases) {
        Discovery D = DiscoverWith(C.Body, {{0, Answer("Location: URL")}});
        EXPECT_EQ(D.Logged, C.Logged) << C.Name;
        const std::vector<std::string> Lines = FoundServiceLines(D.Out);
        // Must hold before the loop, which uses one index for both vectors.
        ASSERT_EQ(Lines.size(), C.Types.size()) << C.Name;
        for (size_t I = 0; I < Lines.size(); ++I) {
            EXPECT_NE(Lines[I].find(C.Types[I]), std::string::npos) << C.Name << ": " << Lines[I];
            // The suffix is 16 characters long, counting the leading blank and the carriage
            // return.
            EXPECT_EQ(Lines[I].substr(Lines[I].size() - 16), " in root device\r") << C.Name;
        }
    }
}

// The Location comes from the network: one that would change the request line is refused
// before anything is sent to the gateway.
TEST(Scripted, ALocationWithABlankInItsPathIsNotFetched) {
    // Starts at -1 so that a count that was never written cannot pass for zero connections.
    int Connections = -1;
    Discovery D = DiscoverWith(Description("root", TwoServices), {{0, Answer("Location: URL X-Injected:1")}}, &Connections);
    EXPECT_EQ(D.Logged, std::vector<std::string>{"Unable to download UPnP Root device descriptor@32"});
    // The log line is the same as for a failed download; only the count shows that the server was
    // never contacted.
    EXPECT_EQ(Connections, 0);
}

void ThrowBadAlloc(const char*, int) { throw std::bad_alloc(); }

// An exception from deep inside (here a logging callback's) never leaves the C entry
// points.
TEST(Scripted, NoExceptionLeavesTheEntryPoints) {
    // Registered for EDbg_Network, whereas the other tests capture EDbg_UPnP, so the exception
    // starts in a network log call made during the search.
    CDbg_RegisterCallback(&ThrowBadAlloc, EDbg_Network, 0);
    EXPECT_EQ(SetUpnpPort(), 0);
    CapturedStdout Quiet;
    GetSSDP();
    Quiet.Text();
    // The callback would otherwise stay registered and throw in the tests that run after this one.
    CDbg_UnregisterCallback(&ThrowBadAlloc);
}

// netns.sh --gateway has started the real daemon on 127.0.0.1:5000.
TEST(Gateway, RealDaemonListsItsTwoServices) {
    CapturedLog Log{EDbg_UPnP, true};
    CapturedStdout Stdout;
    EXPECT_EQ(SetUpnpPort(), 0);
    const std::string Out = Stdout.Text();
    // front() is evaluated only when the expectation fails, and then the list has at least one
    // line.
    EXPECT_TRUE(Log.Lines.empty()) << Log.Lines.front();
    const std::vector<std::string> Lines = FoundServiceLines(Out);
    ASSERT_EQ(Lines.size(), 2u) << Out;
    EXPECT_NE(Lines[0].find("urn:schemas-upnp-org:service:Layer3Forwarding:1"), std::string::npos) << Lines[0];
    EXPECT_NE(Lines[1].find("urn:schemas-upnp-org:service:DeviceProtection:1"), std::string::npos) << Lines[1];
    EXPECT_NE(Out.find("LOCATION: http://127.0.0.1:5000/rootDesc.xml\n"), std::string::npos);
}

TEST(Gateway, ProbePrintsTheDaemonsAnswers) {
    CapturedStdout Stdout;
    GetSSDP();
    const std::string Out = Stdout.Text();
    const size_t Begin = Out.find("==PACKET START\n");
    ASSERT_NE(Begin, std::string::npos) << Out;
    // Searching from Begin pairs the end marker with the first packet's start marker.
    const size_t End = Out.find("\n==PACKET END\n", Begin);
    ASSERT_NE(End, std::string::npos);
    // 15 is the length of the start marker with its newline: with Begin at 100 and End at 400, the
    // packet is the 285 characters from 115 on.
    const std::string Packet = Out.substr(Begin + 15, End - Begin - 15);
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(Packet.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << Packet;
    EXPECT_NE(Packet.find("LOCATION: http://127.0.0.1:5000/rootDesc.xml"), std::string::npos) << Packet;
}

}  // namespace

int main(int Argc, char** Argv) {
    ::testing::InitGoogleTest(&Argc, Argv);
    // Checked before RUN_ALL_TESTS, so outside the namespace no test sends anything and the run
    // ends with status 1.
    if (!InsidePrivateNamespace()) {
        std::fprintf(stderr, "upnp_tests sends to the SSDP multicast group: run it through tests/upnp/netns.sh\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
