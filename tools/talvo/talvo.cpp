// talvo: the library's services from the command line.
//
//   talvo [--log CATEGORIES] upnp          find the gateway, list its services
//   talvo [--log CATEGORIES] ssdp          print every SSDP answer of 2 seconds
//   talvo [--log CATEGORIES] fetch URL     HTTP GET, body to standard output
//   talvo [--log CATEGORIES] xml FILE      parse a UTF-8 XML file, print its tree
//   talvo [--log CATEGORIES] uri BASE REF  resolve REF against BASE
//
// upnp and ssdp send to the local network's SSDP multicast group.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "talvo/DebugCallback.h"
#include "talvo/IGD.h"
#include "talvo/TalvoHTTP.h"
#include "talvo/URI.h"
#include "talvo/Unicode.h"
#include "talvo/XML.h"

namespace {

struct Category {
    const char* Name;
    int Flags;
};

const Category Categories[] = {
    {"text", EDbg_Text},         {"core", EDbg_Core},   {"uri", EDbg_URI},     {"unwinder", EDbg_Unwinder},
    {"upnp", EDbg_UPnP},         {"network", EDbg_Network}, {"error", EDbg_Error},
};

constexpr const char* DefaultLog = "upnp,error";

int Usage() {
    std::fprintf(stderr,
                 "usage: talvo [--log CATEGORIES] COMMAND [ARGS]\n"
                 "  upnp          find the UPnP gateway and list its services (multicast on the local network)\n"
                 "  ssdp          print every SSDP answer of 2 seconds (multicast on the local network)\n"
                 "  fetch URL     HTTP GET; the body goes to standard output\n"
                 "  xml FILE      parse a UTF-8 XML file and print its tree\n"
                 "  uri BASE REF  resolve REF against BASE\n"
                 "CATEGORIES: a comma-separated list of text, core, uri, unwinder, upnp, network, error,\n"
                 "all or none (default %s)\n",
                 DefaultLog);
    return 2;
}

// The mask of a category list, or -1 for a name that is not one.
int ParseLogMask(const char* List) {
    int Mask = 0;
    std::string Item;
    for (const char* P = List;; ++P) {
        if (*P && *P != ',') {
            Item += *P;
            continue;
        }
        if (Item == "all") {
            for (const Category& C : Categories) Mask |= C.Flags;
        } else if (Item != "none" && !Item.empty()) {
            int Found = 0;
            for (const Category& C : Categories)
                if (Item == C.Name) Found = C.Flags;
            if (!Found) return -1;
            Mask |= Found;
        }
        Item.clear();
        if (!*P) return Mask;
    }
}

void PrintLogLine(const char* Msg, int) { std::fprintf(stderr, "talvo: %s\n", Msg); }

bool ReadFile(const char* Path, std::string& Out) {
    FILE* File = std::fopen(Path, "rb");
    if (!File) return false;
    char Buffer[65536];
    for (size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, File)) > 0;) Out.append(Buffer, Got);
    const bool Ok = !std::ferror(File);
    std::fclose(File);
    return Ok;
}

void PrintWide(const wchar_t* Text) {
    const auto* Wide = reinterpret_cast<const char32_t*>(Text);
    std::vector<char> Utf8(UTF8_EncodedLen32(Wide) + 2);
    UTF8_Encode32(Utf8.data(), unsigned(Utf8.size()), Wide);
    std::fputs(Utf8.data(), stdout);
}

bool OnlyWhiteSpace(const wchar_t* Text) {
    for (; *Text; ++Text)
        if (*Text != ' ' && *Text != '\t' && *Text != '\r' && *Text != '\n') return false;
    return true;
}

