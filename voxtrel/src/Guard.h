// Guard blocks: every entry operation records its name on the engine's per-thread guard
// stack, so that an engine exception passing through leaves a trail of where it went.
#pragma once

#include "EngineInterface.h"

namespace vx {

class GuardScope {
public:
    explicit GuardScope(const wchar_t* Name) {
        auto& Data = UnGuardBlockTLS::Data;
        if (unsigned(++Data.Depth) < unsigned(UnGuardBlockTLS::MaxDepth)) Data.Names[Data.Depth] = Name;
    }
    ~GuardScope() { --UnGuardBlockTLS::Data.Depth; }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;

    static const wchar_t* CurrentName() {
        const auto& Data = UnGuardBlockTLS::Data;
        return unsigned(Data.Depth) < unsigned(UnGuardBlockTLS::MaxDepth) ? Data.Names[Data.Depth] : L"";
    }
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
