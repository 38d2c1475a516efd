// Guard blocks: every entry operation records its name on the engine's per-thread guard
// stack, so that an engine exception passing through leaves a trail of where it went.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "EngineInterface.h"

namespace vx {

class GuardScope {
public:
    explicit GuardScope(const wchar_t* Name) : GuardScope(StackOffset(), Name) {}
    // A block inside Outer, on its thread: the thread's stack is not looked up again.
    GuardScope(const GuardScope& Outer, const wchar_t* Name) : GuardScope(Outer.Offset, Name) {}
    ~GuardScope() { asm volatile("decl %%gs:(%0)" : : "r"(Offset) : "memory"); }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;

    static const wchar_t* CurrentName() {
        const auto& Stack = UnGuardBlockTLS::Data;
        return unsigned(Stack.Depth) < unsigned(UnGuardBlockTLS::MaxDepth) ? Stack.Names[Stack.Depth] : L"";
    }

private:
    // The thread's stack as an offset from the thread pointer, the base of %gs on i386:
    // reached through %gs, it needs no read of the thread pointer.
    static uintptr_t StackOffset() {
        return reinterpret_cast<uintptr_t>(&UnGuardBlockTLS::Data) - reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
    }
    GuardScope(uintptr_t StackOffset, const wchar_t* Name) : Offset(StackOffset) {
        int Depth;
        asm volatile("movl %%gs:(%1), %0\n\tincl %0\n\tmovl %0, %%gs:(%1)" : "=&r"(Depth) : "r"(Offset) : "memory");
        if (unsigned(Depth) < unsigned(UnGuardBlockTLS::MaxDepth))
            asm volatile("movl %1, %%gs:%c3(%2,%0,4)"
                         :
                         : "r"(Depth), "r"(Name), "r"(Offset), "i"(offsetof(UnGuardBlockTLS::FData, Names))
                         : "memory");
    }
    uintptr_t Offset;
};

// Runs Body inside a guard block named Name. Engine error texts (wide-text pointers)
// pass through untouched; any other exception is reported with the name, then rethrown.
template <class Body>
[[gnu::always_inline]] inline auto Guarded(const wchar_t* Name, Body&& Run) {
    GuardScope Scope(Name);
    try {
        // A body that takes the scope can open blocks inside it cheaply.
        if constexpr (std::is_invocable_v<Body, const GuardScope&>)
            return Run(std::as_const(Scope));
        else
            return Run();
    } catch (const wchar_t*) {
        throw;
    } catch (...) {
        appUnwindf(L"%s", GuardScope::CurrentName());
        throw;
    }
}

}  // namespace vx
