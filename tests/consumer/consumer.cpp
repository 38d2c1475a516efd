// Built against an installed tree: the public headers compile on their own and the
// library links and answers.
#include <talvo/DebugCallback.h>
#include <voxtrel/Vector.h>

#include <cstdio>

static void Ignore(const char*, int) {}

int main() {
    if (CDbg_RegisterCallback(&Ignore, EDbg_Error, 0) != 0 || CDbg_SlotCallback(&Ignore) != 0) return 1;
    if (CDbg_UnregisterCallback(&Ignore) != 0) return 2;
    if (vx::lanes::LengthSquared3(_mm_set_ps(0, 0, 3, 4)) != 25.f) return 3;
    std::puts("consumer ok");
    return 0;
}