// Elements with their attributes, text runs in quotes; runs of white space alone, the
// layout between elements, are left out.
void PrintTree(const CParserFastXML::Node<wchar_t>* First, int Depth) {
    for (const auto* Node = First; Node; Node = Node->Next) {
        if (Node->Type != 0 && OnlyWhiteSpace(Node->Text)) continue;
        std::printf("%*s", Depth * 2, "");
        if (Node->Type == 0) {
            std::fputs("<", stdout);
            PrintWide(Node->Text);
            for (const auto* A = Node->Attribs; A; A = A->Next) {
                std::fputs(" ", stdout);
                PrintWide(A->Name);
                std::fputs("=\"", stdout);
                PrintWide(A->Value);
                std::fputs("\"", stdout);
            }
            std::fputs(">\n", stdout);
            PrintTree(Node->FirstChild, Depth + 1);
        } else {
            std::fputs("\"", stdout);
            PrintWide(Node->Text);
            std::fputs("\"\n", stdout);
        }
    }
}

// The parser writes a trace of its own to standard output; the tool shows the tree
// instead, so the trace goes to /dev/null.
bool ParseQuietly(CParserFastXML& Parser, const wchar_t* Text) {
    std::fflush(stdout);
    const int Saved = dup(1);
    const int Null = open("/dev/null", O_WRONLY);
    if (Saved < 0 || Null < 0) return Parser.Parse(Text);
    dup2(Null, 1);
    close(Null);
    const bool Parsed = Parser.Parse(Text);
    std::fflush(stdout);
    dup2(Saved, 1);
    close(Saved);
    return Parsed;
}

int ShowXml(const char* Path) {
    std::string Bytes;
    if (!ReadFile(Path, Bytes)) {
        std::fprintf(stderr, "talvo: cannot read %s\n", Path);
        return 1;
    }
    const char* Text = Bytes.c_str();
    if (Bytes.rfind("\xEF\xBB\xBF", 0) == 0) Text += 3;
    const unsigned Count = UTF8_DecodedLen32(Text);
    if (Count == 0) {
        std::fprintf(stderr, "talvo: %s is empty or not valid UTF-8\n", Path);
        return 1;
    }
    std::vector<char32_t> Wide(Count + 1);
    UTF8_Decode32(Wide.data(), Count + 1, Text);
    CParserFastXML Parser;
    if (!ParseQuietly(Parser, reinterpret_cast<const wchar_t*>(Wide.data()))) {
        std::fprintf(stderr, "talvo: %s is not well-formed XML\n", Path);
        return 1;
    }
    PrintTree(Parser.Root, 0);
    return 0;
}

int Fetch(const char* Url) {
    TalvoHTTP Http;
    if (!Http.Browse(Url)) {
        std::fprintf(stderr, "talvo: could not fetch %s\n", Url);
        return 1;
    }
    std::fwrite(Http.Body, 1, size_t(Http.ContentLength), stdout);
    return 0;
}

int Resolve(const char* Base, const char* Reference) {
    const URI Resolved(URI(Base), Reference);
    std::printf("%s\n", *Resolved);
    return 0;
}

}  // namespace

int main(int Argc, char** Argv) {
    int Arg = 1;
    const char* LogList = DefaultLog;
    if (Arg + 1 < Argc && !std::strcmp(Argv[Arg], "--log")) {
        LogList = Argv[Arg + 1];
        Arg += 2;
    }
    const int Mask = ParseLogMask(LogList);
    if (Mask < 0) {
        std::fprintf(stderr, "talvo: unknown log category in \"%s\"\n", LogList);
        return Usage();
    }
    if (Mask) CDbg_RegisterCallback(&PrintLogLine, Mask, -1);
    if (Arg >= Argc) return Usage();
    const std::string Command = Argv[Arg++];
    const int Left = Argc - Arg;
    if (Command == "upnp" && Left == 0) return SetUpnpPort();
    if (Command == "ssdp" && Left == 0) {
        GetSSDP();
        return 0;
    }
    if (Command == "fetch" && Left == 1) return Fetch(Argv[Arg]);
    if (Command == "xml" && Left == 1) return ShowXml(Argv[Arg]);
    if (Command == "uri" && Left == 2) return Resolve(Argv[Arg], Argv[Arg + 1]);
    return Usage();
}
