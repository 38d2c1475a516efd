#include "GridMem.h"

#include <cstdint>

#include "Grid.h"
#include "Guard.h"
#include "Voxtrel.h"

void* appMallocAligned(unsigned int Size, unsigned int Align) {
    void* Raw = GMalloc->Malloc(Size + Align, L"");
    if (!Raw) {
        GError->Log(L"[VX] Failed to allocate aligned memory");
        return nullptr;
    }
    // The first multiple of Align strictly above Raw, so there is always room below it.
    const uintptr_t Result = (reinterpret_cast<uintptr_t>(Raw) + Align) & ~uintptr_t(Align - 1);
    reinterpret_cast<void**>(Result)[-1] = Raw;
    return reinterpret_cast<void*>(Result);
}

void* appFreeAligned(void* Block) {
    if (Block) GMalloc->Free(static_cast<void**>(Block)[-1]);
    return nullptr;
}

void* operator new(std::size_t Size, EAlign Align) { return appMallocAligned(Size, Align); }

void* operator new(std::size_t, EAlign Align, ESize ElementSize, unsigned int Count) {
    return appMallocAligned(Count << ElementSize, Align);
}

// Straight from the engine allocator: no alignment, no null test.
void* operator new(std::size_t, ESize ElementSize, unsigned int Count) {
    return GMalloc->Malloc(Count << ElementSize, L"");
}

// An element marked in use and its number, or null when there is no pool.
template <class T, int N, int Growth>
T* TElementHolder<T, N, Growth>::Acquire(TElementHolder* First, int32_t& Number) {
    return vx::Guarded(L"#T#::Acquire", [&]() -> T* {
        if (!First) {
            GError->Logf(L"ElementHolder::GrabElement error.");
            return nullptr;
        }
        TElementHolder* Block = First;
        int32_t Base = 0;
        while (Block->FreeCount == 0) {
            if (!Block->Next) {
                GLog->Logf(L"[VX] Allocating extra element holder for %s", T::PoolName);
                Block->Next = NewBlock();
            }
            Block = Block->Next;
            Base += N;
        }
        const int32_t Slot = Block->FreeIndices[--Block->FreeCount];
        T& Element = Block->Elements[Slot];
        if (!Element.CanAcquire()) appFailAssert("Element.CanAcquire()", "GridMem", 139);
        Element.Flags |= 1;
        Number = Base + Slot;
        return &Element;
    });
}

// Returns an element in use to its block; anything else is left as it is.
template <class T, int N, int Growth>
void TElementHolder<T, N, Growth>::Release(TElementHolder* First, T* Element) {
    vx::Guarded(L"#T#::Release", [&] {
        if (!First || !Element || Element->CanAcquire()) return;
        for (TElementHolder* Block = First; Block; Block = Block->Next) {
            const auto Address = reinterpret_cast<uintptr_t>(Element);
            const auto Begin = reinterpret_cast<uintptr_t>(Block->Elements);
            if (Address < Begin || Address >= Begin + sizeof(Block->Elements)) continue;
            const int32_t Slot = int32_t((Address - Begin) / sizeof(T));
            Element->Flags &= ~1;
            Block->FreeIndices[Block->FreeCount++] = Slot;
            return;
        }
    });
}

template struct TElementHolder<ActorInfo, 1500, 1>;
