// The crash guard: a segmentation fault inside a guarded stretch of code jumps back to a
// point that the code chose, and three functions report the unwinding that follows.
//
//     CUnwinder Guard;
//     if (sigsetjmp(Guard.Env, 1) == 0) {
//         ... risky work ...
//     } else {
//         CUnwindf("while loading the map");   // one line per level given up
//     }
//
// Fill Env with sigsetjmp(Env, 1). It saves the signal mask, so the jump back also
// unblocks SIGSEGV and a later fault on the same thread is caught again; after a plain
// setjmp the signal stays blocked and a second fault ends the process. Variables that
// the risky work changes and the recovery reads must be volatile.
//
// Guards nest per thread and must be destroyed in reverse order of construction. Each
// thread with a guard runs its fault handling on a signal stack of its own (256 KiB, with
// an inaccessible page below it), so a stack overflow inside a guard is recovered too,
// and a log callback that overruns even that stack ends the process by SIGSEGV. An abort
// (SIGABRT) is reported once and then ends the process by that signal. A fault outside
// any guard is reported and ends the process by SIGSEGV. A fault inside a log callback
// leaves the logging lock held: call CDbg_UnlockCallback after the jump back.
#pragma once

#include <setjmp.h>

#include "talvo/TalvoApi.h"

class TALVO_API CUnwinder {
public:
    CUnwinder();
    ~CUnwinder();
    CUnwinder(const CUnwinder&) = delete;
    CUnwinder& operator=(const CUnwinder&) = delete;

    // The thread's innermost guard when this one was made; null for the outermost.
    CUnwinder* Prev;
    // Index of this thread's entry in the process-wide table; it changes when another
    // thread's entry leaves the table.
    unsigned EnvId;
    // 1 for a guard made while 1024 other threads had guards: it could not be entered in
    // the table, guards nothing, and its destructor does nothing.
    int Inert;
    jmp_buf Env;
};

extern "C" {

// The critical-error header for the calling thread, then Msg when not null. Nothing at
// all when the previous header came from the same thread.
TALVO_API void CCriticalError(const char* Msg);
// One history line of the unwinding, after the thread's header if it has none yet.
TALVO_API void CUnwindf(const char* Msg);
// Reports a failed assertion as a critical error and returns.
TALVO_API void CFailAssert(const char* Expr, const char* File, int Line);
}
