// Loads the collision plug-in as the engine does, hashes a small level's actors, and
// prints the grid and how full its cells are.
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <random>

#include "engine/Engine.h"
#include "Voxtrel.h"

namespace {

using FactoryFunc = FCollisionHashBase* (*)(ULevel*);

void PrintOccupancy(FVoxtrel& Hash) {
    Grid& G = *Hash.Grid;
    std::map<int, int> CellsByCount;
    int Listed = 0;
    for (int X = 0; X < G.Size.X; ++X)
        for (int Y = 0; Y < G.Size.Y; ++Y)
            for (int Z = 0; Z < G.Size.Z; ++Z) {
                const int Count = G.Node(X, Y, Z).Actors.Num();
                ++CellsByCount[Count];
                Listed += Count;
            }
    std::printf("grid: %d x %d x %d cells over (%.0f,%.0f,%.0f)-(%.0f,%.0f,%.0f)\n", G.Size.X, G.Size.Y, G.Size.Z,
                G.Min.X, G.Min.Y, G.Min.Z, G.Max.X, G.Max.Y, G.Max.Z);
    std::printf("global list: %d entries; cell lists: %d references\n", G.Global.Num(), Listed);
    std::printf("entries per cell:\n");
    for (auto [Count, Cells] : CellsByCount) std::printf("  %3d: %d cells\n", Count, Cells);
}

}  // namespace

int main(int argc, char** argv) {
    const char* Plugin = argc > 1 ? argv[1] : VOXTREL_PLUGIN;
    void* Module = dlopen(Plugin, RTLD_NOW | RTLD_LOCAL);
    if (!Module) {
        std::fprintf(stderr, "cannot load %s: %s\n", Plugin, dlerror());
        return 1;
    }
    auto Factory = reinterpret_cast<FactoryFunc>(dlsym(Module, "GNewCollisionHash"));
    if (!Factory) {
        std::fprintf(stderr, "%s has no GNewCollisionHash\n", Plugin);
        return 1;
    }
    StandInLog().EchoTo(stdout);
    StandInError().EchoTo(stderr);

    FStandInLevel Level({{-8192, -8192, -1024, 0}, {8192, 8192, 3072, 0}});
    FCollisionHashBase* Hash = Factory(Level.Level());

    std::mt19937 Random(7);
    std::uniform_real_distribution<float> XY(-8000, 8000), Z(-1000, 3000), Size(16, 400);
    for (int I = 0; I < 300; ++I) {
        const FVector At{XY(Random), XY(Random), Z(Random), 0};
        AActor& Actor = I % 3 ? Level.SpawnBox(At, {Size(Random), Size(Random), Size(Random), 0})
                              : Level.SpawnPawn(At, 34, 78);
        Hash->AddActor(&Actor);
    }
    AActor& Floor = Level.SpawnBrush({0, 0, -1000, 0}, {{-8000, -8000, -16, 0}, {8000, 8000, 16, 0}},
                                     &ABrush::PrivateStaticClass);
    Floor.PlacementFlags |= AActor::StaysInPlace;
    Hash->AddActor(&Floor);

    PrintOccupancy(*static_cast<FVoxtrel*>(Hash));

    FMemStack Mem;
    int Hits = 0;
    for (auto* R = Hash->ActorLineCheck(Mem, {8000, 8000, 2000, 0}, {-8000, -8000, -900, 0}, {}, ~0u, 0); R;
         R = R->Next)
        ++Hits;
    std::printf("a trace across the level hits %d actors\n", Hits);

    delete Hash;
    dlclose(Module);
    return 0;
}
