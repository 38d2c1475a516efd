#include "GridMem.h"

#include <cstdint>

namespace {

// An alignment below 4 leaves no room for the raw address below the result.
bool IsUsableAlignment(unsigned int Align) { return Align >= 4 && (Align & (Align - 1)) == 0; }

// Count << ElementSize, or 0 when it does not fit in 32 bits; Fits tells the two apart.
unsigned int ScaledSize(unsigned int Count, ESize ElementSize, bool& Fits) {
    Fits = ElementSize < 32 && Count <= (~0u >> ElementSize);
    return Fits ? Count << ElementSize : 0;
}

void* AlignedFailure() {
    GError->Log(L"[VX] Failed to allocate aligned memory");
    return nullptr;
}

}  // namespace

void* appMallocAligned(unsigned int Size, unsigned int Align) {
    // Size + Align must not wrap: a wrapped sum asks for a block smaller than Size.
    if (!IsUsableAlignment(Align) || Size > ~0u - Align) return AlignedFailure();
    void* Raw = GMalloc->Malloc(Size + Align, L"");
    if (!Raw) return AlignedFailure();
    // The first multiple of Align strictly above Raw, so there is always room below it.
    const uintptr_t Result = (reinterpret_cast<uintptr_t>(Raw) + Align) & ~uintptr_t(Align - 1);
    reinterpret_cast<void**>(Result)[-1] = Raw;
    return reinterpret_cast<void*>(Result);
}

void* appFreeAligned(void* Block) {
    if (Block) GMalloc->Free(static_cast<void**>(Block)[-1]);
    return nullptr;
}

void* operator new(std::size_t Size, EAlign Align) noexcept { return appMallocAligned(Size, Align); }

void* operator new(std::size_t, EAlign Align, ESize ElementSize, unsigned int Count) noexcept {
    bool Fits;
    const unsigned int Size = ScaledSize(Count, ElementSize, Fits);
    return Fits ? appMallocAligned(Size, Align) : AlignedFailure();
}

// Straight from the engine allocator: no alignment, no test of what it returns.
void* operator new(std::size_t, ESize ElementSize, unsigned int Count) noexcept {
    bool Fits;
    const unsigned int Size = ScaledSize(Count, ElementSize, Fits);
    return Fits ? GMalloc->Malloc(Size, L"") : nullptr;
}
