// A bump allocator for the short-lived records of one parsing call. Set one up empty on
// the stack, carve records from the current block, and release every block at the end,
// also while an exception passes. Only PushBlock is out of line.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "talvo/TalvoApi.h"

class TALVO_API CMemExStack {
public:
    struct Block {
        Block* Next;
        uint32_t Size;  // data bytes, which follow
    };

    uint32_t BlockSize;
    Block* TopBlock;
    Block* UnusedBlocks;
    uint8_t* Top;
    uint8_t* End;

    explicit CMemExStack(uint32_t BlockSize) : BlockSize(BlockSize), TopBlock(), UnusedBlocks(), Top(), End() {}
    ~CMemExStack() { Release(); }
    CMemExStack(const CMemExStack&) = delete;
    CMemExStack& operator=(const CMemExStack&) = delete;

    // Makes a block of at least Size data bytes the current one; throws a pointer to
    // ThrowLocal (char*) when memory is exhausted.
    void PushBlock(uint32_t Size);

    // n bytes, 4-byte aligned, never straddling blocks. The room is measured, not the
    // end pointer compared, so a huge record cannot wrap around the address space.
    void* Carve(uint32_t Bytes) {
        uint8_t* P = Align(Top);
        if (!Top || P > End || Bytes > size_t(End - P)) {
            PushBlock(Bytes > BlockSize ? Bytes : BlockSize);
            P = Align(Top);
        }
        Top = P + Bytes;
        return P;
    }

    void Release() {
        for (Block** List : {&TopBlock, &UnusedBlocks})
            while (Block* B = *List) {
                *List = B->Next;
                B->Next = nullptr;
                std::free(B);
            }
        Top = End = nullptr;
    }

    // The out-of-memory text of the calling thread.
    static thread_local char ThrowLocal[256];

private:
    static uint8_t* Align(uint8_t* P) {
        return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(P) + 3) & ~uintptr_t(3));
    }
};
