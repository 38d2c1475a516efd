// What the library logs under a mask while the object lives: each message, followed by
// "@" and its flags when asked for. One capture at a time.
#pragma once

#include <string>
#include <vector>

#include "DebugCallback.h"

class CapturedLog {
public:
    CapturedLog(int Mask, bool WithFlags) : WithFlags(WithFlags) {
        Current() = this;
        CDbg_RegisterCallback(&Collect, Mask, 0);
    }
    ~CapturedLog() {
        CDbg_UnregisterCallback(&Collect);
        Current() = nullptr;
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> Lines;

private:
    static CapturedLog*& Current() {
        static CapturedLog* Capture = nullptr;
        return Capture;
    }
    static void Collect(const char* Msg, int Flags) {
        CapturedLog* C = Current();
        if (C) C->Lines.push_back(C->WithFlags ? std::string(Msg) + "@" + std::to_string(Flags) : std::string(Msg));
    }
    bool WithFlags;
};
