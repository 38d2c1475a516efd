// Guard blocks: every entry operation records its name on the engine's per-thread guard
// stack, so that an engine exception passing through leaves a trail of where it went.
#pragma once

#include <type_traits>
#include <utility>

#include "EngineInterface.h"

namespace vx {

class GuardScope {
public:
    explicit GuardScope(const wchar_t* Name) : GuardScope(UnGuardBlockTLS::Data, Name) {}
    // A block inside Outer, on its thread: the thread's stack is not looked up again.
    GuardScope(const GuardScope& Outer, const wchar_t* Name) : GuardScope(Outer.Data, Name) {}
    ~GuardScope() { --Data.Depth; }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;

    static const wchar_t* CurrentName() {
        const auto& Stack = UnGuardBlockTLS::Data;
        return unsigned(Stack.Depth) < unsigned(UnGuardBlockTLS::MaxDepth) ? Stack.Names[Stack.Depth] : L"";
    }

private:
    GuardScope(UnGuardBlockTLS::FData& Stack, const wchar_t* Name) : Data(Opaque(Stack)) {
        if (unsigned(++Data.Depth) < unsigned(UnGuardBlockTLS::MaxDepth)) Data.Names[Data.Depth] = Name;
    }
    // The compiler would find the thread's stack again at every use rather than keep
    // its address, a call each time; an address it cannot see through is kept.
    static UnGuardBlockTLS::FData& Opaque(UnGuardBlockTLS::FData& Stack) {
        UnGuardBlockTLS::FData* Address = &Stack;
        asm("" : "+r"(Address));
        return *Address;
    }
    UnGuardBlockTLS::FData& Data;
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
