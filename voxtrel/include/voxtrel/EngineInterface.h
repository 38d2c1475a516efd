// The host engine as the collision plug-in sees it: the engine operations it calls and
// the engine records it reads and writes. Records are reached at fixed offsets; the
// engine's own classes are opaque here.
#pragma once

#include <cstdint>
#include <cstring>

// Where the engine's own headers are already included (in the engine's programs and
// the tests), their full declarations of the same classes stand in for these.
#ifndef ENGINE_HEADERS

struct FVector {
    float X, Y, Z, W;
};
struct FRotator {
    int32_t Pitch, Yaw, Roll;
};
struct FBox {
    FVector Min, Max;
};

class FMalloc {
public:
    virtual void* Malloc(unsigned Size, const wchar_t* Tag) = 0;
    virtual void* Realloc(void* Block, unsigned Size, const wchar_t* Tag) = 0;
    virtual void Free(void* Block) = 0;

protected:
    ~FMalloc() = default;
};
extern FMalloc* GMalloc;

class FOutputDevice {
public:
    void Log(const wchar_t* Text);
    void Logf(const wchar_t* Format, ...);
};
extern FOutputDevice* GLog;
extern FOutputDevice* GError;

void appFailAssert(const char* Expr, const char* File, int Line);
void appUnwindf(const wchar_t* Format, ...);

struct UnGuardBlockTLS {
    static constexpr int MaxDepth = 8192;
    struct FData {
        int Depth;
        const wchar_t* Names[MaxDepth];
    };
    static constinit thread_local FData Data;
};

class FArray {
public:
    void* Data;
    int32_t ArrayNum;
    int32_t ArrayMax;
    void Realloc(int ElementSize);
};

class FMemStack {
public:
    uint8_t* Top;
    uint8_t* End;
    uint8_t* AllocateNewChunk(int MinSize);
};

class UClass;
class UObject {
public:
    static UObject* GetIndexedObject(int Index);
};
class AActor : public UObject {};
class ULevel : public UObject {};
class UModel : public UObject {};

class FName {
public:
    static FArray Names;
};

class ABrush {
public:
    static UClass PrivateStaticClass;
};

struct FCheckResult;

class UPrimitive {
public:
    virtual ~UPrimitive();
    virtual int PointCheck(FCheckResult& Result, AActor* Owner, const FVector& Location, const FVector& Extent,
                           uint32_t ExtraNodeFlags);
    virtual int LineCheck(FCheckResult& Result, AActor* Owner, const FVector& End, const FVector& Start,
                          const FVector& Extent, uint32_t ExtraNodeFlags);
    virtual FBox GetRenderBoundingBox(const AActor* Owner);
    virtual FBox GetCollisionBoundingBox(const AActor* Owner);
};

struct alignas(16) FCheckResult {
    FCheckResult* Next;
    AActor* Actor;
    uint8_t Reserved0[8];
    FVector Location;
    FVector Normal;
    UPrimitive* Primitive;
    float Time;
    int32_t Item;
    uint8_t Reserved1[4];
};

class FCollisionHashBase {
public:
    virtual ~FCollisionHashBase();
    virtual void Tick() = 0;
    virtual void AddActor(AActor* Actor) = 0;
    virtual void RemoveActor(AActor* Actor) = 0;
    virtual FCheckResult* ActorLineCheck(FMemStack& Mem, FVector End, FVector Start, FVector Extent,
                                         unsigned int QueryMask, unsigned char ExtraNodeFlags) = 0;
    virtual FCheckResult* ActorPointCheck(FMemStack& Mem, FVector Location, FVector Extent, unsigned int QueryMask,
                                          unsigned int ExtraNodeFlags) = 0;
    virtual FCheckResult* ActorRadiusCheck(FMemStack& Mem, FVector Location, float Radius, unsigned int QueryMask,
                                           int AddActorRadius) = 0;
    virtual FCheckResult* ActorEncroachmentCheck(FMemStack& Mem, AActor* Actor, FVector Location, FRotator Rotation,
                                                 unsigned int QueryMask, unsigned int Unused) = 0;
    virtual void CheckActorNotReferenced(AActor* Actor) = 0;

    static unsigned int GetActorQueryFlags(AActor* Actor);
};

#endif  // ENGINE_HEADERS

// Engine record fields, by offset.
static_assert(sizeof(FCheckResult) == 64 && alignof(FCheckResult) == 16);

namespace vx::Engine {

template <class T>
T& Field(const void* Record, int Offset) {
    return *reinterpret_cast<T*>(const_cast<char*>(static_cast<const char*>(Record)) + Offset);
}

namespace ActorOffset {
constexpr int ObjectIndex = 4, Name = 32, Class = 36, PlacementFlags = 40, Level = 104, HashSlot = 188,
              Location = 208, Rotation = 224, HashedLocation = 256, CollisionPrimitive = 332, Brush = 336,
              CollisionRadius = 436, CollisionHeight = 440, CollisionFlags = 444;
}
constexpr uint8_t StaysInPlace = 0x01, NoHash = 0x80;       // PlacementFlags
constexpr uint8_t CollideActors = 0x01, Encroachable = 0x02;  // CollisionFlags
constexpr int ClassSuperOffset = 40;
constexpr int LevelModelOffset = 152, LevelEngineOffset = 64, EngineDefaultPrimitiveOffset = 64;
constexpr int ModelPointsOffset = 164, ModelNumPointsOffset = 168, ModelDefaultGridOffset = 268;
constexpr int NameEntryTextOffset = 12;

inline int32_t ObjectIndex(const AActor* A) { return Field<int32_t>(A, ActorOffset::ObjectIndex); }
inline uint8_t PlacementFlags(const AActor* A) { return Field<uint8_t>(A, ActorOffset::PlacementFlags); }
inline uint8_t CollisionFlags(const AActor* A) { return Field<uint8_t>(A, ActorOffset::CollisionFlags); }
inline int32_t& HashSlot(AActor* A) { return Field<int32_t>(A, ActorOffset::HashSlot); }
inline UModel* Brush(const AActor* A) { return Field<UModel*>(A, ActorOffset::Brush); }
inline float* Location(AActor* A) { return &Field<float>(A, ActorOffset::Location); }
inline float* HashedLocation(AActor* A) { return &Field<float>(A, ActorOffset::HashedLocation); }
inline FRotator& Rotation(AActor* A) { return Field<FRotator>(A, ActorOffset::Rotation); }
inline float CollisionRadius(const AActor* A) { return Field<float>(A, ActorOffset::CollisionRadius); }
inline float CollisionHeight(const AActor* A) { return Field<float>(A, ActorOffset::CollisionHeight); }

// The first non-null of the brush model, the second candidate and the engine default.
inline UPrimitive* Primitive(const AActor* A) {
    if (UModel* Model = Brush(A)) return reinterpret_cast<UPrimitive*>(Model);
    if (UPrimitive* Candidate = Field<UPrimitive*>(A, ActorOffset::CollisionPrimitive)) return Candidate;
    const void* Level = Field<void*>(A, ActorOffset::Level);
    const void* Engine = Field<void*>(Level, LevelEngineOffset);
    return Field<UPrimitive*>(Engine, EngineDefaultPrimitiveOffset);
}

// True when the actor's class is the brush class or derives from it.
inline bool IsBrushClass(const AActor* A) {
    const UClass* BrushClass = &ABrush::PrivateStaticClass;
    for (const void* C = Field<void*>(A, ActorOffset::Class); C; C = Field<void*>(C, ClassSuperOffset))
        if (C == BrushClass) return true;
    return false;
}

}  // namespace vx::Engine
