// Guard blocks: every entry operation records its name on the engine's per-thread guard
// stack, so that an engine exception passing through leaves a trail of where it went.
#pragma once

#include "EngineInterface.h"

namespace vx {

class GuardScope {
public:
    // The thread's stack is looked up once: each lookup of a thread-local costs a call.
    explicit GuardScope(const wchar_t* Name) : Data(UnGuardBlockTLS::Data) {
        if (unsigned(++Data.Depth) < unsigned(UnGuardBlockTLS::MaxDepth)) Data.Names[Data.Depth] = Name;
    }
    ~GuardScope() { --Data.Depth; }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;

    static const wchar_t* CurrentName() {
        const auto& Stack = UnGuardBlockTLS::Data;
        return unsigned(Stack.Depth) < unsigned(UnGuardBlockTLS::MaxDepth) ? Stack.Names[Stack.Depth] : L"";
    }

private:
    UnGuardBlockTLS::FData& Data;
};

// Runs Body inside a guard block named Name. Engine error texts (wide-text pointers)
// pass through untouched; any other exception is reported with the name, then rethrown.
template <class Body>
auto Guarded(const wchar_t* Name, Body&& Run) -> decltype(Run()) {
    GuardScope Scope(Name);
    try {
        return Run();
    } catch (const wchar_t*) {
        throw;
    } catch (...) {
        appUnwindf(L"%s", GuardScope::CurrentName());
        throw;
    }
}

}  // namespace vx
