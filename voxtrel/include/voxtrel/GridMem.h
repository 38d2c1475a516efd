// The entry pool and aligned allocation through the engine allocator.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>

#include "EngineInterface.h"
#include "VoxtrelApi.h"

namespace vx {
// The names of the guard blocks of a pool's Acquire and Release.
inline constexpr const wchar_t* AcquireGuardName = L"#T#::Acquire";
inline constexpr const wchar_t* ReleaseGuardName = L"#T#::Release";
}  // namespace vx

// A chain of fixed blocks of N elements. Elements never move, so the engine can keep an
// element's number (block position × N + slot) and find it again. The first block is
// the pool object itself; blocks are only added, never freed, until the pool goes.
// Within a block the slot released last is handed out first, and earlier blocks are
// always used before later ones. T needs a Flags byte whose bit 0 means "in use",
// CanAcquire(), and a PoolName for the log; a zero-filled T is a free element. Acquire
// and Release are built in the plug-in for its pools.
template <class T, int N, int Growth>
struct VOXTREL_API TElementHolder {
    // The only pool grows by chaining one block at a time; nothing else is built.
    static_assert(Growth == 1, "pools grow by chaining single blocks");

    TElementHolder* Next;
    int32_t FreeCount;
    int32_t FreeIndices[N];  // a stack: its top is FreeIndices[FreeCount - 1]
    T Elements[N];

    TElementHolder() : Next(nullptr), FreeCount(N) {
        for (int I = 0; I < N; ++I) FreeIndices[I] = N - 1 - I;
        std::memset(static_cast<void*>(Elements), 0, sizeof(Elements));
        GLog->Logf(L"[VX] Allocated element holder for %s with %i entries", T::PoolName, FreeCount);
    }

    // Frees the blocks linked after this one; the owner frees this one.
    ~TElementHolder() {
        for (TElementHolder* Block = Next; Block;) {
            TElementHolder* Following = Block->Next;
            GMalloc->Free(Block);
            Block = Following;
        }
    }
    TElementHolder(const TElementHolder&) = delete;
    TElementHolder& operator=(const TElementHolder&) = delete;

    static TElementHolder* NewBlock() { return new (GMalloc->Malloc(sizeof(TElementHolder), L"new")) TElementHolder; }

    // An element marked in use and its number, or null when there is no pool.
    static T* Acquire(TElementHolder* First, int32_t& Number);
    // Returns an element in use to its block; anything else is left as it is.
    static void Release(TElementHolder* First, T* Element);

    // The element with that number, in use or not; null when no block holds it.
    static T* Lookup(TElementHolder* First, int32_t Number) {
        int32_t Slot = Number;
        TElementHolder* Block = BlockOf(First, Slot);
        return Block ? &Block->Elements[Slot] : nullptr;
    }

    // The steps of Acquire, Release and Lookup, for the plug-in's own inline use.
    // The block that holds element Number, with Number turned into its slot there; null
    // for a negative number or one past the chain.
    [[gnu::visibility("hidden")]] static TElementHolder* BlockOf(TElementHolder* First, int32_t& Number) {
        if (Number < 0) return nullptr;
        TElementHolder* Block = First;
        for (; Block && Number >= N; Number -= N) Block = Block->Next;
        return Block;
    }
    // The first block from Block on with a free slot, with Base, the number of Block's
    // first element, turned into that of the block found; null when every one is full.
    [[gnu::visibility("hidden")]] static TElementHolder* FirstWithFree(TElementHolder* Block, int32_t& Base) {
        for (; Block->FreeCount == 0; Base += N)
            if (!(Block = Block->Next)) return nullptr;
        return Block;
    }
    // The slot on top of the free stack; the block has one.
    [[gnu::visibility("hidden")]] int32_t TopFree() const { return FreeIndices[FreeCount - 1]; }
    [[gnu::visibility("hidden")]] void Take(int32_t Slot) {
        --FreeCount;
        Elements[Slot].Flags |= 1;
    }
    [[gnu::visibility("hidden")]] void Give(int32_t Slot) {
        Elements[Slot].Flags &= ~1;
        FreeIndices[FreeCount++] = Slot;
    }
};

// Alignments in bytes and base-2 logarithms of element sizes, for the operator new
// overloads below.
enum EAlign : unsigned int { ALIGN_4 = 4, ALIGN_8 = 8, ALIGN_16 = 16, ALIGN_32 = 32, ALIGN_64 = 64 };
enum ESize : unsigned int { SIZE_1 = 0, SIZE_2, SIZE_4, SIZE_8, SIZE_16, SIZE_32, SIZE_64 };

// A block of Size bytes at a multiple of Align (a power of two, at least 4), or null:
// also for any other Align, and for a Size that leaves no room for Align bytes more.
// The raw block's address sits in the 4 bytes just below the result.
VOXTREL_API void* appMallocAligned(unsigned int Size, unsigned int Align);
// Frees a block from appMallocAligned (null is ignored); returns null.
VOXTREL_API void* appFreeAligned(void* Block);

// Null when the block cannot be had, the size in bytes does not fit in 32 bits included;
// a new-expression then yields null and constructs nothing.
VOXTREL_API void* operator new(std::size_t Size, EAlign Align) noexcept;
VOXTREL_API void* operator new(std::size_t Size, EAlign Align, ESize ElementSize, unsigned int Count) noexcept;
VOXTREL_API void* operator new(std::size_t Size, ESize ElementSize, unsigned int Count) noexcept;
