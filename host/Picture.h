// A top-down SVG picture of a level as its collision hash holds it: the cells shaded by
// how many entries they list, the actors drawn by kind, the global list's actors
// marked, and a few traces with the cells each one visited and what it hit.
#pragma once

#include <cstdio>
#include <string>

#include "Scene.h"

struct FPictureInput {
    std::string Title;
    FCollisionHashBase* Hash;
    FScene* Scene;  // probes for the traces are spawned into its level
    FCollisionHashBase* (*Factory)(ULevel*);
    int Layer = -1;  // one horizontal layer of cells, or -1 for the column sums
};

void WritePicture(std::FILE* File, const FPictureInput& In);
