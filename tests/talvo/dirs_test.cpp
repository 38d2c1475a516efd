#include "talvo/BaseDir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "CapturedLog.h"
#include "ChildProcess.h"
#include "TaggedNode.h"
#include "talvo/Talvo.h"
#include "talvo/TalvoString.h"

namespace {

// Each case runs in a child: the caches live for the whole process.
TEST(BaseDir, WorkingDirectoryIsReadOnceWithASlash) {
    ChildResult R = RunInChild([] {
        char Dir[] = "/tmp/basedirXXXXXX";
        if (!mkdtemp(Dir) || chdir(Dir) != 0) _exit(2);
        if (std::string(CBaseDir()) != std::string(Dir) + "/") _exit(3);
        if (chdir("/") != 0) _exit(2);
        rmdir(Dir);
        if (std::string(CBaseDir()) != std::string(Dir) + "/") _exit(4);
    });
    EXPECT_TRUE(R.Exited(0)) << R.Status;
}

TEST(BaseDir, UnreadableDirectoryIsNotCached) {
    ChildResult R = RunInChild([] {
        char Dir[] = "/tmp/basedirXXXXXX";
        if (!mkdtemp(Dir) || chdir(Dir) != 0 || rmdir(Dir) != 0) _exit(2);
        if (*CBaseDir() != 0) _exit(3);  // the directory is gone
        if (chdir("/tmp") != 0) _exit(2);
        if (std::string(CBaseDir()) != "/tmp/") _exit(4);
    });
    EXPECT_TRUE(R.Exited(0)) << R.Status;
}

TEST(UserDir, HomeThenPasswordDatabase) {
    struct Case {
        const char* Home;  // null: unset
        std::string Expected;
    } Cases[] = {
        {"/home/u", "/home/u"},
        {nullptr, getpwuid(getuid())->pw_dir},
        {"", ""},
    };
    for (const Case& C : Cases) {
        ChildResult R = RunInChild([&] {
            if (C.Home)
                setenv("HOME", C.Home, 1);
            else
                unsetenv("HOME");
            if (CUserDir() != C.Expected) _exit(3);
        });
        EXPECT_TRUE(R.Exited(0)) << (C.Home ? C.Home : "(unset)");
    }
    ChildResult Long = RunInChild([] {
        const std::string Home = "/" + std::string(299, 'h');
        setenv("HOME", Home.c_str(), 1);
        if (CUserDir() != Home.substr(0, 259)) _exit(3);
    });
    EXPECT_TRUE(Long.Exited(0));
    ChildResult Again = RunInChild([] {
        setenv("HOME", "", 1);
        if (*CUserDir() != 0) _exit(3);
        setenv("HOME", "/later", 1);  // still empty: looked up again
        if (std::string(CUserDir()) != "/later") _exit(4);
        setenv("HOME", "/changed", 1);
        if (std::string(CUserDir()) != "/later") _exit(5);
    });
    EXPECT_TRUE(Again.Exited(0)) << Again.Status;
}

TEST(OSpath, BackslashesBecomeSlashesInScratch) {
    const char* Plain[] = {"", "a/b", "/usr/lib", nullptr};
    for (const char* P : Plain) EXPECT_EQ(OSpath(P), P);
    const char* Converted = OSpath("a\\b\\c");
    EXPECT_STREQ(Converted, "a/b/c");
    EXPECT_STREQ(OSpath("\\\\server\\share/x"), "//server/share/x");
}

TEST(FixedArray, ResizingKeepsContentsAndZeroFills) {
    CFixedArray A;
    A.Setup(4, 8);
    ASSERT_NE(A.Data, nullptr);
    EXPECT_EQ(A.Count, 4u);
    auto* Bytes = static_cast<unsigned char*>(A.Data);
    for (int I = 0; I < 32; ++I) EXPECT_EQ(Bytes[I], 0) << I;
    std::memset(A.Data, 0xAB, 32);
    A.Setup(2, 8);
    A.Setup(6, 8);
    Bytes = static_cast<unsigned char*>(A.Data);
    for (int I = 0; I < 48; ++I) EXPECT_EQ(Bytes[I], I < 16 ? 0xAB : 0) << I;
    void* Kept = A.Data;
    A.Setup(6, 8);
    EXPECT_EQ(A.Data, Kept);
    A.Setup(0, 8);
    EXPECT_EQ(A.Data, nullptr);
    EXPECT_EQ(A.Count, 0u);
    A.Setup(3, 0);  // no element size: a count without storage
    EXPECT_EQ(A.Data, nullptr);
    EXPECT_EQ(A.Count, 3u);
}

TEST(FixedArray, NoMemoryKeepsTheOldArray) {
    CFixedArray A;
    A.Setup(4, 8);
    std::memset(A.Data, 0x5A, 32);
    void* Old = A.Data;
    struct Case {
        unsigned Count, Size;
    } Cases[] = {{0xFFFFFFFFu, 1}, {0x10000, 0x10001}, {0x80000000u, 2}};
    for (const Case& C : Cases) {
        A.Setup(C.Count, C.Size);
        EXPECT_EQ(A.Data, Old);
        EXPECT_EQ(A.Count, 4u);
    }
    EXPECT_EQ(static_cast<unsigned char*>(A.Data)[31], 0x5A);
    A.Setup(0, 8);
}

TEST(TaggedNode, ListsAndTags) {
    CapturedLog Log{EDbg_DevChannel | EDbg_Core, true};
    CTaggedNode* Head = nullptr;
    auto* First = new CTaggedNode(Head);
    EXPECT_EQ(Head, First);
    EXPECT_EQ(First->Prev, nullptr);
    EXPECT_EQ(First->Next, nullptr);
    EXPECT_EQ(First->Owner, &Head);
    auto* Second = new CTaggedNode(Head);
    EXPECT_EQ(Second->Tag, First->Tag + 1);
    EXPECT_EQ(Head, Second);
    EXPECT_EQ(Second->Next, First);
    EXPECT_EQ(First->Prev, Second);
    EXPECT_EQ(Head->FindTag(First->Tag), First);
    EXPECT_EQ(Head->FindTag(Second->Tag + 1), nullptr);
    auto* Third = new CTaggedNode(Head);
    delete Second;  // from the middle
    EXPECT_EQ(Third->Next, First);
    EXPECT_EQ(First->Prev, Third);
    delete Third;  // the head
    EXPECT_EQ(Head, First);
    EXPECT_EQ(First->Prev, nullptr);
    delete First;
    EXPECT_EQ(Head, nullptr);
    EXPECT_EQ(Log.Lines, std::vector<std::string>(3, "Tagged node destruct ok@268435460"));
}

}  // namespace
