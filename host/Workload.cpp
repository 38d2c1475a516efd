/*
 * Turns calls on the collision hash into lines of text and reads them back. Writing goes from
 * Open, or from Begin on a stream the caller owns, to one Write per call and then Close. Reading
 * takes the header first, then the level through ParseSceneLine, then the calls through
 * ReadArguments, which expects the fields in the order Write puts them, so the two must change
 * together. KindName and Describe put a call into words for tables and messages, with coordinates
 * rounded to one decimal.
 */
#include "Workload.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string Point(const FVector& P) {
    // snprintf cuts the text at 63 characters; a coordinate near 1e38 takes about 40, so extreme
    // vectors come out shortened.
    char B[64];
    std::snprintf(B, sizeof B, "(%.1f,%.1f,%.1f)", P.X, P.Y, P.Z);
    return B;
}

bool ReadVector(std::istream& In, FVector& V) {
    V.W = 0;
    return bool(In >> V.X >> V.Y >> V.Z) && std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z);
}

bool ReadMask(std::istream& In, uint32_t& Mask) {
    std::string Word;
    if (!(In >> Word)) return false;
    char* End = nullptr;
    errno = 0;
    const unsigned long Value = std::strtoul(Word.c_str(), &End, 16);
    // strtoul would wrap "-1" to a huge value without an error, hence the test for the sign. The
    // upper bound matters where unsigned long has 64 bits: "1ffffffff" parses there but does not
    // fit the mask.
    if (errno || *End || Word[0] == '-' || Value > 0xffffffffUL) return false;
    Mask = uint32_t(Value);
    return true;
}

// The answer after the arguments: ":" and the hit actors' numbers, ascending.
bool ReadHits(std::istream& In, int Actors, std::vector<int>& Hits) {
    std::string Colon;
    if (!(In >> Colon) || Colon != ":") return false;
    // Numbers must rise strictly, because Replay compares the list with a sorted one. With 5
    // actors "1 4" passes, while "4 1", "4 4" and "5" fail. A word that is no number stops the
    // loop before the end of the line, so eof() is false.
    for (int N; In >> N;) {
        if (N < 0 || N >= Actors || (!Hits.empty() && N <= Hits.back())) return false;
        Hits.push_back(N);
    }
    return In.eof();
}

// The host indexes its actors with this number unchecked, so the range is enforced here.
bool ReadActor(std::istream& In, int Actors, int& Actor) { return In >> Actor && Actor >= 0 && Actor < Actors; }

// The comma operator sets Kind before the fields are read. An unknown word returns false with Kind
// still unset, so the caller must not look at it then. A frame's number is no actor and has no
// range check.
bool ReadArguments(std::istream& In, const std::string& Word, int Actors, FCall& C) {
    using K = FCall::EKind;
    if (Word == "frame") return C.Kind = K::Frame, bool(In >> C.Actor);
    if (Word == "hash") return C.Kind = K::Hash, ReadActor(In, Actors, C.Actor) && ReadVector(In, C.At);
    if (Word == "unhash") return C.Kind = K::Unhash, ReadActor(In, Actors, C.Actor);
    if (Word == "line")
        return C.Kind = K::Line, ReadVector(In, C.At) && ReadVector(In, C.End) && ReadVector(In, C.Extent) &&
                                     ReadMask(In, C.Mask) && In >> C.Flags && ReadHits(In, Actors, C.Hits);
    if (Word == "point")
        return C.Kind = K::Point, ReadVector(In, C.At) && ReadVector(In, C.Extent) && ReadMask(In, C.Mask) &&
                                      In >> C.Flags && ReadHits(In, Actors, C.Hits);
    if (Word == "radius")
        return C.Kind = K::Radius, ReadVector(In, C.At) && In >> C.Radius && ReadMask(In, C.Mask) && In >> C.Flags &&
                                       ReadHits(In, Actors, C.Hits);
    if (Word == "encroach")
        return C.Kind = K::Encroach, ReadActor(In, Actors, C.Actor) && ReadVector(In, C.At) &&
                                         In >> C.Rotation.Pitch >> C.Rotation.Yaw >> C.Rotation.Roll &&
                                         ReadMask(In, C.Mask) && ReadHits(In, Actors, C.Hits);
    return false;
}

}  // namespace

