// Real levels as scenes: the compiled maps (IBSP version 46) of an arena shooter, read
// from a plain .bsp file or from a .pk3 archive (a zip of maps/NAME.bsp).
//
// The world model's bounds become the level. Player starts become pawns that wander;
// items, weapons, ammunition and flags small static boxes; doors, platforms and other
// moving brush models movers that swing along their axis; triggers and other brush
// models static brush volumes. With Brushes on, every solid brush of the world becomes
// a static box as well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Scene.h"

struct FBspOptions {
    bool Brushes = false;
    // The maps' player is 30 units wide and 56 tall; the host's pawn is 68 wide and 156
    // tall (radius 34, half-height 78). At 2.5 the maps' player comes out about the host's
    // pawn, so a level is as roomy for the host's actors as it was built for its own.
    float Scale = 2.5f;
};

// Loads one map into Out. MapName picks "maps/MapName.bsp" inside a .pk3; it is empty for
// a plain .bsp. Nothing, and a message naming the file, when the map cannot be read.
bool LoadBspScene(const std::string& Path, const std::string& MapName, const FBspOptions& Options,
                  FSceneDescription& Out, std::string& Error);

// The names of the maps in a .pk3 (the NAME of each maps/NAME.bsp), in archive order.
bool ListBspMaps(const std::string& Path, std::vector<std::string>& Names, std::string& Error);

// The same on bytes in memory, for the tests and the fuzzer.
bool ReadBspScene(const uint8_t* Data, size_t Size, const FBspOptions& Options, FSceneDescription& Out,
                  std::string& Error);
bool ListZipEntries(const uint8_t* Data, size_t Size, std::vector<std::string>& Names, std::string& Error);
bool ReadZipEntry(const uint8_t* Data, size_t Size, const std::string& Name, std::vector<uint8_t>& Out,
                  std::string& Error);
// Raw deflate data (no zlib header) into Out, which may grow to at most Limit bytes.
bool Inflate(const uint8_t* Data, size_t Size, size_t Limit, std::vector<uint8_t>& Out);
