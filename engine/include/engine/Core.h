// Stand-in for the host engine's Core module: just what the collision plug-in and its
// tests need. The layouts and virtual slot orders here are the engine's contract; the
// recording and test hooks at the end of each class are the stand-in's own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define CORE_API __attribute__((visibility("default")))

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
static_assert(sizeof(FVector) == 16 && alignof(FVector) == 4);
static_assert(sizeof(FRotator) == 12);

// The engine allocator: allocate, reallocate and free in the first three virtual slots.
class CORE_API FMalloc {
public:
    virtual void* Malloc(unsigned Size, const wchar_t* Tag) = 0;
    virtual void* Realloc(void* Block, unsigned Size, const wchar_t* Tag) = 0;
    virtual void Free(void* Block) = 0;

protected:
    ~FMalloc() = default;
};
extern CORE_API FMalloc* GMalloc;

// What the stand-in allocator remembers, so tests can see which blocks were asked for.
struct FAllocationRecord {
    unsigned Size;
    wchar_t Tag[16];
};
struct CORE_API FStandInMalloc {
    static std::vector<FAllocationRecord> Allocations();  // since the last Reset
    static unsigned CountTagged(const wchar_t* Tag);
    static void Reset();
    static void FailNext(int Count);  // the next Count allocations return null
};

// Log devices. The engine's text is wide; Logf formats %s as wide text.
class CORE_API FOutputDevice {
public:
    virtual ~FOutputDevice();
    virtual void Serialize(const wchar_t* Text) = 0;
    void Log(const wchar_t* Text);
    void Logf(const wchar_t* Format, ...);
};
extern CORE_API FOutputDevice* GLog;
extern CORE_API FOutputDevice* GError;

// The device behind GLog and GError in the stand-in: it keeps every line it receives,
// and echoes them to a stream when asked.
class CORE_API FRecordingOutputDevice : public FOutputDevice {
public:
    void Serialize(const wchar_t* Text) override;
    const std::vector<std::wstring>& Lines() const { return Received; }
    void Clear() { Received.clear(); }
    void EchoTo(std::FILE* Stream, const char* Prefix = "") {
        Echo = Stream;
        EchoPrefix = Prefix;
    }

private:
    std::vector<std::wstring> Received;
    std::FILE* Echo = nullptr;
    const char* EchoPrefix = "";
};
CORE_API FRecordingOutputDevice& StandInLog();
CORE_API FRecordingOutputDevice& StandInError();

// Assertions. The real engine never returns from a failed assertion; the stand-in
// records it and, by default, returns, so callers' recovery paths can be tested.
CORE_API void appFailAssert(const char* Expr, const char* File, int Line);
struct FFailedAssert {
    std::string Expr, File;
    int Line;
};
struct CORE_API FStandInAsserts {
    enum class EMode { Return, ThrowText };
    static void SetMode(EMode Mode);
    static std::vector<FFailedAssert>& Failed();
};

// Guard blocks: a per-thread stack of the names of the operations entered.
struct CORE_API UnGuardBlockTLS {
    static constexpr int MaxDepth = 8192;
    struct FData {
        int Depth;
        const wchar_t* Names[MaxDepth];
    };
    static constinit thread_local FData Data;
};
// Called by a guard block that an exception passes through.
CORE_API void appUnwindf(const wchar_t* Format, ...);
CORE_API std::vector<std::wstring>& StandInUnwindHistory();

// Dynamic array storage (data, count, capacity), resized through GMalloc.
class CORE_API FArray {
public:
    void* Data = nullptr;
    int32_t ArrayNum = 0;
    int32_t ArrayMax = 0;
    void Realloc(int ElementSize);
};
static_assert(sizeof(FArray) == 12);

// Per-frame stack allocator. Top and End lead the record; AllocateNewChunk leaves room
// for a 16-aligned block of at least MinSize bytes from Top.
class CORE_API FMemStack {
public:
    uint8_t* Top = nullptr;
    uint8_t* End = nullptr;

    explicit FMemStack(int ChunkSize = 65536);
    ~FMemStack();
    FMemStack(const FMemStack&) = delete;
    FMemStack& operator=(const FMemStack&) = delete;
    uint8_t* AllocateNewChunk(int MinSize);
    int ChunkCount() const { return Chunks; }
    void Release();  // frees every chunk

    // Where the stack stands, and a return to it: what was allocated since is dropped,
    // and chunks added since are freed.
    struct FMark {
        uint8_t* Top;
        uint8_t* End;
        const void* Chunk;
    };
    FMark Mark() const { return {Top, End, TopChunk}; }
    void Pop(const FMark& Mark);

private:
    struct FChunk {
        FChunk* Previous;
        int Size;
    };
    int DefaultChunkSize;
    FChunk* TopChunk = nullptr;
    int Chunks = 0;
};

class UClass;

// Every engine object: its table index at 4, name index at 32, class at 36.
class CORE_API UObject {
public:
    virtual ~UObject();

    int32_t Index = -1;
    uint8_t EnginePrivate[24] = {};
    int32_t Name = 0;
    UClass* Class = nullptr;

    static UObject* GetIndexedObject(int Index);
    // Stand-in: place an object in the table (null empties the slot).
    static void SetIndexedObject(int Index, UObject* Object);
};

// A class object holds its parent class at 40, null above the root.
class CORE_API UClass : public UObject {
public:
    explicit UClass(UClass* Super) : SuperClass(Super) {}
    UClass* SuperClass;
    bool IsChildOf(const UClass* Other) const;
};

struct FNameEntry {
    int32_t Index;
    int32_t Flags;
    FNameEntry* HashNext;
    wchar_t Text[64];  // at 12
};

class CORE_API FName {
public:
    static FArray Names;  // FNameEntry* table
    static int Add(const wchar_t* Text);  // stand-in: appends a name, returns its index
};

// Core also replaces the sized operator delete(void*, unsigned int), so that objects
// made from GMalloc can be freed through it.