bool IsQuery(const FCall& C) {
    return C.Kind != FCall::EKind::Frame && C.Kind != FCall::EKind::Hash && C.Kind != FCall::EKind::Unhash;
}

// The host uses these strings as keys for its tallies and looks them up by the names in Rows, so a
// changed name must change there too or its row disappears from the table.
const char* KindName(const FCall& C) {
    switch (C.Kind) {
        case FCall::EKind::Frame: return "frame";
        case FCall::EKind::Hash: return "add actor";
        case FCall::EKind::Unhash: return "remove actor";
        case FCall::EKind::Line: return C.Extent.X == 0 && C.Extent.Y == 0 && C.Extent.Z == 0 ? "trace" : "swept trace";
        case FCall::EKind::Point: return "point check";
        case FCall::EKind::Radius: return "radius check";
        case FCall::EKind::Encroach: return "encroachment";
    }
    return "";
}

std::string Describe(const FCall& C) {
    const std::string Actor = "actor " + std::to_string(C.Actor);
    switch (C.Kind) {
        case FCall::EKind::Frame: return "frame " + std::to_string(C.Actor);
        case FCall::EKind::Hash: return "add " + Actor + " at " + Point(C.At);
        case FCall::EKind::Unhash: return "remove " + Actor;
        case FCall::EKind::Line:
            return std::string(KindName(C)) + " " + Point(C.At) + " to " + Point(C.End) +
                   (C.Extent.X || C.Extent.Y || C.Extent.Z ? " extent " + Point(C.Extent) : "");
        case FCall::EKind::Point: return "point check at " + Point(C.At) + " extent " + Point(C.Extent);
        case FCall::EKind::Radius: return "radius check at " + Point(C.At) + " radius " + std::to_string(C.Radius);
        case FCall::EKind::Encroach: return "encroachment of " + Actor + " at " + Point(C.At);
    }
    return "";
}

bool FWorkloadWriter::Open(const std::string& P, const FSceneDescription& Level, std::string& Error) {
    Path = P;
    File = std::fopen(P.c_str(), "w");
    if (!File) {
        Error = "cannot write " + P + ": " + std::strerror(errno);
        return false;
    }
    Begin(File, Level);
    return true;
}

// Sets Output, which Write needs, so this or Open comes before the first Write. Close leaves a
// stream passed in here alone, since it looks at File.
void FWorkloadWriter::Begin(std::FILE* Stream, const FSceneDescription& Level) {
    std::fputs("# a voxtrel-demo workload: the level, then every call on the collision hash\nworkload 1\n", Stream);
    WriteScene(Stream, Level);
    Output = Stream;
}

void FWorkloadWriter::Write(const FCall& C) {
    using K = FCall::EKind;
    // Hides the member of the same name, so calls go to Output whether Open or Begin set it up.
    std::FILE* File = Output;
    char Mask[16];
    std::snprintf(Mask, sizeof Mask, "%x", C.Mask);
    switch (C.Kind) {
        // Kinds without an answer return at once; the queries leave the switch and share the code
        // that lists their hits.
        case K::Frame: std::fprintf(File, "frame %d\n", C.Actor); return;
        case K::Hash: std::fprintf(File, "hash %d %s\n", C.Actor, ExactVector(C.At).c_str()); return;
        case K::Unhash: std::fprintf(File, "unhash %d\n", C.Actor); return;
        case K::Line:
            std::fprintf(File, "line %s %s %s %s %u :", ExactVector(C.At).c_str(), ExactVector(C.End).c_str(), ExactVector(C.Extent).c_str(),
                         Mask, C.Flags);
            break;
        case K::Point: std::fprintf(File, "point %s %s %s %u :", ExactVector(C.At).c_str(), ExactVector(C.Extent).c_str(), Mask, C.Flags); break;
        case K::Radius: std::fprintf(File, "radius %s %.9g %s %u :", ExactVector(C.At).c_str(), C.Radius, Mask, C.Flags); break;
        case K::Encroach:
            std::fprintf(File, "encroach %d %s %d %d %d %s :", C.Actor, ExactVector(C.At).c_str(), C.Rotation.Pitch, C.Rotation.Yaw,
                         C.Rotation.Roll, Mask);
    }
    for (int Hit : C.Hits) std::fprintf(File, " %d", Hit);
    std::fputc('\n', File);
}

