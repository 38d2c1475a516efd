// Arbitrary bytes as a map, and as an archive whose members are read as maps: no read or
// write out of bounds, and every answer is either a clear refusal or a scene of finite
// numbers inside finite bounds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "BspMap.h"

namespace {

void Require(bool Holds) {
    if (!Holds) std::abort();
}

bool Finite(const FVector& V) { return std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z); }

void CheckMap(const uint8_t* Data, size_t Size) {
    for (bool Brushes : {false, true}) {
        FSceneDescription Scene;
        std::string Error;
        const bool Read = ReadBspScene(Data, Size, {Brushes, 2.5f}, Scene, Error);
        Require(Read == Error.empty());
        if (!Read) continue;
        Require(Finite(Scene.Min) && Finite(Scene.Max));
        for (const FSceneItem& Item : Scene.Items) Require(Finite(Item.Location) && Finite(Item.Size) && Finite(Item.Swing));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    CheckMap(Data, Size);
    std::vector<std::string> Names;
    std::string Error;
    if (!ListZipEntries(Data, Size, Names, Error)) return 0;
    for (size_t I = 0; I < Names.size() && I < 4; ++I) {
        std::vector<uint8_t> Member;
        if (ReadZipEntry(Data, Size, Names[I], Member, Error)) CheckMap(Member.data(), Member.size());
    }
    return 0;
}
