// UTF-8 decoding plus XML parsing through Talvo, rapidxml (wchar_t), pugixml (UTF-8 and
// wchar_t input) and expat; and UTF-8 to UTF-32 and back through Talvo, mbstowcs and
// iconv. Run with standard output sent to /dev/null: Talvo's parse writes its trace.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <iconv.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <vector>

#include "XmlDocuments.h"
#include "talvo/Unicode.h"
#include "talvo/XML.h"

namespace {

// 0: the gateway description, 1: attributes, 2: text.
const std::string& Document(int Which) {
    // Built on the first call and kept for the whole run. The benchmarks call Document before
    // their loops, so generating the text is not timed.
    static const std::string Docs[] = {XmlDocuments::Gateway(BENCH_DATA), XmlDocuments::Attributes(), XmlDocuments::Text()};
    return Docs[Which];
}

// The characters one iteration handles; the table divides the time by them.
void PerCharacter(benchmark::State& State, size_t Characters) { State.counters["chars"] = double(Characters); }

// The wide text that the wide parsers take, decoded as part of each iteration; its length.
unsigned DecodeToWide(const std::string& Utf8, std::vector<wchar_t>& Wide) {
    // Wide must already hold N + 1 elements, since nothing here resizes it. The cast only works
    // where wchar_t is 32 bits wide, like char32_t.
    const unsigned N = UTF8_DecodedLen32(Utf8.c_str());
    UTF8_Decode32(reinterpret_cast<char32_t*>(Wide.data()), N + 1, Utf8.c_str());
    return N;
}

void Talvo(benchmark::State& State) {
    const std::string& Utf8 = Document(int(State.range(0)));
    // A code point takes at least one byte in UTF-8, so the byte count plus one for the terminator
    // is enough for the decoded text.
    std::vector<wchar_t> Wide(Utf8.size() + 1);
    for (auto _ : State) {
        DecodeToWide(Utf8, Wide);
        CParserFastXML Doc;
        if (!Doc.Parse(Wide.data())) State.SkipWithError("parse failed");
        benchmark::DoNotOptimize(Doc.Root);
    }
    PerCharacter(State, Utf8.size());
}

void RapidXml(benchmark::State& State) {
    const std::string& Utf8 = Document(int(State.range(0)));
    std::vector<wchar_t> Wide(Utf8.size() + 1);
    for (auto _ : State) {
        // rapidxml parses in place and with flags 0 writes terminators into Wide, so the text must
        // be decoded afresh before each parse.
        DecodeToWide(Utf8, Wide);
        rapidxml::xml_document<wchar_t> Doc;
        Doc.parse<0>(Wide.data());
        benchmark::DoNotOptimize(Doc.first_node());
    }
    PerCharacter(State, Utf8.size());
}

void PugiUtf8(benchmark::State& State) {
    const std::string& Utf8 = Document(int(State.range(0)));
    for (auto _ : State) {
        pugi::xml_document Doc;
        // load_buffer works on its own copy, so the shared document is unchanged for the next
        // iteration and benchmark. Naming the encoding spares pugixml the detection.
        if (!Doc.load_buffer(Utf8.data(), Utf8.size(), pugi::parse_default, pugi::encoding_utf8)) State.SkipWithError("parse failed");
        benchmark::DoNotOptimize(Doc.first_child());
    }
    PerCharacter(State, Utf8.size());
}

void PugiWide(benchmark::State& State) {
    const std::string& Utf8 = Document(int(State.range(0)));
    std::vector<wchar_t> Wide(Utf8.size() + 1);
    for (auto _ : State) {
        const unsigned N = DecodeToWide(Utf8, Wide);
        pugi::xml_document Doc;
        // The size is in bytes and leaves out the terminator: 1000 characters give 4000 where
        // wchar_t has four bytes.
        if (!Doc.load_buffer(Wide.data(), N * sizeof(wchar_t), pugi::parse_default, pugi::encoding_wchar))
            State.SkipWithError("parse failed");
        benchmark::DoNotOptimize(Doc.first_child());
    }
    PerCharacter(State, Utf8.size());
}

void Expat(benchmark::State& State) {
    const std::string& Utf8 = Document(int(State.range(0)));
    for (auto _ : State) {
        // A parser that has seen its final buffer cannot take another document without a reset, so
        // each iteration creates and frees its own.
        XML_Parser P = XML_ParserCreate(nullptr);
        int Elements = 0;
        XML_SetUserData(P, &Elements);
        // Expat builds no tree, so the start handler counts elements through the user data to
        // leave a result. Lambdas without captures convert to the plain function pointers that
        // expat expects.
        XML_SetElementHandler(P, [](void* Data, const XML_Char*, const XML_Char**) { ++*static_cast<int*>(Data); },
                              [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(P, [](void*, const XML_Char*, int) {});
        if (XML_Parse(P, Utf8.data(), int(Utf8.size()), 1) != XML_STATUS_OK) State.SkipWithError("parse failed");
        XML_ParserFree(P);
        benchmark::DoNotOptimize(Elements);
    }
    PerCharacter(State, Utf8.size());
}

// ---- UTF-8 <-> UTF-32 ------------------------------------------------------------------

// 0: ASCII, 1: Latin, 2: CJK.
std::string Text(int Which) {
    // The last accented letter is written with an octal \251 because in \xA9e the e would be read
    // as another hex digit.
    const char* Pieces[] = {"plain ASCII text, ", "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\251e, ",
                            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x81"};
    // Whole pieces are appended, so no sequence is cut. For CJK, 3121 pieces of 21 bytes give
    // 65541 bytes and 21847 characters.
    std::string T;
    while (T.size() < 65536) T += Pieces[Which];
    return T;
}

void DecodeTalvo(benchmark::State& State) {
    const std::string T = Text(int(State.range(0)));
    std::vector<char32_t> Out(T.size() + 1);
    for (auto _ : State) benchmark::DoNotOptimize(UTF8_Decode32(Out.data(), unsigned(Out.size()), T.c_str()));
    // Decoded characters are counted here, not bytes, so the three scripts compare per character.
    PerCharacter(State, UTF8_DecodedLen32(T.c_str()));
}

void DecodeMbstowcs(benchmark::State& State) {
    const std::string T = Text(int(State.range(0)));
    std::vector<wchar_t> Out(T.size() + 1);
    for (auto _ : State) benchmark::DoNotOptimize(std::mbstowcs(Out.data(), T.c_str(), Out.size()));
    PerCharacter(State, UTF8_DecodedLen32(T.c_str()));
}

void DecodeIconv(benchmark::State& State) {
    const std::string T = Text(int(State.range(0)));
    std::vector<char32_t> Out(T.size() + 1);
    // iconv_open takes the target first. Naming the byte order keeps iconv from writing a byte
    // order mark, and little-endian matches char32_t on a little-endian host.
    iconv_t C = iconv_open("UTF-32LE", "UTF-8");
    for (auto _ : State) {
        // iconv advances both pointers and lowers both counts, so all four are set again for each
        // iteration. The counts are in bytes, hence the 4.
        char* In = const_cast<char*>(T.data());
        size_t InLeft = T.size(), OutLeft = Out.size() * 4;
        char* To = reinterpret_cast<char*>(Out.data());
        iconv(C, &In, &InLeft, &To, &OutLeft);
        benchmark::DoNotOptimize(To);
    }
    iconv_close(C);
    PerCharacter(State, UTF8_DecodedLen32(T.c_str()));
}

void EncodeTalvo(benchmark::State& State) {
    const std::string T = Text(int(State.range(0)));
    std::vector<char32_t> Wide(T.size() + 1);
    // Decoded once before the loop, so only the encoding is timed.
    UTF8_Decode32(Wide.data(), unsigned(Wide.size()), T.c_str());
    std::vector<char> Out(T.size() + 8);
    for (auto _ : State) benchmark::DoNotOptimize(UTF8_Encode32(Out.data(), unsigned(Out.size()), Wide.data()));
    PerCharacter(State, UTF8_DecodedLen32(T.c_str()));
}

void EncodeWcstombs(benchmark::State& State) {
    const std::string T = Text(int(State.range(0)));
    std::vector<wchar_t> Wide(T.size() + 1);
    std::mbstowcs(Wide.data(), T.c_str(), Wide.size());
    std::vector<char> Out(T.size() + 8);
    for (auto _ : State) benchmark::DoNotOptimize(std::wcstombs(Out.data(), Wide.data(), Out.size()));
    PerCharacter(State, UTF8_DecodedLen32(T.c_str()));
}

void EncodeIconv(benchmark::State& State) {
    const std::string T = Text(int(State.range(0)));
    std::vector<char32_t> Wide(T.size() + 1);
    const unsigned N = UTF8_DecodedLen32(T.c_str());
    UTF8_Decode32(Wide.data(), unsigned(Wide.size()), T.c_str());
    std::vector<char> Out(T.size() + 8);
    iconv_t C = iconv_open("UTF-8", "UTF-32LE");
    for (auto _ : State) {
        char* In = reinterpret_cast<char*>(Wide.data());
        // iconv works by length and not by terminator, so N leaves the closing zero out.
        size_t InLeft = N * 4, OutLeft = Out.size();
        char* To = Out.data();
        iconv(C, &In, &InLeft, &To, &OutLeft);
        benchmark::DoNotOptimize(To);
    }
    iconv_close(C);
    PerCharacter(State, N);
}

// Arguments 0, 1, 2 stand for the names in DocumentNames and TextNames.
void DocumentArgs(benchmark::internal::Benchmark* B) { B->DenseRange(0, 2)->ArgName("document"); }
// DenseRange includes both ends. Document and Text index their arrays unchecked, so the range must
// not grow beyond them.
void TextArgs(benchmark::internal::Benchmark* B) { B->DenseRange(0, 2)->ArgName("text"); }

}  // namespace

BENCHMARK(Talvo)->Apply(DocumentArgs);
BENCHMARK(RapidXml)->Apply(DocumentArgs);
BENCHMARK(PugiUtf8)->Apply(DocumentArgs);
BENCHMARK(PugiWide)->Apply(DocumentArgs);
BENCHMARK(Expat)->Apply(DocumentArgs);
BENCHMARK(DecodeTalvo)->Apply(TextArgs);
BENCHMARK(DecodeMbstowcs)->Apply(TextArgs);
BENCHMARK(DecodeIconv)->Apply(TextArgs);
BENCHMARK(EncodeTalvo)->Apply(TextArgs);
BENCHMARK(EncodeWcstombs)->Apply(TextArgs);
BENCHMARK(EncodeIconv)->Apply(TextArgs);

// The locale has to be set before any benchmark runs: a program starts in the "C" locale, where
// mbstowcs would not read the texts as UTF-8.
int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");  // mbstowcs and wcstombs read and write UTF-8
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
