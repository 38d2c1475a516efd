// talvo: the library's services from the command line. `talvo --help` describes every
// command and flag; exit codes: 0 success, 1 the operation failed, 2 a usage error,
// 22 fetch -f got an HTTP status of 400 or more.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "talvo/DebugCallback.h"
#include "talvo/IGD.h"
#include "talvo/NetworkSocket.h"
#include "talvo/TalvoHTTP.h"
#include "talvo/URI.h"
#include "talvo/Unicode.h"
#include "talvo/XML.h"

namespace {

constexpr int ExitFailed = 1, ExitUsage = 2, ExitHttpError = 22;

struct Category {
    const char* Name;
    int Flags;
};

const Category Categories[] = {
    {"text", EDbg_Text},   {"core", EDbg_Core},       {"uri", EDbg_URI},     {"unwinder", EDbg_Unwinder},
    {"upnp", EDbg_UPnP},   {"network", EDbg_Network}, {"error", EDbg_Error},
};

constexpr const char* DefaultLog = "upnp,error";
constexpr int MaxDepth = 256;                     // the parser's nesting limit
constexpr size_t MaxXmlBytes = size_t(256) << 20;  // what the tool reads of an XML file

void Help() {
    std::printf(
        "usage: talvo [--log CATEGORIES] COMMAND [OPTIONS] [ARGS]\n"
        "       talvo --help | --version\n"
        "\n"
        "Commands:\n"
        "  upnp [--trace]        find the UPnP gateway (SSDP multicast on the local network) and\n"
        "                        list its services, one per line: type, id, control URL.\n"
        "                        Exit 1 when no gateway answered or it listed no service.\n"
        "      --trace           also show the library's own trace of the search and the parse\n"
        "  ssdp                  print every SSDP answer of 2 seconds (multicast on the local\n"
        "                        network); exit 1 when none came\n"
        "  fetch [-f] [-i] [--timeout SECONDS] URL\n"
        "                        HTTP GET; the body goes to standard output. Only plain HTTP/1.1\n"
        "                        (no TLS, no redirects) with a Content-Length is spoken; every\n"
        "                        failure says why on standard error.\n"
        "      -f, --fail        exit 22 and print no body when the status is 400 or more\n"
        "      -i, --include     print the response head before the body\n"
        "      --timeout SECONDS, --timeout=SECONDS\n"
        "                        give up after this long in all (default 5; more than 0, at\n"
        "                        most 86400)\n"
        "  xml FILE              parse a UTF-8 XML file (at most 256 MiB) and print its tree:\n"
        "                        elements with their attributes, text runs in double quotes, both\n"
        "                        with C escapes (\\\" \\\\ \\n \\r \\t \\xHH); white space between\n"
        "                        elements is left out. The parser reads elements, attributes,\n"
        "                        text, the five entities and character references, and an XML\n"
        "                        declaration at the start; it does not read comments, CDATA,\n"
        "                        a doctype or processing instructions, nor nesting deeper than\n"
        "                        256 levels.\n"
        "  uri BASE REF          resolve REF against BASE and print the result. A note on\n"
        "                        standard error flags an IPv6 literal (not parsed) and a port\n"
        "                        above 65535 (stored as no port).\n"
        "\n"
        "Options:\n"
        "  --log CATEGORIES, --log=CATEGORIES\n"
        "                        which of the library's log messages go to standard error: a\n"
        "                        comma-separated list of text, core, uri, unwinder, upnp, network,\n"
        "                        error, all or none (default %s)\n"
        "  -h, --help            print this help and exit\n"
        "  --version             print the version and exit\n"
        "\n"
        "Exit status: 0 success, 1 the operation failed, 2 a usage error,\n"
        "22 fetch -f received an HTTP status of 400 or more.\n",
        DefaultLog);
}

int UsageError(const std::string& What) {
    std::fprintf(stderr, "talvo: %s\nTry 'talvo --help' for more information.\n", What.c_str());
    return ExitUsage;
}

int Failed(const std::string& What) {
    std::fprintf(stderr, "talvo: %s\n", What.c_str());
    return ExitFailed;
}

// The mask of a category list; a name that is not a category is put in Bad.
bool ParseLogMask(const std::string& List, int& Mask, std::string& Bad) {
    Mask = 0;
    size_t Begin = 0;
    for (;;) {
        const size_t End = std::min(List.find(',', Begin), List.size());
        const std::string Item = List.substr(Begin, End - Begin);
        if (Item == "all") {
            for (const Category& C : Categories) Mask |= C.Flags;
        } else if (Item != "none") {
            int Found = 0;
            for (const Category& C : Categories)
                if (Item == C.Name) Found = C.Flags;
            if (!Found) {
                Bad = Item;
                return false;
            }
            Mask |= Found;
        }
        if (End == List.size()) return true;
        Begin = End + 1;
    }
}

void PrintLogLine(const char* Msg, int) { std::fprintf(stderr, "talvo: %s\n", Msg); }

// ---- standard output of the library, captured ---------------------------------------

// While alive, what is written to standard output goes into a pipe drained by a thread of
// its own, which keeps at most Limit bytes: the first ones, or the last ones when Tail
// is set (a failing parse writes its stage last).
class CapturedStdout {
public:
    CapturedStdout(size_t Limit, bool Tail) : Limit(Limit), Tail(Tail) {
        std::fflush(stdout);
        int Ends[2];
        if (pipe(Ends) != 0) return;
        Saved = dup(1);
        if (Saved < 0 || dup2(Ends[1], 1) < 0) {
            close(Ends[0]), close(Ends[1]);
            return;
        }
        close(Ends[1]);
        Reader = std::thread([this, From = Ends[0]] { Drain(From); });
    }
    ~CapturedStdout() { Stop(); }
    // Restores standard output and returns what was kept.
    const std::string& Stop() {
        if (Saved >= 0) {
            std::fflush(stdout);
            dup2(Saved, 1);
            close(Saved);
            Saved = -1;
            Reader.join();
        }
        return Text;
    }

private:
    void Drain(int From) {
        char Buffer[65536];
        for (ssize_t Got; (Got = read(From, Buffer, sizeof Buffer)) != 0;) {
            if (Got < 0) {
                if (errno == EINTR) continue;
                break;
            }
            Keep(Buffer, size_t(Got));
        }
        close(From);
    }
    void Keep(const char* Bytes, size_t Size) {
        if (!Tail) {
            Text.append(Bytes, std::min(Size, Limit - Text.size()));
            return;
        }
        Text.append(Bytes, Size);
        if (Text.size() > 2 * Limit) Text.erase(0, Text.size() - Limit);
    }
    size_t Limit;
    bool Tail;
    int Saved = -1;
    std::thread Reader;
    std::string Text;
};

// ---- xml --------------------------------------------------------------------------------

enum class ReadResult { Ok, CannotOpen, ReadError, ZeroByte, TooLarge, NoMemory };

// Reads a whole file (a device or pipe too) up to MaxXmlBytes. XML text holds no zero
// byte, so the first one ends the read with an error (this is what /dev/zero gives).
ReadResult ReadTextFile(const char* Path, std::string& Out, size_t& ZeroAt) {
    FILE* File = std::fopen(Path, "rb");
    if (!File) return ReadResult::CannotOpen;
    ReadResult Result = ReadResult::Ok;
    char Buffer[65536];
    try {
        for (size_t Got; Result == ReadResult::Ok && (Got = std::fread(Buffer, 1, sizeof Buffer, File)) > 0;) {
            if (const void* Zero = std::memchr(Buffer, 0, Got)) {
                ZeroAt = Out.size() + size_t(static_cast<const char*>(Zero) - Buffer);
                Result = ReadResult::ZeroByte;
            } else if (Out.size() + Got > MaxXmlBytes) {
                Result = ReadResult::TooLarge;
            } else {
                Out.append(Buffer, Got);
            }
        }
    } catch (const std::bad_alloc&) {
        Result = ReadResult::NoMemory;
    }
    if (Result == ReadResult::Ok && std::ferror(File)) Result = ReadResult::ReadError;
    const int Error = errno;  // what the failed read left, for the message
    std::fclose(File);
    errno = Error;
    return Result;
}

// Text in C escapes: quote, backslash and control characters; the rest as UTF-8.
void PrintEscaped(const wchar_t* Text) {
    std::string Out;
    for (const auto* C = reinterpret_cast<const char32_t*>(Text); *C; ++C) {
        switch (*C) {
            case U'"': Out += "\\\""; continue;
            case U'\\': Out += "\\\\"; continue;
            case U'\n': Out += "\\n"; continue;
            case U'\r': Out += "\\r"; continue;
            case U'\t': Out += "\\t"; continue;
            default: break;
        }
        if (*C < 0x20 || *C == 0x7F) {
            char Hex[16];
            std::snprintf(Hex, sizeof Hex, "\\x%02X", unsigned(*C));
            Out += Hex;
            continue;
        }
        const char32_t One[2] = {*C, 0};
        char Utf8[8];
        UTF8_Encode32(Utf8, sizeof Utf8, One);
        Out += Utf8;
    }
    std::fputs(Out.c_str(), stdout);
}

bool OnlyWhiteSpace(const wchar_t* Text) {
    for (; *Text; ++Text)
        if (*Text != ' ' && *Text != '\t' && *Text != '\r' && *Text != '\n') return false;
    return true;
}

// Elements with their attributes, text runs in quotes; runs of white space alone, the
// layout between elements, are left out. The nodes are at most MaxDepth deep.
void PrintTree(const CParserFastXML::Node<wchar_t>* First, int Depth) {
    for (const auto* Node = First; Node; Node = Node->Next) {
        if (Node->Type != 0 && OnlyWhiteSpace(Node->Text)) continue;
        std::printf("%*s", Depth * 2, "");
        if (Node->Type == 0) {
            std::fputs("<", stdout);
            PrintEscaped(Node->Text);
            for (const auto* A = Node->Attribs; A; A = A->Next) {
                std::fputs(" ", stdout);
                PrintEscaped(A->Name);
                std::fputs("=\"", stdout);
                PrintEscaped(A->Value);
                std::fputs("\"", stdout);
            }
            std::fputs(">\n", stdout);
            PrintTree(Node->FirstChild, Depth + 1);
        } else {
            std::fputs("\"", stdout);
            PrintEscaped(Node->Text);
            std::fputs("\"\n", stdout);
        }
    }
}

// The deepest nesting of elements in Text, counted the way the parser counts it: start
// tags that are not self-closing open a level, end tags close one. Only used to explain
// a failed parse, so a rough reading of malformed text does no harm.
int NestingDepth(const std::string& Text) {
    int Depth = 0, Deepest = 0;
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '<') continue;
        if (I + 1 < Text.size() && Text[I + 1] == '/') {
            --Depth;
            continue;
        }
        const bool Declaration = I + 1 < Text.size() && Text[I + 1] == '?';
        char Quote = 0;
        size_t J = I + 1;
        for (; J < Text.size() && (Quote || Text[J] != '>'); ++J)
            if (Quote ? Text[J] == Quote : Text[J] == '"' || Text[J] == '\'') Quote = Quote ? 0 : Text[J];
        if (!Declaration && J < Text.size() && Text[J - 1] != '/') Deepest = std::max(Deepest, ++Depth);
        I = J;
    }
    return Deepest;
}

