#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "ChildProcess.h"
#include "talvo/TalvoString.h"

namespace {

// Each case runs on a thread of its own, which starts without a ring.
template <class Body>
void OnFreshThread(Body&& Run) {
    std::thread T(Run);
    T.join();
}

class ScratchTest : public ::testing::Test {
protected:
    CapturedLog Log{EDbg_Text, true};
    std::vector<std::string>& Logged = Log.Lines;
};

}  // namespace

TEST_F(ScratchTest, BlocksFollowEachOtherOnFourByteBoundaries) {
    OnFreshThread([] {
        char* First = CStringBuffer(16);
        EXPECT_EQ(CStringBuffer(3), First + 16);
        EXPECT_EQ(CStringBuffer(1), First + 20);
        char* Empty = CStringBuffer(0);
        EXPECT_NE(Empty, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Empty) % 4, 0u);
        EXPECT_EQ(CStringBuffer(262143), First) << "the largest request always starts the ring";
    });
}

TEST_F(ScratchTest, RequestsThatDoNotFitWrapOrFail) {
    OnFreshThread([] {
        char* First = CStringBuffer(100);
        std::strcpy(First, "early");
        EXPECT_NE(CStringBuffer(200000), First);
        EXPECT_EQ(CStringBuffer(100000), First) << "the rest of the ring is too short: back to the start";
        EXPECT_EQ(CStringBuffer(262144), nullptr);
    });
    EXPECT_EQ(Logged, std::vector<std::string>{"Requested more data than available from String Buffer [262144/262144]@65537"});
}

TEST_F(ScratchTest, ARingOfChosenSizeAndItsRelease) {
    OnFreshThread([] {
        EXPECT_EQ(CStringBufferDeinit(), 0);
        EXPECT_EQ(CStringBufferInit(1024), 1);
        EXPECT_EQ(CStringBufferInit(4096), 0);
        EXPECT_EQ(CStringBuffer(1024), nullptr);
        EXPECT_NE(CStringBuffer(1023), nullptr);
        EXPECT_EQ(CStringBufferDeinit(), 1);
        EXPECT_NE(CStringBuffer(200000), nullptr) << "a fresh default ring";
    });
    EXPECT_EQ(Logged.size(), 1u);
}

TEST_F(ScratchTest, RingsTheHeapCannotHoldAreRefused) {
    OnFreshThread([] {
        EXPECT_EQ(CircularAllocate(0xFFFFFFF8u), nullptr) << "the header would wrap the block size";
        EXPECT_EQ(CStringBufferInit(0xFFFFFFFFu), 0);
        EXPECT_EQ(CStringBufferInit(0xF0000000u), 0) << "more than the address space holds";
        EXPECT_NE(CStringBuffer(200000), nullptr) << "the next request makes a default ring";
    });
}

TEST_F(ScratchTest, PlacementAtTheEndOfARingOfOddSize) {
    OnFreshThread([] {
        ASSERT_EQ(CStringBufferInit(10), 1);
        char* Start = CStringBuffer(9);
        EXPECT_EQ(CStringBuffer(0), Start) << "rounded up, the offset lies past the end";
        EXPECT_EQ(CStringBuffer(3), Start + 0);
        EXPECT_EQ(CStringBuffer(3), Start + 4);
        EXPECT_EQ(CStringBuffer(3), Start) << "8 + 3 bytes do not fit in 10";
    });
}

// Short texts are formatted once on the stack and copied; longer ones are formatted
// again into their block. Both ways give the whole text in a block of its exact size.
TEST_F(ScratchTest, FormattedTextOnEitherSideOfTheStackBuffer) {
    OnFreshThread([] {
        for (size_t Length : {1u, 254u, 255u, 256u, 257u, 5000u}) {
            const std::string Text(Length - 1, 'p');
            char* Out = CSprintf("%s%c", Text.c_str(), 'q');
            EXPECT_EQ(std::string(Out), Text + "q") << Length;
            EXPECT_EQ(CStringBuffer(0), Out + ((Length + 1 + 3) & ~size_t(3))) << "exactly the text and its terminator";
        }
    });
}

// The wide formatter measures in a buffer of its own, which grows no further than the
// thread's ring could hold: a result that fits the buffer but not the ring is refused by
// the ring, which logs it; a longer one is never placed.
TEST_F(ScratchTest, WideFormattingIsBoundedByTheRing) {
    OnFreshThread([] {
        ASSERT_EQ(CStringBufferInit(1024), 1);
        const std::wstring Fits(200, L'w'), Refused(255, L'w'), TooLong(300, L'w');
        EXPECT_EQ(std::wstring(CWSprintf(L"%ls", Fits.c_str())), Fits);
        EXPECT_STREQ(CWSprintf(L"%ls", Refused.c_str()), L"");
        EXPECT_STREQ(CWSprintf(L"%ls", TooLong.c_str()), L"");
        EXPECT_EQ(CStringBufferDeinit(), 1);
        const std::wstring Huge(70000, L'w');
        EXPECT_STREQ(CWSprintf(L"%ls", Huge.c_str()), L"") << "longer than a default ring holds";
    });
    EXPECT_EQ(Logged, std::vector<std::string>{"Requested more data than available from String Buffer [1024/1024]@65537"});
}

