// Library-internal: every Talvo unit reports through this.
#pragma once

#include "talvo/DebugCallback.h"

// Hands Msg to each matching callback in list order, under the process-wide lock.
// Developer-channel messages reach only developer-channel callbacks that share another
// bit with them; ordinary messages only ordinary callbacks that share a bit.
void DebugCallback(const char* Msg, int Flags);

// True while the calling thread itself holds the logging lock (inside a callback).
bool DebugLockHeldHere();
