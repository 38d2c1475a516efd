// Name resolution that needs no network: numeric addresses and the hosts file.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CapturedLog.h"
#include "talvo/NetworkSocket.h"
#include "talvo/TalvoString.h"

namespace {
class ResolveTest : public ::testing::Test {
protected:
    CapturedLog Log{EDbg_Network, true};
    std::vector<std::string>& Logged = Log.Lines;
    void SetUp() override { GIPv6 = false; }
    void TearDown() override { GIPv6 = false; }
};
}  // namespace

TEST_F(ResolveTest, WildcardsNumbersAndTheHostsFile) {
    for (const char* Name : {"ANY", "All", "any"}) EXPECT_EQ(SocketGeneric::ResolveHostname(Name, false, false), IPAddress::Any);
    EXPECT_TRUE(Logged.empty()) << "no lookup, no message";
    EXPECT_EQ(SocketGeneric::ResolveHostname("127.0.0.1", false, false), IPAddress::InternalLoopback_v4);
    EXPECT_EQ(SocketGeneric::ResolveHostname("localhost", false, false), IPAddress::InternalLoopback_v4);
    EXPECT_STREQ(*SocketGeneric::ResolveHostname("10.1.2.3", true, false), "10.1.2.3");
    EXPECT_TRUE(Logged.empty());
}

TEST_F(ResolveTest, FailuresGiveAnyWithTheirFlags) {
    EXPECT_EQ(SocketGeneric::ResolveHostname("localhost", true, false), IPAddress::Any);
    EXPECT_EQ(SocketGeneric::ResolveHostname("localhost", true, true), IPAddress::Any);
    ASSERT_EQ(Logged.size(), 2u);
    EXPECT_EQ(Logged[0].rfind("getaddrinfo failed localhost: ", 0), 0u);
    EXPECT_EQ(Logged[0].substr(Logged[0].size() - 4), "@256");
    EXPECT_EQ(Logged[1].substr(Logged[1].size() - 6), "@65792");
}

// A name in scratch longer than half the ring: the failure message is made without
// scratch, so it cannot wrap onto the name it quotes. Numeric only: nothing is looked up.
TEST_F(ResolveTest, AHugeScratchNameIsQuotedIntact) {
    for (unsigned Offset : {0u, 60000u, 120000u}) {
        Logged.clear();
        CStringBuffer(262143);  // the ring starts over, then moves on by Offset
        CStringBuffer(Offset);
        const std::string Long(140000, 'h');
        const char* Name = CopyToBuffer8(Long.c_str(), unsigned(Long.size()));
        ASSERT_EQ(std::string(Name), Long);
        EXPECT_EQ(SocketGeneric::ResolveHostname(Name, true, false), IPAddress::Any);
        ASSERT_EQ(Logged.size(), 1u);
        const std::string Quoted = "getaddrinfo failed " + std::string(1004, 'h') + "@256";
        EXPECT_EQ(Logged[0], Quoted) << "offset " << Offset << ": " << Logged[0].substr(0, 80);
        EXPECT_EQ(std::string(Name), Long) << "the name itself is left alone";
    }
}

// This machine's own name, in a private network and host-name namespace whose name the
// hosts file knows, so that nothing leaves the machine.
TEST_F(ResolveTest, AnEmptyNameResolvesThisMachine) {
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const pid_t Child = fork();
    if (Child == 0) {
        close(Pipe[0]);
        char Result = 's';  // skipped: no namespaces here
        if (unshare(CLONE_NEWUTS | CLONE_NEWNET) == 0 && sethostname("localhost", 9) == 0) {
            Logged.clear();
            const IPAddress A = SocketGeneric::ResolveHostname("", false, false);
            const bool Named = !Logged.empty() && Logged[0] == "Local hostname: localhost@256";
            Result = A == IPAddress::InternalLoopback_v4 && Named && std::string(SocketGeneric::GetHostname()) == "localhost" ? 'y' : 'n';
        }
        if (write(Pipe[1], &Result, 1) != 1) _exit(2);
        _exit(0);
    }
    close(Pipe[1]);
    char Result = 0;
    const bool Read = read(Pipe[0], &Result, 1) == 1;
    close(Pipe[0]);
    waitpid(Child, nullptr, 0);
    ASSERT_TRUE(Read);
    if (Result == 's') GTEST_SKIP() << "network namespaces need root";
    EXPECT_EQ(Result, 'y');
}
