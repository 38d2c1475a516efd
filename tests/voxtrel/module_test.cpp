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

// A hash that another plug-in made, to ask the plug-in about.
class ForeignHash : public FCollisionHashBase {
public:
    void Tick() override {}
    void AddActor(AActor*) override {}
    void RemoveActor(AActor*) override {}
    FCheckResult* ActorLineCheck(FMemStack&, FVector, FVector, FVector, unsigned int, unsigned char) override {
        return nullptr;
    }
    FCheckResult* ActorPointCheck(FMemStack&, FVector, FVector, unsigned int, unsigned int) override { return nullptr; }
    FCheckResult* ActorRadiusCheck(FMemStack&, FVector, float, unsigned int, int) override { return nullptr; }
    FCheckResult* ActorEncroachmentCheck(FMemStack&, AActor*, FVector, FRotator, unsigned int, unsigned int) override {
        return nullptr;
    }
    void CheckActorNotReferenced(AActor*) override {}
};

TEST_F(EngineTest, PluginShowsItsOwnHashesStateAndNoOthers) {
    void* Module = dlopen(VOXTREL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(Module, nullptr) << dlerror();
    auto New = reinterpret_cast<decltype(&GNewCollisionHash)>(dlsym(Module, "GNewCollisionHash"));
    auto View = reinterpret_cast<decltype(&GVoxtrelView)>(dlsym(Module, "GVoxtrelView"));
    ASSERT_TRUE(New && View);

    FStandInLevel Level({V(0, 0, 0), V(1024, 1024, 1024)});
    FCollisionHashBase* Hash = New(Level.Level());
    FStandInMemStack Mem;
    Hash->ActorPointCheck(Mem, V(10, 10, 10), {}, ~0u, 0);
    const FVoxtrelView Seen = View(Hash);
    ASSERT_TRUE(Seen.Grid && Seen.AIH && Seen.QueryCounter);
    EXPECT_EQ(Seen.Grid->Size.X, 2);
    EXPECT_EQ(*Seen.QueryCounter, 1u);
    EXPECT_EQ(Seen.AIH->Elements[0].Flags & ActorInfo::InUse, ActorInfo::InUse);  // entry 0, kept
    ForeignHash Other;
    const FVoxtrelView None = View(&Other);
    EXPECT_TRUE(!None.Grid && !None.AIH && !None.QueryCounter);
    delete Hash;
    EXPECT_EQ(dlclose(Module), 0);
}

