/*
 * Gives the memory stack a new top block, taking the first large enough unused one before asking
 * malloc.
 */
#include "talvo/TalvoMem.h"

#include <cstdint>
#include <cstdio>

thread_local char CMemExStack::ThrowLocal[256] = {};

void CMemExStack::PushBlock(uint32_t Size) {
    Block* Found = nullptr;
    for (Block** Link = &UnusedBlocks; *Link; Link = &(*Link)->Next)
        if ((*Link)->Size >= Size) {
            Found = *Link;
            *Link = Found->Next;
            break;
        }
    if (!Found) {
        // A size so large that the header would wrap it around counts as no memory.
        Found = Size <= SIZE_MAX - 12 ? static_cast<Block*>(std::malloc(size_t(Size) + 12)) : nullptr;
        if (!Found) {
            std::snprintf(ThrowLocal, sizeof ThrowLocal, "CMemExStack -> no memory for TopBlock - Requested %i bytes",
                          int(Size));
            // TopBlock is still unchanged here, and the per-thread text outlives the unwinding.
            throw static_cast<char*>(ThrowLocal);
        }
        Found->Size = Size;
    }
    Found->Next = TopBlock;
    TopBlock = Found;
    Top = reinterpret_cast<uint8_t*>(Found) + 8;
    // A reused 100-byte block asked for 40 ends after 40, while its Size stays 100.
    End = Top + Size;
}
