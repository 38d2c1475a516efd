#include "GridMem.h"

#include <cstdint>

#include "Grid.h"
#include "Guard.h"
#include "Voxtrel.h"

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

// An element marked in use and its number, or null when there is no pool.
template <class T, int N, int Growth>
T* TElementHolder<T, N, Growth>::Acquire(TElementHolder* First, int32_t& Number) {
    return vx::Guarded(vx::AcquireGuardName, [&]() -> T* {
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
    vx::Guarded(vx::ReleaseGuardName, [&] {
        if (!First || !Element || Element->CanAcquire()) return;
        for (TElementHolder* Block = First; Block; Block = Block->Next) {
            const auto Address = reinterpret_cast<uintptr_t>(Element);
            const auto Begin = reinterpret_cast<uintptr_t>(Block->Elements);
            if (Address < Begin || Address >= Begin + sizeof(Block->Elements)) continue;
            Block->Give(int32_t((Address - Begin) / sizeof(T)));
            return;
        }
    });
}

template struct TElementHolder<ActorInfo, 1500, 1>;
