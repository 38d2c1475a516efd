// Arbitrary text as a scene file and as a recorded workload: no read out of bounds, a
// clear refusal or a level of finite, plausible numbers, and a workload that reads back
// as the same calls once written out again.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Scene.h"
#include "Workload.h"

namespace {

// Aborts instead of using assert, so a broken rule stops the fuzzer even in builds that define
// NDEBUG.
void Require(bool Holds) {
    if (!Holds) std::abort();
}

bool Finite(const FVector& V) { return std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z); }
bool Same(const FVector& A, const FVector& B) { return A.X == B.X && A.Y == B.Y && A.Z == B.Z; }

// The rules a level must keep however it was read: finite bounds with Min no greater than Max on
// each axis, and items with finite numbers and no negative size. A size of zero passes, and so
// does a negative Swing.
void CheckLevel(const FSceneDescription& S) {
    Require(Finite(S.Min) && Finite(S.Max) && S.Min.X <= S.Max.X && S.Min.Y <= S.Max.Y && S.Min.Z <= S.Max.Z);
    for (const FSceneItem& I : S.Items)
        Require(Finite(I.Location) && Finite(I.Size) && Finite(I.Swing) && I.Size.X >= 0 && I.Size.Y >= 0 && I.Size.Z >= 0);
}

// Compares floats with ==, with no tolerance, so the check in CheckWorkload holds only if the text
// form brings back each number it wrote as an equal one.
bool SameCall(const FCall& A, const FCall& B) {
    return A.Kind == B.Kind && A.Actor == B.Actor && Same(A.At, B.At) && Same(A.End, B.End) && Same(A.Extent, B.Extent) &&
           A.Rotation.Pitch == B.Rotation.Pitch && A.Rotation.Yaw == B.Rotation.Yaw && A.Rotation.Roll == B.Rotation.Roll &&
           A.Radius == B.Radius && A.Mask == B.Mask && A.Flags == B.Flags && A.Hits == B.Hits;
}

// Reads the text, writes the level and calls to memory, reads that back and compares. Text that is
// refused ends the check early, once it is certain that an error was given.
void CheckWorkload(const std::string& Text) {
    std::istringstream In(Text);
    FSceneDescription Level;
    std::vector<FCall> Calls;
    std::string Error;
    const bool Read = ReadWorkloadText(In, "fuzz", Level, Calls, Error);
    Require(Read == Error.empty());
    if (!Read) return;
    CheckLevel(Level);
    // An actor number indexes the level's items, so with 3 items the largest allowed is 2. Frame
    // calls are exempt from this bound.
    for (const FCall& C : Calls)
        if (C.Kind != FCall::EKind::Frame) Require(C.Actor < int(Level.Items.size()));

    char* Buffer = nullptr;
    size_t Size = 0;
    std::FILE* Out = open_memstream(&Buffer, &Size);
    Require(Out != nullptr);
    FWorkloadWriter Writer;
    Writer.Begin(Out, Level);
    for (const FCall& C : Calls) Writer.Write(C);
    // The stream must be closed before Buffer and Size are used: open_memstream brings them up to
    // date on a flush or close. The block then belongs to this function, which frees it once the
    // string has its own copy.
    std::fclose(Out);
    std::istringstream Again(std::string(Buffer, Size));
    std::free(Buffer);
    FSceneDescription Level2;
    std::vector<FCall> Calls2;
    Require(ReadWorkloadText(Again, "again", Level2, Calls2, Error));
    // The counts are compared first, because the loop below indexes both lists by the same I.
    Require(Level2.Items.size() == Level.Items.size() && Calls2.size() == Calls.size());
    for (size_t I = 0; I < Calls.size(); ++I) Require(SameCall(Calls[I], Calls2[I]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    std::istringstream In(Text);
    FSceneDescription Scene;
    std::string Error;
    const bool Read = LoadSceneText(In, "fuzz", Scene, Error);
    Require(Read == Error.empty());
    if (Read) CheckLevel(Scene);
    CheckWorkload(Text);
    return 0;
}