std::string ReadFailure(ReadResult Result, const char* Path, size_t ZeroAt) {
    const std::string Name = Path;
    switch (Result) {
        case ReadResult::CannotOpen: return "cannot open " + Name + ": " + std::strerror(errno);
        case ReadResult::ReadError: return "cannot read " + Name + ": " + std::strerror(errno);
        case ReadResult::ZeroByte:
            return Name + ": a zero byte at offset " + std::to_string(ZeroAt) + "; XML text holds none";
        case ReadResult::TooLarge: return Name + " is larger than 256 MiB, the most this tool reads";
        case ReadResult::NoMemory: return "out of memory reading " + Name;
        case ReadResult::Ok: break;
    }
    return "";
}

// The byte offset of the first sequence that is not valid UTF-8.
size_t InvalidUtf8At(const char* Text, size_t Bytes) {
    std::vector<char32_t> Scratch(Bytes + 1);
    return UTF8_Decode32(Scratch.data(), unsigned(Scratch.size()), Text);
}

// The parser's "Stream parse error at ..." line from its captured output, or "".
std::string StageLine(const std::string& Output) {
    const size_t At = Output.rfind("Stream parse error at ");
    if (At == std::string::npos) return "";
    const size_t End = Output.find_first_of("\r\n", At);
    return Output.substr(At, End == std::string::npos ? std::string::npos : End - At);
}

