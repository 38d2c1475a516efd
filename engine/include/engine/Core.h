// Stand-in for the host engine's Core module: just what the collision plug-in and its
// tests need. The plug-in's engine contract declares the classes and layouts it relies
// on; this module implements them, and adds the records the plug-in reaches only by
// offset and the stand-in's own recording and test hooks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "voxtrel/EngineInterface.h"

#define CORE_API __attribute__((visibility("default")))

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
struct FFailedAssert {
    std::string Expr, File;
    int Line;
};
struct CORE_API FStandInAsserts {
    enum class EMode { Return, ThrowText };
    static void SetMode(EMode Mode);
    static std::vector<FFailedAssert>& Failed();
};

CORE_API std::vector<std::wstring>& StandInUnwindHistory();

// The engine's per-frame stack allocator, with the chunk list behind it. Every FMemStack
// the stand-in hands out is one of these.
class CORE_API FStandInMemStack : public FMemStack {
public:
    explicit FStandInMemStack(int ChunkSize = 65536);
    ~FStandInMemStack();
    FStandInMemStack(const FStandInMemStack&) = delete;
    FStandInMemStack& operator=(const FStandInMemStack&) = delete;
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
    friend class FMemStack;
    uint8_t* NewChunk(int MinSize);

    struct FChunk {
        FChunk* Previous;
        int Size;
    };
    int DefaultChunkSize;
    FChunk* TopChunk = nullptr;
    int Chunks = 0;
};

// Stand-in: places an object in the table (null empties the slot).
CORE_API void StandInSetIndexedObject(int Index, UObject* Object);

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

// Stand-in: appends a name to FName::Names and returns its index.
CORE_API int StandInAddName(const wchar_t* Text);

// Core also replaces the sized operator delete(void*, unsigned int), so that objects
// made from GMalloc can be freed through it.
