#include "DebugCallback.h"

#include <atomic>
#include <cstdlib>

#include "OwnedLock.h"

namespace {

struct CallbackNode {
    DebugCallbackFunc Callback;
    int Flags;
    CallbackNode* Next;
};

CallbackNode* CallbackList = nullptr;
std::atomic<int> Lock{0};
std::atomic<pthread_t> LockOwner{0};

// Sleeps for zero time between polls. Not recursive: a callback that logs waits forever
// on its own thread.
void TakeLock() { TakeOwnedLock(Lock, LockOwner, true); }

void ReleaseLock() { ReleaseOwnedLock(Lock, LockOwner); }

struct LockHeld {
    LockHeld() { TakeLock(); }
    ~LockHeld() { ReleaseLock(); }
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;
};

bool Receives(int Mask, int Flags) {
    if (Flags & EDbg_DevChannel) return (Mask & EDbg_DevChannel) && (Mask & Flags & ~EDbg_DevChannel);
    return !(Mask & EDbg_DevChannel) && (Mask & Flags);
}

// The link that points at the node of Callback, or at the list's end.
CallbackNode** FindLink(DebugCallbackFunc Callback) {
    CallbackNode** Link = &CallbackList;
    while (*Link && (*Link)->Callback != Callback) Link = &(*Link)->Next;
    return Link;
}

int PositionOf(DebugCallbackFunc Callback) {
    int Position = 0;
    for (CallbackNode* Node = CallbackList; Node; Node = Node->Next, ++Position)
        if (Node->Callback == Callback) return Position;
    return -1;
}

// After the first Slot nodes; at the end when Slot is negative or past the end.
void InsertAt(CallbackNode* Node, int Slot) {
    CallbackNode** Link = &CallbackList;
    for (int I = 0; *Link && (Slot < 0 || I < Slot); ++I) Link = &(*Link)->Next;
    Node->Next = *Link;
    *Link = Node;
}

}  // namespace

void DebugCallback(const char* Msg, int Flags) {
    // The lock is released even when a callback throws; later callbacks miss the message.
    LockHeld Held;
    for (CallbackNode* Node = CallbackList; Node; Node = Node->Next)
        if (Receives(Node->Flags, Flags)) Node->Callback(Msg, Flags);
}

int CDbg_RegisterCallback(DebugCallbackFunc Callback, int Flags, int Slot) {
    LockHeld Held;
    CallbackNode** Link = FindLink(Callback);
    CallbackNode* Node = *Link;
    if (Node && PositionOf(Callback) == Slot) {
        Node->Flags = Flags;
        return 0;
    }
    if (Node) {
        *Link = Node->Next;
    } else {
        // Without memory for a node the callback is simply not registered.
        Node = static_cast<CallbackNode*>(std::malloc(sizeof(CallbackNode)));
        if (!Node) return -1;
        Node->Callback = Callback;
    }
    Node->Flags = Flags;
    Node->Next = nullptr;
    InsertAt(Node, Slot);
    return 0;
}

int CDbg_UnregisterCallback(DebugCallbackFunc Callback) {
    LockHeld Held;
    CallbackNode** Link = FindLink(Callback);
    CallbackNode* Node = *Link;
    if (!Node) return -1;
    *Link = Node->Next;
    std::free(Node);
    return 0;
}

int CDbg_SlotCallback(DebugCallbackFunc Callback) {
    LockHeld Held;
    return PositionOf(Callback);
}

void CDbg_UnlockCallback() { ReleaseLock(); }

bool DebugLockHeldHere() { return OwnedLockHeldHere(Lock, LockOwner); }
