// Built against an installed tree: the public headers compile on their own and the
// library links and answers.
#include <talvo/BaseDir.h>
#include <talvo/DebugCallback.h>
#include <talvo/IGD.h>
#include <talvo/IPv6.h>
#include <talvo/Line.h>
#include <talvo/NetworkSocket.h>
#include <talvo/StackUnwinder.h>
#include <talvo/Talvo.h>
#include <talvo/TalvoApi.h>
#include <talvo/TalvoHTTP.h>
#include <talvo/TalvoMem.h>
#include <talvo/TalvoString.h>
#include <talvo/Thread.h>
#include <talvo/Ticker.h>
#include <talvo/Time.h>
#include <talvo/URI.h>
#include <talvo/Unicode.h>
#include <talvo/XML.h>
#include <voxtrel/Vector.h>

#include <cstdio>
#include <string>

// A callback that drops its message; its address is the key by which main registers, looks up and
// removes it.
static void Ignore(const char*, int) {}

// Each check that fails ends the run with its own exit code.
int main() {
    if (CDbg_RegisterCallback(&Ignore, EDbg_Error, 0) != 0 || CDbg_SlotCallback(&Ignore) != 0) return 1;
    if (CDbg_UnregisterCallback(&Ignore) != 0) return 2;
    if (std::string(OSpath("a\\b")) != "a/b") return 4;
    CThread Idle(nullptr, nullptr, 0);
    // Run was never called, so the wait must report a finished thread.
    if (!Idle.WaitFinish(0.1f)) return 5;
    // The highest lane comes first, so x is 4 and y is 3: 16 + 9 = 25 exactly.
    if (vx::lanes::LengthSquared3(_mm_set_ps(0, 0, 3, 4)) != 25.f) return 3;
    std::puts("consumer ok");
    return 0;
}
