// Standard output keeps the orientation of its first output; the console printers must
// be visible whichever it is. Each case runs in a child whose standard output is a file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <functional>
#include <sstream>

#include "COutputDevicePrintf.h"

namespace {

// Returns what Print wrote to standard output. The fork keeps the reopened stream and its
// orientation out of the test process.
std::string OutputOf(const std::function<void()>& Print) {
    char Path[] = "/tmp/talvo-print-XXXXXX";
    const int Fd = mkstemp(Path);
    close(Fd);
    // Text still buffered here would be copied into the child and could be written twice.
    std::fflush(stdout);
    const pid_t Child = fork();
    if (Child == 0) {
        if (!std::freopen(Path, "w", stdout)) _exit(2);
        Print();
        // _exit does not flush stdio, so without this line the file could lack the text.
        std::fflush(stdout);
        _exit(0);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    std::ifstream In(Path);
    std::stringstream Text;
    Text << In.rdbuf();
    unlink(Path);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    return Text.str();
}

}  // namespace

TEST(ConsolePrinters, WideTextAfterByteOutputStaysVisibleAndInOrder) {
    const std::string Out = OutputOf([] {
        std::printf("before\n");
        CPrint32(U"x %s \u00e9\n");
        CPrint16(u"\u00fc16\n");
        std::printf("after\n");
    });
    // The "%s" comes out as written because the printers do not treat their text as a format. The
    // literal is split before 16, since a hex escape would otherwise take in those digits.
    EXPECT_EQ(Out, "before\nx %s \xC3\xA9\n\xC3\xBC" "16\nafter\n");
}

TEST(ConsolePrinters, ByteAndWideTextOnAWideStream) {
    const std::string Out = OutputOf([] {
        // Makes the stream wide before anything is printed, so CPrint8 has to deliver bytes
        // through a wide stream.
        std::fwide(stdout, 1);
        CPrint8("bytes %d\n");
        CPrint32(U"wide %s\n");
        std::wprintf(L"native\n");
    });
    EXPECT_EQ(Out, "bytes %d\nwide %s\nnative\n");
}

TEST(ConsolePrinters, NothingPrintedForNull) {
    EXPECT_EQ(OutputOf([] {
                  CPrint8(nullptr);
                  CPrint32(nullptr);
                  CPrint16(nullptr);
              }),
              "");
}
