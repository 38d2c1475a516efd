// The one route for Talvo's diagnostic text: callbacks that the host registers, each
// with a mask that selects the messages it receives.
#pragma once

#include "talvo/TalvoApi.h"

// Flag bits shared by messages and callback masks.
enum EDbgFlags : int {
    EDbg_Text = 0x00000001,
    EDbg_Core = 0x00000004,
    EDbg_URI = 0x00000008,
    EDbg_Unwinder = 0x00000010,
    EDbg_UPnP = 0x00000020,
    EDbg_Network = 0x00000100,
    EDbg_Error = 0x00010000,
    EDbg_DevChannel = 0x10000000,
};

extern "C" {

typedef void (*DebugCallbackFunc)(const char* Msg, int Flags);

// Registers Callback with mask Flags at position Slot (0 = first; negative or past the
// end = last), or changes the mask or position of a callback already registered.
TALVO_API int CDbg_RegisterCallback(DebugCallbackFunc Callback, int Flags, int Slot);
// 0 when the callback was registered and is now removed, -1 when it was not registered.
TALVO_API int CDbg_UnregisterCallback(DebugCallbackFunc Callback);
// The callback's 0-based position, or -1.
TALVO_API int CDbg_SlotCallback(DebugCallbackFunc Callback);
// Frees the logging lock whoever holds it: for a thread that left a callback by a jump.
TALVO_API void CDbg_UnlockCallback();
}