int ShowXml(const char* Path) {
    std::string Bytes;
    size_t ZeroAt = 0;
    const ReadResult Read = ReadTextFile(Path, Bytes, ZeroAt);
    if (Read != ReadResult::Ok) return Failed(ReadFailure(Read, Path, ZeroAt));
    const size_t Bom = Bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    const char* Text = Bytes.c_str() + Bom;
    if (!*Text) return Failed(std::string(Path) + " is empty");
    try {
        const unsigned Count = UTF8_DecodedLen32(Text);
        if (Count == 0)
            return Failed(std::string(Path) + ": not valid UTF-8 at byte " +
                          std::to_string(Bom + InvalidUtf8At(Text, Bytes.size() - Bom)));
        std::vector<char32_t> Wide(Count + 1);
        UTF8_Decode32(Wide.data(), Count + 1, Text);
        CParserFastXML Parser;
        bool Parsed = false;
        std::string Stage;
        {
            // The parser writes a trace of its own to standard output; the tool keeps
            // only its end, where a failure names the parser's stage.
            CapturedStdout Trace(4096, true);
            try {
                Parsed = Parser.Parse(reinterpret_cast<const wchar_t*>(Wide.data()));
            } catch (const char* Message) {  // the parser's memory stack ran out
                Trace.Stop();
                return Failed(std::string("out of memory parsing ") + Path + " (" + Message + ")");
            }
            Stage = StageLine(Trace.Stop());
        }
        if (!Parsed && Stage.empty()) return Failed(std::string("out of memory for the document of ") + Path);
        if (!Parsed && NestingDepth(Bytes) > MaxDepth)
            return Failed(std::string(Path) + ": elements nested deeper than 256 levels (" + Stage + ")");
        if (!Parsed) return Failed(std::string(Path) + " is not well-formed XML (" + Stage + ")");
        PrintTree(Parser.Root, 0);
    } catch (const std::bad_alloc&) {
        return Failed(std::string("out of memory decoding or parsing ") + Path);
    }
    return 0;
}

