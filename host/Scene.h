// Levels for the demo host and the benchmarks: the default arena, a scene file, or a
// random scene from a seed, spawned into the stand-in engine.
//
// Scene files are plain text, one item per line; '#' starts a comment:
//   level MINX MINY MINZ MAXX MAXY MAXZ      the world geometry's bounds (required, first)
//   box   X Y Z HX HY HZ                     a static box of half-size HX, HY, HZ
//   pawn  X Y Z RADIUS HEIGHT                a cylinder that wanders about
//   brush X Y Z HX HY HZ                     a brush that stays in place
//   mover X Y Z HX HY HZ DX DY DZ            a moving brush swinging by up to (DX, DY, DZ)
#pragma once

#include <cstdio>
#include <istream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/Engine.h"

struct FSceneItem {
    enum class EKind { Box, Pawn, Brush, Mover } Kind;
    FVector Location, Size, Swing;  // Size: half-size, or (radius, height, 0) for a pawn
};

struct FSceneDescription {
    FVector Min{}, Max{};
    std::vector<FSceneItem> Items;
};

// Nothing, and a message, when the file cannot be read or a line does not parse. Level
// bounds must not be inverted and sizes must not be negative.
bool LoadSceneFile(const std::string& Path, FSceneDescription& Out, std::string& Error);
// The same from a stream; Name begins the messages.
bool LoadSceneText(std::istream& In, const std::string& Name, FSceneDescription& Out, std::string& Error);
// One line of a scene file (comment already cut off) added to Out: true if it was a
// scene line; false with Error set if it is one and does not parse, or with Error
// empty if its first word is no scene item.
bool ParseSceneLine(const std::string& Line, FSceneDescription& Out, bool& HaveLevel, std::string& Error);
// "X Y Z" with nine significant digits, which give every float back exactly.
std::string ExactVector(const FVector& P);
// The description in the scene file's form, every float exact.
void WriteScene(std::FILE* File, const FSceneDescription& Scene);
FSceneDescription DefaultArena();
FSceneDescription RandomScene(uint32_t Seed, int Actors);
// Box actors only, uniformly over a region, or in a few clusters.
FSceneDescription BoxScene(FVector Min, FVector Max, int Actors, uint32_t Seed, bool Clustered,
                           float MinHalf = 16, float MaxHalf = 256);

// A scene spawned into a stand-in level. Movers and pawns remember where they started.
class FScene {
public:
    explicit FScene(const FSceneDescription& Description);
    FStandInLevel Level;
    FSceneDescription Description;
    std::vector<AActor*> Actors;   // in description order
    std::vector<size_t> Moving;    // indices of movers and pawns
    std::vector<FVector> Home;     // start location of every actor
};
