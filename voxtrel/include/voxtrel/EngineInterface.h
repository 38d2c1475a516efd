// The host engine as the collision plug-in sees it: the engine operations it calls, the
// classes whose virtual slots or members it uses, and the offsets of the record fields it
// reads and writes. The engine's modules implement these declarations as they stand; the
// records the plug-in reaches only by offset (actor, level, engine, model, class, name
// entry) stay incomplete here, and their offsets follow below.
#pragma once

#include <cstdint>
#include <cstring>

// Everything declared here lives in the engine's Core and Engine modules, which export it.
#define ENGINE_ABI __attribute__((visibility("default")))

// Engine vectors are 16 bytes (X, Y, Z and a fourth float), 4-byte aligned.
struct FVector {
    float X, Y, Z, W;
};
struct FRotator {
    int32_t Pitch, Yaw, Roll;
};
struct FBox {
    FVector Min, Max;
};
static_assert(sizeof(FVector) == 16 && alignof(FVector) == 4 && sizeof(FRotator) == 12);

class AActor;
class ULevel;
class UModel;
class UClass;

// The engine allocator: allocate, reallocate and free in the first three virtual slots.
// Nothing of it is defined out of line, so it carries no export mark: each module keeps
// its own copy of its type information rather than exporting one.
class FMalloc {
public:
    virtual void* Malloc(unsigned Size, const wchar_t* Tag) = 0;
    virtual void* Realloc(void* Block, unsigned Size, const wchar_t* Tag) = 0;
    virtual void Free(void* Block) = 0;

protected:
    ~FMalloc() = default;
};
extern ENGINE_ABI FMalloc* GMalloc;

// Log devices. The engine's text is wide; Logf formats %s as wide text.
class ENGINE_ABI FOutputDevice {
public:
    virtual ~FOutputDevice();
    virtual void Serialize(const wchar_t* Text) = 0;
    void Log(const wchar_t* Text);
    void Logf(const wchar_t* Format, ...);
};
extern ENGINE_ABI FOutputDevice* GLog;
extern ENGINE_ABI FOutputDevice* GError;

ENGINE_ABI void appFailAssert(const char* Expr, const char* File, int Line);
// Called by a guard block that an exception passes through.
ENGINE_ABI void appUnwindf(const wchar_t* Format, ...);

// Guard blocks: a per-thread stack of the names of the operations entered.
struct ENGINE_ABI UnGuardBlockTLS {
    static constexpr int MaxDepth = 8192;
    struct FData {
        int Depth;
        const wchar_t* Names[MaxDepth];
    };
    static constinit thread_local FData Data;
};

// Dynamic array storage (data, count, capacity), resized through GMalloc.
class ENGINE_ABI FArray {
public:
    void* Data = nullptr;
    int32_t ArrayNum = 0;
    int32_t ArrayMax = 0;
    void Realloc(int ElementSize);
};
static_assert(sizeof(FArray) == 12);

// Per-frame stack allocator. Top and End lead the record; AllocateNewChunk leaves room
// for a 16-aligned block of at least MinSize bytes from Top. Only the engine makes one.
class ENGINE_ABI FMemStack {
public:
    uint8_t* Top = nullptr;
    uint8_t* End = nullptr;
    uint8_t* AllocateNewChunk(int MinSize);

protected:
    FMemStack() = default;
    ~FMemStack() = default;
    FMemStack(const FMemStack&) = delete;
    FMemStack& operator=(const FMemStack&) = delete;
};

// Every engine object: its table index at 4, name index at 32, class at 36.
class ENGINE_ABI UObject {
public:
    virtual ~UObject();

    int32_t Index = -1;
    uint8_t EnginePrivate[24] = {};
    int32_t Name = 0;
    UClass* Class = nullptr;

    static UObject* GetIndexedObject(int Index);
};

// The name table: FNameEntry pointers, each entry holding its wide text at 12.
class ENGINE_ABI FName {
public:
    static FArray Names;
};

// Only the brush class object is used, compared by address.
class ENGINE_ABI ABrush {
public:
    static UClass PrivateStaticClass;
};

struct FCheckResult;

// A collision primitive. The slot order is fixed: point test, line test, render box,
// collision box, after the object's destructor. Tests return 0 for a hit and fill the
// result.
class ENGINE_ABI UPrimitive : public UObject {
public:
    virtual int PointCheck(FCheckResult& Result, AActor* Owner, const FVector& Location, const FVector& Extent,
                           uint32_t ExtraNodeFlags);
    virtual int LineCheck(FCheckResult& Result, AActor* Owner, const FVector& End, const FVector& Start,
                          const FVector& Extent, uint32_t ExtraNodeFlags);
    virtual FBox GetRenderBoundingBox(const AActor* Owner);
    virtual FBox GetCollisionBoundingBox(const AActor* Owner);
};

// One hit of a collision query: 64 bytes, 16-aligned, linked through Next.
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

// The interface a collision plug-in implements; the virtual slot order is the contract.
class ENGINE_ABI FCollisionHashBase {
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

static_assert(sizeof(FCheckResult) == 64 && alignof(FCheckResult) == 16);

// Engine record fields, by offset.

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
