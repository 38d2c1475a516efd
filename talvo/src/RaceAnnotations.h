// Library-internal: the library's own synchronisation (spin locks and flags on atomic
// words) told to Valgrind's race detector, which knows only the POSIX primitives. Under
// Valgrind each mark is a client request; elsewhere it is a few register moves that do
// nothing.
#pragma once

#if __has_include(<valgrind/helgrind.h>)
#include <valgrind/helgrind.h>
// Everything this thread wrote before is visible to a thread that passes the matching
// TALVO_SYNCED_AFTER on the same word.
#define TALVO_SYNCED_BEFORE(Word) ANNOTATE_HAPPENS_BEFORE(Word)
#define TALVO_SYNCED_AFTER(Word) ANNOTATE_HAPPENS_AFTER(Word)
// Words that are only ever accessed atomically: never a data race, so not tracked until
// TALVO_TRACKED hands the memory back (an object's destructor, before it is reused).
#define TALVO_UNTRACKED(Start, Length) VALGRIND_HG_DISABLE_CHECKING(Start, Length)
#define TALVO_TRACKED(Start, Length) VALGRIND_HG_ENABLE_CHECKING(Start, Length)
#else
#define TALVO_SYNCED_BEFORE(Word) ((void)(Word))
#define TALVO_SYNCED_AFTER(Word) ((void)(Word))
#define TALVO_UNTRACKED(Start, Length) ((void)(Start), (void)(Length))
#define TALVO_TRACKED(Start, Length) ((void)(Start), (void)(Length))
#endif
