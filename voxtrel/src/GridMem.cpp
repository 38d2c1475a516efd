#include "GridMem.h"

#include <cstdint>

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
