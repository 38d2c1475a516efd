/*
 * Feeds wide-character documents to CParserFastXML and checks the nodes it builds, the text a
 * Browser renders from them and the traces that Parse prints. Parse writes to standard output even
 * on success, so nearly all calls run inside Captured, which points descriptor 1 at a temporary
 * file and returns what arrived there. Tests then read Doc.Root either as a flat array in document
 * order or as a tree through FirstChild and Next. Cases about memory limits or stream orientation
 * run in a forked child, because those settings would otherwise stay with the test process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <clocale>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

#include "XmlDocuments.h"
#include "talvo/TalvoString.h"
#include "talvo/Unicode.h"
#include "talvo/XML.h"

namespace {

using Node = CParserFastXML::Node<wchar_t>;

// What a call writes to standard output.
std::string Captured(const std::function<void()>& Run) {
    char Path[] = "/tmp/talvo-xml-XXXXXX";
    const int File = mkstemp(Path);
    // Text already buffered must reach the real output before the descriptor is switched, or it
    // would end up in the capture. The second flush, before switching back, does the same for what
    // Run printed.
    std::fflush(stdout);
    const int Saved = dup(1);
    // The redirection holds for the whole process, so output from threads that Run starts is
    // caught as well, provided they finish before Run returns.
    dup2(File, 1);
    Run();
    std::fflush(stdout);
    dup2(Saved, 1);
    close(Saved);
    close(File);
    std::ifstream In(Path);
    std::stringstream Text;
    Text << In.rdbuf();
    unlink(Path);
    return Text.str();
}

// Returns only the verdict and drops the traces, which would otherwise flood the test log.
bool Parse(CParserFastXML& Doc, const std::wstring& Text) {
    bool Ok = false;
    Captured([&] { Ok = Doc.Parse(Text.c_str()); });
    return Ok;
}

// Reads the nodes as one array in document order, elements and text runs mixed. Nothing checks
// Count against the number of nodes, so it must not exceed what the document produced.
std::vector<std::wstring> Texts(const CParserFastXML& Doc, unsigned Count) {
    std::vector<std::wstring> Out;
    for (unsigned I = 0; I < Count; ++I) Out.push_back(Doc.Root[I].Text);
    return Out;
}

// Renders through a Browser placed on N: an element gives its children, a text run gives its own
// text. The rendering is written to a scratch ring that later calls reuse, so a caller that needs
// it for longer copies it.
const wchar_t* Content(const Node* N) {
    CParserFastXML::Browser B;
    B.Current = N;
    return *B;
}

// A name step: the first element of the list from First with that name, ignoring case.
const Node* Step(const Node* First, const wchar_t* Name) {
    // Type 0 marks an element and 1 a text run, so runs between elements are passed over. The
    // casts rely on wchar_t being 32 bits wide, as it is on Linux.
    for (const Node* N = First; N; N = N->Next)
        if (N->Type == 0 && N->Text &&
            CStricmp32(reinterpret_cast<const char32_t*>(N->Text), reinterpret_cast<const char32_t*>(Name)) == 0)
            return N;
    return nullptr;
}

}  // namespace

// The table fixes how blanks and entities are read. A line break right after a tag vanishes, but
// the two spaces in "\r\n  <a/>" stay as a text run of their own. Named entities ignore case, so
// "&AMP;" becomes '&', while the hexadecimal 'x' must be small: "&#x41;" becomes 'A' and "&#X41;"
// is kept as written. Unknown names, "&#0;" and "&#x20000;" also stay as they are.
TEST(XmlParse, DocumentsAndTheirNodes) {
    struct Case {
        const wchar_t* Text;
        std::vector<std::wstring> Nodes;
        std::vector<int> Types;
    } Cases[] = {
        {L"<?xml version='1.0'?>\r\n<root><a x='1'/></root>", {L"root", L"a"}, {0, 0}},
        {L"<root><a>  </a></root>", {L"root", L"a", L"  "}, {0, 0, 1}},
        {L"<root>\r\n<a/>\r\n</root>", {L"root", L"a"}, {0, 0}},
        {L"<root>\r\n  <a/></root>", {L"root", L"  ", L"a"}, {0, 1, 0}},
        {L"<root>&amp;&lt;&#65;&#x42;&AMP;&foo;&</root>", {L"root", L"&<AB&&foo;&"}, {0, 1}},
        {L"<r>&#0;&#x20000;&#X41;&#x41;&#66;&quot;&apos;&gt;</r>", {L"r", L"&#0;&#x20000;&#X41;AB\"'>"}, {0, 1}},
        {L"<a/>trailing", {L"a"}, {0}},
        {L"  \t<?XML?><a>t</a>", {L"a", L"t"}, {0, 1}},
        {L"<a b=1>", {L"a"}, {0}},  // a root start tag that breaks off: the root alone
    };
    for (const Case& C : Cases) {
        CParserFastXML Doc;
        ASSERT_TRUE(Parse(Doc, C.Text)) << C.Text;
        EXPECT_EQ(Texts(Doc, unsigned(C.Nodes.size())), C.Nodes) << C.Text;
        for (size_t I = 0; I < C.Types.size(); ++I) EXPECT_EQ(Doc.Root[I].Type, C.Types[I]) << C.Text << I;
        // The node array starts the document's memory block, so both pointers are the same
        // address.
        EXPECT_EQ(static_cast<void*>(Doc.Root), Doc.Memory);
    }
}

TEST(XmlParse, AttributesKeepTheirSpellingAndOrder) {
    CParserFastXML Doc;
    ASSERT_TRUE(Parse(Doc, L"<a b = '1' c=\"&lt;2\"\td=''><e f='x'/></a>"));
    const auto* A = Doc.Root->Attribs;
    ASSERT_NE(A, nullptr);
    // The name runs up to the '=', so the blank before it belongs to the name.
    EXPECT_STREQ(A->Name, L"b ");
    EXPECT_STREQ(A->Value, L"1");
    EXPECT_STREQ(A->Next->Name, L"c");
    EXPECT_STREQ(A->Next->Value, L"<2");
    EXPECT_STREQ(A->Next->Next->Name, L"d");
    EXPECT_STREQ(A->Next->Next->Value, L"");
    EXPECT_EQ(A->Next->Next->Next, nullptr);
    EXPECT_STREQ(Doc.Root[1].Attribs->Value, L"x");
    // Records of different elements share one array in document order: the first of e directly
    // follows the last of a.
    EXPECT_EQ(Doc.Root[1].Attribs, A->Next->Next + 1) << "attribute records are consecutive";

    ASSERT_TRUE(Parse(Doc, L"<a b></a>"));
    EXPECT_EQ(Doc.Root->Attribs, nullptr);
}

// A failed Parse prints one message naming the stage it stopped in and leaves both Root and Memory
// null. A tab right after the element name fails, although a tab between two attributes is
// accepted in the test above.
TEST(XmlParse, FailuresNameTheirStage) {
    struct Case {
        const wchar_t* Text;
        const char* Stage;
    } Cases[] = {
        {L"<a></b>", "Close Element Statement"},
        {L"<a>x > y</a>", "Close Element Statement"},
        {L"<a\tb='1'></a>", "Open Element Statement"},
        {L"<a>", "Close Element Statement"},
        {L"<!-- c --><a/>", "Close Element Statement"},
        {L"<a><=b/></a>", "Open Element Statement"},
    };
    for (const Case& C : Cases) {
        CParserFastXML Doc;
        bool Ok = true;
        const std::string Out = Captured([&] { Ok = Doc.Parse(C.Text); });
        EXPECT_FALSE(Ok) << C.Text;
        EXPECT_EQ(Out, std::string("Stream parse error at ") + C.Stage + "\r\n\r\n") << C.Text;
        EXPECT_EQ(Doc.Root, nullptr);
        EXPECT_EQ(Doc.Memory, nullptr);
    }
    CParserFastXML Doc;
    EXPECT_FALSE(Parse(Doc, L"text first"));
    EXPECT_FALSE(Parse(Doc, L""));
}

TEST(XmlParse, TheTwoTraces) {
    CParserFastXML Doc;
    // The element trace comes first, with one '=' for each level, then the node trace in array
    // order. A text run that is an only child follows its element's name after a colon.
    const std::string Out = Captured([&] { Doc.Parse(L"<root><a x='1'>t\u00e9</a><b/></root>"); });
    EXPECT_EQ(Out,
              "=<root>\r\n==<a>: t\xC3\xA9\r\n==<b>\r\n"
              "Node contents 0: root\r\nNode contents 1: a\r\nWith attribute x = 1\r\n"
              "Node contents 2: t\xC3\xA9\r\nNode contents 3: b\r\n");
    // With several children, each text run gets a line of its own, marked " -- ", at the level of
    // its sibling elements. The cut at "Node" leaves out the second trace.
    const std::string Runs = Captured([&] { Doc.Parse(L"<r>x<i/>y</r>"); });
    EXPECT_EQ(Runs.substr(0, Runs.find("Node")), "=<r>\r\n== -- x\r\n==<i>\r\n== -- y\r\n");
}

// Deep documents fail cleanly at the limit, whatever their depth, without recursion.
TEST(XmlParse, NestingIsLimited) {
    auto Nested = [](int Depth) {
        std::wstring Text;
        for (int I = 0; I < Depth; ++I) Text += L"<a>";
        for (int I = 0; I < Depth; ++I) Text += L"</a>";
        return Text;
    };
    CParserFastXML Doc;
    // 256 levels are the most accepted; 257 fail. The node at index 255 is then the innermost
    // element.
    EXPECT_TRUE(Parse(Doc, Nested(256)));
    EXPECT_EQ(Doc.Root[255].FirstChild, nullptr);
    // Rendering the root leaves out its own tags, so 256 levels come back as the text of 255.
    std::wstring Inner = Nested(255);
    EXPECT_EQ(Content(Doc.Root), Inner) << "rendered at the full depth";
    EXPECT_FALSE(Parse(Doc, Nested(257)));
    EXPECT_FALSE(Parse(Doc, Nested(1000000)));
}

// No prefix of a document reads past its end (each prefix sits in a buffer of its size).
TEST(XmlParse, EveryPrefixOfADocument) {
    const std::wstring Text =
        L"<?xml version=\"1.0\"?>\r\n<root a='1' b=\"2\">\r\n  <device>&amp;&#x41;<x/></device>\r\n</root>";
    for (size_t Length = 0; Length <= Text.size(); ++Length) {
        // The buffer ends right after the terminator, so a memory checker such as AddressSanitizer
        // notices a read even one character too far.
        std::unique_ptr<wchar_t[]> Prefix(new wchar_t[Length + 1]);
        std::wmemcpy(Prefix.get(), Text.c_str(), Length);
        Prefix[Length] = 0;
        CParserFastXML Doc;
        const bool Ok = [&] {
            bool R = false;
            Captured([&] { R = Doc.Parse(Prefix.get()); });
            return R;
        }();
        if (Length == Text.size()) {
            EXPECT_TRUE(Ok);
        } else if (Ok) {  // only a root start tag broken off early reads as a document
            EXPECT_STREQ(Doc.Root->Text, L"root") << Length;
            EXPECT_EQ(Doc.Root->FirstChild, nullptr) << Length;
        }
    }
}

TEST(XmlBrowse, ContentRendersChildrenWithoutAttributes) {
    CParserFastXML Doc;
    ASSERT_TRUE(Parse(Doc, L"<root><device><friendlyName>Gateway</friendlyName></device></root>"));
    const Node* Device = Step(Doc.Root->FirstChild, L"DEVICE");
    ASSERT_NE(Device, nullptr);
    EXPECT_STREQ(Content(Device), L"<friendlyName>Gateway</friendlyName>");
    EXPECT_STREQ(Content(Device->FirstChild), L"Gateway");
    // On the text run itself Content gives the same text as on the element around it.
    EXPECT_STREQ(Content(Device->FirstChild->FirstChild), L"Gateway");
    EXPECT_EQ(Step(Doc.Root, L"ROOT"), Doc.Root);

    // Text is rendered decoded and is not escaped again, so "&lt;b&gt;" comes out as "<b>" and
    // looks just like markup. Empty elements are written with a start and an end tag.
    struct Case {
        const wchar_t* Text;
        const wchar_t* Rendered;
    } Cases[] = {
        {L"<a><b x='1'>t</b><c/></a>", L"<b>t</b><c></c>"},
        {L"<a>&lt;b&gt;</a>", L"<b>"},
        {L"<a/>", L""},
        {L"<a>\r\n</a>", L""},
    };
    for (const Case& C : Cases) {
        // The same Doc is parsed into repeatedly; each Parse replaces the document before it.
        ASSERT_TRUE(Parse(Doc, C.Text));
        EXPECT_STREQ(Content(Doc.Root), C.Rendered) << C.Text;
    }
}

TEST(XmlBrowse, NameStepsPassOverTextRuns) {
    CParserFastXML Doc;
    ASSERT_TRUE(Parse(Doc, L"<root><serviceList>\r\n  <service><id>1</id></service>\r\n  <service><id>2</id></service></serviceList></root>"));
    const Node* List = Step(Doc.Root->FirstChild, L"servicelist");
    ASSERT_NE(List, nullptr);
    std::vector<std::wstring> Ids;
    // The search resumes at S->Next, since starting at S would find the same element again for
    // ever. The blanks between the two services are text runs, which Step skips.
    for (const Node* S = Step(List->FirstChild, L"service"); S; S = Step(S->Next, L"service"))
        Ids.push_back(Content(Step(S->FirstChild, L"id")));
    EXPECT_EQ(Ids, (std::vector<std::wstring>{L"1", L"2"}));
}

TEST(XmlBrowse, EmptyIsHarmlessAndRepeatable) {
    CParserFastXML Doc;
    // Empty must work before any Parse and also twice in a row.
    Doc.Empty();
    ASSERT_TRUE(Parse(Doc, L"<a/>"));
    Doc.Empty();
    Doc.Empty();
    EXPECT_EQ(Doc.Root, nullptr);
    EXPECT_EQ(Doc.Memory, nullptr);
    CParserFastXML::Browser Nowhere;
    EXPECT_STREQ(*Nowhere, L"");
}

namespace {

std::wstring Widened(const std::string& Utf8) {
    // A code point takes at least one byte of UTF-8, so the byte count plus one for the terminator
    // is always room enough.
    std::vector<char32_t> Units(Utf8.size() + 1);
    UTF8_Decode32(Units.data(), unsigned(Units.size()), Utf8.c_str());
    std::wstring Wide(UTF8_DecodedLen32(Utf8.c_str()), L'\0');
    // Copies the bits across unchanged, which needs char32_t and wchar_t to have the same size.
    std::memcpy(Wide.data(), Units.data(), Wide.size() * sizeof(wchar_t));
    return Wide;
}

// The 64-bit FNV-1a hash: xor first, then multiply, wrapping modulo 2^64. Unlike std::hash it
// gives the same value with any library, so the results can be kept as constants in the table.
uint64_t Fnv1a(const std::string& Bytes) {
    uint64_t Hash = 0xcbf29ce484222325u;
    for (const unsigned char C : Bytes) Hash = (Hash ^ C) * 0x100000001b3u;
    return Hash;
}

}  // namespace

// The traces of the benchmark's documents, byte for byte as they were before the parser
// and its trace writer were made fast: the element trace and the node trace, each by size
// and hash.
TEST(XmlTrace, BenchmarkDocumentsKeepTheirBytes) {
    struct Golden {
        const char* Name;
        std::string Document;
        size_t ElementBytes;
        uint64_t ElementHash;
        size_t NodeBytes;
        uint64_t NodeHash;
    } Cases[] = {
        {"gateway", XmlDocuments::Gateway(BENCH_DATA), 3478, 0xafec77960130f04du, 5508, 0xd826a438c2c2abdau},
        {"attributes", XmlDocuments::Attributes(), 240910, 0x975363cb2ccc9a08u, 2446379, 0x94b6f6d7e6d077ecu},
        {"text", XmlDocuments::Text(), 924582, 0x030ff18052dacd5eu, 1283387, 0xfe5b08b94ee434e0u},
    };
    for (const Golden& G : Cases) {
        const std::wstring Wide = Widened(G.Document);
        CParserFastXML Doc;
        bool Ok = false;
        const std::string Out = Captured([&] { Ok = Doc.Parse(Wide.c_str()); });
        ASSERT_TRUE(Ok) << G.Name;
        // The element trace is complete before the node trace begins, so the first node line
        // divides the two. This needs documents that do not contain that phrase themselves.
        const size_t Split = Out.find("Node contents 0: ");
        ASSERT_NE(Split, std::string::npos) << G.Name;
        const std::string Elements = Out.substr(0, Split), Nodes = Out.substr(Split);
        // Size and hash are checked apart, so a failure shows whether the length changed or only
        // the bytes.
        EXPECT_EQ(Elements.size(), G.ElementBytes) << G.Name;
        EXPECT_EQ(Fnv1a(Elements), G.ElementHash) << G.Name;
        EXPECT_EQ(Nodes.size(), G.NodeBytes) << G.Name;
        EXPECT_EQ(Fnv1a(Nodes), G.NodeHash) << G.Name;
    }
}

namespace {

// 255 open elements around Leaves empty ones at depth 255: each leaf costs 16 bytes of
// source and 261 bytes of element trace.
std::wstring DeepLeaves(int Leaves) {
    // A leaf sits at level 256, the deepest allowed. Its trace line is 256 '=' signs, 3 characters
    // of "<b>" and a 2-byte line end, 261 in all; its source is 4 wide characters of 4 bytes.
    std::wstring Text;
    for (int I = 0; I < 255; ++I) Text += L"<a>";
    for (int I = 0; I < Leaves; ++I) Text += L"<b/>";
    for (int I = 0; I < 255; ++I) Text += L"</a>";
    return Text;
}

// What a call writes to standard output in a forked child whose address space is limited
// to HeadroomBytes beyond what it uses already; Setup runs in the child first.
std::string CapturedInChild(const std::function<void()>& Run, size_t HeadroomBytes, const std::function<void()>& Setup = [] {}) {
    char Path[] = "/tmp/talvo-xml-XXXXXX";
    const int File = mkstemp(Path);
    const ChildResult Child = RunInChild([&] {
        // Setup comes before the size is read, so memory it takes counts as already in use and not
        // against the headroom.
        Setup();
        dup2(File, 1);
        std::ifstream Status("/proc/self/status");
        std::string Line;
        while (std::getline(Status, Line))
            if (Line.rfind("VmSize:", 0) == 0) {
                // VmSize is given in kilobytes after a 7-character label, hence the offset and the
                // factor 1024. The limit must be set after this reading and before Run.
                const rlimit Limit = {rlim_t(std::stoul(Line.substr(7)) * 1024 + HeadroomBytes), RLIM_INFINITY};
                setrlimit(RLIMIT_AS, &Limit);
            }
        Run();
        // Puts buffered text into the file before the child ends, however it ends.
        std::fflush(stdout);
    });
    // Run reports a failed parse by leaving with status 1, which shows up here with the child's
    // log.
    EXPECT_TRUE(Child.Exited(0)) << Child.Log;
    close(File);
    std::ifstream In(Path, std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    unlink(Path);
    return Text.str();
}

}  // namespace

// A trace many times larger than the document still comes out whole in an address space
// with room for the document and a little more.
TEST(XmlTrace, MemoryStaysBoundedWhateverTheTraceSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves the address space that the limit measures";
#endif
    const std::wstring Text = DeepLeaves(100000);  // 1.6 MB of text, 26 MB of trace
    CParserFastXML Doc;
    const std::string Whole = Captured([&] { ASSERT_TRUE(Doc.Parse(Text.c_str())); });
    ASSERT_GT(Whole.size(), 26000000u);
    // The headroom of 16 MiB is less than the 26 MB of trace, so a parser that gathered the whole
    // trace in memory before writing could not finish.
    const std::string Limited = CapturedInChild(
        [&] {
            CParserFastXML Small;
            if (!Small.Parse(Text.c_str())) _exit(1);
        },
        16 << 20);
    EXPECT_EQ(Limited.size(), Whole.size());
    // Compares inside EXPECT_TRUE so that a mismatch does not print both 26 MB strings.
    EXPECT_TRUE(Limited == Whole);
}

// On a wide-oriented stream the trace goes out as code points, the same text as UTF-8,
// with no character split where one chunk ends and the next begins.
TEST(XmlTrace, WideOrientedStreamGetsTheSameText) {
    std::wstring Text = L"<r>";
    // The four characters take 2, 3, 4 and 1 bytes in UTF-8.
    for (int I = 0; I < 30000; ++I) Text += L"<e>\u00e9\u6f22\U0001F600x</e>";
    Text += L"</r>";
    CParserFastXML Doc;
    const std::string Bytes = Captured([&] { ASSERT_TRUE(Doc.Parse(Text.c_str())); });
    // A wide stream encodes by the current locale, so Setup selects a UTF-8 one; the plain "C"
    // locale has no encoding for these characters. The headroom of 1 GiB is ample, as memory is
    // not what this case measures.
    const std::string Wide = CapturedInChild(
        [&] {
            // A stream keeps its orientation once it has one, so this is asked for in a child and
            // the test process's own stdout is left alone.
            std::fwide(stdout, 1);
            CParserFastXML Other;
            if (!Other.Parse(Text.c_str())) _exit(1);
        },
        size_t(1) << 30, [] { std::setlocale(LC_ALL, "C.UTF-8"); });
    EXPECT_GT(Bytes.size(), 65536u * 4);
    EXPECT_TRUE(Wide == Bytes) << Wide.size() << " " << Bytes.size();
}

// Failures on two threads at once each come out as one whole message.
TEST(XmlTrace, ConcurrentFailureMessagesDoNotInterleave) {
    const std::string Out = Captured([] {
        auto Fail = [](const wchar_t* Text) {
            for (int I = 0; I < 300; ++I) {
                CParserFastXML Doc;
                Doc.Parse(Text);
            }
        };
        std::thread First(Fail, L"<a></b>"), Second(Fail, L"<a><=b/></a>");
        // Both threads must end before this function returns, because Captured then gives
        // descriptor 1 back.
        First.join();
        Second.join();
    });
    const std::string Close = "Stream parse error at Close Element Statement\r\n\r\n";
    const std::string Open = "Stream parse error at Open Element Statement\r\n\r\n";
    size_t Closes = 0, Opens = 0;
    // Moves forward by whole messages only. A message broken by the other thread matches neither
    // text and stops the test at that position.
    for (size_t At = 0; At < Out.size();) {
        if (Out.compare(At, Close.size(), Close) == 0) At += Close.size(), ++Closes;
        else if (Out.compare(At, Open.size(), Open) == 0) At += Open.size(), ++Opens;
        else FAIL() << "interleaved at " << At << ": " << Out.substr(At, 80);
    }
    EXPECT_EQ(Closes, 300u);
    EXPECT_EQ(Opens, 300u);
}

// Renderings larger than half the scratch ring come out whole wherever the ring stands:
// the rendering reads only the document's own block, never the ring it writes to. One
// larger than the ring is refused with the empty text.
TEST(XmlBrowse, RenderingsLargerThanHalfTheRing) {
    const std::wstring Long(40000, L'x');  // 160,000 bytes of wide text
    CParserFastXML Doc;
    // 160,000 bytes are more than half the ring, so no two such renderings fit in it side by side.
    ASSERT_TRUE(Parse(Doc, L"<r><a>" + Long + L"</a><b/></r>"));
    const std::wstring Expected = L"<a>" + Long + L"</a><b></b>";
    for (unsigned Offset : {0u, 4096u, 100000u, 131072u, 200000u, 262000u}) {
        // The temporary is dropped at once; what matters is that the space it takes shifts where
        // the next rendering starts. Offset 0 becomes a small request of 4. The shifts add up over
        // the loop, since the renderings move the ring as well.
        CStringBuffer(Offset ? Offset : 4);  // moves the ring on
        // Copied to a std::wstring before the next Content call, which may write over the same
        // space.
        EXPECT_EQ(std::wstring(Content(Doc.Root)), Expected) << Offset;
        EXPECT_EQ(std::wstring(Content(Doc.Root->FirstChild)), Long) << Offset;
    }
    // 70,000 characters are 280,000 bytes. Parse still succeeds; only the rendering is refused.
    ASSERT_TRUE(Parse(Doc, L"<r><a>" + std::wstring(70000, L'y') + L"</a></r>"));
    EXPECT_STREQ(Content(Doc.Root), L"") << "larger than the ring";
}
