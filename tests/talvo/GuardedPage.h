// One readable page between two inaccessible ones, for texts that end at the last byte
// before a fault or start right after one.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <vector>

constexpr size_t PageBytes = 4096;

class GuardedPage {
public:
    GuardedPage() {
        void* Map = mmap(nullptr, 3 * PageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        Base = Map == MAP_FAILED ? nullptr : static_cast<char*>(Map);
        if (Base) {
            mprotect(Base, PageBytes, PROT_NONE);
            mprotect(Base + 2 * PageBytes, PageBytes, PROT_NONE);
        }
    }
    ~GuardedPage() {
        if (Base) munmap(Base, 3 * PageBytes);
    }
    bool Ok() const { return Base != nullptr; }
    // Text with its terminator on the page's last bytes, or starting Offset bytes into it.
    template <class T>
    T* AtEnd(const std::vector<T>& Text) {
        return Place(Text, PageBytes - (Text.size() + 1) * sizeof(T));
    }
    template <class T>
    T* AtStart(const std::vector<T>& Text, size_t Offset) {
        return Place(Text, Offset);
    }

private:
    template <class T>
    T* Place(const std::vector<T>& Text, size_t At) {
        char* Data = Base + PageBytes;
        std::memset(Data, 0x7F, PageBytes);  // no stray zero near the text
        T* Out = reinterpret_cast<T*>(Data + At);
        if (!Text.empty()) std::memcpy(Out, Text.data(), Text.size() * sizeof(T));
        Out[Text.size()] = 0;
        return Out;
    }
    char* Base = nullptr;
};