namespace {
// A thread-local object made before the thread's ring, so destroyed after it, that
// formats text on its way out.
struct FormatsWhenThreadEnds {
    std::string* Into = nullptr;
    ~FormatsWhenThreadEnds() {
        if (Into) *Into = CSprintf("late %d", 1);
    }
};
thread_local FormatsWhenThreadEnds LateUser;
}  // namespace

TEST_F(ScratchTest, TextAskedForAfterTheRingWentIsRefused) {
    std::string Late = "(not run)";
    OnFreshThread([&] {
        LateUser.Into = &Late;
        EXPECT_STREQ(CSprintf("early %d", 0), "early 0");
    });
    EXPECT_EQ(Late, "") << "no use of the freed ring, and no new ring that nothing frees";
    EXPECT_EQ(Logged, std::vector<std::string>{"Requested more data than available from String Buffer [7/0]@65537"});
}

TEST_F(ScratchTest, EveryThreadHasItsOwnRing) {
    char* Here = CStringBuffer(8);
    char* There = nullptr;
    OnFreshThread([&] { There = CStringBuffer(8); });
    EXPECT_NE(Here, There);
    char* Again = CStringBuffer(8);
    EXPECT_EQ(Again, Here + 8) << "the other thread did not touch this ring";
}

TEST(ScratchRecords, CircularBufferHeader) {
    CircularBuffer* Ring = CircularAllocate(64);
    ASSERT_NE(Ring, nullptr);
    const auto* Header = reinterpret_cast<const uint32_t*>(Ring);
    EXPECT_EQ(Header[0], 0u);
    EXPECT_EQ(Header[1], 64u);
    EXPECT_EQ(Header[2], 0u);
    CircularFree(Ring);
    CircularFree(nullptr);
}

// ---- inputs that lie in the ring, larger than half of it ---------------------------------

namespace {

constexpr unsigned Big = 140000;  // more than half the default ring

// Room for Bytes in the ring, Offset bytes after its start.
char* BlockInRingAt(unsigned Offset, unsigned Bytes) {
    CStringBuffer(262143);  // the ring starts over, then moves on by Offset
    if (Offset) CStringBuffer(Offset);
    return CStringBuffer(Bytes);
}

template <class T>
std::basic_string<T> Pattern(size_t Count) {
    std::basic_string<T> Text(Count, T(0));
    for (size_t I = 0; I < Count; ++I) Text[I] = T('a' + I % 26);
    return Text;
}

template <class T>
T* InRingAt(unsigned Offset, const std::basic_string<T>& Text) {
    T* At = reinterpret_cast<T*>(BlockInRingAt(Offset, unsigned((Text.size() + 1) * sizeof(T))));
    std::copy(Text.c_str(), Text.c_str() + Text.size() + 1, At);
    return At;
}

const unsigned Offsets[] = {0, 4096, 100000, 122000};

template <class T, class Copy>
void CopiesExactly(Copy&& CopyToBuffer) {
    const auto Text = Pattern<T>(Big / sizeof(T));
    for (unsigned Offset : Offsets) {
        const T* Out = CopyToBuffer(InRingAt(Offset, Text), unsigned(Text.size()));
        ASSERT_NE(Out, nullptr);
        EXPECT_TRUE(Out == Text) << sizeof(T) << "-byte units at offset " << Offset;
    }
}

}  // namespace

// Each result's block may be placed over its own input: the result is still exact.
TEST_F(ScratchTest, ResultsFromInputsInTheRing) {
    OnFreshThread([] {
        CopiesExactly<char>(&CopyToBuffer8);
        CopiesExactly<char16_t>(&CopyToBuffer16);
        CopiesExactly<char32_t>(&CopyToBuffer32);

        std::string Windows = Pattern<char>(Big);
        for (size_t I = 0; I < Windows.size(); I += 7) Windows[I] = '\\';
        std::string Posix = Windows;
        std::replace(Posix.begin(), Posix.end(), '\\', '/');
        const std::string Text = Pattern<char>(Big);
        const std::wstring Wide = Pattern<wchar_t>(Big / sizeof(wchar_t));
        for (unsigned Offset : Offsets) {
            // Compared whole, but not printed: the texts are long.
            EXPECT_TRUE(OSpath(InRingAt(Offset, Windows)) == Posix) << "OSpath at offset " << Offset;
            EXPECT_TRUE(CSprintf("[%s]", InRingAt(Offset, Text)) == "[" + Text + "]") << "CSprintf at offset " << Offset;
            EXPECT_TRUE(CWSprintf(L"[%ls]", InRingAt(Offset, Wide)) == L"[" + Wide + L"]") << "CWSprintf at offset " << Offset;
        }
    });
}