// ---- fetch ------------------------------------------------------------------------------

double Seconds() {
    timeval Now;
    gettimeofday(&Now, nullptr);
    return double(Now.tv_sec) + double(Now.tv_usec) * 1e-6;
}

// Why no connection to Host:Port could be made, or "" when one can.
std::string ConnectionProblem(const char* Host, int Port) {
    const std::string Where = std::string(Host) + ":" + std::to_string(Port);
    IPEndpoint Remote{SocketGeneric::ResolveHostname(Host, false, false), 0};
    if (static_cast<const IPAddress&>(Remote) == IPAddress::Any) return std::string("cannot resolve host ") + Host;
    Remote.port = uint16_t(Port);
    SocketGeneric Socket(true);
    Socket.SetNonBlocking();
    Socket.Connect(Remote);
    std::string Problem;
    pollfd Wait{Socket.Socket, POLLOUT, 0};
    if (poll(&Wait, 1, 1000) <= 0) {
        Problem = "no connection to " + Where + " within 1 s";
    } else {
        int Error = 0;
        socklen_t Size = sizeof Error;
        getsockopt(Socket.Socket, SOL_SOCKET, SO_ERROR, &Error, &Size);
        if (Error == ECONNREFUSED) Problem = "connection refused by " + Where;
        else if (Error) Problem = "cannot connect to " + Where + ": " + std::strerror(Error);
    }
    Socket.Close();
    return Problem;
}