bool FWorkloadWriter::Close(std::string& Error) {
    if (!File) return true;
    // The error flag has to be read before fclose ends the stream. fclose writes out what is still
    // buffered, so a full disk may show up only there, and both results count.
    const bool Failed = std::ferror(File) != 0;
    const bool Closed = std::fclose(File) == 0;
    File = nullptr;
    if (Failed || !Closed) Error = "cannot write " + Path + ": " + (Failed ? "write error" : std::strerror(errno));
    return !Failed && Closed;
}

FWorkloadWriter::~FWorkloadWriter() {
    if (File) std::fclose(File);
}

bool ReadWorkload(const std::string& Path, FSceneDescription& Level, std::vector<FCall>& Calls, std::string& Error) {
    std::ifstream In(Path);
    if (!In) {
        Error = "cannot open " + Path;
        return false;
    }
    return ReadWorkloadText(In, Path, Level, Calls, Error);
}

bool ReadWorkloadText(std::istream& In, const std::string& Path, FSceneDescription& Level, std::vector<FCall>& Calls,
                      std::string& Error) {
    Level = {};
    Calls.clear();
    bool HaveHeader = false, HaveLevel = false;
    std::string Line;
    for (int Number = 1; std::getline(In, Line); ++Number) {
        const auto Fail = [&](const std::string& Why) {
            Error = Path + ":" + std::to_string(Number) + ": " + Why;
            return false;
        };
        Line = Line.substr(0, Line.find('#'));
        std::istringstream Words(Line);
        std::string Word;
        if (!(Words >> Word)) continue;
        if (!HaveHeader) {
            int Format = 0;
            std::string Rest;
            if (Word != "workload" || !(Words >> Format) || Words >> Rest) return Fail("not a workload (no \"workload 1\" line)");
            if (Format != 1) return Fail("workload format " + std::to_string(Format) + " is not known (1 is)");
            HaveHeader = true;
            continue;
        }
        // Items must all come before the calls, whose actor numbers are checked against the item
        // count. A frame line is a call too, so no item may follow it.
        if (ParseSceneLine(Line, Level, HaveLevel, Error)) {
            if (!Calls.empty()) return Fail("a level item after the first call");
            continue;
        }
        // Fail builds the whole message before it assigns Error, so Error itself can be passed in.
        if (!Error.empty()) return Fail(Error);
        if (!HaveLevel) return Fail("a call before the level line");
        FCall C;
        C.Line = Number;
        std::string Rest;
        // ReadHits has already proved that a query's line ends after its hits; the other kinds are
        // tested for leftover words here. The order of the tests keeps IsQuery away from an unset
        // Kind.
        if (!ReadArguments(Words, Word, int(Level.Items.size()), C) || (!IsQuery(C) && Words >> Rest))
            return Fail("cannot read \"" + Line + "\"");
        Calls.push_back(std::move(C));
    }
    // getline stops in the same way at the end of the file and on a read error; bad() tells them
    // apart.
    if (In.bad()) {
        Error = "cannot read " + Path;
        return false;
    }
    if (!HaveLevel) {
        Error = Path + ": " + (HaveHeader ? "no level line" : "empty, not a workload");
        return false;
    }
    return true;
}
