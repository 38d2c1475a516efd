// Small containers of the library.
#pragma once

#include "talvo/TalvoApi.h"

// An array of fixed-size elements that keeps its contents when it is resized. The element
// size is not stored: pass the same one to every Setup of an array. The owner releases
// the storage with Setup(0, size).
class TALVO_API CFixedArray {
public:
    // Count elements of ElementSize bytes; old elements are kept, new ones zero-filled.
    // When the memory cannot be had (or Count x ElementSize does not fit 32 bits) the
    // array keeps its old storage and count.
    void Setup(unsigned Count, unsigned ElementSize);

    void* Data = nullptr;
    unsigned Count = 0;
};
