// Library-internal: a block from malloc that is freed on every way out of its scope.
#pragma once

#include <cstdlib>

template <class T>
struct HeapBlock {
    T* Units;  // null when the allocation failed
    ~HeapBlock() { std::free(Units); }
};
