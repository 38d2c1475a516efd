/*
 * Exercises the text scanners and the block allocator. The scanners move a caller's cursor, or add
 * to a caller's count, and hand back one token, field or line per call, with null to stop a loop.
 * CParserFastLine8 instead splits a whole text at once into a null-terminated array of lines. The
 * CMemExStack cases read its public fields directly, so they fix the header size, the order in
 * which blocks are taken and the text thrown on failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "talvo/Line.h"
#include "talvo/TalvoMem.h"
#include "talvo/TalvoString.h"

TEST(ParseToken, TokensAndWhatTheyUseUp) {
    // Consumed counts leading blanks and quotes as well as the token: "  foo bar" uses 2 + 3 = 5
    // characters plus the blank after foo, giving 6. In "\"open" the quote is never closed, and
    // the token runs to the end. A character that starts no token, such as the comma, gives an
    // empty token but still uses 1, so a caller's loop moves on.
    struct Case {
        const char* Text;
        const char* Token;
        unsigned Consumed;
    } Cases[] = {
        {"  foo bar", "foo", 6}, {"bar", "bar", 3}, {"'a b' c", "a b", 6}, {"\"open", "open", 5},
        {"\"\"x", "", 2}, {"-12.5e3f+x", "-12.5e3f", 8}, {"1e-5", "1e", 2}, {".5", ".5", 2},
        {".x", ".", 1}, {"->x", "->", 2}, {"(a)", "(", 1}, {",", "", 1}, {"foo_bar9 ", "foo_bar9", 9},
        {"0x1F", "0", 1}, {"5.", "5.", 2}, {"1.e5", "1.e5", 4}, {"7f", "7f", 2}, {"<= 3", "<=", 3},
        {"\xE9z", "", 1},
    };
    for (const Case& C : Cases) {
        // Starting at 100 shows that ParseToken adds to the count and does not overwrite it, so
        // callers must initialise it.
        unsigned Consumed = 100;
        const char* Token = ParseToken(C.Text, &Consumed);
        ASSERT_NE(Token, nullptr) << C.Text;
        EXPECT_STREQ(Token, C.Token) << C.Text;
        EXPECT_EQ(Consumed, 100 + C.Consumed) << C.Text;
    }
    unsigned Consumed = 5;
    // Null means that no token is left, and the count then stays as it was, even though blanks
    // were passed over.
    EXPECT_EQ(ParseToken("   ", &Consumed), nullptr);
    EXPECT_EQ(Consumed, 5u);
    EXPECT_EQ(ParseToken(nullptr, &Consumed), nullptr);
    EXPECT_STREQ(ParseToken("x1F", nullptr), "x1F");
}

TEST(Cursors, AdvanceToAndThrough) {
    char Text[] = "ab;c";
    char* P = Text;
    // The result tells whether a listed character was found; at 0 the cursor rests on the
    // terminator.
    EXPECT_EQ(AdvanceTo8(&P, ",;"), 1);
    EXPECT_EQ(P, Text + 2);
    EXPECT_EQ(AdvanceTo8(&P, ",;"), 1) << "already there";
    EXPECT_EQ(P, Text + 2);
    char Plain[] = "abc";
    P = Plain;
    EXPECT_EQ(AdvanceTo8(&P, ",;"), 0);
    EXPECT_EQ(P, Plain + 3);
    P = Plain;
    // An empty set matches nothing, so this runs to the end, while AdvanceThrough8 with an empty
    // set, further down, stays where it is.
    EXPECT_EQ(AdvanceTo8(&P, ""), 0);
    EXPECT_EQ(P, Plain + 3);

    char Spaced[] = "  \tx";
    P = Spaced;
    EXPECT_EQ(AdvanceThrough8(&P, " \t"), 1);
    EXPECT_EQ(*P, 'x');
    char Blank[] = "   ";
    P = Blank;
    EXPECT_EQ(AdvanceThrough8(&P, " "), 0);
    EXPECT_EQ(P, Blank + 3);
    P = Spaced;
    EXPECT_EQ(AdvanceThrough8(&P, ""), 1);
    EXPECT_EQ(P, Spaced);
    char Empty[] = "";
    P = Empty;
    EXPECT_EQ(AdvanceThrough8(&P, " "), 0);

    char32_t Wide[] = U"  <a";
    char32_t* W = Wide;
    EXPECT_EQ(AdvanceThrough32(&W, U" "), 1);
    EXPECT_EQ(*W, U'<');
}

TEST(Fields, NextParameterStopsAtEmptyFields) {
    char Text[] = "a,b";
    char* P = Text;
    EXPECT_STREQ(NextParameter8(&P, ","), "a");
    EXPECT_STREQ(NextParameter8(&P, ","), "b");
    EXPECT_EQ(NextParameter8(&P, ","), nullptr);

    // Null stands for an empty field as well as for the end of the text. A loop that stops at null
    // reads "a" here and never reaches "b"; only the cursor, left on the second comma, tells the
    // two apart.
    char Gap[] = "a,,b";
    P = Gap;
    EXPECT_STREQ(NextParameter8(&P, ","), "a");
    EXPECT_EQ(NextParameter8(&P, ","), nullptr);
    EXPECT_EQ(P, Gap + 2);
    EXPECT_EQ(NextParameter8(&P, ""), nullptr);

    char16_t Wide[] = u"k: v: w";
    char16_t* W = Wide;
    EXPECT_EQ(std::u16string(NextParameter16(&W, u": ")), u"k");
    EXPECT_EQ(std::u16string(NextParameter16(&W, u": ")), u"v");
    EXPECT_EQ(std::u16string(NextParameter16(&W, u": ")), u"w");
}

TEST(Lines, ExtractLineBreaks) {
    // "\r\n" is one break but "\n\r" is two, hence the empty second line of "a\n\r". A break at
    // the very end adds no further line, unlike in CParserFastLine8, where "a\n" gives "a" and "".
    struct Case {
        const char* Text;
        std::vector<std::string> Lines;
    } Cases[] = {
        {"a\r\nb\n\nc", {"a", "b", "", "c"}},
        {"a\n\r", {"a", ""}},
        {"a\r\n", {"a"}},
        {"", {}},
        {"\r\r", {"", ""}},
    };
    for (const Case& C : Cases) {
        std::string Copy = C.Text;
        // The scanner takes a cursor to writable text, so it works on a copy.
        char* P = Copy.data();
        std::vector<std::string> Got;
        while (const char* Line = ExtractLine8(&P)) Got.push_back(Line);
        EXPECT_EQ(Got, C.Lines) << C.Text;
    }
}

namespace {
// Copies the lines out, so a result does not depend on what the parser holds after a later Parse.
// The walk ends at the null entry after the last line, which must agree with LineCount.
std::vector<std::string> Split(CParserFastLine8& Parser, const char* Text) {
    std::vector<std::string> Lines;
    if (!Parser.Parse(Text)) return Lines;
    for (char** Line = Parser.Lines; *Line; ++Line) Lines.push_back(*Line);
    EXPECT_EQ(Lines.size(), Parser.LineCount);
    return Lines;
}
}  // namespace

TEST(Lines, FastLineParser) {
    CParserFastLine8 Parser;
    struct Case {
        const char* Text;
        std::vector<std::string> Lines;
    } Cases[] = {
        {"a\r\nb", {"a", "b"}},       {"a\n", {"a", ""}},          {"\r\n\r\n", {"", "", ""}},
        {"a\n\rb", {"a", "", "b"}},   {"plain", {"plain"}},        {"four\nfive5", {"four", "five5"}},
    };
    for (const Case& C : Cases) EXPECT_EQ(Split(Parser, C.Text), C.Lines) << C.Text;

    // The parser still holds the last case. "four" takes 5 bytes with its terminator, so "five5"
    // starts on a boundary only if that is padded to 8.
    for (char** Line = Parser.Lines; *Line; ++Line)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(*Line) % 4, 0u) << "texts start on 4-byte boundaries";

    EXPECT_EQ(Parser.Parse(""), 0);
    EXPECT_EQ(Parser.LineCount, 0u);
    // Lines can be read even when no block is held, so a walk over it needs no check for an empty
    // text.
    EXPECT_EQ(Parser.Lines[0], nullptr);
    EXPECT_EQ(Parser.Memory, nullptr);
    EXPECT_EQ(Parser.Parse(nullptr), 0);
}

TEST(Lines, ChosenBreaksInTheirOrder) {
    CParserFastLine8 Parser;
    const char* Semicolon[] = {";"};
    Parser.SetLineBreaks(Semicolon, 1);
    EXPECT_EQ(Split(Parser, "x;y"), (std::vector<std::string>{"x", "y"}));
    // Breaks are tried in the order given, not longest first: "\r" matches before "\r\n" can, and
    // the '\n' stays at the head of the next line.
    const char* CrFirst[] = {"\r", "\r\n"};
    Parser.SetLineBreaks(CrFirst, 2);
    EXPECT_EQ(Split(Parser, "a\r\nb"), (std::vector<std::string>{"a", "\nb"}));
    const char* WithEmpty[] = {"", ","};
    Parser.SetLineBreaks(WithEmpty, 2);
    EXPECT_EQ(Split(Parser, "p,q"), (std::vector<std::string>{"p", "q"})) << "an empty break never matches";
}

TEST(Lines, ManyLinesInOneBlock) {
    std::string Text;
    // Each of the 1000 lines ends in a break and "last" follows, which makes 1001 lines and puts
    // the closing null at index 1001.
    for (int I = 0; I < 1000; ++I) Text += "line" + std::to_string(I) + "\n";
    Text += "last";
    CParserFastLine8 Parser;
    ASSERT_EQ(Parser.Parse(Text.c_str()), 1);
    ASSERT_EQ(Parser.LineCount, 1001u);
    EXPECT_STREQ(Parser.Lines[999], "line999");
    EXPECT_STREQ(Parser.Lines[1000], "last");
    EXPECT_EQ(Parser.Lines[1001], nullptr);
    // The pointer array sits at the front of the one block that Memory points to.
    EXPECT_EQ(static_cast<void*>(Parser.Lines), Parser.Memory);
}

TEST(MemoryStack, BlocksRecordsAndRelease) {
    CMemExStack Stack(64);
    Stack.PushBlock(64);
    EXPECT_EQ(Stack.End - Stack.Top, 64);
    uint8_t* First = Stack.Top;
    // 64 - 44 leaves 20 bytes, too few for the 32 asked next, so that record opens a new block and
    // the 20 bytes stay unused. Records begin 8 bytes into a block, behind Next and Size.
    Stack.Carve(44);  // 20 bytes left
    void* Next = Stack.Carve(32);
    EXPECT_NE(Stack.TopBlock->Next, nullptr) << "a new block for what does not fit";
    EXPECT_EQ(Next, reinterpret_cast<uint8_t*>(Stack.TopBlock) + 8);
    // 500 exceeds the stack's usual 64, so the block is sized by the record.
    void* Large = Stack.Carve(500);
    EXPECT_EQ(Stack.TopBlock->Size, 500u) << "as large as the record";
    EXPECT_EQ(Large, reinterpret_cast<uint8_t*>(Stack.TopBlock) + 8);
    EXPECT_NE(First, nullptr);
    // A 3-byte record must not leave the next one off a 4-byte boundary.
    Stack.Carve(3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Stack.Carve(4)) % 4, 0u);
    Stack.Release();
    EXPECT_EQ(Stack.TopBlock, nullptr);
    EXPECT_EQ(Stack.UnusedBlocks, nullptr);
}

TEST(MemoryStack, ARecordBeyondTheAddressSpaceThrows) {
    CMemExStack Stack(64);
    Stack.PushBlock(64);
    try {
        // In 32-bit arithmetic, adding this size to Top equals subtracting 256, so a plain "Top +
        // size <= End" test would accept it. The message prints the size as signed, hence -256.
        Stack.Carve(0xFFFFFF00u);
        FAIL() << "the record was placed";
    } catch (char* Text) {
        EXPECT_STREQ(Text, "CMemExStack -> no memory for TopBlock - Requested -256 bytes");
    }
    EXPECT_EQ(Stack.TopBlock->Size, 64u) << "the current block stays";
}

TEST(MemoryStack, SpareBlocksAreUsedFirst) {
    CMemExStack Stack(64);
    // Size counts the usable bytes without the header. The stack takes the block over, and the
    // test does not free it.
    auto* Spare = static_cast<CMemExStack::Block*>(std::malloc(100 + 12));
    Spare->Next = nullptr;
    Spare->Size = 100;
    Stack.UnusedBlocks = Spare;
    Stack.PushBlock(80);
    EXPECT_EQ(Stack.TopBlock, Spare);
    EXPECT_EQ(Stack.End - Stack.Top, 80) << "the requested size, though the block is larger";
    EXPECT_EQ(Stack.UnusedBlocks, nullptr);
}

TEST(MemoryStack, ExhaustedMemoryThrowsThePerThreadText) {
    CMemExStack Stack(64);
    try {
        Stack.PushBlock(0xFFFFFFF8u);
        FAIL() << "no exception";
    } catch (char* Text) {
        // The thrown pointer is the ThrowLocal buffer itself, so a catcher reads it in place and
        // must not free it.
        EXPECT_EQ(Text, CMemExStack::ThrowLocal);
        EXPECT_STREQ(Text, "CMemExStack -> no memory for TopBlock - Requested -8 bytes");
    }
    EXPECT_EQ(Stack.TopBlock, nullptr);
}