bool HasHeaderLine(const char* Head, const char* Name) {
    const size_t Length = std::strlen(Name);
    for (const char* Line = Head; *Line;) {
        if (strncasecmp(Line, Name, Length) == 0) return true;
        const char* End = std::strchr(Line, '\n');
        if (!End) break;
        Line = End + 1;
    }
    return false;
}

bool HasSpaceOrControl(const char* Text) {
    for (; *Text; ++Text)
        if (static_cast<unsigned char>(*Text) <= 0x20 || *Text == 0x7F) return true;
    return false;
}

// Why a Browse that returned false failed, read from what it left in the object.
std::string FetchProblem(const TalvoHTTP& Http, const char* Url, const URI& Target, double Elapsed) {
    if (HasSpaceOrControl(Url)) return "the URL holds a space or control character (write a space as %20)";
    if (!Http.Header || !*Http.Header) {
        const std::string Problem = ConnectionProblem(Target.hostname, Target.Port() ? Target.Port() : 80);
        if (!Problem.empty()) return Problem;
        if (!Http.Header) return "no connection could be made";
        if (Elapsed < 0.9) return "the server closed the connection without a response";
        char Text[64];
        std::snprintf(Text, sizeof Text, "timed out: no data within %.1f s", Elapsed);
        return Text;
    }
    const std::string Announced = std::to_string(Http.ContentLength) + " bytes announced";
    if (Http.Body && Elapsed >= Http.Timeout - 0.05) {
        char Text[64];
        std::snprintf(Text, sizeof Text, "timed out after %.1f s, before the ", Elapsed);
        return Text + Announced + " had arrived";
    }
    if (Http.Body) return "the body is shorter than the " + Announced;
    if (Http.ContentLength)
        return "the response's Content-Length " + std::to_string(Http.ContentLength) + " cannot be held";
    // A complete head ends its last line; a head cut short by the server or the clock
    // has no end of lines or took the whole time limit.
    const size_t Length = std::strlen(Http.Header);
    if (Length >= 2048) return "the response head is longer than 2048 bytes";
    if (Elapsed >= 0.9) return "timed out inside the response head";
    if (Http.Header[Length - 1] != '\n') return "the server closed the connection inside the response head";
    if (HasHeaderLine(Http.Header, "Content-Length:")) return "the response's Content-Length is 0 or not a number";
    return "the response has no Content-Length (only responses with one are read)";
}

// The status code of the response head, or 0.
int StatusCode(const char* Head) {
    int Major = 0, Minor = 0, Code = 0;
    return std::sscanf(Head, "HTTP/%d.%d %d", &Major, &Minor, &Code) == 3 ? Code : 0;
}

int Fetch(const char* Url, bool FailOnError, bool Include, double Timeout) {
    const URI Target(Url);
    if (!Target.hostname) return Failed(std::string("not a URL with a host: ") + Url);
    TalvoHTTP Http;
    if (Timeout > 0) Http.Timeout = Timeout;
    const double Start = Seconds();
    if (!Http.Browse(Url))
        return Failed("fetch " + std::string(Url) + ": " + FetchProblem(Http, Url, Target, Seconds() - Start));
    const int Status = StatusCode(Http.Header);
    if (FailOnError && Status >= 400) {
        const char* Line = Http.Header;
        const size_t Length = std::strcspn(Line, "\r\n");
        std::fprintf(stderr, "talvo: fetch %s: the server answered %.*s\n", Url, int(Length), Line);
        return ExitHttpError;
    }
    if (Include) std::printf("%s\r\n", Http.Header);
    std::fflush(stdout);
    std::fwrite(Http.Body, 1, size_t(Http.ContentLength), stdout);
    return 0;
}

// ---- upnp -------------------------------------------------------------------------------

