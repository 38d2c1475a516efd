// A host built against the installed tree: it loads the plug-in as an engine does, gets
// a collision hash for a level of the stand-in engine, and runs one query of each kind.
#include <dlfcn.h>

#include <cstdio>

#include <engine/Engine.h>
#include <voxtrel/Voxtrel.h>

#ifndef VOXTREL_PLUGIN
#define VOXTREL_PLUGIN "libVoxtrel.so.0"  // found on the loader's path
#endif

static int Hits(const FCheckResult* Result) {
    int Count = 0;
    for (; Result; Result = Result->Next) ++Count;
    return Count;
}

int main() {
    void* Plugin = dlopen(VOXTREL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    auto* New = Plugin ? reinterpret_cast<decltype(&GNewCollisionHash)>(dlsym(Plugin, "GNewCollisionHash")) : nullptr;
    if (!New) return std::fprintf(stderr, "%s\n", dlerror()), 2;

    FStandInLevel Level({{0, 0, 0, 0}, {4096, 4096, 4096, 0}});
    FCollisionHashBase* Hash = New(Level.Level());
    AActor& Crate = Level.SpawnBox({1000, 1000, 1000, 0}, {50, 50, 50, 0});
    AActor& Pawn = Level.SpawnPawn({2000, 1000, 1000, 0}, 30, 60);
    Hash->AddActor(&Crate);
    Hash->AddActor(&Pawn);
    FStandInMemStack Mem;
    const int Found[] = {
        Hits(Hash->ActorLineCheck(Mem, {3000, 1000, 1000, 0}, {0, 1000, 1000, 0}, {}, ~0u, 0)),
        Hits(Hash->ActorPointCheck(Mem, {1000, 1000, 1000, 0}, {}, ~0u, 0)),
        Hits(Hash->ActorRadiusCheck(Mem, {1900, 1000, 1000, 0}, 200, ~0u, 0)),
        Hits(Hash->ActorEncroachmentCheck(Mem, &Crate, {1960, 1000, 1000, 0}, {}, ~0u, 0)),
    };
    delete Hash;
    dlclose(Plugin);
    std::printf("line %d, point %d, radius %d, encroachment %d\n", Found[0], Found[1], Found[2], Found[3]);
    return Found[0] == 2 && Found[1] == 1 && Found[2] == 1 && Found[3] == 1 ? 0 : 1;
}
