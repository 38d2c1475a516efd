// The plug-in as the engine meets it: a module loaded by name, with one factory.
#include <dlfcn.h>

#include "Fixtures.h"

TEST_F(EngineTest, PluginLoadsAndItsFactoryResolvesByItsPlainName) {
    void* Module = dlopen(VOXTREL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(Module, nullptr) << dlerror();
    using Factory = FCollisionHashBase* (*)(ULevel*);
    auto New = reinterpret_cast<Factory>(dlsym(Module, "GNewCollisionHash"));
    ASSERT_NE(New, nullptr);

    FStandInLevel Level({V(0, 0, 0), V(1024, 1024, 1024)});
    FCollisionHashBase* Hash = New(Level.Level());
    ASSERT_NE(Hash, nullptr);
    EXPECT_EQ(LogLines(), (std::vector<std::wstring>{L"[VX] Grid allocated [2,2,2]",
                                                     L"[VX] Allocated element holder for ActorInfo with 1500 entries",
                                                     L"[VX] Element holders succesfully spawned."}));
    AActor& Pawn = Level.SpawnPawn(V(100, 100, 100), 20, 40);
    Hash->AddActor(&Pawn);
    EXPECT_EQ(Pawn.HashSlot, 1);
    Hash->RemoveActor(&Pawn);
    EXPECT_EQ(Pawn.HashSlot, 0);
    delete Hash;
    EXPECT_EQ(dlclose(Module), 0);
}
