// Stand-in for the host engine's Engine module: actors, levels, models and collision
// primitives. The check result and the collision-hash interface that plug-ins implement
// are the plug-in's engine contract.
#pragma once

#include "engine/Core.h"

#define ENGINE_API __attribute__((visibility("default")))

// A box of fixed half-size around its owner's location.
class ENGINE_API UBoxPrimitive : public UPrimitive {
public:
    explicit UBoxPrimitive(FVector HalfSize) : HalfSize(HalfSize) {}
    FBox GetCollisionBoundingBox(const AActor* Owner) override;
    FVector HalfSize;
};

// The owner's collision cylinder (its radius and height around its location). A swept
// box is tested as a cylinder grown by the smaller of its X and Y half-sizes, so that no
// hit lies outside the collision box grown by the extent.
class ENGINE_API UCylinderPrimitive : public UPrimitive {
public:
    int PointCheck(FCheckResult& Result, AActor* Owner, const FVector& Location, const FVector& Extent,
                   uint32_t ExtraNodeFlags) override;
    int LineCheck(FCheckResult& Result, AActor* Owner, const FVector& End, const FVector& Start,
                  const FVector& Extent, uint32_t ExtraNodeFlags) override;
};

// Stand-in: while enabled, every primitive test is recorded with its arguments and the
// result record as the caller handed it over.
struct FPrimitiveCall {
    enum class EKind { Point, Line } Kind;
    UPrimitive* Primitive;
    AActor* Owner;
    FVector A, B, Extent;  // point test: location and unused; line test: end and start
    uint32_t NodeFlags;
    FCheckResult ResultOnEntry;
};
struct ENGINE_API FStandInPrimitiveCalls {
    static unsigned long long Total();  // every test made, recorded or not
    static void Enable(bool On);
    static std::vector<FPrimitiveCall>& Calls();
    static void Record(const FPrimitiveCall& Call);
};

// Geometry: a level's world model, or a brush's model in its owner's space.
class ENGINE_API UModel : public UPrimitive {
public:
    FBox GetCollisionBoundingBox(const AActor* Owner) override;

    uint8_t EnginePrivate0[124] = {};
    FVector* Points = nullptr;  // at 164
    int32_t NumPoints = 0;      // at 168
    uint8_t EnginePrivate1[96] = {};
    int32_t DefaultGrid = 0;    // at 268: non-zero asks for the default grid
};

// Holds the engine's default primitive at 64.
class ENGINE_API UEngine : public UObject {
public:
    uint8_t EnginePrivate[24] = {};
    UPrimitive* DefaultPrimitive = nullptr;  // at 64
};

class ENGINE_API ULevel : public UObject {
public:
    uint8_t EnginePrivate0[24] = {};
    UEngine* Engine = nullptr;  // at 64
    uint8_t EnginePrivate1[84] = {};
    UModel* Model = nullptr;    // at 152
};

class ENGINE_API AActor : public UObject {
public:
    enum : uint8_t { StaysInPlace = 0x01, NoHash = 0x80 };             // PlacementFlags
    enum : uint8_t { CollideActors = 0x01, Encroachable = 0x02 };      // CollisionFlags

    uint8_t PlacementFlags = 0;          // at 40
    uint8_t EnginePrivate0[63] = {};
    ULevel* Level = nullptr;             // at 104
    uint8_t EnginePrivate1[80] = {};
    int32_t HashSlot = 0;                // at 188, written by the collision hash
    uint8_t EnginePrivate2[16] = {};
    FVector Location = {};               // at 208
    FRotator Rotation = {};              // at 224
    uint8_t EnginePrivate3[20] = {};
    FVector HashedLocation = {};         // at 256, written by the collision hash
    uint8_t EnginePrivate4[60] = {};
    UPrimitive* CollisionPrimitive = nullptr;  // at 332
    UModel* Brush = nullptr;             // at 336
    uint8_t EnginePrivate5[96] = {};
    float CollisionRadius = 0;           // at 436
    float CollisionHeight = 0;           // at 440
    uint8_t CollisionFlags = 0;          // at 444
    uint8_t EnginePrivate6[3] = {};
    uint32_t QueryFlags = 0;             // stand-in: what GetActorQueryFlags reports

    UPrimitive* GetPrimitive() const;

    static UClass PrivateStaticClass;
};

// Movers are brushes: their class object derives from the brush class object.
class ENGINE_API AMover : public ABrush {
public:
    static UClass PrivateStaticClass;
};

// Stand-in: a level with its engine, default primitive and world model, and the actors
// spawned into it. Actors get increasing object-table indices and never move in memory.
class ENGINE_API FStandInLevel {
public:
    explicit FStandInLevel(std::vector<FVector> WorldPoints, bool DefaultGrid = false);
    ~FStandInLevel();
    FStandInLevel(const FStandInLevel&) = delete;
    FStandInLevel& operator=(const FStandInLevel&) = delete;

    ULevel* Level() { return &TheLevel; }
    UModel* Model() { return &WorldModel; }

    // An actor that collides with actors, with the engine's default primitive.
    AActor& SpawnPawn(FVector Location, float Radius, float Height, uint32_t QueryFlags = 1);
    AActor& SpawnBox(FVector Location, FVector HalfSize, uint32_t QueryFlags = 1);
    // A brush of the given class whose model spans the given points around its location.
    AActor& SpawnBrush(FVector Location, const std::vector<FVector>& ModelPoints, UClass* Class,
                       uint32_t QueryFlags = 1);
    // Takes the actor out of the object table, as when the engine destroys it.
    void Destroy(AActor& Actor);

private:
    AActor& Spawn(FVector Location, uint32_t QueryFlags);

    std::vector<FVector> Points;
    UCylinderPrimitive DefaultPrimitive;
    UEngine TheEngine;
    UModel WorldModel;
    ULevel TheLevel;
    std::vector<AActor*> Actors;
    std::vector<UPrimitive*> Primitives;
    std::vector<std::vector<FVector>*> BrushPoints;
    int NextIndex = 1;
};