// The text of the first <Tag>...</Tag> in Markup, or "-".
std::string ElementText(const std::string& Markup, const std::string& Tag) {
    const std::string Open = "<" + Tag + ">", Close = "</" + Tag + ">";
    const size_t Begin = Markup.find(Open);
    if (Begin == std::string::npos) return "-";
    const size_t End = Markup.find(Close, Begin);
    if (End == std::string::npos) return "-";
    return Markup.substr(Begin + Open.size(), End - Begin - Open.size());
}

int Upnp(bool ShowTrace) {
    std::string Output;
    {
        CapturedStdout Trace(size_t(4) << 20, false);
        SetUpnpPort();
        Output = Trace.Stop();
    }
    if (ShowTrace) std::fputs(Output.c_str(), stdout);
    int Services = 0;
    bool Answered = false;
    for (size_t Line = 0; Line < Output.size();) {
        const size_t End = std::min(Output.find('\n', Line), Output.size());
        const std::string Text = Output.substr(Line, End - Line);
        Answered |= strncasecmp(Text.c_str(), "Location: ", 10) == 0;
        if (Text.rfind("Found service ", 0) == 0) {
            std::printf("%s %s %s\n", ElementText(Text, "serviceType").c_str(), ElementText(Text, "serviceId").c_str(),
                        ElementText(Text, "controlURL").c_str());
            ++Services;
        }
        Line = End + 1;
    }
    if (Services) return 0;
    return Failed(Answered ? "the gateway answered, but no service could be listed" : "no UPnP gateway answered");
}

// Every answer as the library prints it; exit 1 when none came.
int Ssdp() {
    std::string Output;
    {
        CapturedStdout Answers(size_t(4) << 20, false);
        GetSSDP();
        Output = Answers.Stop();
    }
    std::fputs(Output.c_str(), stdout);
    if (Output.find("==PACKET START") != std::string::npos) return 0;
    return Failed("no SSDP answer within 2 seconds");
}

// ---- uri --------------------------------------------------------------------------------

// The authority of a reference that has one ("//" after an optional scheme), or "".
std::string AuthorityOf(const std::string& Text) {
    size_t At = Text.find("//");
    const size_t Colon = Text.find(':');
    if (At == std::string::npos || (At != 0 && Colon != At - 1)) return "";
    At += 2;
    return Text.substr(At, Text.find_first_of("/?#", At) - At);
}

// Notes on results that are correct but surprising.
void NoteSurprises(const char* Text) {
    std::string Authority = AuthorityOf(Text);
    Authority.erase(0, Authority.rfind('@') + 1);
    if (Authority.find('[') != std::string::npos) {
        std::fprintf(stderr, "talvo: note: %s holds an IPv6 literal, which URI does not parse\n", Text);
        return;
    }
    const size_t Colon = Authority.rfind(':');
    if (Colon == std::string::npos) return;
    const std::string Port = Authority.substr(Colon + 1);
    if (!Port.empty() && Port.find_first_not_of("0123456789") == std::string::npos &&
        (Port.size() > 5 || std::stol(Port) > 65535))
        std::fprintf(stderr, "talvo: note: port %s of %s is above 65535 and is stored as no port\n", Port.c_str(),
                     Text);
}

int Resolve(const char* Base, const char* Reference) {
    NoteSurprises(Base);
    NoteSurprises(Reference);
    const URI Resolved(URI(Base), Reference);
    std::printf("%s\n", *Resolved);
    return 0;
}

// ---- the command line -------------------------------------------------------------------

struct CommandLine {
    std::string Command;
    std::vector<const char*> Operands;
    std::string LogList = DefaultLog;
    bool Fail = false, Include = false, Trace = false;
    double Timeout = 0;  // 0: the client's own
};

// A time limit in seconds, read whole: more than 0 and at most a day. Returns an exit
// code for a usage error, or -1.
int ParseTimeout(const char* Text, double& Seconds) {
    char* End = nullptr;
    errno = 0;
    Seconds = std::strtod(Text, &End);
    if (!*Text || *End || errno == ERANGE || Seconds != Seconds)
        return UsageError(std::string("--timeout: not a number of seconds: ") + Text);
    if (!(Seconds > 0 && Seconds <= 86400))
        return UsageError(std::string("--timeout: out of range (more than 0, at most 86400 seconds): ") + Text);
    return -1;
}

