// A recorded workload: a level and every call the demo host made on its collision hash,
// each query with the answer it got, as a small text file that any build of the
// plug-in can be replayed against.
//
//   # comment                             anywhere
//   workload 1                            first line: the format's number
//   level ... / box ... / pawn ... / ...  the level in the scene file's form; actors are
//                                         numbered from 0 in the order they are listed
//   frame N                               frame N begins (for readers and progress only)
//   hash I X Y Z                          actor I moves to (X, Y, Z) and is added
//   unhash I                              actor I is removed
//   line SX SY SZ EX EY EZ XX XY XZ MASK FLAGS : HITS
//                                         a trace from S to E with extent X
//   point X Y Z EX EY EZ MASK FLAGS : HITS
//   radius X Y Z R MASK ADD : HITS        ADD 1: each actor's own radius counts too
//   encroach I X Y Z PITCH YAW ROLL MASK : HITS
//                                         what actor I would push at that place and turn
//
// HITS are the numbers of the actors found, ascending; MASK is the query-flags mask in
// hexadecimal. Coordinates are written with nine significant digits, which give every
// float back exactly.
#pragma once

#include <cstdio>
#include <istream>
#include <string>
#include <vector>

#include "Scene.h"

struct FCall {
    enum class EKind { Frame, Hash, Unhash, Line, Point, Radius, Encroach } Kind;
    int Actor = -1;      // hash, unhash, encroach; the frame's number for a frame mark
    FVector At{};        // hash: new location; line: start; point, radius, encroach: location
    FVector End{};       // line only
    FVector Extent{};    // line and point
    FRotator Rotation{}; // encroach
    float Radius = 0;
    uint32_t Mask = ~0u;
    uint32_t Flags = 0;  // line, point: extra node flags; radius: add the actor's radius
    std::vector<int> Hits;
    int Line = 0;        // where it was read, for messages
};

bool IsQuery(const FCall& Call);
// "trace", "swept trace", "point check", ...: the row of the timing table it counts in.
const char* KindName(const FCall& Call);
// The call in words, for messages.
std::string Describe(const FCall& Call);

// Writes as it goes, so that a killed run keeps what it did.
class FWorkloadWriter {
public:
    // False, with a reason, when the file cannot be created.
    bool Open(const std::string& Path, const FSceneDescription& Level, std::string& Error);
    // Writes to a stream the caller opened and closes.
    void Begin(std::FILE* Stream, const FSceneDescription& Level);
    void Write(const FCall& Call);
    // False, with a reason, when something could not be written.
    bool Close(std::string& Error);
    bool IsOpen() const { return File != nullptr; }
    ~FWorkloadWriter();

private:
    std::FILE* File = nullptr;    // the file Open made, closed by Close
    std::FILE* Output = nullptr;  // where the calls go
    std::string Path;
};

bool ReadWorkload(const std::string& Path, FSceneDescription& Level, std::vector<FCall>& Calls, std::string& Error);
// The same from a stream; Name begins the messages.
bool ReadWorkloadText(std::istream& In, const std::string& Name, FSceneDescription& Level, std::vector<FCall>& Calls,
                      std::string& Error);
