// The process's base and user directories, read once and kept as 8-bit text.
#pragma once

#include "talvo/TalvoApi.h"

extern "C" {

// The working directory as it was at the first successful call, with a trailing slash.
// When it cannot be read (gone, or longer than 258 bytes) the result is an empty text
// and the next call tries again.
TALVO_API const char* CBaseDir();
// The user's home directory without a trailing slash: HOME, else the password database's
// entry of the real user; empty when neither has one (and then looked up again next time).
TALVO_API const char* CUserDir();
}