// A scanner's caller reads on in the same text, so when that text lies in the ring, the
// copies made from it stay out of its unread part. Short items wrap the ring onto the text
// before its end: each takes a 4-byte block and uses up 2 bytes.
TEST_F(ScratchTest, ScannersOverATextInTheRing) {
    using Scanner = char* (*)(char**);
    const struct {
        const char* Item;
        Scanner Next;
    } Cases[] = {
        {"x\n", [](char** Cursor) { return ExtractLine8(Cursor); }},
        {"x,", [](char** Cursor) { return NextParameter8(Cursor, ","); }},
        {"x ", [](char** Cursor) {
             unsigned Used = 0;
             char* Token = ParseToken(*Cursor, &Used);
             *Cursor += Used;
             return Token;
         }},
    };
    for (const auto& Case : Cases)
        OnFreshThread([&] {
            std::string Text;
            while (Text.size() < Big) Text += Case.Item;
            for (unsigned Offset : Offsets) {
                char* Cursor = InRingAt(Offset, Text);
                size_t Count = 0, Wrong = 0;
                while (char* Item = Case.Next(&Cursor)) {
                    ++Count;
                    Wrong += std::strcmp(Item, "x") != 0;
                }
                EXPECT_EQ(Count, Big / 2) << "items of " << Case.Item << " at offset " << Offset;
                EXPECT_EQ(Wrong, 0u);
            }
        });
    // In 16-bit units the empty lines do it: a 2-byte copy takes 4 bytes, the break uses 2.
    OnFreshThread([] {
        const std::u16string Text(Big / 2, u'\n');
        for (unsigned Offset : Offsets) {
            char16_t* Cursor = InRingAt(Offset, Text);
            size_t Count = 0, Wrong = 0;
            while (char16_t* Line = ExtractLine16(&Cursor)) {
                ++Count;
                Wrong += *Line != 0;
            }
            EXPECT_EQ(Count, Big / 2) << "empty 16-bit lines at offset " << Offset;
            EXPECT_EQ(Wrong, 0u);
        }
    });
}

// When no place in the ring leaves the unread text whole, the copy is refused as a
// request too large for the ring is: null and the logged message.
TEST_F(ScratchTest, AScannerCopyWithNoPlaceBesideItsTextIsRefused) {
    OnFreshThread([] {
        ASSERT_EQ(CStringBufferInit(64), 1);
        const std::string Text = "x" + std::string(61, '(');
        char* InRing = CStringBuffer(unsigned(Text.size()) + 1);  // the ring's first block
        std::strcpy(InRing, Text.c_str());
        unsigned Used = 0;
        EXPECT_EQ(ParseToken(InRing, &Used), nullptr) << "before, behind and after the text: no room for 2 bytes";
        EXPECT_EQ(Used, 1u);
        EXPECT_EQ(std::string(InRing), Text);
    });
    EXPECT_EQ(Logged, std::vector<std::string>{"Requested more data than available from String Buffer [2/64]@65537"});
}

// ---- scratch text asked for while the process exits --------------------------------------

namespace {
// Handlers and static destructors run after the main thread's thread-local destructors,
// so after its ring is gone: each request is refused, or made in a ring of its own.
void ReportLate(const char* Who, const char* Text) {
    const std::string Line = std::string(Who) + " got \"" + Text + "\"";
    ChildLogWrite(Line.c_str(), 0);
}

struct FormatsWhenDestroyed {
    ~FormatsWhenDestroyed() { ReportLate("static", CSprintf("static %d", 7)); }
};
}  // namespace

TEST(ScratchAtExit, HandlersAndStaticDestructorsThatFormat) {
    const ChildResult Child = RunInChild([] {
        std::atexit([] { ReportLate("handler", CSprintf("late %d", 42)); });
        static FormatsWhenDestroyed Static;
        CSprintf("early");
        std::exit(0);
    });
    EXPECT_TRUE(Child.Exited(0)) << Child.Status << "\n" << Child.Log;
    EXPECT_EQ(Child.Log,
              "Requested more data than available from String Buffer [9/0]\nstatic got \"\"\n"
              "Requested more data than available from String Buffer [8/0]\nhandler got \"\"\n");
}