// Options may stand anywhere; "--" ends them. Returns an exit code, or -1 to go on.
int ParseCommandLine(int Argc, char** Argv, CommandLine& Line) {
    bool Options = true;
    for (int I = 1; I < Argc; ++I) {
        const std::string Arg = Argv[I];
        if (!Options || Arg.size() < 2 || Arg[0] != '-') {
            if (Line.Command.empty()) Line.Command = Arg;
            else Line.Operands.push_back(Argv[I]);
        } else if (Arg == "--") {
            Options = false;
        } else if (Arg == "-h" || Arg == "--help") {
            Help();
            return 0;
        } else if (Arg == "--version") {
            std::printf("talvo %s\n", TALVO_VERSION);
            return 0;
        } else if (Arg == "--log") {
            if (++I == Argc) return UsageError("--log needs a list of categories");
            Line.LogList = Argv[I];
        } else if (Arg.rfind("--log=", 0) == 0) {
            Line.LogList = Arg.substr(6);
        } else if (Arg == "-f" || Arg == "--fail") {
            Line.Fail = true;
        } else if (Arg == "-i" || Arg == "--include") {
            Line.Include = true;
        } else if (Arg == "--trace") {
            Line.Trace = true;
        } else if (Arg == "--timeout" || Arg.rfind("--timeout=", 0) == 0) {
            const char* Value = Arg == "--timeout" ? (++I < Argc ? Argv[I] : nullptr) : Argv[I] + 10;
            if (!Value) return UsageError("--timeout needs a number of seconds");
            if (const int Code = ParseTimeout(Value, Line.Timeout); Code >= 0) return Code;
        } else {
            return UsageError("unknown option " + Arg);
        }
    }
    return -1;
}

struct CommandShape {
    const char* Name;
    size_t Operands;
    const char* Needs;
};

const CommandShape Shapes[] = {
    {"upnp", 0, "upnp takes no arguments"},  {"ssdp", 0, "ssdp takes no arguments"},
    {"fetch", 1, "fetch needs one URL"},     {"xml", 1, "xml needs one FILE"},
    {"uri", 2, "uri needs BASE and REF"},
};

// A usage error in the command, its operands or the options that only some commands
// take, or "".
std::string ShapeProblem(const CommandLine& Line) {
    if (Line.Command.empty()) return "no command given";
    const CommandShape* Shape = nullptr;
    for (const CommandShape& S : Shapes)
        if (Line.Command == S.Name) Shape = &S;
    if (!Shape) return "unknown command " + Line.Command;
    if (Line.Operands.size() != Shape->Operands) return Shape->Needs;
    if ((Line.Fail || Line.Include || Line.Timeout) && Line.Command != "fetch")
        return "-f, -i and --timeout apply to fetch only";
    if (Line.Trace && Line.Command != "upnp") return "--trace applies to upnp only";
    return "";
}

}  // namespace

int main(int Argc, char** Argv) {
    CommandLine Line;
    if (const int Code = ParseCommandLine(Argc, Argv, Line); Code >= 0) return Code;
    int Mask = 0;
    std::string Bad;
    if (Line.LogList.empty()) return UsageError("--log needs a list of categories");
    if (!ParseLogMask(Line.LogList, Mask, Bad))
        return UsageError("--log: unknown category \"" + Bad +
                          "\" (known: text, core, uri, unwinder, upnp, network, error, all, none)");
    if (const std::string Problem = ShapeProblem(Line); !Problem.empty()) return UsageError(Problem);
    if (Mask) CDbg_RegisterCallback(&PrintLogLine, Mask, -1);
    const std::vector<const char*>& Args = Line.Operands;
    if (Line.Command == "upnp") return Upnp(Line.Trace);
    if (Line.Command == "ssdp") return Ssdp();
    if (Line.Command == "fetch") return Fetch(Args[0], Line.Fail, Line.Include, Line.Timeout);
    if (Line.Command == "xml") return ShowXml(Args[0]);
    return Resolve(Args[0], Args[1]);
}
